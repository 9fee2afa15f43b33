// Removing recorded permission rules, each file through the adapter of its
// form.
#include "vorn-core/harness/policy_permission.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/adapters/harnesses.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/harness/permission_writer.h"

namespace vorn {
namespace {

// Fills in the owner lookup from the test harnesses, so the cases below pass only a root and the
// records.
Status remove_permissions(const std::filesystem::path& root, std::span<const ManagedPermission> permissions) {
    return vorn::remove_permissions(root, permissions, test::permission_file_owner);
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
    // The records come in mixed order and two of them share settings.json without being
    // neighbours, so the result must not depend on the records of one file standing together.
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
    // A rewrite sorts the keys and indents by two spaces. Both permission lists became empty, so
    // the whole permissions object goes with them; env was empty before the call and stays.
    EXPECT_EQ(dir.read(".claude/settings.json"), "{\n  \"env\": {},\n  \"model\": \"m\"\n}\n");
    // Without its only rule the file would hold nothing but the header, so it is deleted. The
    // global copy still has a line of the user's and is only shortened.
    EXPECT_FALSE(std::filesystem::exists(dir / ".codex/rules/vorn.rules"));
    EXPECT_EQ(dir.read("global/.codex/rules/vorn.rules"), kHeader + "\nuser()\n");
    // disabled_tools lost its last tool, so the key goes too, while the comment and the rest of
    // the table stay as written.
    EXPECT_EQ(dir.read(".codex/config.toml"), "# mine\n[mcp_servers.gh]\ncommand = \"npx\"\n");
    // Only $schema was left, and that alone does not keep the file.
    EXPECT_FALSE(std::filesystem::exists(dir / ".opencode/opencode.json"));
    // A record for a file that no longer exists is passed over, and no folder is created for it.
    EXPECT_FALSE(std::filesystem::exists(dir / ".cursor"));
}

TEST(RemovePermissions, LeavesFilesWithNothingToChange) {
    test::TempDir dir;
    // The empty allow list is not tidied away either: with no entry to take out, the file is not
    // touched at all.
    const std::string settings = "{\n  \"permissions\": {\n    \"allow\": []\n  }\n}\n";
    const auto claude = dir.write(".claude/settings.json", settings);
    const auto codex = dir.write(".codex/config.toml", "[mcp_servers.gh]\ncommand = \"npx\"\n");
    // Key order and spacing differ from what a rewrite produces, so reformatting would show in the
    // text as well.
    const auto other = dir.write("other.json", "{\"b\": 1, \"a\": 2}");
    // Taken before the call, because a rewrite with the same bytes would pass a check of the text
    // alone.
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
    // The records name the files in the reverse of the order in which they are handled: .claude is
    // rewritten, .codex fails to parse, and .opencode, though listed first, is left as it was. The
    // file already done is not rolled back.
    const ManagedPermission records[] = {
        {".opencode/opencode.json", "deny", "bash rm *"},
        {".codex/config.toml", "deny", "gh:rm"},
        {".claude/settings.json", "deny", "X"},
    };
    auto result = remove_permissions(dir.path(), records);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::corrupt);
    // Only the start is compared, so the wording of the parser's own message is left open.
    EXPECT_TRUE(result.error().message.starts_with(".codex/config.toml is not valid TOML: ")) << result.error().message;
    // An emptied settings.json stays as an empty object, unlike the OpenCode file that is deleted
    // in the first test.
    EXPECT_EQ(dir.read(".claude/settings.json"), "{}\n");
    EXPECT_EQ(dir.read(".codex/config.toml"), "[mcp_servers.gh\n");
    EXPECT_EQ(dir.read(".opencode/opencode.json"), opencode);
}

TEST(RemovePermissions, RefusesPathsOutsideTheScopeBeforeWriting) {
    test::TempDir dir;
    const std::string inside = R"j({"permissions": {"deny": ["X"]}})j";
    dir.write("root/.claude/settings.json", inside);
    dir.write("outside/settings.json", inside);
    // The first path leaves the root through its '..' steps: sub/.. is back at the root, and the
    // next '..' is above it. The second is absolute. Both lead to the existing
    // outside/settings.json, which holds a matching entry, so a removal that went ahead would
    // change it.
    for (const std::string& escaping :
         {std::string("sub/../../outside/settings.json"), (dir / "outside/settings.json").string()}) {
        // The valid record comes first and its file holds a matching entry, so finding that file
        // unchanged shows that the paths are checked before the first write.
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
    // A rewrite puts a new file in place of the old one, so the mode survives only if it is
    // carried over. 0640 is not the usual mode of a new file, which makes a lost mode visible.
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
