#include "vorn-core/policy/policy_eval.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/policy/shell_state.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

struct PathCase {
    std::string pattern;
    std::string path;
    bool matches;
};

class PathMatches : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathMatches, Decides) {
    EXPECT_EQ(path_matches(GetParam().pattern, GetParam().path), GetParam().matches)
        << GetParam().pattern << " / " << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PathMatches,
    ::testing::Values(PathCase{".env", ".env", true}, PathCase{".env", "config/.env", true},
                      PathCase{".env", "a/b/.env", true}, PathCase{".env", ".env/inner", true},
                      PathCase{".env", ".envrc", false}, PathCase{"a/.env", ".env", false},
                      PathCase{"*.pem", "keys/server.pem", true}, PathCase{"secrets/**", "secrets", true},
                      PathCase{"secrets/**", "secrets/a/b", true}, PathCase{"secrets/**", "x/secrets/a", false},
                      PathCase{"src/*.rs", "src/main.rs", true}, PathCase{"src/*.rs", "src/bin/main.rs", false},
                      PathCase{"build/", "build/out.o", true}, PathCase{"build/", "a/build/out.o", true},
                      PathCase{"build/", "build", false}, PathCase{"secrets/", "secrets/k", true},
                      PathCase{"./././a", "a", true}, PathCase{"**/x/**/y", "x/y", true},
                      PathCase{"**/x/**/y", "p/x/q/r/y/z", true}, PathCase{"a?c", "abc", true},
                      PathCase{"a?c", "aäc", true}, PathCase{"a?c", "ac", false},
                      PathCase{"*", "anything/at/all", true}, PathCase{"Secrets/**", "secrets/k", false}));

TEST(WildcardMatches, StarsAndQuestionMarks) {
    EXPECT_TRUE(wildcard_matches("delete_*", "delete_repo"));
    EXPECT_TRUE(wildcard_matches("*", ""));
    EXPECT_TRUE(wildcard_matches("a*b*c", "aXbYbZc"));
    EXPECT_FALSE(wildcard_matches("a*b*c", "aXbYbZ"));
    EXPECT_TRUE(wildcard_matches("**", "x"));
    EXPECT_FALSE(wildcard_matches("git", "github"));
    EXPECT_TRUE(wildcard_matches("?", "é"));
    EXPECT_FALSE(wildcard_matches("??", "é"));
}

TEST(SegmentsMatch, ManyDoubleStarsOverALongPathStayLinear) {
    // Backtracking over 40 "**" against thousands of segments would not end.
    std::vector<std::string_view> pattern(40, "**");
    pattern.push_back("never");
    std::vector<std::string_view> path(20000, "seg");
    EXPECT_FALSE(segments_match(pattern, path));
    path.push_back("never");
    EXPECT_TRUE(segments_match(pattern, path));

    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "d/";
    deep += ".env";
    EXPECT_TRUE(path_matches("**/**/**/**/**/.env", deep));
    EXPECT_FALSE(path_matches("**/**/**/**/**/.envx", deep));
}

// The matching rules written out directly: "**" tries every number of
// segments, every other segment takes exactly one; a pattern matches a path
// when it matches some leading part of it (a folder pattern never the whole).
bool reference_segments(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
    if (pattern.empty()) return path.empty();
    if (pattern[0] == "**") {
        for (std::size_t k = 0; k <= path.size(); ++k) {
            if (reference_segments(pattern.subspan(1), path.subspan(k))) return true;
        }
        return false;
    }
    return !path.empty() && wildcard_matches(pattern[0], path[0]) &&
           reference_segments(pattern.subspan(1), path.subspan(1));
}

std::vector<std::string_view> split_at_slash(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    for (std::size_t slash; (slash = text.find('/', i)) != std::string_view::npos; i = slash + 1) {
        out.push_back(text.substr(i, slash - i));
    }
    out.push_back(text.substr(i));
    return out;
}

bool reference_path(std::string_view pattern, std::string_view path) {
    while (pattern.starts_with("./")) pattern.remove_prefix(2);
    const bool folder = !pattern.empty() && pattern.ends_with('/');
    while (pattern.ends_with('/')) pattern.remove_suffix(1);
    std::vector<std::string_view> segments = split_at_slash(pattern);
    if (pattern.find('/') == std::string_view::npos) segments.insert(segments.begin(), "**");
    const std::vector<std::string_view> names = split_at_slash(path);
    const std::size_t last = folder ? names.size() - 1 : names.size();
    for (std::size_t k = 1; k <= last; ++k) {
        if (reference_segments(segments, std::span(names).first(k))) return true;
    }
    return false;
}

