/*
 * Checks the files that adapters plan for a capability, down to exact paths and bytes, and how the
 * results behave once they are on disk. An adapter's plan gives paths relative to a root together
 * with contents; write_planned_file puts them below a folder, where the tests read them back or
 * run them. The hook tests take a wrapper script's text straight from hook_file_content, and the
 * last test rebuilds a whole tree from source files. Tests that write use a temporary folder of
 * their own, so they do not depend on each other.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/adapters/harnesses.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/report/materialize.h"
#include "vorn-core/util/process.h"

namespace vorn::test {
namespace {

// The raw string opens directly with the first key and closes after a newline, so the planned file
// must have no blank line on top and exactly one line ending at the end.
constexpr std::string_view kDocsToml = R"(id = "docs"
version = "1.0.0"
type = "mcp-server"
description = "A small capability."

[server]
transport = "stdio"
command = "uvx"
args = ["docs-mcp"]

[server.env.DOCS_REGION]
from_env = "DOCS_REGION"
)";

// The command array takes one element per line with a trailing comma, unlike the args array on a
// single line above. Both layouts are part of the expected bytes.
constexpr std::string_view kPolicyToml = R"(id = "no-push"
version = "1.0.0"
type = "policy"
description = "A small capability."

[[policy.rules]]
effect = "deny"
command = [
    "git",
    "push",
]
reason = "pushes go through review"
)";

constexpr std::string_view kToolScript = "#!/bin/sh\necho formatted\n";

struct HarnessFolder {
    const AgentAdapter* adapter;
    const char* prefix;
};

// Two harnesses share the .agents folder, so their plans for the same capability have identical
// paths.
const HarnessFolder kFolders[] = {
    {&kOpenAgents, ".agents"}, {&kClaude, ".claude"},     {&kCodex, ".agents"},
    {&kCursor, ".cursor"},     {&kOpenCode, ".opencode"},
};

std::vector<PlannedFile> plan_ok(const AgentAdapter& adapter, const ResolvedCapability& capability,
                                 const std::filesystem::path& root) {
    auto planned = adapter.plan(capability, root);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros cannot be used in a function
    // that returns a value. The conditional keeps error() from being read on success.
    EXPECT_TRUE(planned.has_value()) << adapter.id() << ": " << (planned ? "" : planned.error().message);
    // After a failure the caller gets an empty list, and its own comparison then fails too.
    return planned ? *planned : std::vector<PlannedFile>{};
}

TEST(Planning, EveryTypeForEveryHarnessGivesTheGoldenFiles) {
    // Does not appear in any expected path, since plans are relative to it.
    const std::filesystem::path root = "/work/project";
    for (const auto& [adapter, prefix] : kFolders) {
        SCOPED_TRACE(std::string(adapter->id()));
        std::string p = prefix;
        if (adapter->supports(CapabilityType::skill)) {
            EXPECT_EQ(plan_ok(*adapter, skill_capability(), root),
                      (std::vector<PlannedFile>{{p + "/skills/review/SKILL.md", "# Review\n", false},
                                                {p + "/skills/review/notes/checklist.md", "- tests\n", false}}));
        }
        if (adapter->supports(CapabilityType::tool)) {
            EXPECT_EQ(plan_ok(*adapter, tool_capability({{"fmt.sh", std::string(kToolScript)}}), root),
                      (std::vector<PlannedFile>{{p + "/tools/fmt/fmt.sh", std::string(kToolScript), false}}));
            // A tool without files still gets its folder, held open by an empty .gitkeep. A skill
            // without files is an error instead.
            EXPECT_EQ(plan_ok(*adapter, tool_capability({}), root),
                      (std::vector<PlannedFile>{{p + "/tools/fmt/.gitkeep", "", false}}));
        }
        if (adapter->supports(CapabilityType::mcp_server)) {
            EXPECT_EQ(plan_ok(*adapter, mcp_capability(), root),
                      (std::vector<PlannedFile>{{p + "/mcp-servers/docs/server.toml", std::string(kDocsToml), false}}));
        }
        if (adapter->supports(CapabilityType::policy)) {
            EXPECT_EQ(
                plan_ok(*adapter, policy_capability(), root),
                (std::vector<PlannedFile>{{p + "/policies/no-push/policy.toml", std::string(kPolicyToml), false}}));
        }
    }
}

TEST(Planning, SkillWithoutFilesIsRefused) {
    auto skill = skill_capability();
    skill.files.clear();
    auto planned = kClaude.plan(skill, "/p");
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error().message, "no source files to emit");
    EXPECT_EQ(planned.error().kind, ErrorKind::usage);
}

TEST(Planning, PayloadThatDoesNotMatchTheTypeIsAnInternalError) {
    struct Case {
        CapabilityType type;
        const char* message;
    };
    const Case cases[] = {
        {CapabilityType::hook, "plan_hook called on non-hook capability"},
        {CapabilityType::mcp_server, "plan_mcp_server called on non-mcp-server capability"},
        {CapabilityType::policy, "plan_policy called on non-policy capability"},
    };
    for (const auto& c : cases) {
        // The type and the payload disagree on purpose: the type selects the planning function,
        // which then finds a skill inside.
        auto wrong = capability("x", c.type, {CapabilityKind::Skill{}});
        auto planned = kCursor.plan(wrong, "/p");
        ASSERT_FALSE(planned);
        EXPECT_EQ(planned.error().message, c.message);
        EXPECT_EQ(planned.error().kind, ErrorKind::internal);
    }
}

TEST(Planning, PlanIsRelativeToTheRootAndWritesUnderIt) {
    TempDir dir;
    for (const auto* adapter : kHarnesses) {
        if (!adapter->supports(CapabilityType::skill)) continue;
        for (const auto& file : plan_ok(*adapter, skill_capability(), dir.path())) {
            auto emitted = write_planned_file(dir.path(), file);
            ASSERT_TRUE(emitted) << emitted.error().message;
            EXPECT_EQ(read_file(dir / file.path), file.contents);
        }
    }
    // Fixed paths outside the loop make sure that harnesses really wrote something; a loop that
    // skipped them all would otherwise pass.
    EXPECT_EQ(dir.read(".claude/skills/review/notes/checklist.md"), "- tests\n");
    EXPECT_EQ(dir.read(".agents/skills/review/SKILL.md"), "# Review\n");
}

TEST(Planning, NestedIdGivesNestedFolders) {
    auto skill = skill_capability();
    // The slash becomes a folder level: security/review ends up as skills/security/review.
    skill.id = "security/review";
    auto planned = plan_ok(kOpenAgents, skill, "/p");
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned[0].path, ".agents/skills/security/review/SKILL.md");
}

// The harness runs a hook's wrapper as `sh <path>` from the project root; on
// Debian that shell is dash.
TEST(HookWrapper, RunsUnderTheSystemShell) {
    TempDir dir;
    std::filesystem::create_directories(dir / "it's here");
    // The apostrophes in the command and the folder, the space and the double quotes all have to
    // survive the wrapper's quoting. The text it's done passes through tr and comes out as IT'S
    // DONE, in a relative file that must land in the hook's folder.
    HookConfig hook{"stop", R"(printf '%s\n' "it's done" | tr a-z A-Z > result.txt)", "it's here"};
    auto script = kClaude.hook_file_content(hook);
    ASSERT_TRUE(script) << script.error().message;
    ASSERT_TRUE(write_planned_file(dir.path(), {".claude/hooks/lint/run.sh", *script, false}));

    ProcessSpec spec{.program = "/bin/sh", .args = {".claude/hooks/lint/run.sh"}, .cwd = dir.path()};
    auto run = run_process(spec);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_EQ(dir.read("it's here/result.txt"), "IT'S DONE\n");

    // The command runs with pipefail: a failing stage fails the hook.
    hook.command = "false | true";
    // Overwrites the script at the same path, so the same spec runs the new command. Without
    // pipefail, false | true would exit with 0.
    ASSERT_TRUE(write_planned_file(dir.path(), {".claude/hooks/lint/run.sh", *kClaude.hook_file_content(hook), false}));
    run = run_process(spec);
    ASSERT_TRUE(run);
    EXPECT_NE(run->exit_code, 0);

    // A missing working folder stops the hook before its command runs.
    hook = HookConfig{"stop", "touch ran.txt", "missing"};
    ASSERT_TRUE(write_planned_file(dir.path(), {".claude/hooks/lint/run.sh", *kClaude.hook_file_content(hook), false}));
    run = run_process(spec);
    ASSERT_TRUE(run);
    EXPECT_NE(run->exit_code, 0);
    // Looks in the project root, because that is where touch would have run if the failed cd had
    // been ignored.
    EXPECT_FALSE(std::filesystem::exists(dir / "ran.txt"));
}

TEST(HookWrapper, DefaultWorkingFolderIsAQuotedDot) {
    auto script = kCodex.hook_file_content(HookConfig{"stop", "make lint", "."});
    ASSERT_TRUE(script);
    // The -- stops a folder that begins with a dash from being read as an option, and set -eu ends
    // the script when cd fails. The command itself goes to bash, which has pipefail; not every sh
    // does.
    EXPECT_EQ(*script, "#!/bin/sh\nset -eu\ncd -- '.'\nexec bash -euo pipefail -c 'make lint'\n");
    // The explicit length of 3 keeps the NUL and the b; without it the string would end after a.
    auto refused = kCodex.hook_file_content(HookConfig{"stop", std::string("a\0b", 3), "."});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "hook working directory and command cannot contain NUL bytes");
    EXPECT_EQ(refused.error().kind, ErrorKind::usage);
}

// The diff's baseline rebuilt from the source carries the executable bits
// the install gives, so a script's mode is no difference.
TEST(PlanIntoTemp, RebuiltTreeKeepsTheSourcesExecutableBits) {
    TempDir dir;
    dir.write("src/SKILL.md", "---\nname: demo\n---\nbody\n");
    dir.write("src/run.sh", "#!/bin/sh\n");
    std::filesystem::permissions(dir / "src/run.sh", std::filesystem::perms(0755));
    CapabilityManifest manifest;
    manifest.id = "demo";
    manifest.version = "1.0.0";
    manifest.type = CapabilityType::skill;
    manifest.description = "A demo.";
    manifest.files = {"SKILL.md", "run.sh"};
    manifest.root = dir / "src";
    auto tree = plan_into_temp(kClaude, manifest, CapabilityType::skill, "demo", std::nullopt);
    ASSERT_TRUE(tree) << tree.error().message;
    const auto exec = std::filesystem::perms(0111);
    // Asks for all three executable bits, not just one: 0755 & 0111 is 0111.
    EXPECT_EQ(std::filesystem::status(tree->path / "run.sh").permissions() & exec, exec);
    EXPECT_EQ(std::filesystem::status(tree->path / "SKILL.md").permissions() & exec, std::filesystem::perms::none);
}

}  // namespace
}  // namespace vorn::test
