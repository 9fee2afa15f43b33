#include "vorn-core/util/file_contents.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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