// Every text of up to `length` pieces joined with "/".
std::vector<std::string> joined(const std::vector<std::string>& pieces, int length) {
    std::vector<std::string> out;
    std::vector<std::string> level{""};
    for (int n = 1; n <= length; ++n) {
        std::vector<std::string> longer;
        for (const std::string& head : level) {
            for (const std::string& piece : pieces)
                longer.push_back(head.empty() && n == 1 ? piece : head + "/" + piece);
        }
        out.insert(out.end(), longer.begin(), longer.end());
        level = std::move(longer);
    }
    return out;
}

TEST(PathMatches, AgreesWithTheRulesOnEverySmallCase) {
    std::vector<std::string> patterns = joined({"**", "a", "*", "?", "b*", "*b", "*é", "."}, 3);
    for (std::size_t i = 0, n = patterns.size(); i < n; ++i) patterns.push_back(patterns[i] + "/");
    patterns.push_back("./a");
    const std::vector<std::string> paths = joined({"a", "b", "ab", "", "é", "xé"}, 4);
    for (const std::string& pattern : patterns) {
        for (const std::string& path : paths) {
            ASSERT_EQ(path_matches(pattern, path), reference_path(pattern, path)) << pattern << " / " << path;
        }
    }
}

TEST(PathMatches, AgreesWithTheRulesOnLongerPaths) {
    // Long paths where most names match nothing, so matching can pass over
    // them, with names that nearly match the plain and "*" ending segments.
    const std::vector<std::string> patterns = joined({"**", ".env", "*.pem", "a", "*b", "x*"}, 3);
    const std::string names[] = {"a", "b", "ab", "ba", "x.pem", "pem", ".pem.x", ".env", ".envx", "x.env", ""};
    std::uint32_t state = 12345;
    auto next = [&](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    for (int round = 0; round < 200; ++round) {
        std::string path;
        const std::uint32_t length = 1 + next(30);
        for (std::uint32_t i = 0; i < length; ++i) {
            if (i > 0) path += '/';
            // Mostly one name that nothing looks for.
            path += next(4) == 0 ? names[next(std::size(names))] : "zz";
        }
        for (const std::string& pattern : patterns) {
            ASSERT_EQ(path_matches(pattern, path), reference_path(pattern, path)) << pattern << " / " << path;
            ASSERT_EQ(path_matches(pattern + "/", path), reference_path(pattern + "/", path))
                << pattern << "/ / " << path;
        }
    }
}

TEST(SegmentsMatch, AgreesWithTheRulesPastSixtyFourSegments) {
    // Long patterns keep their positions in more than one machine word; runs
    // of "**" across a word's end must still reach the segment after them.
    for (std::size_t stars : {62u, 63u, 64u, 65u, 127u, 128u}) {
        std::vector<std::string_view> pattern(stars, "**");
        pattern.insert(pattern.begin() + 1, "a");
        pattern.push_back("b");
        for (const auto& path :
             {std::vector<std::string_view>{"a", "b"}, std::vector<std::string_view>{"b", "a"},
              std::vector<std::string_view>{"x", "a", "y", "b"}, std::vector<std::string_view>{"a", "b", "c"}}) {
            EXPECT_EQ(segments_match(pattern, path), reference_segments(pattern, path)) << stars;
        }
    }
    for (const auto& path : {std::vector<std::string_view>{}, std::vector<std::string_view>{"a"}}) {
        for (const auto& pattern : {std::vector<std::string_view>{}, std::vector<std::string_view>{"**"},
                                    std::vector<std::string_view>{"**", "**"}, std::vector<std::string_view>{"a"}}) {
            EXPECT_EQ(segments_match(pattern, path), reference_segments(pattern, path));
        }
    }
    // A path pattern of more than 64 segments, matched against its prefixes.
    std::string long_pattern = "**";
    for (int i = 0; i < 70; ++i) long_pattern += "/a";
    std::string long_path = "x";
    for (int i = 0; i < 75; ++i) {
        long_path += "/a";
        EXPECT_EQ(path_matches(long_pattern, long_path), reference_path(long_pattern, long_path)) << i;
        EXPECT_EQ(path_matches(long_pattern + "/", long_path), reference_path(long_pattern + "/", long_path)) << i;
    }
    std::vector<std::string_view> plain(100, "a");
    std::vector<std::string_view> path(100, "a");
    EXPECT_TRUE(segments_match(plain, path));
    path.back() = "b";
    EXPECT_FALSE(segments_match(plain, path));
}

TEST(LexicalNormalize, ResolvesDotsWithoutTheDisk) {
    EXPECT_EQ(lexical_normalize("/p/./a/../b"), "/p/b");
    EXPECT_EQ(lexical_normalize("/../x"), "/x");
    EXPECT_EQ(lexical_normalize("/p//q/"), "/p/q");
    EXPECT_EQ(lexical_normalize("/"), "/");
}

TEST(ProjectRelative, JudgesPathsAgainstTheRoot) {
    const PathContext ctx{"/p", "/p/sub"};
    EXPECT_EQ(project_relative("x.txt", ctx), "sub/x.txt");
    EXPECT_EQ(project_relative("../y", ctx), "y");
    EXPECT_EQ(project_relative("file:///p/z", ctx), "z");
    EXPECT_EQ(project_relative("/p/a/../b", ctx), "b");
    EXPECT_FALSE(project_relative("/etc/passwd", ctx));
    EXPECT_FALSE(project_relative("/p", ctx));
    EXPECT_FALSE(project_relative("/pq/x", ctx));
    EXPECT_FALSE(project_relative("../../outside", ctx));
    // Written forms with empty, "." and ".." names or a closing slash are
    // judged by their normal form, never by their text.
    const std::pair<std::string, std::optional<std::string>> forms[] = {
        {"/p/./a", "a"},           {"/p//a", "a"},          {"/p/a/", "a"},   {"/p/a/.", "a"},
        {"/p/a/..", std::nullopt}, {"/p/..", std::nullopt}, {"/p/.x", ".x"},  {"/p/..x/y", "..x/y"},
        {"/p/x/../../p/q", "q"},   {"//p/a", "a"},          {"/p/a/b", "a/b"}};
    for (const auto& [path, relative] : forms) EXPECT_EQ(project_relative(path, ctx), relative) << path;
}

TEST(ProjectRelative, FollowsLinksIntoTheProjectAndKeepsWrittenFormsInside) {
    test::TempDir tmp;
    const fs::path project = tmp / "project";
    fs::create_directories(project / "secrets");
    fs::create_directories(tmp / "outside");
    fs::create_symlink(project / "secrets", tmp / "outside" / "link");
    fs::create_symlink(tmp / "outside", project / "out-link");
    const PathContext ctx{project.string(), project.string()};
    // A path outside the project that leads into it counts where it lands,
    // also for a file that does not exist yet.
    EXPECT_EQ(project_relative((tmp / "outside" / "link" / "key").string(), ctx), "secrets/key");
    EXPECT_EQ(project_relative((tmp / "outside" / "link" / "new" / "deeper").string(), ctx), "secrets/new/deeper");
    // A written form inside the project counts as written, wherever it leads.
    EXPECT_EQ(project_relative("out-link/file", ctx), "out-link/file");
    // A root reached through a link also matches in its canonical form.
    const PathContext via_link{(tmp / "outside" / "link").string(), project.string()};
    EXPECT_EQ(project_relative((project / "secrets" / "k").string(), via_link), "k");
}

// The project-relative paths a call's reads are judged under, in order.
std::vector<std::string> reads_of(std::string_view path, const PathContext& context) {
    const PolicyAction read{PolicyAction::Read{std::string(path)}};
    auto facts = Facts::gather(std::span(&read, 1), context);
    EXPECT_TRUE(facts.has_value()) << path;
    return facts ? facts->reads : std::vector<std::string>{};
}

TEST(FactsGather, ALinkInsideTheProjectIsJudgedWhereItIsAndWhereItLeads) {
    test::TempDir tmp;
    const fs::path project = tmp / "project";
    fs::create_directories(project / "secrets/sub");
    fs::create_directories(tmp / "outside");
    fs::create_symlink("secrets", project / "lnk");
    fs::create_symlink(".env", project / "public.txt");  // dangling: .env does not exist yet
    fs::create_symlink("secrets/sub", project / "deep");
    fs::create_symlink("loop2", project / "loop1");
    fs::create_symlink("loop1", project / "loop2");
    fs::create_symlink(tmp / "outside", project / "out");
    fs::create_symlink("../../lnk", project / "secrets/sub/up");
    const PathContext ctx{project.string(), project.string()};
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"lnk/k", {"lnk/k", "secrets/k"}},
        {"public.txt", {"public.txt", ".env"}},
        // The system follows "deep" before the ".." after it; a tool that
        // tidies the path first opens "k2".
        {"deep/../k2", {"k2", "secrets/k2"}},
        {(project / "deep/../k2").string(), {"k2", "secrets/k2"}},
        {"deep/up/../x", {"deep/x", "secrets/sub/x", "x"}},
        {"secrets/k", {"secrets/k"}},
        {"loop1/x", {"loop1/x"}},
        {"out/x", {"out/x"}},
        {"lnk", {"lnk", "secrets"}},
        {"deep/../../outside", {"outside"}},
        {"../outside/x", {}},
    };
    for (const auto& [path, forms] : cases) EXPECT_EQ(reads_of(path, ctx), forms) << path;
    // From a working folder reached through a link, ".." leaves the folder
    // the link leads to.
    const PathContext in_link{project.string(), (project / "deep").string()};
    EXPECT_EQ(reads_of("../k3", in_link), (std::vector<std::string>{"k3", "secrets/k3"}));
}

