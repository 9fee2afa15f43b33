#include "vorn-cli/main_run.h"

#include <tuple>

#include <gtest/gtest.h>

namespace vorn::cli {
namespace {

TEST(ExitStatus, ByKind) {
    EXPECT_EQ(exit_status(ErrorKind::usage), 2);
    EXPECT_EQ(exit_status(ErrorKind::internal), 70);
    for (auto k : {ErrorKind::not_found, ErrorKind::refused, ErrorKind::drift, ErrorKind::source, ErrorKind::corrupt,
                   ErrorKind::unsupported, ErrorKind::io}) {
        EXPECT_EQ(exit_status(k), 1) << kind_name(k);
    }
}

TEST(ErrorReport, TextForm) {
    auto e = VornError::make(ErrorKind::refused, "say \"hi\"\\\nnext");
    EXPECT_EQ(format_error_report(e, false), "error: say \"hi\"\\\nnext\n");
    EXPECT_EQ(format_error_report(e.with_hint("run 'vorn init' first"), false),
              "error: say \"hi\"\\\nnext\nhint: run 'vorn init' first\n");
    EXPECT_EQ(format_error_report(e.with_hint(""), false), "error: say \"hi\"\\\nnext\nhint: \n");
}

TEST(ErrorReport, JsonForm) {
    EXPECT_EQ(format_error_report(VornError::usage("HOME environment variable not set"), true),
              "{\"error\":{\"kind\":\"usage\",\"message\":\"HOME environment variable not set\"}}\n");
    auto e = VornError::make(ErrorKind::internal, "a\"b\\c\nd\te\x01/é").with_hint("h");
    EXPECT_EQ(format_error_report(e, true),
              "{\"error\":{\"hint\":\"h\",\"kind\":\"internal\",\"message\":"
              "\"a\\\"b\\\\c\\nd\\te\\u0001/é\"}}\n");
}

TEST(WantsJson, ExactArgumentAnywhere) {
    using V = std::vector<std::string>;
    EXPECT_TRUE(wants_json(V{"vorn", "list", "--json"}));
    EXPECT_TRUE(wants_json(V{"vorn", "scan", "--", "--json"}));
    EXPECT_TRUE(wants_json(V{"--json"}));
    EXPECT_FALSE(wants_json(V{"vorn", "diff", "x", "--format", "json"}));
    EXPECT_FALSE(wants_json(V{"vorn", "--JSON", "--json=true", "--jsonx", "\xff--json"}));
}

TEST(RejectParentAddOptions, FirstCheckWins) {
    using Args = std::tuple<bool, bool, bool, bool, bool,
                            bool>;  // source, name, harness, global, accept, runtime
    struct Row {
        Args args;
        const char* message;
    };
    const char* accept =
        "--accept-unenforced applies to 'vorn add <path>' of a policy, not to typed 'vorn add' "
        "commands";
    const char* runtime = "--runtime-hook applies to 'vorn add <path>' of a policy, not to typed 'vorn add' commands";
    const char* placement = "for typed 'vorn add' commands, put --harness and --global after the capability source";
    std::vector<Row> rows = {
        {{true, true, true, true, true, true}, accept},         {{false, false, false, false, false, true}, runtime},
        {{true, false, false, false, false, false}, placement}, {{false, true, false, false, false, false}, placement},
        {{false, false, true, false, false, false}, placement}, {{false, false, false, true, false, false}, placement},
        {{false, false, false, false, false, false}, nullptr},
    };
    for (const auto& row : rows) {
        auto [source, name, harness, global, acc, rt] = row.args;
        auto r =
            reject_parent_add_options(source ? std::optional<std::filesystem::path>("d") : std::nullopt,
                                      name ? std::optional<std::string>("n") : std::nullopt, harness, global, acc, rt);
        if (!row.message) {
            EXPECT_TRUE(r);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, row.message);
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_FALSE(r.error().hint);
    }
}

}  // namespace
}  // namespace vorn::cli
