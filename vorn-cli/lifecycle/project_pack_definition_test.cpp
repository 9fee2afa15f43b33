// Defining a project pack: the default selection and harness, the manifest,
// and the check that every member still renders its accepted baselines.
#include "vorn-cli/lifecycle/project_pack_definition.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/project_pack_fixture.h"
#include "vorn-core/model/paths.h"

namespace fs = std::filesystem;

namespace vorn::cli {
namespace {

using ProjectPackDefinition = ProjectPackFixture;

// The names go in unsorted and with both generated skills among them, so the expected list shows
// the ordering and the filter at once.
TEST(ProjectPackManifest, DefaultsAndAssembly) {
    Lockfile lock;
    for (const char* name : {"vorn-cli-guide", "zeta", "vorn-capabilities", "alpha"}) lock.capabilities[name] = {};
    EXPECT_EQ(default_project_capabilities(lock), (std::vector<std::string>{"alpha", "zeta"}));

    // Repeats and order must survive assembly: removing duplicates is left to harness resolution
    // and to pack preparation, not to this function.
    const pack::PackManifest m = project_pack_manifest("web", "0.1.0", "W.", {"codex", "codex"}, {"b", "a", "b"});
    EXPECT_EQ(m.schema, 1);
    EXPECT_EQ(m.build.targets, (std::vector<std::string>{"codex", "codex"}));
    ASSERT_TRUE(m.project);
    EXPECT_EQ(m.project->capabilities, (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_TRUE(m.capabilities.empty());
}

TEST_F(ProjectPackDefinition, DefaultHarnessNeverWritesTheConfiguration) {
    const fs::path config = project_config(project());
    auto r = resolve_project_agent_selection(project(), {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, std::vector<std::string>{"open-agents"});
    // Falling back to the built-in default must not create the file it failed to find.
    EXPECT_FALSE(fs::exists(config));

    // "claude-code" is an alias: the configured value comes back as the canonical id "claude",
    // just as a named harness would.
    test::write_file(config, "{\"agents\": [], \"defaultAgent\": \"claude-code\"}\n");
    EXPECT_EQ(resolve_project_agent_selection(project(), {}).value(), std::vector<std::string>{"claude"});

    const std::vector<std::string> twice = {"codex", "codex"};
    // The same broken file is used twice. With harnesses named it is not read, and "codex" given
    // twice comes back once; without them it has to be read and the result is `corrupt`.
    test::write_file(config, "{ not json");
    EXPECT_EQ(resolve_project_agent_selection(project(), twice).value(), std::vector<std::string>{"codex"});
    r = resolve_project_agent_selection(project(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::corrupt);

    // Valid JSON with an unknown harness gets past the reading step and fails in the resolution
    // step instead.
    test::write_file(config, "{\"defaultAgent\": \"nope\"}\n");
    r = resolve_project_agent_selection(project(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unknown harness 'nope'");
}

TEST_F(ProjectPackDefinition, DefinitionDefaultsAndEmptySelection) {
    // Only the generated skills are tracked: nothing to select by default.
    auto r = define_project_pack(project(), "web", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "this project has no packageable capabilities");
    EXPECT_EQ(r.error().hint, "add a capability first");

    skill_source("src/review", "review");
    add("src/review", {"claude", "open-agents"});
    // With no configuration file the default harness applies, so the pack targets only
    // "open-agents" although 'review' is also recorded for claude.
    fs::remove(project_config(project()));
    auto prepared = define_project_pack(project(), "team/web", {});
    ASSERT_TRUE(prepared) << prepared.error().message;
    // The slash in "team/web" is kept as it is, both in the name and in the generated description.
    const pack::PackManifest& m = prepared->pack.manifest;
    EXPECT_EQ(m.name, "team/web");
    EXPECT_EQ(m.version, "0.1.0");
    EXPECT_EQ(m.description, "Project capability pack team/web.");
    EXPECT_EQ(m.build.targets, std::vector<std::string>{"open-agents"});
    ASSERT_EQ(prepared->pack.members.size(), 1u);
    EXPECT_FALSE(fs::exists(project_config(project())));
}

TEST_F(ProjectPackDefinition, BaselinesOfEveryRecordedHarness) {
    skill_source("src/review", "review");
    skill_source("src/notes", "notes");
    add("src/review", {"claude"});
    add("src/notes", {"codex"});
    const std::vector<std::string> both = {"notes", "review"};
    // The unchanged sources must pass first, so that the later failure can only come from the edit
    // below.
    ASSERT_TRUE(define_project_pack(project(), "web", {.capabilities = both}));

    // The source changed after it was accepted, the installed copy did not.
    test::write_file(project() / "src/review/SKILL.md", "changed upstream\n");
    // Only SKILL.md changed, so vorn.toml still agrees with the lock entry and preparation
    // succeeds; the rendered hash is what differs. No harness is named, yet claude is checked
    // because the lock entry records it.
    auto r = define_project_pack(project(), "web", {.capabilities = both});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::drift);
    EXPECT_EQ(r.error().message, "source for 'review' no longer reproduces its accepted 'claude' baseline");
    EXPECT_EQ(r.error().hint, "run 'vorn update review' before building the pack");
}

TEST_F(ProjectPackDefinition, EveryMemberRendersForEveryRecordedHarness) {
    skill_source("src/review", "review");
    test::write_file(project() / "src/docs/vorn.toml",
                     "id = \"docs\"\nversion = \"1.0.0\"\ntype = \"mcp-server\"\ndescription = \"D.\"\n\n[server]\n"
                     "transport = \"stdio\"\ncommand = \"node\"\nargs = [\"d.js\"]\n");
    add("src/review", {"claude"});
    add("src/docs", {"opencode"});
    const std::vector<std::string> both = {"docs", "review"};
    // Asking for claude alone does not narrow the baseline check. The members' records add up to
    // claude and opencode, and each member is rendered for both, so the skill 'review' fails on
    // opencode, where it was never installed. The temporary harness vector lives until the end of
    // this full expression, long enough for the span that refers to it.
    auto r =
        define_project_pack(project(), "web", {.capabilities = both, .harnesses = std::vector<std::string>{"claude"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::unsupported);
    EXPECT_EQ(r.error().message, "OpenCode does not support skill capability 'review'");
}

}  // namespace
}  // namespace vorn::cli
