/*
 * Tests the locations, the drift status and the ownership bookkeeping of permission rules. Status
 * cases run against files in a temporary folder, first well formed and then broken. The ownership
 * tests touch no files: they build a capability map in memory in which several targets record the
 * same entry, then check which records may be removed, whose mark counts and which marks are
 * cleared.
 */
#include "vorn-core/harness/policy_permission.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

TEST(PermissionLocation, NamesWhereTheRuleLives) {
    // "github" without a colon pins the empty tool name between two dots, and "bash rm *" shows
    // that the pattern does not appear in the location.
    const std::pair<ManagedPermission, std::string_view> cases[] = {
        {{".codex/rules/vorn.rules", "deny", "prefix_rule(x)"}, ".codex/rules/vorn.rules"},
        {{".codex/config.toml", "ask", "github:create_issue"},
         ".codex/config.toml#mcp_servers.github.tools.create_issue.approval_mode"},
        {{".codex/config.toml", "deny", "github:delete_repo"}, ".codex/config.toml#mcp_servers.github.disabled_tools"},
        {{".codex/config.toml", "ask", "github"}, ".codex/config.toml#mcp_servers.github.tools..approval_mode"},
        {{".opencode/opencode.json", "deny", "bash rm *"}, ".opencode/opencode.json#permission.bash"},
        {{".opencode/opencode.json", "ask", "edit"}, ".opencode/opencode.json#permission.edit"},
        {{".claude/settings.json", "deny", "Bash(rm:*)"}, ".claude/settings.json#permissions.deny"},
    };
    for (const auto& [perm, want] : cases) EXPECT_EQ(permission_location(perm), want);
}

