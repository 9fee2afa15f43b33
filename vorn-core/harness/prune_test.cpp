#include "vorn-core/harness/prune.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(PruneEmptiedFolders, StopsAtTypeAndHarnessFoldersAndAtContent) {
    test::TempDir dir;
    const fs::path root = dir / "project";
    // The emptied folders of a nested id go; the type folder stays, and so
    // does the harness folder of a file directly in it.
    fs::create_directories(root / ".claude/skills/team/lint/scripts");
    prune_emptied_folders(root, root / ".claude/skills/team/lint/scripts/run.sh");
    EXPECT_FALSE(fs::exists(root / ".claude/skills/team"));
    EXPECT_TRUE(fs::is_directory(root / ".claude/skills"));
    for (const char* type : {"skills", "tools", "hooks", "mcp-servers", "policies"}) {
        fs::create_directories(root / ".agents" / type / "x");
        prune_emptied_folders(root, root / ".agents" / type / "x/file");
        EXPECT_TRUE(fs::is_empty(root / ".agents" / type)) << type;
    }
    fs::create_directories(root / ".cursor");
    prune_emptied_folders(root, root / ".cursor/mcp.json");
    EXPECT_TRUE(fs::is_directory(root / ".cursor"));

    // A folder at depth two that is no type folder is an ordinary folder.
    fs::create_directories(root / ".claude/other/deep");
    prune_emptied_folders(root, root / ".claude/other/deep/file");
    EXPECT_FALSE(fs::exists(root / ".claude/other"));

    // A folder that still holds something stays, and so do those above it.
    fs::create_directories(root / ".claude/hooks/a/b");
    dir.write("project/.claude/hooks/a/keep", "x");
    prune_emptied_folders(root, root / ".claude/hooks/a/b/c");
    EXPECT_FALSE(fs::exists(root / ".claude/hooks/a/b"));
    EXPECT_TRUE(fs::exists(root / ".claude/hooks/a/keep"));
}

TEST(PruneEmptiedFolders, StopsAtTheRootOutsideItAndAtALink) {
    test::TempDir dir;
    const fs::path root = dir / "project";
    fs::create_directories(root);
    prune_emptied_folders(root, root / "file");
    EXPECT_TRUE(fs::exists(root));

    fs::create_directories(dir / "other/a/b");
    prune_emptied_folders(root, dir / "other/a/b/x");
    EXPECT_TRUE(fs::exists(dir / "other/a/b"));

    // A link below the type folder is not removed, nor is what it leads to.
    fs::create_directories(dir / "target/empty");
    fs::create_directories(root / ".claude/skills");
    fs::create_directory_symlink(dir / "target", root / ".claude/skills/team");
    prune_emptied_folders(root, root / ".claude/skills/team/empty/x");
    EXPECT_TRUE(fs::exists(dir / "target/empty"));
    prune_emptied_folders(root, root / ".claude/skills/team/x");
    EXPECT_TRUE(fs::is_symlink(root / ".claude/skills/team"));
    EXPECT_TRUE(fs::exists(dir / "target"));

    // A folder reached through a link that leads outside the root stays.
    fs::create_directories(dir / "outside/deep/er");
    fs::create_directory_symlink(dir / "outside", root / ".claude/tools");
    prune_emptied_folders(root, root / ".claude/tools/deep/er/x");
    EXPECT_TRUE(fs::exists(dir / "outside/deep/er"));
}

// A link anywhere between the root and a folder (a linked harness or type
// folder that stays inside the root) keeps the folder, whose real place
// belongs to another harness.
TEST(PruneEmptiedFolders, NeverRemovesThroughALinkInsideTheRoot) {
    test::TempDir dir;
    const fs::path root = dir / "project";
    fs::create_directories(root / ".claude/skills/team");
    fs::create_directories(root / ".agents");
    fs::create_directory_symlink("../.claude/skills", root / ".agents/skills");
    prune_emptied_folders(root, root / ".agents/skills/team/lint");
    EXPECT_TRUE(fs::is_directory(root / ".claude/skills/team"));

    fs::create_directories(root / "shared/tools/team/deep");
    fs::create_directory_symlink("shared", root / ".cursor");
    prune_emptied_folders(root, root / ".cursor/tools/team/deep/x");
    EXPECT_TRUE(fs::is_directory(root / "shared/tools/team/deep"));

    // Reached without the link, the same emptied folders go.
    prune_emptied_folders(root, root / ".claude/skills/team/lint");
    EXPECT_FALSE(fs::exists(root / ".claude/skills/team"));
    EXPECT_TRUE(fs::is_directory(root / ".claude/skills"));
}

}  // namespace
}  // namespace vorn