TEST(ProjectRelative, AMillionSegmentPathIsAnsweredWithoutWalkingItStepByStep) {
    test::TempDir tmp;
    std::string deep = tmp.path().string();
    for (int i = 0; i < 1000000; ++i) deep += "/x";
    EXPECT_FALSE(project_relative(deep, PathContext{"/nowhere", "/"}));
    const PathContext inside{tmp.path().string(), "/"};
    EXPECT_EQ(project_relative(deep, inside)->size(), 2u * 1000000 - 1);
}

TEST(FindPolicyRoot, CandidateOrderBeatsCloseness) {
    test::TempDir tmp;
    tmp.write("p/.claude/policies/guard/policy.toml", "");
    tmp.write("q/.claude/policies/guard/policy.toml", "");
    fs::create_directories(tmp / "p/sub/deep");
    fs::create_directories(tmp / "p/.claude/policies/dir/policy.toml");
    const std::string p = (tmp / "p").string(), q = (tmp / "q").string();
    const std::vector<std::string> deep_first{(tmp / "p/sub/deep").string(), q};
    EXPECT_EQ(find_policy_root(deep_first, ".claude", "guard"), p);
    const std::vector<std::string> q_first{q, (tmp / "p/sub/deep").string()};
    EXPECT_EQ(find_policy_root(q_first, ".claude", "guard"), q);
    EXPECT_FALSE(find_policy_root(deep_first, ".cursor", "guard"));
    EXPECT_FALSE(find_policy_root(deep_first, ".claude", "dir")) << "a folder named policy.toml is no policy file";
    const std::vector<std::string> trailing{(tmp / "p/sub/").string()};
    EXPECT_EQ(find_policy_root(trailing, ".claude", "guard"), p);
    std::string very_deep = (tmp / "p").string();
    for (int i = 0; i < 500000; ++i) very_deep += "/x";
    const std::vector<std::string> long_one{very_deep};
    EXPECT_EQ(find_policy_root(long_one, ".claude", "guard"), p);
}

