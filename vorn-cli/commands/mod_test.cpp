#include "vorn-cli/commands/mod.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-cli/lifecycle/add_missing_targets.h"
#include "vorn-core/model/config.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/paths.h"

namespace vorn::cli {
namespace {

TEST(AgentSelection, GivenIdsCanonicalAndDeduplicated) {
    test::TempDir dir;
    std::vector<std::string> ids = {"claude", "claude-code", "codex"};
    EXPECT_EQ(resolve_agent_selection(dir.path(), ids, false).value(), (std::vector<std::string>{"claude", "codex"}));
    ids = {"claude-code", "claude"};
    EXPECT_EQ(resolve_agent_selection(dir.path(), ids, false).value(), (std::vector<std::string>{"claude"}));
    EXPECT_FALSE(std::filesystem::exists(project_config(dir.path())));  // the configuration is not read
}

TEST(AgentSelection, UnknownIds) {
    test::TempDir dir;
    for (auto bad : {std::vector<std::string>{"codex", "bogus"}, {"Claude"}, {""}}) {
        auto r = resolve_agent_selection(dir.path(), bad, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_EQ(r.error().message, "unknown harness '" + bad.back() + "'");
        EXPECT_EQ(r.error().hint, "run 'vorn harness list' to see available harnesses");
    }
}

TEST(AgentSelection, DefaultFromConfiguration) {
    test::TempDir dir;
    EXPECT_EQ(resolve_agent_selection(dir.path(), {}, false).value(), (std::vector<std::string>{"open-agents"}));
    EXPECT_TRUE(std::filesystem::exists(project_config(dir.path())));

    VornConfig config;
    config.agents = {"claude"};
    config.default_agent = "cursor";
    ASSERT_TRUE(write_config(dir.path(), config));
    EXPECT_EQ(resolve_agent_selection(dir.path(), {}, false).value(), (std::vector<std::string>{"cursor"}));

    config.default_agent = "nope";
    ASSERT_TRUE(write_config(dir.path(), config));
    auto r = resolve_agent_selection(dir.path(), {}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unknown harness 'nope'");
}

TEST(AgentSelection, GlobalUsesUserConfiguration) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.set("HOME", (dir.path() / "home").string());
    env.unset("XDG_CONFIG_HOME");
    auto home = dir.path() / "home";
    EXPECT_EQ(resolve_agent_selection(dir.path() / "project", {}, true).value(),
              (std::vector<std::string>{"open-agents"}));
    EXPECT_TRUE(std::filesystem::exists(user_config(home)));
    EXPECT_FALSE(std::filesystem::exists(project_config(dir.path() / "project")));
}

TEST(InferFromPath, Examples) {
    struct Row {
        const char* path;
        CapabilityType type;
        const char* harness;
    };
    const Row rows[] = {
        {"/p/.claude/hooks/h1", CapabilityType::hook, "claude"},
        {"/p/.cursor/skills/s", CapabilityType::skill, "cursor"},
        {"/src/tools/t", CapabilityType::tool, "open-agents"},
        {"/p/.codex/skills/s", CapabilityType::skill, "open-agents"},
        {"mytool", CapabilityType::skill, "open-agents"},
        {"/x/tools/.claude", CapabilityType::tool, "claude"},
        {"/p/.claude/skills/a/.agents/tools/t", CapabilityType::tool, "open-agents"},
        {"/p/.claude", CapabilityType::skill, "claude"},
        {".claude", CapabilityType::skill, "claude"},
        {"", CapabilityType::skill, "open-agents"},
        {"a/mcp-servers/m/", CapabilityType::mcp_server, "open-agents"},
        {"./.agents//./hooks/h", CapabilityType::hook, "open-agents"},
        {"/x/.cursor/mcp-servers", CapabilityType::mcp_server, "cursor"},
    };
    for (const auto& row : rows) {
        auto [type, harness] = infer_from_path(row.path);
        EXPECT_EQ(type, row.type) << row.path;
        EXPECT_EQ(harness, row.harness) << row.path;
    }
}

TEST(BlockOnOci, ReturnsTheOperationsResult) {
    auto ok = block_on_oci([]() -> Result<int> { return 7; });
    EXPECT_EQ(ok.value(), 7);
    auto bad = block_on_oci([]() -> Result<int> { return fail(VornError::make(ErrorKind::not_found, "gone")); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::not_found);
}

}  // namespace
}  // namespace vorn::cli
