#include "vorn-core/util/file_contents.h"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(FileContents, ReadsAFileInPiecesToItsEnd) {
    test::TempDir dir;
    // Just over two pieces, so that the last one is short.
    std::string bytes(2 * FileContents::kPieceBytes + 3, 'a');
    bytes.back() = 'z';
    dir.write("big.bin", bytes);
    std::string read;
    std::size_t pieces = 0;
    ASSERT_TRUE(FileContents::of_file(dir / "big.bin").read([&](std::string_view piece) -> Status {
        EXPECT_LE(piece.size(), FileContents::kPieceBytes);
        read += piece;
        ++pieces;
        return {};
    }));
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(pieces, 3u);

    const auto missing = FileContents::of_file(dir / "missing").read([](std::string_view) -> Status { return {}; });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::io);
    EXPECT_NE(missing.error().message.find((dir / "missing").string()), std::string::npos);
}

// A writer that changes the file while it is read, after the first piece
// went by, at a place already read or still to come, or by its size: the
// read fails naming the file, whatever the sink got.
TEST(FileContents, AFileChangedWhileItIsReadIsRefused) {
    struct Case {
        const char* name;
        off_t at;  // where the writer writes; -1: it truncates the file
    };
    const Case cases[] = {
        {"early", 0},
        {"late", static_cast<off_t>(2 * FileContents::kPieceBytes)},
        {"shorter", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path file = dir.write("big.bin", std::string(3 * FileContents::kPieceBytes, 'a'));
        // Its times lie in the past, so that a write now changes them however
        // coarse the clock.
        const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
        bool written = false;
        const auto r = FileContents::of_file(file).read([&](std::string_view) -> Status {
            if (written) return {};
            written = true;
            const int fd = ::open(file.c_str(), O_WRONLY);
            EXPECT_GE(fd, 0);
            if (c.at < 0)
                EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(FileContents::kPieceBytes + 1)), 0);
            else
                EXPECT_EQ(::pwrite(fd, "b", 1, c.at), 1);
            ::close(fd);
            return {};
        });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::io);
        EXPECT_EQ(r.error().message, "cannot read " + file.string() + ": the file changed while it was read");
    }

    // Read again once the writer is done, it reads whole.
    test::TempDir dir;
    const fs::path file = dir.write("small", "abc");
    std::string read;
    ASSERT_TRUE(FileContents::of_file(file).read([&](std::string_view piece) -> Status {
        read += piece;
        return {};
    }));
    EXPECT_EQ(read, "abc");
}

// A file read below a folder is opened without following a link at any name
// below it, on every read: one that a link replaced after it was first read
// is refused, never read through the link, while the same path read by
// `of_file` follows it.
TEST(FileContents, AFileReadBelowAFolderFollowsNoLinkOnTheWay) {
    test::TempDir dir;
    dir.write("outside.txt", "outside");
    dir.write("root/sub/notes.txt", "inside");
    const fs::path root = dir / "root";
    const auto read_all = [](const FileContents& contents) -> Result<std::string> {
        std::string out;
        VORN_TRY(contents.read([&](std::string_view piece) -> Status {
            out.append(piece);
            return {};
        }));
        return out;
    };
    const FileContents below = FileContents::of_file_below(root, "sub/notes.txt");
    EXPECT_EQ(below.file(), root / "sub/notes.txt");
    ASSERT_EQ(read_all(below), "inside");

    // The file itself replaced by a link.
    fs::remove(root / "sub/notes.txt");
    fs::create_symlink("../../outside.txt", root / "sub/notes.txt");
    EXPECT_EQ(read_all(FileContents::of_file(root / "sub/notes.txt")), "outside");
    auto read = read_all(below);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "cannot read " + (root / "sub/notes.txt").string() + ": Too many levels of symbolic links");

    // A folder on the way replaced by a link to one that holds the name.
    fs::remove(root / "sub/notes.txt");
    dir.write("elsewhere/notes.txt", "elsewhere");
    fs::rename(root / "sub", dir / "old-sub");
    fs::create_directory_symlink("../elsewhere", root / "sub");
    read = read_all(below);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "cannot read " + (root / "sub/notes.txt").string() + ": Too many levels of symbolic links");

    // A device, a folder and a name that climbs out are refused too.
    fs::create_symlink("/dev/zero", root / "zero");
    fs::create_directory(root / "folder");
    dir.write("root/plain.txt", "plain");
    for (const auto& [relative, reason] :
         std::initializer_list<std::pair<std::string, std::string>>{{"zero", "Too many levels of symbolic links"},
                                                                    {"folder", "Is a directory"},
                                                                    {"../outside.txt", "Permission denied"}}) {
        SCOPED_TRACE(relative);
        read = read_all(FileContents::of_file_below(root, relative));
        ASSERT_FALSE(read);
        EXPECT_EQ(io_reason(read.error()), reason);
    }
    EXPECT_EQ(read_all(FileContents::of_file_below(root, "./plain.txt")), "plain");
}

TEST(FileContents, SameBytesComparesHeldAndFileBytesAlike) {
    test::TempDir dir;
    const std::string long_bytes(FileContents::kPieceBytes + 5, 'x');
    std::string other = long_bytes;
    other.back() = 'y';
    dir.write("long", long_bytes);
    dir.write("other", other);
    dir.write("short", "abc");
    dir.write("empty", "");
    struct Case {
        FileContents a;
        FileContents b;
        bool same;
    };
    const Case cases[] = {
        {FileContents("abc"), FileContents("abc"), true},
        {FileContents("abc"), FileContents::of_file(dir / "short"), true},
        {FileContents::of_file(dir / "short"), FileContents("abcd"), false},
        {FileContents::of_file(dir / "short"), FileContents("ab"), false},
        {FileContents(), FileContents::of_file(dir / "empty"), true},
        {FileContents::of_file(dir / "long"), FileContents(long_bytes), true},
        {FileContents::of_file(dir / "long"), FileContents::of_file(dir / "other"), false},
        {FileContents::of_file(dir / "long"), FileContents::of_file(dir / "short"), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto same = same_bytes(cases[i].a, cases[i].b);
        ASSERT_TRUE(same) << same.error().message;
        EXPECT_EQ(*same, cases[i].same);
        // The order of the two does not matter.
        const auto reversed = same_bytes(cases[i].b, cases[i].a);
        ASSERT_TRUE(reversed) << reversed.error().message;
        EXPECT_EQ(*reversed, cases[i].same);
    }
}

}  // namespace
}  // namespace vorn