TEST(LoadInstalledPolicy, ReadsOnlyThePolicyKeyAndValidates) {
    test::TempDir tmp;
    const fs::path good = tmp.write("good.toml",
                                    "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"policy\"\ndescription = \"d\"\n"
                                    "extra = 1\n[[policy.rules]]\neffect = \"deny\"\ncommand = [\"git\", \"push\"]\n");
    auto config = load_installed_policy(good);
    ASSERT_TRUE(config) << config.error().message;
    ASSERT_EQ(config->rules.size(), 1u);

    auto missing = load_installed_policy(tmp / "absent.toml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
    EXPECT_TRUE(missing.error().message.starts_with("cannot read " + (tmp / "absent.toml").string() + ": "));

    const fs::path no_policy = tmp.write("none.toml", "id = \"x\"\n");
    auto none = load_installed_policy(no_policy);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ErrorKind::corrupt);
    EXPECT_TRUE(
        none.error().message.starts_with(no_policy.string() + " is not a policy record: missing field `policy`"))
        << none.error().message;

    const fs::path broken = tmp.write("broken.toml", "[policy\n");
    EXPECT_TRUE(
        load_installed_policy(broken).error().message.starts_with(broken.string() + " is not a policy record: "));

    const fs::path invalid = tmp.write("invalid.toml", "[[policy.rules]]\neffect = \"allow\"\ncommand = [\"rm\"]\n");
    auto refused = load_installed_policy(invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::refused);
    EXPECT_TRUE(refused.error().message.starts_with("policy rule 1: a policy rule cannot allow anything"));
}

PolicyRule rule(std::string effect, std::string_view kind, std::vector<std::string> items,
                std::optional<std::string> reason = std::nullopt) {
    PolicyRule r;
    r.effect = std::move(effect);
    if (kind == "command") r.command = items;
    if (kind == "read") r.read = items;
    if (kind == "edit") r.edit = items;
    if (kind == "mcp") r.mcp = items.front();
    r.reason = std::move(reason);
    return r;
}