TEST(ManagedPermissionStatus, ChecksEachFileKind) {
    test::TempDir dir;
    // Each list holds a different rule, so a lookup that ignored the list would find "Bash(rm:*)"
    // under ask and fail a case below.
    dir.write(".claude/settings.json", R"j({"permissions":{"deny":["Bash(rm:*)"],"ask":["Read(.env)"]}})j");
    dir.write(".codex/rules/vorn.rules", "# vorn\nprefix_rule(pattern=[\"rm\"])\n");
    // Matched line by line although it lies outside .codex/rules; its carriage returns must not
    // count as part of a rule.
    dir.write("crlf.rules", "# vorn\r\nprefix_rule(b)\r\n");
    dir.write(".codex/config.toml",
              "[mcp_servers.gh]\ncommand = \"x\"\ndisabled_tools = [\"delete\"]\n"
              "[mcp_servers.gh.tools.create]\napproval_mode = \"prompt\"\n");
    dir.write(".opencode/opencode.json", R"({"permission":{"bash":{"rm *":"deny"},"edit":"ask"}})");
    struct Case {
        ManagedPermission perm;
        std::string_view want;
    };
    // The near misses matter most: a trailing space or carriage return makes a rule differ from
    // its line, "gh" names no tool, "block" has no form in a codex config, and "bash" alone finds
    // a table where a string is needed.
    const Case cases[] = {
        {{".claude/settings.json", "deny", "Bash(rm:*)"}, kClean},
        {{".claude/settings.json", "ask", "Bash(rm:*)"}, kMissing},
        {{".claude/settings.json", "ask", "Read(.env)"}, kClean},
        {{".codex/rules/vorn.rules", "deny", "prefix_rule(pattern=[\"rm\"])"}, kClean},
        {{".codex/rules/vorn.rules", "deny", "prefix_rule(pattern=[\"rm\"]) "}, kMissing},
        {{"crlf.rules", "ask", "prefix_rule(b)"}, kClean},
        {{"crlf.rules", "ask", "prefix_rule(b)\r"}, kMissing},
        {{".codex/config.toml", "deny", "gh:delete"}, kClean},
        {{".codex/config.toml", "ask", "gh:create"}, kClean},
        {{".codex/config.toml", "ask", "gh:delete"}, kMissing},
        {{".codex/config.toml", "deny", "gh"}, kMissing},
        {{".codex/config.toml", "block", "gh:delete"}, kMissing},
        {{".opencode/opencode.json", "deny", "bash rm *"}, kClean},
        {{".opencode/opencode.json", "ask", "edit"}, kClean},
        {{".opencode/opencode.json", "deny", "edit"}, kMissing},
        {{".opencode/opencode.json", "deny", "bash"}, kMissing},
        {{"absent.json", "deny", "x"}, kMissing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(managed_permission_status(dir.path(), c.perm), c.want) << c.perm.settings_path << " " << c.perm.rule;
    }
    // A record that leads out of the scope root is never read.
    std::filesystem::create_directories(dir / "root");
    // The file exists and holds the rule, so only the scope check can make this missing. The next
    // call tries the same file by its absolute path.
    EXPECT_EQ(managed_permission_status(dir / "root", {"../.claude/settings.json", "deny", "Bash(rm:*)"}), kMissing);
    EXPECT_EQ(managed_permission_status(dir / "root", {(dir / ".claude/settings.json").string(), "deny", "Bash(rm:*)"}),
              kMissing);

    // The new content is seen because the two-argument call builds a fresh cache each time.
    dir.write(".claude/settings.json", "{");
    dir.write(".codex/config.toml", "[x");
    dir.write(".opencode/opencode.json", "nope");
    // No file holds "a:b", yet the answer is modified and not missing: the parse failure is
    // returned before the rule is looked up.
    for (std::string_view path : {".claude/settings.json", ".codex/config.toml", ".opencode/opencode.json"}) {
        EXPECT_EQ(managed_permission_status(dir.path(), {std::string(path), "deny", "a:b"}), kModified) << path;
    }
}

// An entry comes out of its file only when it is not the user's and no
// other target of the lockfile holds the same file, list and text.
TEST(RemovablePermissions, KeepsTheUsersAndWhatAnotherRecordHolds) {
    const ManagedPermission push{".claude/settings.json", "deny", "Bash(git push *)"};
    const ManagedPermission push_ask{".claude/settings.json", "ask", "Bash(git push *)"};
    const ManagedPermission env{".claude/settings.json", "deny", "Read(.env)"};
    // The last field is the user's mark, which alone keeps this entry from being removable.
    const ManagedPermission mine{".claude/settings.json", "deny", "Bash(rm *)", true};
    const ManagedPermission rules{".codex/rules/vorn.rules", "deny", "prefix_rule(x)"};
    auto target = [](std::vector<ManagedPermission> permissions) {
        TargetLockEntry t;
        t.managed_permissions = std::move(permissions);
        return t;
    };
    std::map<std::string, CapabilityLockEntry> capabilities;
    capabilities["pa"].targets["claude"] = target({push, push_ask, env, mine});
    capabilities["pa"].targets["codex"] = target({rules});
    capabilities["pb"].targets["claude"] = target({push});
    // The same entry as `rules`, but marked as the user's, so the mark checks below can tell which
    // of the two records was counted.
    capabilities["pc"].targets["codex"] = target({{".codex/rules/vorn.rules", "deny", "prefix_rule(x)", true}});

    const std::vector<ManagedPermission> pa_claude = capabilities["pa"].targets["claude"].managed_permissions;
    // `push` stays because pb records it too, and `mine` because it is the user's; the other two
    // have no second holder.
    EXPECT_EQ(removable_permissions(capabilities, "pa", "claude", pa_claude),
              (std::vector<ManagedPermission>{push_ask, env}));
    // The same entry seen from pb: pa still holds it, so neither side may take it out while both
    // records exist.
    EXPECT_EQ(removable_permissions(capabilities, "pb", "claude", std::vector{push}), std::vector<ManagedPermission>{});
    EXPECT_EQ(removable_permissions(capabilities, "pa", "codex", std::vector{rules}), std::vector<ManagedPermission>{});
    // With pa's claude records gone, pb is the last holder of `push`, and the same call now
    // returns it.
    capabilities["pa"].targets.erase("claude");
    EXPECT_EQ(removable_permissions(capabilities, "pb", "claude", std::vector{push}),
              std::vector<ManagedPermission>{push});

    // The mark of any other holder is the mark an entry takes over.
    const OtherHolders others(capabilities, "pa", "codex");
    EXPECT_EQ(others.user_owned(rules), std::optional<bool>(true));
    // pb's unmarked record is enough to give a value. `push_ask` was recorded only by the erased
    // target, so it has none.
    EXPECT_EQ(others.user_owned(push), std::optional<bool>(false));
    EXPECT_EQ(others.user_owned(push_ask), std::nullopt);
    // Leaving out pc instead leaves pa's unmarked record, so the same entry now gives false, which
    // is a value and not nullopt.
    EXPECT_EQ(OtherHolders(capabilities, "pc", "codex").user_owned(rules), std::optional<bool>(false));
}

TEST(ClearUserMarks, ClearsEveryRecordOfAnAddedEntryOnly) {
    // The other three each differ from `push` in one part, the list, the file or the rule text, so
    // a looser match would clear one of them as well.
    const ManagedPermission push{".claude/settings.json", "deny", "Bash(git push *)", true};
    const ManagedPermission push_ask{".claude/settings.json", "ask", "Bash(git push *)", true};
    const ManagedPermission push_elsewhere{".claude/settings.local.json", "deny", "Bash(git push *)", true};
    const ManagedPermission rm{".claude/settings.json", "deny", "Bash(rm *)", true};
    auto target = [](std::vector<ManagedPermission> permissions) {
        TargetLockEntry t;
        t.managed_permissions = std::move(permissions);
        return t;
    };
    std::map<std::string, CapabilityLockEntry> capabilities;
    capabilities["pa"].targets["claude"] = target({push, push_ask, push_elsewhere, rm});
    // Together with the claude targets of pa and pb this spreads `push` over two harnesses and two
    // capabilities, so stopping at the first match would leave a mark behind.
    capabilities["pa"].targets["cursor"] = target({push});
    capabilities["pb"].targets["claude"] = target({push, rm});

    // The added record's own mark does not matter: the entry is what counts.
    clear_user_marks(capabilities, std::vector{ManagedPermission{".claude/settings.json", "deny", "Bash(git push *)"}});
    ManagedPermission cleared = push;
    cleared.user_owned = false;
    EXPECT_EQ(capabilities["pa"].targets["claude"].managed_permissions,
              (std::vector<ManagedPermission>{cleared, push_ask, push_elsewhere, rm}));
    EXPECT_EQ(capabilities["pa"].targets["cursor"].managed_permissions, std::vector<ManagedPermission>{cleared});
    EXPECT_EQ(capabilities["pb"].targets["claude"].managed_permissions, (std::vector<ManagedPermission>{cleared, rm}));

    const auto before = capabilities;
    // With nothing added no record can match, so marks still set, such as the one on `rm`, have to
    // survive.
    clear_user_marks(capabilities, std::vector<ManagedPermission>{});
    EXPECT_EQ(capabilities["pb"].targets["claude"].managed_permissions,
              before.at("pb").targets.at("claude").managed_permissions);
}

}  // namespace
}  // namespace vorn
