// Which harnesses `diff`, `update`, `delete` and `untrack` work on when no
// `-a` is typed: the harnesses that hold the capability, so that the next
// steps `vorn create` prints work as printed, and an update never leaves a
// copy behind at the old version.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/inspect.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

const std::string kTool = "#!/usr/bin/env bash\nset -euo pipefail\n\necho \"replace with tool logic\"\n";

std::string diff_json(const std::string& target) {
    return "[\n  {\n    \"capability\": \"lint\",\n    \"target\": \"" + target + "\",\n    \"changes\": []\n  }\n]\n";
}

// A project whose default harness is open-agents, with the tool lint created
// for `harnesses`.
void create_lint(const Sandbox& sb, const std::vector<std::string>& harnesses) {
    std::vector<std::string> args = {"create", "tool", "lint"};
    for (const std::string& harness : harnesses) args.insert(args.end(), {"-a", harness});
    const CommandResult r = sb.vorn(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(r.out.ends_with("next: edit the generated files, then run `vorn list` or `vorn diff lint`\n")) << r.out;
}

TEST(InstalledHarness, TheOneHarnessHoldingTheIdIsUsed) {
    Sandbox sb;
    create_lint(sb, {"claude"});
    CommandResult r = sb.vorn({"diff", "lint", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, diff_json("claude"));

    write_file(sb.project() / ".claude/tools/lint/run.sh", kTool + "exit 3\n");
    r = sb.vorn({"diff", "lint"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("+exit 3\n"), std::string::npos) << r.out;

    // The created tool is tracked in place: its update takes the edit as the
    // new baseline of claude's copy.
    r = sb.vorn({"update", "lint"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "updated local baseline for 'lint' (1 file(s))\n");
    r = sb.vorn({"diff", "lint", "--json"});
    EXPECT_EQ(r.out, diff_json("claude"));

    r = sb.vorn({"untrack", "lint"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "untracked 'lint' from project scope\n");
    EXPECT_TRUE(lock_record(sb, "lint", "claude").is_null());
    EXPECT_EQ(read_file(sb.project() / ".claude/tools/lint/run.sh"), kTool + "exit 3\n");

    Sandbox other;
    create_lint(other, {"cursor"});
    r = other.vorn({"delete", "lint"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'lint' from project scope\n");
    EXPECT_FALSE(fs::exists(other.project() / ".cursor/tools/lint"));
    EXPECT_TRUE(lock_record(other, "lint", "cursor").is_null());
}

TEST(InstalledHarness, TheDefaultHarnessWinsWhenItHoldsTheId) {
    Sandbox sb;
    create_lint(sb, {"claude", "open-agents"});
    CommandResult r = sb.vorn({"diff", "lint", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, diff_json("open-agents"));
    r = sb.vorn({"untrack", "lint"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(lock_record(sb, "lint", "open-agents").is_null());
    EXPECT_FALSE(lock_record(sb, "lint", "claude").is_null());
}

TEST(InstalledHarness, SeveralHarnessesNeedOneNamed) {
    Sandbox sb;
    create_lint(sb, {"claude", "cursor"});
    for (const std::string command : {"diff", "delete", "untrack"}) {
        SCOPED_TRACE(command);
        const auto before = snapshot(sb);
        const CommandResult r = sb.vorn({command, "lint"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: 'lint' is installed for claude, cursor: name one with -a\n");
        EXPECT_EQ(snapshot(sb), before);
    }
    const CommandResult r = sb.vorn({"delete", "lint", "-a", "cursor"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(sb.project() / ".cursor/tools/lint"));
    EXPECT_EQ(read_file(sb.project() / ".claude/tools/lint/run.sh"), kTool);
}

std::string review_skill(const std::string& version) {
    return "---\nname: review\ndescription: Reviews changes.\nversion: " + version + "\n---\n\nRelease " + version +
           ".\n";
}

// An update covers every harness that holds the capability; `-a` naming only
// some of them is refused, and one naming a harness that holds no copy is
// not found, before anything is fetched or written.
TEST(InstalledHarness, AnUpdateTakesEveryHarnessTogether) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / "src/review/SKILL.md", review_skill("1.0.0"));
    CommandResult r = sb.vorn({"add", "src/review", "-a", "claude", "-a", "codex"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    write_file(sb.project() / "src/review/SKILL.md", review_skill("2.0.0"));

    const std::string some = "error: 'review' is installed for claude, codex; name all of them with -a, or drop -a\n";
    const std::string no_cursor = "error: 'review' is not installed for agent 'cursor'\n";
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    } refused[] = {
        {{"update", "review", "-a", "claude", "--force"}, 2, some},
        {{"update", "review", "-a", "codex"}, 2, some},
        {{"update", "review", "-a", "cursor", "-a", "codex"}, 2, some},
        // A local source is reloaded where it is installed; --force adds no harness.
        {{"update", "review", "-a", "cursor", "--force"}, 1, no_cursor},
        {{"update", "review", "-a", "cursor", "--check"}, 1, no_cursor},
        {{"update", "review", "-a", "codex", "-a", "cursor", "-a", "claude"}, 1, no_cursor},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        const auto before = snapshot(sb);
        r = sb.vorn(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(snapshot(sb), before);
    }

    r = sb.vorn({"update", "review"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "installed review (claude) -> .claude/skills/review/SKILL.md\n"
              "installed review (codex) -> .agents/skills/review/SKILL.md\n");
    for (const std::string harness : {"claude", "codex"}) {
        SCOPED_TRACE(harness);
        EXPECT_EQ(lock_record(sb, "review", harness)["version"], "2.0.0");
    }
    EXPECT_EQ(read_file(sb.project() / ".claude/skills/review/SKILL.md"), review_skill("2.0.0"));
    EXPECT_EQ(read_file(sb.project() / ".agents/skills/review/SKILL.md"), review_skill("2.0.0"));
    r = sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

    // Naming every holder, in any order, is accepted.
    write_file(sb.project() / "src/review/SKILL.md", review_skill("3.0.0"));
    r = sb.vorn({"update", "review", "-a", "codex", "-a", "claude"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "installed review (codex) -> .agents/skills/review/SKILL.md\n"
              "installed review (claude) -> .claude/skills/review/SKILL.md\n");
    for (const std::string harness : {"claude", "codex"}) {
        SCOPED_TRACE(harness);
        EXPECT_EQ(lock_record(sb, "review", harness)["version"], "3.0.0");
    }
}

// A capability created for the default harness is not updated for another:
// the named harness holds no copy.
TEST(InstalledHarness, AnUpdateForAHarnessWithoutACopyIsNotFound) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    CommandResult r = sb.vorn({"create", "skill", "demo"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto before = snapshot(sb);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"update", "demo", "-a", "claude"}, {"update", "demo", "-a", "claude", "--check"}}) {
        SCOPED_TRACE(args.size());
        r = sb.vorn(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: 'demo' is not installed for agent 'claude'\n");
        EXPECT_EQ(snapshot(sb), before);
    }
    r = sb.vorn({"update", "demo", "-a", "open-agents"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "'demo' is already up to date\n");
}

}  // namespace
}  // namespace vorn::test
