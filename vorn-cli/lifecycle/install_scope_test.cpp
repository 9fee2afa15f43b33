#include "vorn-cli/lifecycle/install_scope.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/config.h"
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

TEST(InstallScope, GlobalScopeIsTheHomeFolderWithItsLockfile) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.set("HOME", (dir.path() / "home").string());
    env.unset("XDG_CONFIG_HOME");
    const std::string claude[] = {"claude-code"};

    auto project = open_install_scope(dir.path() / "project", claude, false);
    ASSERT_TRUE(project) << project.error().message;
    EXPECT_EQ(project->root, dir.path() / "project");
    EXPECT_FALSE(project->global);
    EXPECT_EQ(project->harnesses, std::vector<std::string>{"claude"});
    EXPECT_FALSE(std::filesystem::exists(global_lockfile(dir.path() / "home")));

    auto global = open_install_scope(dir.path() / "project", {}, true);
    ASSERT_TRUE(global) << global.error().message;
    EXPECT_EQ(global->root, dir.path() / "home");
    EXPECT_TRUE(global->global);
    EXPECT_EQ(global->harnesses, std::vector<std::string>{"open-agents"});
    EXPECT_TRUE(std::filesystem::exists(global_lockfile(dir.path() / "home")));
}

}  // namespace
}  // namespace vorn::cli
