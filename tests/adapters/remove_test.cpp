/*
 * Checks what removing an installed capability takes off the disk and what it must leave there.
 * Each test lays out a temporary root, either by planning and writing a skill through an adapter
 * or by creating files directly, then calls remove with an id, the root and the recorded parts.
 * Those parts steer the removal: the type picks the folder to look in, and two flags decide
 * whether the MCP entry in the harness configuration goes and whether the folder goes. The type
 * folder stays even when emptied, and an id or a type folder that leads out of bounds is refused.
 */
#include <gtest/gtest.h>

#include "tests/adapters/harnesses.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// The false says that no MCP entry was recorded, so remove must leave configuration files alone
// even where they name the same id. The fourth field keeps its default, under which the skill
// folder is deleted.
InstalledParts skill_parts() { return InstalledParts{CapabilityType::skill, {}, false}; }

// Pruning keeps a harness folder and its type folders: `folder` is left, empty.
bool empty_folder(const fs::path& folder) { return fs::is_directory(folder) && fs::is_empty(folder); }

// Writes what the adapter plans, so the paths come from the adapter and not from the test. The
// return type has to be void for the ASSERT macros, which leave the function with a plain return.
void install_skill(const AgentAdapter& adapter, const TempDir& dir, std::string id = "review") {
    auto skill = skill_capability();
    skill.id = std::move(id);
    auto planned = adapter.plan(skill, dir.path());
    ASSERT_TRUE(planned);
    for (const auto& file : *planned) ASSERT_TRUE(write_planned_file(dir.path(), file));
}

TEST(Removal, LastSkillLeavesItsTypeFolder) {
    TempDir dir;
    install_skill(kClaude, dir);
    ASSERT_TRUE(kClaude.remove("review", dir.path(), skill_parts()));
    EXPECT_TRUE(empty_folder(dir / ".claude/skills"));
}

TEST(Removal, ForeignFilesEntriesAndNonEmptyFoldersStay) {
    TempDir dir;
    install_skill(kClaude, dir);
    install_skill(kClaude, dir, "other");
    // Both texts are compact JSON, so even a rewrite that changed only the layout would fail the
    // comparisons below.
    const std::string settings = R"({"hooks":{"Stop":[{"hooks":[{"command":"mine","type":"command"}]}]}})";
    const std::string mcp = R"({"mcpServers":{"review":{"command":"users-own"}}})";
    dir.write(".claude/settings.json", settings);
    dir.write(".mcp.json", mcp);
    dir.write(".claude/tools/review/notes.txt", "not installed by vorn\n");

    ASSERT_TRUE(kClaude.remove("review", dir.path(), skill_parts()));
    EXPECT_FALSE(fs::exists(dir / ".claude/skills/review"));
    EXPECT_EQ(dir.read(".claude/skills/other/SKILL.md"), "# Review\n");
    // An MCP server of the same name that vorn did not record is the user's.
    EXPECT_EQ(dir.read(".mcp.json"), mcp);
    EXPECT_EQ(dir.read(".claude/settings.json"), settings);
    // So is a folder of the same id under another type.
    EXPECT_EQ(dir.read(".claude/tools/review/notes.txt"), "not installed by vorn\n");
}

TEST(Removal, NeverInstalledRemovesNothing) {
    TempDir dir;
    fs::create_directories(dir / ".cursor/skills");
    dir.write("keep.txt", "x");
    // Removing an id that was not installed is a success, and the type folder that was already
    // empty is not pruned.
    ASSERT_TRUE(kCursor.remove("ghost", dir.path(), skill_parts()));
    EXPECT_TRUE(empty_folder(dir / ".cursor/skills"));
    EXPECT_EQ(dir.read("keep.txt"), "x");
    // Nothing there at all is no error either.
    EXPECT_TRUE(kCursor.remove("ghost", dir.path(), skill_parts()));
}

TEST(Removal, NestedIdPrunesItsOwnFoldersOnly) {
    TempDir dir;
    install_skill(kOpenAgents, dir, "security/review");
    // Removing review empties the security folder above it, which goes too; pruning stops at the
    // type folder.
    ASSERT_TRUE(kOpenAgents.remove("security/review", dir.path(), skill_parts()));
    EXPECT_TRUE(empty_folder(dir / ".agents/skills"));
}

TEST(Removal, CodexRemovesTheSharedFolderAndLeavesItsOwnFiles) {
    TempDir dir;
    // Installed through one adapter and removed through the other: both use .agents/skills, so
    // Codex deletes what OpenAgents wrote. The table of the same id in config.toml was not
    // recorded and stays.
    install_skill(kOpenAgents, dir);
    dir.write(".codex/config.toml", "[mcp_servers.review]\ncommand = \"x\"\n");
    ASSERT_TRUE(kCodex.remove("review", dir.path(), skill_parts()));
    EXPECT_TRUE(empty_folder(dir / ".agents/skills"));
    EXPECT_EQ(dir.read(".codex/config.toml"), "[mcp_servers.review]\ncommand = \"x\"\n");
}

TEST(Removal, LinksAreUnlinkedNeverFollowed) {
    TempDir dir;
    dir.write("outside/data.txt", "precious");
    fs::create_directories(dir / ".claude/skills");
    // The folder to be removed is itself a link here, so deleting through it would reach data.txt.
    // Only the link may go.
    fs::create_directory_symlink(dir / "outside", dir / ".claude/skills/review");
    ASSERT_TRUE(kClaude.remove("review", dir.path(), skill_parts()));
    EXPECT_FALSE(fs::is_symlink(dir / ".claude/skills/review"));
    EXPECT_EQ(dir.read("outside/data.txt"), "precious");
    EXPECT_TRUE(empty_folder(dir / ".claude/skills"));
}

