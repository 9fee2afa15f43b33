/*
 * Tests the harness selection and scope functions against temporary folders. The selection tests
 * go from typed ids to configured defaults, in the project and then in the user configuration. One
 * table runs harnesses_of_installed and harnesses_to_update over the same inputs, so each row
 * shows how the commands differ for one situation. The last test opens a project scope and then a
 * global one, and checks which of them creates the home lockfile.
 */
#include "vorn-cli/lifecycle/install_scope.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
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
    // The alias comes first this time, yet the result still holds the canonical id and not the
    // spelling that was typed.
    ids = {"claude-code", "claude"};
    EXPECT_EQ(resolve_agent_selection(dir.path(), ids, false).value(), (std::vector<std::string>{"claude"}));
    EXPECT_FALSE(std::filesystem::exists(project_config(dir.path())));  // the configuration is not read
}

// The harnesses of commands on an installed capability, typed without and
// with -a, over the harnesses its entry records.
TEST(AgentSelection, HarnessesOfAnInstalledCapability) {
    // The entries are default-constructed because the functions under test look only at the keys
    // of the map.
    const auto targets = [](std::vector<std::string> ids) {
        std::map<std::string, TargetLockEntry> map;
        for (const std::string& id : ids) map[id] = TargetLockEntry{};
        return map;
    };
    using List = std::vector<std::string>;
    const List none;
    const List typed = {"cursor"};
    struct Case {
        List harness;       // as typed
        List selected;      // as resolved
        List recorded;      // targets of the entry
        // Each expected value is a Result, so a row can hold either a list or the exact error.
        Result<List> of;    // harnesses_of_installed
        Result<List> upd;   // harnesses_to_update
        Result<List> full;  // harnesses_to_update installing for a harness without a record
    };
    const VornError several = VornError::usage("'x' is installed for claude, codex: name one with -a");
    const VornError some = VornError::usage("'x' is installed for claude, codex; name all of them with -a, or drop -a");
    const VornError no_cursor = VornError::make(ErrorKind::not_found, "'x' is not installed for agent 'cursor'");
    // Each row gives the typed ids, the resolved ids and the recorded ones, then three outcomes.
    // In the third row the record is written as codex, claude but comes back as claude, codex,
    // because the targets map sorts its keys. In the last row both holders are named, so the
    // partial check passes and only the unrecorded cursor is left to refuse, or to accept when
    // missing targets are installed.
    const Case cases[] = {
        {none,
         {"open-agents"},
         {"claude", "open-agents"},
         List{"open-agents"},
         List{"claude", "open-agents"},
         List{"claude", "open-agents"}},
        {none, {"open-agents"}, {"claude"}, List{"claude"}, List{"claude"}, List{"claude"}},
        {none, {"open-agents"}, {"codex", "claude"}, fail(several), List{"claude", "codex"}, List{"claude", "codex"}},
        {none, {"open-agents"}, {}, List{"open-agents"}, List{"open-agents"}, List{"open-agents"}},
        {typed, {"cursor"}, {"claude", "codex"}, List{"cursor"}, fail(no_cursor), List{"cursor", "claude", "codex"}},
        {typed, {"cursor"}, {}, List{"cursor"}, List{"cursor"}, List{"cursor"}},
        {{"codex"}, {"codex"}, {"claude", "codex"}, List{"codex"}, fail(some), fail(some)},
        {{"cursor", "codex"},
         {"cursor", "codex"},
         {"claude", "codex"},
         List{"cursor", "codex"},
         fail(some),
         fail(some)},
        {{"codex", "claude"},
         {"codex", "claude"},
         {"claude", "codex"},
         List{"codex", "claude"},
         List{"codex", "claude"},
         List{"codex", "claude"}},
        {{"codex", "cursor", "claude"},
         {"codex", "cursor", "claude"},
         {"claude", "codex"},
         List{"codex", "cursor", "claude"},
         fail(no_cursor),
         List{"codex", "cursor", "claude"}},
    };
    // The list, or the whole error: kind, message and hint.
    const auto shown = [](const Result<List>& r) {
        // Both sides are turned into text, so one EXPECT_EQ covers success and failure and prints
        // a readable difference.
        if (r) return ::testing::PrintToString(*r);
        return fmt::format("{} {} {}", kind_name(r.error().kind), r.error().message,
                           ::testing::PrintToString(r.error().hint));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("-a {} over {}", fmt::join(c.harness, " -a "), fmt::join(c.recorded, ", ")));
        EXPECT_EQ(shown(harnesses_of_installed("x", c.harness, c.selected, targets(c.recorded))), shown(c.of));
        // The final argument is install_missing; this call and the next differ in nothing else.
        EXPECT_EQ(shown(harnesses_to_update("x", c.harness, c.selected, targets(c.recorded), false)), shown(c.upd));
        EXPECT_EQ(shown(harnesses_to_update("x", c.harness, c.selected, targets(c.recorded), true)), shown(c.full));
    }
}

TEST(AgentSelection, UnknownIds) {
    test::TempDir dir;
    // The rejected id is the last one in each list, which lets bad.back() build the expected
    // message. In the first list the valid "codex" does not rescue the selection, and "Claude"
    // fails because ids are matched with their case.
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
    // The folder starts without a configuration, so this call both yields the default harness and
    // leaves the file checked on the next line.
    EXPECT_EQ(resolve_agent_selection(dir.path(), {}, false).value(), (std::vector<std::string>{"open-agents"}));
    EXPECT_TRUE(std::filesystem::exists(project_config(dir.path())));

    VornConfig config;
    // The agents list holds claude while the default is cursor; the result is cursor, so
    // default_agent is used without having to appear in agents.
    config.agents = {"claude"};
    config.default_agent = "cursor";
    ASSERT_TRUE(write_config(dir.path(), config));
    EXPECT_EQ(resolve_agent_selection(dir.path(), {}, false).value(), (std::vector<std::string>{"cursor"}));

    // An unknown default is reported when the selection is resolved; writing such a configuration
    // succeeds.
    config.default_agent = "nope";
    ASSERT_TRUE(write_config(dir.path(), config));
    auto r = resolve_agent_selection(dir.path(), {}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unknown harness 'nope'");
}

TEST(AgentSelection, GlobalUsesUserConfiguration) {
    test::TempDir dir;
    test::ScopedEnv env;
    // The home folder is pointed into the temporary folder, so the test does not touch the
    // configuration of whoever runs it. XDG_CONFIG_HOME is unset so that an inherited value cannot
    // lead elsewhere.
    env.set("HOME", (dir.path() / "home").string());
    env.unset("XDG_CONFIG_HOME");
    auto home = dir.path() / "home";
    // The project path differs from the home path, so the two file checks below can tell which
    // configuration was written.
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
    // The home lockfile is still absent after the project scope is opened, so its presence at the
    // end of the test comes from the global call.
    EXPECT_FALSE(std::filesystem::exists(global_lockfile(dir.path() / "home")));

    // A project path is passed here too, but the expected root is the home folder, and with no ids
    // typed the harness comes from the configuration there.
    auto global = open_install_scope(dir.path() / "project", {}, true);
    ASSERT_TRUE(global) << global.error().message;
    EXPECT_EQ(global->root, dir.path() / "home");
    EXPECT_TRUE(global->global);
    EXPECT_EQ(global->harnesses, std::vector<std::string>{"open-agents"});
    EXPECT_TRUE(std::filesystem::exists(global_lockfile(dir.path() / "home")));
}

}  // namespace
}  // namespace vorn::cli