std::optional<std::size_t> decided_rule(const PolicyConfig& config, std::vector<PolicyAction> actions,
                                        std::optional<PolicyEffect> effect = std::nullopt) {
    auto d = evaluate("guard", config, actions, PathContext{"/p", "/p"});
    EXPECT_TRUE(d) << d.error().message;
    if (!d || !*d) return std::nullopt;
    if (effect) {
        EXPECT_EQ((*d)->effect, *effect);
    }
    return (*d)->rule;
}

TEST(Evaluate, DenyDisplacesAskAndTheFirstOfEachWins) {
    const std::vector<PolicyAction> read_env{{PolicyAction::Read{".env"}}};
    EXPECT_EQ(
        decided_rule({{rule("ask", "read", {".env"}), rule("deny", "read", {".env"})}}, read_env, PolicyEffect::deny),
        2u);
    EXPECT_EQ(decided_rule({{rule("deny", "read", {".env"}), rule("ask", "read", {".env"})}}, read_env), 1u);
    EXPECT_EQ(decided_rule({{rule("ask", "read", {".env"}), rule("ask", "read", {"*"})}}, read_env), 1u);
    EXPECT_EQ(decided_rule({{rule("ask", "read", {".env"}), rule("deny", "read", {"x"})}}, read_env, PolicyEffect::ask),
              1u);
    EXPECT_EQ(decided_rule({{rule("deny", "read", {".env"})}}, {}), std::nullopt);
}

TEST(Evaluate, MatchesEachKindOfAction) {
    const PolicyConfig config{{rule("deny", "command", {"git", "push"}), rule("deny", "read", {"secrets/**"}),
                               rule("deny", "edit", {"*.lock"}), rule("ask", "mcp", {"github:delete_*"})}};
    using A = PolicyAction;
    EXPECT_EQ(decided_rule(config, {{A::Command{"echo $(sudo git -C . push)"}}}), 1u);
    EXPECT_EQ(decided_rule(config, {{A::Command{"sh -c 'git push --force'"}}}), 1u);
    EXPECT_EQ(decided_rule(config, {{A::Command{"cat secrets/k"}}}), 2u);
    EXPECT_EQ(decided_rule(config, {{A::Command{"echo x > app.lock"}}}), 3u);
    EXPECT_EQ(decided_rule(config, {{A::Read{"/p/secrets/k"}}}), 2u);
    EXPECT_EQ(decided_rule(config, {{A::Read{"/etc/passwd"}}}), std::nullopt);
    EXPECT_EQ(decided_rule(config, {{A::Edit{"Cargo.lock"}}}), 3u);
    EXPECT_EQ(decided_rule(config, {{A::Mcp{"github", "delete_repo"}}}), 4u);
    EXPECT_EQ(decided_rule(config, {{A::Mcp{"git", "delete_repo"}}}), std::nullopt);
    EXPECT_EQ(decided_rule({{rule("deny", "mcp", {"*:*"})}}, {{A::Mcp{"a", "b"}}}), 1u);
}

