#include "vorn-cli/main_run.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace vorn::cli {
namespace {

// What `main_entry` with `command` wrote and returned for `args`.
struct Entered {
    // No status that exit_status or a successful run gives equals -1, so a result that was never
    // filled in cannot pass for a real one.
    int status = -1;
    std::string out;
    std::string err;
};

// Takes over the file: it is closed here and, being a tmpfile, removed with that. The rewind is
// needed because the duplicated descriptor shares its offset, which the writes have left at the
// end.
std::string read_back(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

Entered enter(std::vector<std::string> args, CommandRunner command) {
    // Text already buffered by the test runner must reach the real streams now, or it would be
    // flushed into the capture files.
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    ::dup2(::fileno(out), STDOUT_FILENO);
    ::dup2(::fileno(err), STDERR_FILENO);
    std::vector<char*> argv;
    // The pointers lead into args, the function's own copy, which must not be resized or
    // reassigned until main_entry returns.
    for (std::string& arg : args) argv.push_back(arg.data());
    // Ends the array with a null pointer, as a real argv does. It is not counted in the argc
    // passed below.
    argv.push_back(nullptr);
    Entered entered;
    entered.status = main_entry(static_cast<int>(args.size()), argv.data(), command);
    // Empties the buffers while the descriptors still lead to the capture files; anything left
    // over would show up on the real streams.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_out);
    ::close(saved_err);
    entered.out = read_back(out);
    entered.err = read_back(err);
    return entered;
}

// Where an allocation that cannot succeed on any machine keeps its result,
// so that the allocation is made.
std::unique_ptr<char[]> kept;

// An allocation failure inside a command, whether thrown by the allocator or
// by the command's own code, is an error line and exit status 1; what the
// command printed before it stays.
TEST(MainEntry, AllocationFailureIsAnErrorLine) {
    const CommandRunner commands[] = {
        [](std::span<const std::string>) -> Status {
            // This asks for 2^62 bytes, or 4 EiB. That is below the largest array size of a 64-bit
            // platform, so the request gets as far as the allocator and fails there.
            kept = std::make_unique<char[]>(std::size_t{1} << 62);
            return {};
        },
        [](std::span<const std::string>) -> Status {
            // The text is still in the stdio buffer when the exception leaves the command, so it
            // appears only if main_entry flushes after catching.
            std::fputs("partial\n", stdout);
            throw std::bad_alloc();
        },
    };
    const std::string printed[] = {"", "partial\n"};
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        SCOPED_TRACE(i);
        // The commands ignore their arguments. Only the presence of "--json" differs between the
        // two calls, and it alone selects the form of the report.
        const Entered text = enter({"vorn", "pack", "verify", "large.vornpack"}, commands[i]);
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.out, printed[i]);
        EXPECT_EQ(text.err, "error: out of memory\n");
        const Entered json = enter({"vorn", "pack", "inspect", "large.vornpack", "--json"}, commands[i]);
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json.out, printed[i]);
        EXPECT_EQ(json.err, "{\"error\":{\"kind\":\"io\",\"message\":\"out of memory\"}}\n");
    }
    // Printing the first argument shows that the command receives "list", with the program name
    // already dropped.
    const Entered fine = enter({"vorn", "list"}, [](std::span<const std::string> args) -> Status {
        std::fputs(args.front().c_str(), stdout);
        return {};
    });
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(fine.out, "list");
    EXPECT_EQ(fine.err, "");
}

TEST(ExitStatus, ByKind) {
    EXPECT_EQ(exit_status(ErrorKind::usage), 2);
    EXPECT_EQ(exit_status(ErrorKind::internal), 70);
    for (auto k : {ErrorKind::not_found, ErrorKind::refused, ErrorKind::drift, ErrorKind::source, ErrorKind::corrupt,
                   ErrorKind::unsupported, ErrorKind::io}) {
        EXPECT_EQ(exit_status(k), 1) << kind_name(k);
    }
}

// Quotes, a backslash and a line break in the message must come out unchanged, and an empty hint
// still gets its line.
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
    // These near misses share one call, so a single one taken for "--json" would make it fail.
    EXPECT_FALSE(wants_json(V{"vorn", "--JSON", "--json=true", "--jsonx", "\xff--json"}));
}

// The row with all six flags set must give the accept message, which shows that this check comes
// first. Each placement flag alone gives the placement message, and no flag at all is accepted.
TEST(RejectParentAddOptions, FirstCheckWins) {
    using Args = std::tuple<bool, bool, bool, bool, bool,
                            bool>;  // source, name, harness, global, accept, runtime
    struct Row {
        Args args;
        // Null marks the row that must be accepted.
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
