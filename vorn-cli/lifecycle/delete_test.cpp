// What blocks a delete: local modifications of a target, and policies that
// hold rules on a server's table; and how a scope text is read.
#include "vorn-cli/lifecycle/delete.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/sources/cache.h"

namespace fs = std::filesystem;

namespace vorn::cli {
namespace {

using test::TempDir;

// Goes both into the settings file on disk and into the fragment the recorded hooks are made from,
// so the two agree until a case changes one.
const nlohmann::json kHookEntry = {{"type", "command"}, {"command", "sh .claude/hooks/demo/run.sh"}};
const nlohmann::json kServerEntry = {{"command", "python3"}, {"args", {".claude/tools/demo/main.py"}}};

// The hook entry sits two levels down, as `hooks.PreToolUse[0].hooks[0]`. The deny rule is written
// whatever hook is passed, so a case that changes the hook leaves the recorded permission rule in
// place.
std::string settings_with(const nlohmann::json& hook_entry) {
    return nlohmann::json{{"hooks", {{"PreToolUse", {{{"hooks", {hook_entry}}}}}}},
                          {"permissions", {{"deny", {"Bash(git push:*)"}}}}}
        .dump();
}

// The key `demo` must equal the id that EachKindOfChange passes to `local_modifications`, or the
// entry would not be found under that id.
std::string mcp_with(const nlohmann::json& server_entry) {
    return nlohmann::json{{"mcpServers", {{"demo", server_entry}}}}.dump();
}

// A target whose folder, hook registration, permission rule and MCP entry
// are all as recorded.
TargetLockEntry clean_target(const TempDir& base) {
    base.write(".claude/tools/demo/main.py", "print('hi')\n");
    base.write(".claude/settings.json", settings_with(kHookEntry));
    base.write(".mcp.json", mcp_with(kServerEntry));
    TargetLockEntry target;
    target.installed_path = ".claude/tools/demo";
    // Hashes the folder as it is on disk, so `main.py` has to be written first; a file written
    // after this line counts as a change.
    target.sha256 = hash_tree(base / ".claude/tools/demo").value();
    // Must nest the entry just as `settings_with` does, since the recorded hooks are derived from
    // this fragment and compared with that file.
    const nlohmann::json fragment = {{"hooks", {{"PreToolUse", {{{"hooks", {kHookEntry}}}}}}}};
    target.managed_hooks = managed_hooks_from_fragment(".claude/settings.json", fragment).value();
    // File, list and rule text repeat what `settings_with` writes; changing one side alone makes
    // even the "nothing" case report an edit.
    target.managed_permissions = {{".claude/settings.json", "deny", "Bash(git push:*)"}};
    target.managed_mcp_entry = ManagedMcpEntry{".mcp.json", managed_mcp_entry_baseline(kServerEntry).value()};
    return target;
}

// Each case starts from a clean target, applies one change and checks both flags, so a change to
// the folder must not show up as a harness entry edit, nor the reverse.
TEST(LocalModifications, EachKindOfChange) {
    nlohmann::json changed_hook = kHookEntry;
    // The command stays the same and only a field is added, which makes this an edited
    // registration and not a missing one; the two have opposite expectations below.
    changed_hook["timeout"] = 5;
    nlohmann::json changed_server = kServerEntry;
    changed_server["env"] = {{"A", "b"}};
    const struct {
        std::string label;
        // Gets the record as well as the folder, because some cases alter what the lockfile says
        // and leave the disk alone.
        std::function<void(const TempDir&, TargetLockEntry&)> change;
        bool tree;
        bool entries;
    } cases[] = {
        {"nothing", [](const TempDir&, TargetLockEntry&) {}, false, false},
        {"file changed", [](const TempDir& d, TargetLockEntry&) { d.write(".claude/tools/demo/main.py", "x\n"); }, true,
         false},
        {"file added", [](const TempDir& d, TargetLockEntry&) { d.write(".claude/tools/demo/extra.txt", ""); }, true,
         false},
        {"folder gone", [](const TempDir& d, TargetLockEntry&) { fs::remove_all(d / ".claude/tools/demo"); }, true,
         false},
        {"folder outside the scope", [](const TempDir&, TargetLockEntry& t) { t.installed_path = "../demo"; }, true,
         false},
        {"no folder recorded",
         [](const TempDir& d, TargetLockEntry& t) {
             // With no path recorded, a missing folder is no modification; "folder gone" removes
             // the same folder but keeps the path, and expects `tree` to be true.
             t.installed_path.clear();
             fs::remove_all(d / ".claude/tools/demo");
         },
         false, false},
        {"hook changed",
         [&](const TempDir& d, TargetLockEntry&) { d.write(".claude/settings.json", settings_with(changed_hook)); },
         false, true},
        {"hook gone",
         [](const TempDir& d, TargetLockEntry&) {
             // Drops the hooks but keeps the deny rule: a missing rule does count, and would turn
             // the expected false into true.
             d.write(".claude/settings.json", R"j({"permissions":{"deny":["Bash(git push:*)"]}})j");
         },
         false, false},
        {"permission rule gone",
         [](const TempDir& d, TargetLockEntry&) {
             // The reverse of "hook gone": the hook stays as recorded, so the reported edit can
             // only come from the emptied deny list.
             auto settings = nlohmann::json::parse(settings_with(kHookEntry));
             settings["permissions"]["deny"] = nlohmann::json::array();
             d.write(".claude/settings.json", settings.dump());
         },
         false, true},
        {"settings no longer JSON", [](const TempDir& d, TargetLockEntry&) { d.write(".claude/settings.json", "{"); },
         false, true},
        {"MCP entry changed",
         [&](const TempDir& d, TargetLockEntry&) { d.write(".mcp.json", mcp_with(changed_server)); }, false, true},
        {"MCP entry gone", [](const TempDir& d, TargetLockEntry&) { fs::remove(d / ".mcp.json"); }, false, false},
        {"folder and MCP entry changed",
         [&](const TempDir& d, TargetLockEntry&) {
             // One change of each kind together, so that finding the first does not hide the
             // second.
             d.write(".claude/tools/demo/main.py", "x\n");
             d.write(".mcp.json", mcp_with(changed_server));
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir base;
        // Not const, since `change` may edit the record before it is compared.
        TargetLockEntry target = clean_target(base);
        c.change(base, target);
        const LocalModifications found = local_modifications(base.path(), "demo", target, {});
        EXPECT_EQ(found.tree, c.tree);
        EXPECT_EQ(found.harness_entries, c.entries);
    }
}

// Builds an entry with a single target; indexing `targets` by harness creates it, and its fields
// other than the permissions keep their defaults.
CapabilityLockEntry with_target(CapabilityType type, const std::string& harness,
                                std::vector<ManagedPermission> permissions) {
    CapabilityLockEntry entry;
    entry.type = type;
    entry.version = "1";
    entry.targets[harness].managed_permissions = std::move(permissions);
    return entry;
}

// Only `alpha` and `zeta` match `srv`; the other entries each miss in one respect, so dropping any
// one condition from the lookup adds a name to the result.
TEST(PoliciesOnServerTable, OnlyPoliciesWithRulesOnThatServerInThatFileForThatHarness) {
    const std::string config = ".codex/config.toml";
    Lockfile lockfile;
    auto& caps = lockfile.capabilities;
    // Added before `alpha`, while the expected list has `alpha` first: the result follows names,
    // not the order of insertion.
    caps["zeta"] = with_target(CapabilityType::policy, "codex", {{config, "ask", "srv:read"}});
    // The matching rule comes second, after one in another file, so every permission of a target
    // has to be looked at.
    caps["alpha"] = with_target(CapabilityType::policy, "codex",
                                {{".codex/rules/vorn.rules", "deny", "x"}, {config, "deny", "srv:write"}});
    // `srv-two:write` also begins with `srv`, so the id must be compared up to the colon; a bare
    // prefix test would list this policy for the wrong server.
    caps["longer-name"] = with_target(CapabilityType::policy, "codex", {{config, "deny", "srv-two:write"}});
    caps["no-colon"] = with_target(CapabilityType::policy, "codex", {{config, "deny", "srv"}});
    caps["other-file"] = with_target(CapabilityType::policy, "codex", {{".codex/rules/vorn.rules", "deny", "srv:x"}});
    caps["other-harness"] = with_target(CapabilityType::policy, "claude", {{config, "deny", "srv:write"}});
    // Same harness, file and rule as a match; only the capability type keeps it out.
    caps["not-a-policy"] = with_target(CapabilityType::tool, "codex", {{config, "deny", "srv:write"}});

    EXPECT_EQ(policies_on_server_table(lockfile, "codex", config, "srv"), (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(policies_on_server_table(lockfile, "codex", config, "srv-two"),
              (std::vector<std::string>{"longer-name"}));
    EXPECT_TRUE(policies_on_server_table(lockfile, "codex", ".codex/other.toml", "srv").empty());
    EXPECT_TRUE(policies_on_server_table(lockfile, "cursor", config, "srv").empty());
}

TEST(ResolveCleanupScope, ProjectGlobalAndAnythingElse) {
    TempDir home;
    test::ScopedEnv env;
    // The global scope is found from HOME, so pointing it at a temporary folder gives the test a
    // known base.
    env.set("HOME", home.path().string());
    const fs::path project = "/work/project";

    auto p = resolve_cleanup_scope(project, "project");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->base, project);
    EXPECT_FALSE(p->global);

    auto g = resolve_cleanup_scope(project, "global");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->base, home.path());
    EXPECT_TRUE(g->global);

    // The match is exact: neither letter case nor a leading space is forgiven.
    for (const std::string text : {"Global", "PROJECT", "", "user", " project"}) {
        SCOPED_TRACE(text);
        auto bad = resolve_cleanup_scope(project, text);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind, ErrorKind::usage);
        EXPECT_EQ(bad.error().message, "invalid scope '" + text + "'");
        EXPECT_EQ(bad.error().hint, "scope is 'project' or 'global'");
    }

    // Comes last because the global lookup above needs HOME; without it the error is returned and
    // no other base is used.
    env.unset("HOME");
    auto no_home = resolve_cleanup_scope(project, "global");
    ASSERT_FALSE(no_home);
    EXPECT_EQ(no_home.error().message, "HOME environment variable not set");
}

}  // namespace
}  // namespace vorn::cli