// Each construct whose value comes from the text but which the reader does
// not work out yields a word that may be anything: a command rule's words
// match it and so does a read rule's path, while a program no rule names
// stays allowed with it. `{}` stands for the construct, after its setup.
TEST(Evaluate, WhatTheReaderCannotWorkOutIsAnyWord) {
    struct Row {
        std::string setup;
        std::string construct;
    };
    const std::vector<Row> rows{
        {"x='\\u';", "${x@P}"},
        {"x=push; N=$RANDOM;", "${x:N}"},
        {"x=push;", "${x:i++}"},
        {"x=push;", "${x:1/0}"},
        {"x=push;", "${x:}"},
        {"x=push; p='*';", "${x#$p}"},
        {"x=push; p='&';", "${x/a/$p}"},
        {"x=push;", "${x/a/`echo b`}"},
        {"shopt -s extglob; x=push;", "${x#+(a|+(b|+(c|+(d|+(e)))))}"},
        {"set -- push;", "${@:0}"},
        {"a=(push);", "${a[@]@A}"},
        {"a=(push); a[$RANDOM]=x;", "${!a[@]}"},
        {"x='\\u'; y=${x@P};", "$y"},
        {"x='\\u'; y=${x@P};", "\"$y\""},
        {"x='\\u'; declare y=${x@P};", "$y"},
        {"x='\\u'; for y in ${x@P}; do :; done;", "$y"},
    };
    const PolicyConfig config{{rule("deny", "command", {"git", "push"}), rule("deny", "read", {".env"})}};
    using A = PolicyAction;
    for (const Row& row : rows) {
        const std::string with = row.setup + " ";
        EXPECT_EQ(decided_rule(config, {{A::Command{with + "git " + row.construct}}}), 1u) << row.construct;
        EXPECT_EQ(decided_rule(config, {{A::Command{with + "cat " + row.construct}}}), 2u) << row.construct;
        EXPECT_EQ(decided_rule(config, {{A::Command{with + "cat < " + row.construct}}}), 2u) << row.construct;
        EXPECT_EQ(decided_rule(config, {{A::Command{with + row.construct + " status"}}}), 1u) << row.construct;
        EXPECT_EQ(decided_rule(config, {{A::Command{with + "echo " + row.construct}}}), std::nullopt) << row.construct;
        EXPECT_EQ(decided_rule(config, {{A::Command{with + "ls " + row.construct}}}), std::nullopt) << row.construct;
        EXPECT_EQ(decided_rule(config, {{A::Command{with + "git status " + row.construct}}}), std::nullopt)
            << row.construct;
    }
    // A value from outside the text stays as written: a named limit.
    EXPECT_EQ(decided_rule(config, {{A::Command{"git ${Q@P}"}}}), std::nullopt);
    EXPECT_EQ(decided_rule(config, {{A::Command{"cat ${Q#[a]}"}}}), std::nullopt);
}

// A read or edit deny that rests on a path known in part names what the
// command naming that path left unworked out, not what another command did.
TEST(Evaluate, APathDenyNamesWhatItsOwnCommandLeftUnworkedOut) {
    struct Row {
        std::string script;
        std::size_t rule;
        std::string unknown;
    };
    const std::vector<Row> rows{
        {"x='\\u'; echo ${x@P}; e='\\h'; cat ${e@P}", 1, "${e@P}"},
        {"x='\\u'; cat \"notes-${x@P}.md\"; e='\\h'; cat ${e@P}", 1, "${e@P}"},
        {"x='\\u'; cat \"notes-${x@P}.md\" && e='\\h' && head \"${e@P}\" ${x@P}", 1, "${e@P}"},
        {"x='\\u'; echo ${x@P} > notes.md; e='\\h'; echo ok > \"${e@P}\"", 2, "${e@P}"},
    };
    const PolicyConfig config{{rule("deny", "read", {".env"}), rule("deny", "edit", {"*.lock"})}};
    for (const Row& row : rows) {
        const std::vector<PolicyAction> actions{{PolicyAction::Read{"/p/notes.md"}},
                                                {PolicyAction::Command{row.script}}};
        auto d = evaluate("guard", config, actions, PathContext{"/p", "/p"});
        ASSERT_TRUE(d) << d.error().message;
        ASSERT_TRUE(*d) << row.script;
        EXPECT_EQ((*d)->rule, row.rule) << row.script;
        EXPECT_EQ((*d)->unknown, row.unknown) << row.script;
    }
}