TEST(Removal, DanglingLinkAtTheTargetStays) {
    TempDir dir;
    fs::create_directories(dir / ".claude/skills");
    fs::create_symlink(dir / "missing", dir / ".claude/skills/review");
    ASSERT_TRUE(kClaude.remove("review", dir.path(), skill_parts()));
    // is_symlink looks at the link itself; exists would follow it and report false whether or not
    // the link was still there.
    EXPECT_TRUE(fs::is_symlink(dir / ".claude/skills/review"));
}

// A type folder linked to a folder inside the root is followed, as the
// install followed it; one whose link leads outside the root is refused.
TEST(Removal, TypeFolderThatIsALinkIsFollowedOnlyInsideTheRoot) {
    TempDir dir;
    // The root is a subfolder so that elsewhere, created further down, lies outside it yet still
    // inside the temporary directory.
    const fs::path root = dir / "project";
    dir.write("project/shared/review/SKILL.md", "ours");
    dir.write("project/shared/team/lint/SKILL.md", "ours");
    fs::create_directories(root / ".claude");
    // A relative target is resolved from the folder that holds the link, so from .claude this
    // leads to project/shared, inside the root.
    fs::create_directory_symlink("../shared", root / ".claude/skills");
    ASSERT_TRUE(kClaude.remove("review", root, skill_parts()));
    EXPECT_FALSE(fs::exists(root / "shared/review"));
    EXPECT_TRUE(fs::is_symlink(root / ".claude/skills"));
    // The emptied folder of a nested id, reached through the link, stays.
    ASSERT_TRUE(kClaude.remove("team/lint", root, skill_parts()));
    EXPECT_FALSE(fs::exists(root / "shared/team/lint"));
    EXPECT_TRUE(empty_folder(root / "shared/team"));

    dir.write("elsewhere/review/SKILL.md", "theirs");
    fs::create_directory_symlink(dir / "elsewhere", root / ".claude/tools");
    // The type tool sends the removal to the linked .claude/tools. A matching elsewhere/review
    // exists, so the refusal is what keeps it, and the message names the type folder rather than
    // the id.
    auto removed = kClaude.remove("review", root, InstalledParts{CapabilityType::tool, {}, false});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, ErrorKind::refused);
    EXPECT_EQ(removed.error().message,
              "refusing to delete " + (root / ".claude/tools").string() + ": it leads outside " + root.string());
    EXPECT_EQ(dir.read("elsewhere/review/SKILL.md"), "theirs");
}

TEST(Removal, IdThatLeavesTheTypeFolderIsRefused) {
    TempDir dir;
    dir.write(".claude/keep/file", "x");
    // Joined to .claude/skills, '../keep' gives .claude/keep, and 'a/../../keep' gets there by a
    // detour. '/etc' is absolute and would replace the base path when joined. The empty id names
    // the type folder itself, so accepting it would put all skills at risk.
    for (const char* id : {"../keep", "/etc", "a/../../keep", ""}) {
        auto removed = kClaude.remove(id, dir.path(), skill_parts());
        ASSERT_FALSE(removed) << id;
        EXPECT_EQ(removed.error().kind, ErrorKind::refused) << id;
    }
    EXPECT_EQ(dir.read(".claude/keep/file"), "x");
}

TEST(Removal, RemovesOnlyTheRecordedTypeFolder) {
    TempDir dir;
    for (const char* folder : {"skills", "tools", "hooks", "mcp-servers", "policies"}) {
        dir.write(std::string(".claude/") + folder + "/x/file", "x");
    }
    // The same id exists under five type folders, and only the one that matches the recorded type
    // may be emptied.
    ASSERT_TRUE(kClaude.remove("x", dir.path(), InstalledParts{CapabilityType::policy, {}, false}));
    EXPECT_TRUE(empty_folder(dir / ".claude/policies"));
    for (const char* folder : {"skills", "tools", "hooks", "mcp-servers"}) {
        EXPECT_TRUE(fs::exists(dir / ".claude" / folder / "x/file")) << folder;
    }
}

TEST(Removal, RecordedMcpEntryLeavesTheConfigurationFile) {
    TempDir dir;
    dir.write(".mcp.json", R"({"mcpServers":{"review":{"command":"a"},"other":{"command":"b"}}})");
    dir.write(".codex/config.toml", "# mine\n\n[mcp_servers.review]\ncommand = \"a\"\n");
    // The true marks the MCP entry as recorded, which lets remove take the entry named by the id
    // out of a configuration file that also holds other content.
    const InstalledParts parts{CapabilityType::mcp_server, {}, true};
    ASSERT_TRUE(kClaude.remove("review", dir.path(), parts));
    EXPECT_EQ(dir.read(".mcp.json"),
              "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"b\"\n    }\n  }\n}\n");
    ASSERT_TRUE(kCodex.remove("review", dir.path(), parts));
    // The blank line before the table goes with it, and the user's comment keeps the file in
    // place.
    EXPECT_EQ(dir.read(".codex/config.toml"), "# mine\n");
}

TEST(Removal, KeptFolderStaysWhileTheEntriesGo) {
    TempDir dir;
    install_skill(kCodex, dir);
    dir.write(".codex/config.toml", "[mcp_servers.review]\ncommand = \"a\"\n");
    // The last false keeps the skill folder, while the true before it still has the MCP entry
    // removed. The two flags work independently of each other.
    ASSERT_TRUE(kCodex.remove("review", dir.path(), InstalledParts{CapabilityType::skill, {}, true, false}));
    EXPECT_EQ(dir.read(".agents/skills/review/SKILL.md"), "# Review\n");
    // The table was all the file held, so the file is deleted instead of being left empty.
    EXPECT_FALSE(fs::exists(dir / ".codex/config.toml"));
}

}  // namespace
}  // namespace vorn::test
