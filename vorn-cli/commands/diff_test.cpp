/*
 * Checks that style_diff picks each line's colour from its opening characters alone, and leaves
 * text unchanged without colour.
 */
#include "vorn-cli/commands/diff.h"

#include <gtest/gtest.h>

namespace vorn::cli {
namespace {

TEST(StyleDiff, ColoursByLineStart) {
    // "---x" matches the three-character header prefix, but "--" is a removed line; "-old" lacks a
    // line feed, so its reset ends the output.
    const std::string patch = "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n context\n--\n---x\n++y\n+++z\n-old";
    EXPECT_EQ(style_diff(patch, false), patch);
    EXPECT_EQ(style_diff(patch, true),
              "diff --git a/x b/x\n"
              "\x1b[36m--- a/x\n\x1b[0m"
              "\x1b[36m+++ b/x\n\x1b[0m"
              "@@ -1 +1 @@\n"
              " context\n"
              "\x1b[31m--\n\x1b[0m"
              "\x1b[36m---x\n\x1b[0m"
              "\x1b[32m++y\n\x1b[0m"
              "\x1b[36m+++z\n\x1b[0m"
              "\x1b[31m-old\x1b[0m");
    EXPECT_EQ(style_diff("", true), "");
}

}  // namespace
}  // namespace vorn::cli
