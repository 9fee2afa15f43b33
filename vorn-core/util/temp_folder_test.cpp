#include "vorn-core/util/temp_folder.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(TempFolderMoveInto, ReplacesWhatIsAtTheTarget) {
    TempDir root;
    write_file(root / "skills/x/SKILL.md", "old\n");
    Result<TempFolder> staged = TempFolder::create_owned(root.path(), ".stage-", FolderMode::new_folder);
    ASSERT_TRUE(staged) << staged.error().message;
    write_file(staged->path() / "SKILL.md", "new\n");
    const fs::path staged_path = staged->path();

    ASSERT_TRUE(staged->move_into(root.path(), root / "skills/x", ".stage-"));
    EXPECT_EQ(read_file(root / "skills/x/SKILL.md"), "new\n");
    EXPECT_FALSE(fs::exists(staged_path));
    // The folder the old copy was moved aside into is gone with it.
    for (const fs::directory_entry& entry : fs::directory_iterator(root.path()))
        EXPECT_EQ(entry.path().filename(), "skills");
}

// A user's repositories in the replaced folder (".git" at any depth, with
// what they hold) stay where they were in the new one; one where the new
// folder holds a file of that name refuses the move before anything changed.
TEST(TempFolderMoveInto, KeepsTheRepositoriesOfTheReplacedFolder) {
    TempDir root;
    write_file(root / "skills/x/SKILL.md", "old\n");
    write_file(root / "skills/x/.git/HEAD", "ref: refs/heads/main\n");
    write_file(root / "skills/x/gone/deeper/.git", "gitdir: elsewhere\n");
    Result<TempFolder> staged = TempFolder::create_owned(root.path(), ".stage-", FolderMode::new_folder);
    ASSERT_TRUE(staged) << staged.error().message;
    write_file(staged->path() / "SKILL.md", "new\n");
    ASSERT_TRUE(staged->move_into(root.path(), root / "skills/x", ".stage-"));
    EXPECT_EQ(read_file(root / "skills/x/SKILL.md"), "new\n");
    EXPECT_EQ(read_file(root / "skills/x/.git/HEAD"), "ref: refs/heads/main\n");
    EXPECT_EQ(read_file(root / "skills/x/gone/deeper/.git"), "gitdir: elsewhere\n");

    Result<TempFolder> clashing = TempFolder::create_owned(root.path(), ".stage-", FolderMode::new_folder);
    ASSERT_TRUE(clashing) << clashing.error().message;
    write_file(clashing->path() / "SKILL.md", "newer\n");
    write_file(clashing->path() / "gone/deeper/.git", "theirs\n");
    const Status moved = clashing->move_into(root.path(), root / "skills/x", ".stage-");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, ErrorKind::refused);
    EXPECT_EQ(read_file(root / "skills/x/SKILL.md"), "new\n");
    EXPECT_EQ(read_file(root / "skills/x/.git/HEAD"), "ref: refs/heads/main\n");
    EXPECT_EQ(read_file(root / "skills/x/gone/deeper/.git"), "gitdir: elsewhere\n");
}

// The old copy is moved aside, then the staged folder cannot be renamed onto
// the target (it is gone): the old copy is back where it was, and the
// failure is returned.
TEST(TempFolderMoveInto, PutsTheOldCopyBackWhenTheSecondRenameFails) {
    TempDir root;
    write_file(root / "skills/x/SKILL.md", "old\n");
    write_file(root / "skills/x/notes/mine.md", "mine\n");
    Result<TempFolder> staged = TempFolder::create_owned(root.path(), ".stage-", FolderMode::new_folder);
    ASSERT_TRUE(staged) << staged.error().message;
    const fs::path staged_path = staged->path();
    fs::remove_all(staged_path);

    const Status moved = staged->move_into(root.path(), root / "skills/x", ".stage-");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, ErrorKind::io);
    EXPECT_NE(moved.error().message.find("skills/x"), std::string::npos) << moved.error().message;
    ASSERT_TRUE(fs::exists(root / "skills/x/SKILL.md"));
    EXPECT_EQ(read_file(root / "skills/x/SKILL.md"), "old\n");
    EXPECT_EQ(read_file(root / "skills/x/notes/mine.md"), "mine\n");
    staged = TempFolder();
    // Nothing is left beside the target: the emptied aside folder is removed.
    for (const fs::directory_entry& entry : fs::directory_iterator(root.path()))
        EXPECT_EQ(entry.path().filename(), "skills");
}

// Only a folder of the kind `create_owned` makes, directly below its
// parent, whose process is gone, is removed: never one a live process owns,
// a link named like one (nor what it leads to), one below another parent, or
// one whose mark is not its own (named by hand, or copied from elsewhere).
TEST(TempFolderRemoveStaleOne, RemovesOnlyAFolderWhoseOwnerIsGone) {
    TempDir root;
    const fs::path gone = test::folder_of_ended_run(root.path(), ".job-");
    write_file(gone / "journal", "x\n");
    // Named as one, by a process that cannot be (no process has an id past
    // the kernel's largest), with a mark that is not its own; and the
    // folder of an ended run copied with its name to another place.
    const fs::path unmarked = root / ".job-2147483646.5-abcdef";
    write_file(unmarked / "journal", "x\n");
    const fs::path copied = root / ".job-2147483646.5-abcdef.0123456789abcdef";
    write_file(copied / "journal", "x\n");
    TempDir other;
    const fs::path original = test::folder_of_ended_run(other.path(), ".job-");
    write_file(original / "journal", "x\n");
    const fs::path copy = root.path() / original.filename();
    fs::copy(original, copy, fs::copy_options::recursive);
    Result<TempFolder> live = TempFolder::create_owned(root.path(), ".job-");
    ASSERT_TRUE(live) << live.error().message;
    write_file(root / "elsewhere/kept", "y\n");
    const fs::path link = root / ".job-2147483646.5-linked";
    fs::create_directory_symlink(root / "elsewhere", link);
    const fs::path nested = root / "sub/.job-2147483646.5-nested";
    write_file(nested / "journal", "z\n");

    EXPECT_EQ(TempFolder::stale(root.path(), ".job-"), std::vector<fs::path>{gone});
    TempFolder::remove_stale_one(root.path(), ".job-", live->path());
    TempFolder::remove_stale_one(root.path(), ".job-", link);
    TempFolder::remove_stale_one(root.path(), ".job-", nested);
    EXPECT_TRUE(fs::exists(live->path()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(root / "elsewhere/kept"), "y\n");
    EXPECT_TRUE(fs::exists(nested / "journal"));
    TempFolder::remove_stale(root.path(), ".job-");
    for (const fs::path& kept : {unmarked, copied, copy}) EXPECT_TRUE(fs::exists(kept / "journal")) << kept;
    EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
}  // namespace vorn
