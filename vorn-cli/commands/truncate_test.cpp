/*
 * Feeds a table of texts and limits to truncate and compares whole results, so limits are proved
 * in characters, not bytes.
 */
#include "vorn-cli/commands/truncate.h"

#include <string>

#include <gtest/gtest.h>

namespace vorn::cli {
namespace {

TEST(Truncate, OneLineAndAtMostTheMaximumCharacters) {
    const std::string sixty(60, 'x');
    struct Case {
        std::string text;
        std::size_t maximum;
        std::string expected;
    };
    // With "  tail", 58 x's and one space fill the 59 kept places; trimming that space leaves 59
    // characters including the ellipsis.
    const Case cases[] = {
        {sixty, 60, sixty},
        {sixty + "y", 60, std::string(59, 'x') + "…"},
        {std::string(58, 'x') + "  tail", 60, std::string(58, 'x') + "…"},
        {"two\nlines\r\nhere", 60, "two lines  here"},
        {"ééééé", 4, "ééé…"},
        {"ééééé", 5, "ééééé"},
        {"abc", 0, "…"},
        {"", 0, ""},
        {"a\u3000\u3000bcdef", 4, "a…"},
    };
    for (const Case& c : cases) EXPECT_EQ(truncate(c.text, c.maximum), c.expected) << c.text << " / " << c.maximum;
}

}  // namespace
}  // namespace vorn::cli
