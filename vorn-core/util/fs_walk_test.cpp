#include "vorn-core/util/fs_walk.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

TEST(WalkTree, LinksFanningOutToOneFolderAreEnteredOnce) {
    // Each level holds two links to the next one: followed naively the walk
    // would visit 2^24 folders.
    test::TempDir dir;
    constexpr int kLevels = 24;
    for (int i = 0; i <= kLevels; ++i) fs::create_directories(dir / ("d" + std::to_string(i)));
    dir.write("d" + std::to_string(kLevels) + "/file.txt", "x");
    for (int i = 0; i < kLevels; ++i) {
        for (const char* name : {"a", "b"}) {
            fs::create_directory_symlink(dir / ("d" + std::to_string(i + 1)), dir / ("d" + std::to_string(i)) / name);
        }
    }
    auto entries = walk_tree(dir / "d0");
    ASSERT_TRUE(entries) << entries.error().message;
    std::size_t files = 0;
    for (const WalkEntry& e : *entries) files += e.folder ? 0 : 1;
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(entries->size(), 2u * kLevels + 1);

    // A link loop back to an ancestor ends too.
    fs::create_directory_symlink(dir / "d0", dir / ("d" + std::to_string(kLevels)) / "up");
    EXPECT_TRUE(walk_tree(dir / "d0"));
}

TEST(SortedNames, AFolderPastTheNameBoundIsRefusedAndOneWithinIsListed) {
    test::TempDir dir;
    for (const char* name : {"c", "a", "b"}) dir.write(name, "");
    const auto all = sorted_names(dir.path(), 3);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, (std::vector<std::string>{"a", "b", "c"}));
    const auto bounded = sorted_names(dir.path(), 2);
    ASSERT_FALSE(bounded.has_value());
    EXPECT_EQ(bounded.error().kind, ErrorKind::refused);
    EXPECT_EQ(bounded.error().message, dir.path().string() + " holds more than 2 names");
    const auto missing = sorted_names(dir.path() / "none", 2);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::io);
}

}  // namespace
}  // namespace vorn