// Past the bounds on values, readings, records and fields the reader keeps
// apart, what passes them is joined into one value known in part, and the
// rules judge the call: a push or a read of .env there is denied, an
// honest command allowed. None is refused as too large.
TEST(Evaluate, CountsPastTheirBoundsAreJoinedAndJudgedByTheRules) {
    const PolicyConfig config{{rule("deny", "command", {"git", "push"}), rule("deny", "read", {".env"})}};
    // Eleven variables read in one command give it 2^11 readings.
    const auto eleven = [](const std::string& last, const std::string& program) {
        std::string script;
        std::string command = program;
        for (char v = 'a'; v < 'a' + 11; ++v) {
            script += std::string(1, v) + "=" + (v == 'a' + 10 ? last : std::string("x")) + "; ";
            command += std::string(" $") + v;
        }
        return script + command;
    };
    // Lines past the records a variable keeps apart, the last `last`.
    const auto lines = [](const std::string& last) {
        std::string text;
        for (std::size_t i = 0; i <= ShellState::max_values; ++i) text += "l" + std::to_string(i) + "\n";
        return text + last + "\nEOF\n";
    };
    const auto fields = [](const std::string& last) {
        std::string text;
        for (std::size_t i = 0; i <= ShellState::max_values; ++i) text += "f" + std::to_string(i) + " ";
        return text + last;
    };
    // Four substitutions of seven values each make 2,401 texts.
    const std::string seven = "case $1 in 1) v=a;; 2) v=b;; 3) v=c;; 4) v=d;; 5) v=e;; 6) v=g;; *) v=h;; esac; ";
    const std::string outputs = seven + "x=$(echo $v)$(echo $v)$(echo $v)$(echo $v); ";
    std::string hashed;
    for (std::size_t i = 0; i <= ShellState::max_values; ++i) hashed += "hash -p /b/" + std::to_string(i) + " g; ";
    const std::pair<std::string, std::optional<std::size_t>> cases[] = {
        {eleven("x", "echo"), std::nullopt},
        {eleven("x", "echo") + "; git push", 1},
        {eleven("push", "git"), 1},
        {eleven(".env", "cat"), 2},
        {"while read -r l; do git $l; done <<'EOF'\n" + lines("push"), 1},
        {"while read -r l; do cat \"$l\"; done <<'EOF'\n" + lines(".env"), 2},
        {"mapfile -t a <<'EOF'\n" + lines("push") + "for w in \"${a[@]}\"; do git $w; done", 1},
        {"mapfile -t a <<'EOF'\n" + lines(".env") + "cat \"${a[@]}\"", 2},
        {"read -ra a <<< '" + fields("push") + "'; for w in \"${a[@]}\"; do git $w; done", 1},
        {"read -ra a <<< '" + fields(".env") + "'; cat \"${a[@]}\"", 2},
        {outputs + "echo \"$x\"", std::nullopt},
        {outputs + "git push", 1},
        {hashed + "hash -p /usr/bin/git g; g push", 1},
    };
    for (const auto& [script, denied] : cases) {
        auto d = evaluate("guard", config, std::vector<PolicyAction>{{PolicyAction::Command{script}}},
                          PathContext{"/p", "/p"});
        ASSERT_TRUE(d) << script.substr(0, 120) << ": " << d.error().message;
        EXPECT_EQ(d->has_value() ? std::optional((*d)->rule) : std::nullopt, denied) << script.substr(0, 120);
    }
}

// What `read` or `mapfile` sets with an option the reader does not take is
// any word, never the empty or the written value.
TEST(Evaluate, AnOptionOfReadItDoesNotTakeSetsAnyWord) {
    const PolicyConfig config{{rule("deny", "command", {"git", "push"}), rule("deny", "read", {".env"})}};
    using A = PolicyAction;
    for (const std::string_view setup : {"read -q x <<< pull;", "read -n many x <<< pull;", "read -rq x y <<< 'a b';",
                                         "f() { read -q x; }; f <<< pull;", "mapfile -q x <<< pull;"}) {
        EXPECT_EQ(decided_rule(config, {{A::Command{std::string(setup) + " git $x"}}}), 1u) << setup;
        EXPECT_EQ(decided_rule(config, {{A::Command{std::string(setup) + " cat \"$x\""}}}), 2u) << setup;
        EXPECT_EQ(decided_rule(config, {{A::Command{std::string(setup) + " echo $x"}}}), std::nullopt) << setup;
    }
    // An option it takes sets what bash sets.
    EXPECT_EQ(decided_rule(config, {{A::Command{"read -r x <<< pull; git $x"}}}), std::nullopt);
}

// A file name pattern over more names than the reader reads is judged by
// what it may name, worked out on the pattern itself: a piece of a name
// with no "/" and, without dotglob, no "." first. An absolute pattern that
// does not start in the project may reach it through a link: its last
// name is judged below any folder.
TEST(Evaluate, APatternOverTooManyNamesIsJudgedOnThePatternItself) {
    test::TempDir tmp;
    const fs::path project = tmp / "project";
    for (std::size_t i = 0; i <= FileGlobber::max_names; ++i) test::write_file(project / "big" / std::to_string(i), "");
    const PolicyConfig config{{rule("deny", "read", {".env"})}};
    const PathContext ctx{project.string(), project.string()};
    const std::string top = tmp.path().string();
    const std::pair<std::string, bool> cases[] = {
        {"cat big/*", false},
        {"cat big/*.md", false},
        {"shopt -s dotglob; cat big/*", true},
        {"cat big/.e*", true},
        {"cat ~+/big/*", false},
        {"cat ~+/big/.e*", true},
        {"cat " + project.string() + "/big/*", false},
        {"cat " + project.string() + "/big/.*", true},
        {"cat " + top + "/*/*/*", false},
        {"cat " + top + "/*/*/.e*", true},
        {"shopt -s dotglob; cat " + top + "/*/*/*", true},
    };
    for (const auto& [script, denied] : cases) {
        const std::vector<PolicyAction> actions{{PolicyAction::Command{script}}};
        auto d = evaluate("guard", config, actions, ctx);
        ASSERT_TRUE(d) << script << ": " << d.error().message;
        EXPECT_EQ(d->has_value(), denied) << script;
    }
}

