/*
 * Fixes the edge cases of the path helpers with made-up paths that need not exist, since the
 * functions called here work on the text alone: trailing slashes, doubled slashes, "." names,
 * backslashes and invalid UTF-8.
 */
#include "vorn-core/util/path_parts.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(PathParts, RelativeOrAbsoluteFs) {
    EXPECT_EQ(relative_or_absolute_fs("/p/.claude/skills/x", "/p"), ".claude/skills/x");
    EXPECT_EQ(relative_or_absolute_fs("/p/", "/p"), "");
    EXPECT_EQ(relative_or_absolute_fs("/p", "/p/"), "");
    EXPECT_EQ(relative_or_absolute_fs("/p/a\\b", "/p"), "a/b");
    // "/pq" shares its first letters with "/p" but not a whole component, so the path comes back
    // entire.
    EXPECT_EQ(relative_or_absolute_fs("/pq/a", "/p"), "/pq/a");
    EXPECT_EQ(relative_or_absolute_fs("/other/a\\b", "/p"), "/other/a\\b");
    EXPECT_EQ(relative_or_absolute_fs("rel/a", "/p"), "rel/a");
    // The lone byte 0xFF is not valid UTF-8 and becomes U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(relative_or_absolute_fs("/p/x\xff", "/p"), "x\xef\xbf\xbd");
}

TEST(PathParts, SplitPathTextKeepsEveryPieceAsWritten) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_path_text(""), (V{""}));
    EXPECT_EQ(split_path_text("a"), (V{"a"}));
    EXPECT_EQ(split_path_text("a//b/"), (V{"a", "", "b", ""}));
    EXPECT_EQ(split_path_text("/a/./.."), (V{"", "a", ".", ".."}));
    EXPECT_EQ(split_path_text("a\\b"), (V{"a\\b"}));
}

TEST(PathParts, ComponentsDropEmptyAndInnerDotNames) {
    using P = std::vector<std::filesystem::path>;
    EXPECT_EQ(path_components("a//b/"), (P{"a", "b"}));
    // Only a leading "." is kept; the one between "a" and "b" goes.
    EXPECT_EQ(path_components("./a/./b"), (P{".", "a", "b"}));
    EXPECT_EQ(path_components("/x/y"), (P{"/", "x", "y"}));
    EXPECT_EQ(lexical_rest("/p/a/b", "/p/"), "a/b");
    EXPECT_EQ(lexical_rest("/p", "/p"), "");
    EXPECT_EQ(lexical_rest("/pq", "/p"), std::nullopt);
}

}  // namespace
}  // namespace vorn
