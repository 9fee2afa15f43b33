/*
 * Runs the file helpers against real files, links, pipes and folders, and checks contents,
 * permission bits and error texts. Each test works in a temporary folder of its own, so counting
 * that folder's entries shows whether a write left a temporary file behind. The atomic writer is
 * driven with whole strings and with a source that pushes pieces into a sink, on plain files and
 * through links. The readers are given things that cannot be read whole, and keep_beside is
 * checked by a full round of keep, replace and rename back.
 */
#include "vorn-core/util/text_file.h"

#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Counts one level only, without `.` and `..`. Names starting with a dot do count, so a hidden
// temporary file left behind raises the number.
std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteFileAtomically, CreatesAndReplacesWithoutLeftovers) {
    test::TempDir dir;
    const fs::path path = dir / "a.json";
    // The umask belongs to the whole process, so the test sets a known one and puts the old one
    // back. With 022 a plain new file comes out as 0666 & ~022 = 0644, which is checked below.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(write_file_atomically(path, "one").has_value());
    ::umask(old_mask);
    EXPECT_EQ(dir.read("a.json"), "one");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0644));

    // 0600 is not what the umask would give a new file, so finding it again after the write shows
    // that the mode was taken from the file being replaced. The empty text must give an empty
    // file, not an error.
    fs::permissions(path, fs::perms(0600));
    ASSERT_TRUE(write_file_atomically(path, "").has_value());
    EXPECT_EQ(dir.read("a.json"), "");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(entries_in(dir.path()), 1u);

    // An executable new file; a replaced one keeps its bits all the same.
    const fs::path script = dir / "run.sh";
    ::umask(027);
    // With the umask at 027 an executable file comes out as 0777 & ~027 = 0750.
    ASSERT_TRUE(write_file_atomically(script, "x", {.mode = NewFileMode::executable}).has_value());
    ::umask(old_mask);
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms(0750));
    // The path exists with 0600, so the executable option has no effect on it.
    ASSERT_TRUE(write_file_atomically(path, "y", {.mode = NewFileMode::executable}).has_value());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
}

TEST(WriteFileAtomically, ReplacesALinkRatherThanItsTarget) {
    test::TempDir dir;
    dir.write("target.json", "target");
    fs::create_symlink(dir / "target.json", dir / "link.json");
    // Without LinkAtTarget::follow the name itself is replaced: the link becomes a regular file
    // and its old target keeps its bytes.
    ASSERT_TRUE(write_file_atomically(dir / "link.json", "new").has_value());
    EXPECT_FALSE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(dir.read("link.json"), "new");
    EXPECT_EQ(dir.read("target.json"), "target");
}

TEST(WriteFileAtomically, FailsWithoutTouchingAnything) {
    test::TempDir dir;
    // Parent folders are not created on the way; a missing one is an io error.
    auto missing_parent = write_file_atomically(dir / "no/such/a.json", "x");
    ASSERT_FALSE(missing_parent.has_value());
    EXPECT_EQ(missing_parent.error().kind, ErrorKind::io);

    // A folder in the way: the rename fails and the temporary file goes away.
    fs::create_directories(dir / "folder/inner");
    // The folder is not empty and the new content is a file, so it cannot be renamed over it. The
    // one entry counted afterwards is the folder itself.
    auto onto_folder = write_file_atomically(dir / "folder", "x");
    ASSERT_FALSE(onto_folder.has_value());
    EXPECT_EQ(onto_folder.error().kind, ErrorKind::io);
    EXPECT_TRUE(fs::is_directory(dir / "folder/inner"));
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(WriteFileAtomically, TakesItsBytesInPiecesAndKeepsTheOldFileWhenTheyFail) {
    test::TempDir dir;
    const fs::path path = dir / "a.bin";
    test::write_file(path, "old");
    fs::permissions(path, fs::perms(0640));
    // VORN_TRY hands a sink error straight back, so a source stops at the first piece that cannot
    // be taken. The three pieces join without separators to "one two three".
    const ByteSource pieces = [](const ByteSink& sink) -> Status {
        for (const char* piece : {"one ", "two ", "three"}) VORN_TRY(sink(piece));
        return {};
    };
    ASSERT_TRUE(write_file_atomically(path, pieces, AtomicWriteOptions{}).has_value());
    EXPECT_EQ(test::read_file(path), "one two three");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0640));

    // A source that fails half-way: its error comes back, the old bytes stay
    // and nothing is left beside them.
    const ByteSource failing = [](const ByteSink& sink) -> Status {
        // One piece goes through before the error, so the failure comes when there is already
        // content to throw away.
        VORN_TRY(sink("partial"));
        return fail(VornError::make(ErrorKind::io, "cannot read the source"));
    };
    const auto failed = write_file_atomically(path, failing, AtomicWriteOptions{});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "cannot read the source");
    EXPECT_EQ(test::read_file(path), "one two three");
    EXPECT_EQ(entries_in(dir.path()), 1u);

    // The direct writer takes pieces the same way.
    ASSERT_TRUE(write_text_file(dir / "b.bin", pieces).has_value());
    EXPECT_EQ(test::read_file(dir / "b.bin"), "one two three");
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(WriteFileAtomically, FollowReplacesTheLinkedFileAndKeepsTheLink) {
    test::TempDir dir;
    test::write_file(dir / "real/a.json", "old");
    fs::permissions(dir / "real/a.json", fs::perms(0600));
    // The relative target is resolved from the link's own folder, not from the working directory,
    // so it leads to real/a.json inside the temporary folder.
    fs::create_symlink("real/a.json", dir / "link.json");
    ASSERT_TRUE(write_file_atomically(dir / "link.json", "new", LinkAtTarget::follow).has_value());
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(test::read_file(dir / "real/a.json"), "new");
    EXPECT_EQ(fs::status(dir / "real/a.json").permissions() & fs::perms::all, fs::perms(0600));
    // Counts beside the real file, since a temporary file left there would not show in the link's
    // folder.
    EXPECT_EQ(entries_in(dir / "real"), 1u);
}

