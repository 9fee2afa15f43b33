#include "vorn-core/harness/policy_permission.h"

#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"
#include "vorn-core/harness/permission_writer.h"

namespace vorn {
namespace {

TEST(PermissionLocation, NamesWhereTheRuleLives) {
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
    dir.write(".claude/settings.json", R"j({"permissions":{"deny":["Bash(rm:*)"],"ask":["Read(.env)"]}})j");
    dir.write(".codex/rules/vorn.rules", "# vorn\nprefix_rule(pattern=[\"rm\"])\n");
    dir.write("crlf.rules", "# vorn\r\nprefix_rule(b)\r\n");
    dir.write(".codex/config.toml",
              "[mcp_servers.gh]\ncommand = \"x\"\ndisabled_tools = [\"delete\"]\n"
              "[mcp_servers.gh.tools.create]\napproval_mode = \"prompt\"\n");
    dir.write(".opencode/opencode.json", R"({"permission":{"bash":{"rm *":"deny"},"edit":"ask"}})");
    struct Case {
        ManagedPermission perm;
        std::string_view want;
    };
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
    EXPECT_EQ(managed_permission_status(dir / "root", {"../.claude/settings.json", "deny", "Bash(rm:*)"}), kMissing);
    EXPECT_EQ(managed_permission_status(dir / "root", {(dir / ".claude/settings.json").string(), "deny", "Bash(rm:*)"}),
              kMissing);

    dir.write(".claude/settings.json", "{");
    dir.write(".codex/config.toml", "[x");
    dir.write(".opencode/opencode.json", "nope");
    for (std::string_view path : {".claude/settings.json", ".codex/config.toml", ".opencode/opencode.json"}) {
        EXPECT_EQ(managed_permission_status(dir.path(), {std::string(path), "deny", "a:b"}), kModified) << path;
    }
}

// The inode of a file: a rewrite through a temporary file changes it, a file
// left alone keeps it.
ino_t inode(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

const std::string kHeader(kRulesFileHeader);

TEST(RemovePermissions, TakesRecordedEntriesOutOfEachFile) {
    test::TempDir dir;
    dir.write(".claude/settings.json",
              R"j({"permissions": {"deny": ["Bash(rm:*)"], "ask": ["Read(.env)"]}, "model": "m", "env": {}})j");
    dir.write(".codex/rules/vorn.rules", kHeader + "\nprefix_rule(a)\n");
    dir.write("global/.codex/rules/vorn.rules", kHeader + "\nprefix_rule(a)\nuser()\n");
    dir.write(".codex/config.toml", "# mine\n[mcp_servers.gh]\ncommand = \"npx\"\ndisabled_tools = [\"rm\"]\n");
    dir.write(".opencode/opencode.json", R"j({"$schema": "x", "permission": {"bash": {"rm *": "deny"}}})j");
    const ManagedPermission records[] = {
        {".opencode/opencode.json", "deny", "bash rm *"},
        {".claude/settings.json", "deny", "Bash(rm:*)"},
        {".codex/rules/vorn.rules", "deny", "prefix_rule(a)"},
        {"global/.codex/rules/vorn.rules", "ask", "prefix_rule(a)"},
        {".codex/config.toml", "deny", "gh:rm"},
        {".claude/settings.json", "ask", "Read(.env)"},
        {".cursor/gone.json", "deny", "X"},  // the user deleted the file
    };
    ASSERT_TRUE(remove_permissions(dir.path(), records).has_value());
    EXPECT_EQ(dir.read(".claude/settings.json"), "{\n  \"env\": {},\n  \"model\": \"m\"\n}\n");
    EXPECT_FALSE(std::filesystem::exists(dir / ".codex/rules/vorn.rules"));
    EXPECT_EQ(dir.read("global/.codex/rules/vorn.rules"), kHeader + "\nuser()\n");
    EXPECT_EQ(dir.read(".codex/config.toml"), "# mine\n[mcp_servers.gh]\ncommand = \"npx\"\n");
    EXPECT_FALSE(std::filesystem::exists(dir / ".opencode/opencode.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".cursor"));
}

TEST(RemovePermissions, LeavesFilesWithNothingToChange) {
    test::TempDir dir;
    const std::string settings = "{\n  \"permissions\": {\n    \"allow\": []\n  }\n}\n";
    const auto claude = dir.write(".claude/settings.json", settings);
    const auto codex = dir.write(".codex/config.toml", "[mcp_servers.gh]\ncommand = \"npx\"\n");
    const auto other = dir.write("other.json", "{\"b\": 1, \"a\": 2}");
    const ino_t before[] = {inode(claude), inode(codex), inode(other)};
    const ManagedPermission records[] = {
        {".claude/settings.json", "deny", "Bash(rm:*)"},
        {".codex/config.toml", "deny", "gh:rm"},  // the user already took it out
        {"other.json", "allow", "X"},             // not a list the tool writes
    };
    ASSERT_TRUE(remove_permissions(dir.path(), records).has_value());
    EXPECT_EQ(dir.read(".claude/settings.json"), settings);
    EXPECT_EQ(inode(claude), before[0]);
    EXPECT_EQ(inode(codex), before[1]);
    EXPECT_EQ(inode(other), before[2]);
    EXPECT_EQ(dir.read("other.json"), "{\"b\": 1, \"a\": 2}");
}

TEST(RemovePermissions, StopsAtTheFirstFailureKeepingEarlierFiles) {
    test::TempDir dir;
    dir.write(".claude/settings.json", R"j({"permissions": {"deny": ["X"]}})j");
    dir.write(".codex/config.toml", "[mcp_servers.gh\n");
    const std::string opencode = R"j({"permission": {"bash": {"rm *": "deny"}}})j";
    dir.write(".opencode/opencode.json", opencode);
    const ManagedPermission records[] = {
        {".opencode/opencode.json", "deny", "bash rm *"},
        {".codex/config.toml", "deny", "gh:rm"},
        {".claude/settings.json", "deny", "X"},
    };
    auto result = remove_permissions(dir.path(), records);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::corrupt);
    EXPECT_TRUE(result.error().message.starts_with(".codex/config.toml is not valid TOML: ")) << result.error().message;
    EXPECT_EQ(dir.read(".claude/settings.json"), "{}\n");
    EXPECT_EQ(dir.read(".codex/config.toml"), "[mcp_servers.gh\n");
    EXPECT_EQ(dir.read(".opencode/opencode.json"), opencode);
}

TEST(RemovePermissions, RefusesPathsOutsideTheScopeBeforeWriting) {
    test::TempDir dir;
    const std::string inside = R"j({"permissions": {"deny": ["X"]}})j";
    dir.write("root/.claude/settings.json", inside);
    dir.write("outside/settings.json", inside);
    for (const std::string& escaping :
         {std::string("sub/../../outside/settings.json"), (dir / "outside/settings.json").string()}) {
        const ManagedPermission records[] = {
            {".claude/settings.json", "deny", "X"},
            {escaping, "deny", "X"},
        };
        auto result = remove_permissions(dir / "root", records);
        ASSERT_FALSE(result.has_value()) << escaping;
        EXPECT_EQ(result.error().kind, ErrorKind::refused);
        EXPECT_EQ(result.error().message,
                  "refusing to use a path outside the scope recorded in vorn.lock: " + escaping);
        EXPECT_EQ(dir.read("root/.claude/settings.json"), inside);
        EXPECT_EQ(dir.read("outside/settings.json"), inside);
    }
}

TEST(RemovePermissions, KeepsTheModeOfARewrittenFile) {
    test::TempDir dir;
    const auto path = dir.write(".claude/settings.json", R"j({"permissions": {"deny": ["X"]}, "k": 1})j");
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    const ManagedPermission records[] = {{".claude/settings.json", "deny", "X"}};
    ASSERT_TRUE(remove_permissions(dir.path(), records).has_value());
    EXPECT_EQ(dir.read(".claude/settings.json"), "{\n  \"k\": 1\n}\n");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / ".claude"), {}), 1);
}

}  // namespace
}  // namespace vorn