TEST(Evaluate, AScriptPastTheWordBoundIsAFailureOfItsOwn) {
    std::string chain;
    for (int i = 0; i < 100000; ++i) chain += "sudo ";
    chain += "git push";
    const PolicyConfig config{{rule("deny", "command", {"ls"})}};
    auto d =
        evaluate("guard", config, std::vector<PolicyAction>{{PolicyAction::Command{chain}}}, PathContext{"/p", "/p"});
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, "the shell command is too large to judge: unwrapping it makes more than 50000 words");
}

// Each script read inside another counts against the word bound beyond its
// own words: 12,000 aliases whose values are one word each make 36,000
// words, yet are refused; 300 substitutions are read.
TEST(Evaluate, ScriptsReadInsideOthersCountAgainstTheWordBound) {
    const PolicyConfig config{{rule("deny", "command", {"git", "push"})}};
    std::string aliases;
    for (int i = 0; i < 12000; ++i) aliases += "alias a" + std::to_string(i) + "=b\n";
    const auto refused =
        evaluate("guard", config, std::vector<PolicyAction>{{PolicyAction::Command{aliases}}}, PathContext{"/p", "/p"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "the shell command is too large to judge: unwrapping it makes more than 50000 words");

    std::string substitutions = "echo";
    for (int i = 0; i < 300; ++i) substitutions += " $(echo " + std::to_string(i) + ")";
    EXPECT_EQ(decided_rule(config, {{PolicyAction::Command{substitutions + "; git push"}}}), 1u);
    EXPECT_EQ(decided_rule(config, {{PolicyAction::Command{substitutions + "; git status"}}}), std::nullopt);
}

// Each command costs a word beyond its own as the script is parsed: 30,000
// one-word commands pass the bound before any is read, 20,000 do not.
TEST(Evaluate, EachCommandCountsAWordBeyondItsOwn) {
    const PolicyConfig config{{rule("deny", "command", {"git", "push"})}};
    auto commands = [](int n) {
        std::string script;
        for (int i = 0; i < n; ++i) script += "true\n";
        return script + "git push";
    };
    const auto refused = evaluate("guard", config, std::vector<PolicyAction>{{PolicyAction::Command{commands(30000)}}},
                                  PathContext{"/p", "/p"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "the shell command is too large to judge: unwrapping it makes more than 50000 words");
    EXPECT_EQ(decided_rule(config, {{PolicyAction::Command{commands(20000)}}}), 1u);
}

// A loop that hands a value along 200 names, one a pass, gives each of
// them more values than a loop keeps apart: they are joined, and the call
// is judged by its rules, not refused as too large.
TEST(Evaluate, AValueHandedAlongTwoHundredNamesIsJoinedNotRefused) {
    const PolicyConfig config{{rule("deny", "command", {"git", "push"})}};
    std::string chain = "eval v=push; n=0; while [ $n -lt 201 ]; do git \"$a1\";";
    for (int k = 1; k < 200; ++k) chain += " a" + std::to_string(k) + "=$a" + std::to_string(k + 1) + ";";
    chain += " a200=$v; n=$((n+1)); done";
    EXPECT_EQ(decided_rule(config, {{PolicyAction::Command{chain}}}), 1u);
}

TEST(Evaluate, AScriptNestedPastTheReadersDepthIsAFailureOfItsOwn) {
    std::string script = "cat .env";
    for (int i = 0; i < 9; ++i) script = "echo $(" + script + ")";
    const PolicyConfig config{{rule("deny", "command", {"ls"})}};
    auto d =
        evaluate("guard", config, std::vector<PolicyAction>{{PolicyAction::Command{script}}}, PathContext{"/p", "/p"});
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, ErrorKind::usage);
    EXPECT_EQ(d.error().message,
              "the shell command is too deep to judge: it nests substitutions or scripts more than 8 levels");
}

TEST(PolicyDecision, MessageNamesPolicyRuleAndReason) {
    PolicyDecision d{"no-secrets", 2, PolicyEffect::deny, "deny read \".env\"", "secrets stay local"};
    EXPECT_EQ(d.message(),
              "Vorn policy 'no-secrets' denies this call: rule 2 (deny read \".env\"): secrets stay local");
    d.effect = PolicyEffect::ask;
    d.reason.reset();
    EXPECT_EQ(d.message(), "Vorn policy 'no-secrets' asks before this call: rule 2 (deny read \".env\")");
}

}  // namespace
}  // namespace vorn