TEST(ReadTextFile, RefusesWhatCannotBeReadWholeNamingThePath) {
    test::TempDir dir;
    // Reading /dev/zero has no end, and opening a pipe that has no writer blocks. A reader that
    // merely opened and read its path would hang on these two instead of failing.
    fs::create_symlink("/dev/zero", dir / "zero.json");
    ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0644), 0);
    for (const char* name : {"zero.json", "pipe.json", "missing.json"}) {
        SCOPED_TRACE(name);
        const auto text = read_text_file(dir / name);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().kind, ErrorKind::io);
        EXPECT_TRUE(text.error().message.starts_with("cannot read " + (dir / name).string() + ": "))
            << text.error().message;
    }
}

TEST(ReadRegularFile, EveryFailureNamesThePathAndKeepsTheReason) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink("loop", dir / "loop");
    dir.write("big", "0123456789");
    dir.write("latin1", "caf\xe9");
    // The size limit passed below is 5 bytes. "big" has 10 and breaks it; "latin1" has 4 and fits,
    // but its last byte 0xE9 starts a longer UTF-8 sequence that is cut off. "loop" is a link to
    // itself. The reasons are the system's own error texts.
    const std::pair<const char*, const char*> cases[] = {
        {"pipe", "not a regular file"},
        {"folder", "Is a directory"},
        {"loop", "Too many levels of symbolic links"},
        {"big", "File too large"},
        {"latin1", "Invalid or incomplete multibyte or wide character"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const auto text = read_regular_text_file(dir / name, 5);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().kind, ErrorKind::io);
        EXPECT_EQ(text.error().message, "cannot read " + (dir / name).string() + ": " + reason);
        EXPECT_EQ(io_reason(text.error()), reason);
    }
}

// A second name beside a file or a link keeps it whole through a
// replacement, and renamed back puts it in place again.
TEST(KeepBeside, KeepsAFileOrALinkThroughAReplacement) {
    test::TempDir dir;
    dir.write("settings.json", "old");
    fs::permissions(dir / "settings.json", fs::perms(0640));
    fs::create_symlink("settings.json", dir / "link.json");
    // The file goes first and is restored before the link's turn, so reading through the restored
    // link gives "old" again.
    for (const char* name : {"settings.json", "link.json"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        const bool link = fs::is_symlink(path);
        const auto kept = keep_beside(path);
        ASSERT_TRUE(kept) << kept.error().message;
        EXPECT_EQ(kept->parent_path(), dir.path());
        EXPECT_TRUE(kept->filename().string().starts_with("." + std::string(name) + ".vorn-")) << *kept;
        EXPECT_EQ(fs::is_symlink(*kept), link);
        ASSERT_TRUE(write_file_atomically(path, "new"));
        EXPECT_EQ(dir.read(name), "new");
        // The rename uses up the kept name, which is why two entries remain after both rounds.
        ASSERT_EQ(::rename(kept->c_str(), path.c_str()), 0);
        EXPECT_EQ(fs::is_symlink(path), link);
        EXPECT_EQ(dir.read(name), "old");
    }
    EXPECT_EQ(fs::status(dir / "settings.json").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(entries_in(dir.path()), 2u);

    // A failed keep must leave no entry behind, so the count stays at 2.
    const auto missing = keep_beside(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::io);
    EXPECT_EQ(missing.error().message, "cannot keep " + (dir / "missing").string() + ": No such file or directory");
    EXPECT_EQ(entries_in(dir.path()), 2u);
}

}  // namespace
}  // namespace vorn
