/*
 * Checks the character classes over all 256 byte values, then case mapping and word splitting on
 * chosen texts.
 */
#include "vorn-core/util/ascii.h"

#include <gtest/gtest.h>

namespace vorn::ascii {
namespace {

TEST(Ascii, ClassesCoverAsciiOnly) {
    // The counter is an int because a char could not reach 256 to end the loop.
    for (int i = 0; i < 256; ++i) {
        // Where char is signed, values from 0x80 up turn negative here, so the range checks are
        // tried on those too.
        const char c = static_cast<char>(i);
        EXPECT_EQ(is_digit(c), i >= '0' && i <= '9') << i;
        EXPECT_EQ(is_alpha(c), (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z')) << i;
        EXPECT_EQ(is_hex_digit(c), hex_value(c) >= 0) << i;
        if (i >= 0x80) {
            EXPECT_EQ(to_lower(c), c) << i;
        }
    }
    EXPECT_EQ(hex_value('0'), 0);
    EXPECT_EQ(hex_value('f'), 15);
    EXPECT_EQ(hex_value('F'), 15);
    EXPECT_EQ(hex_value('g'), -1);
    EXPECT_TRUE(is_space('\v'));
    EXPECT_FALSE(is_space('\0'));
}

TEST(Ascii, CaseMapping) {
    // The last two bytes are one UTF-8 letter, an upper case one, and must stay as they are.
    EXPECT_EQ(to_lower("Content-TYPE \xC3\x84"), "content-type \xC3\x84");
    EXPECT_EQ(to_upper('q'), 'Q');
    EXPECT_TRUE(iequals("Authorization", "aUTHORIZATION"));
    EXPECT_FALSE(iequals("Authorization", "Authorisation"));
    EXPECT_FALSE(iequals("ab", "abc"));
}

TEST(Ascii, SplitAtSpaces) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(split_at_spaces(" sh  run.sh\t--x\n"), (Words{"sh", "run.sh", "--x"}));
    EXPECT_EQ(split_at_spaces("one"), (Words{"one"}));
    EXPECT_EQ(split_at_spaces(" \t "), Words{});
    EXPECT_EQ(split_at_spaces(""), Words{});
    const std::string_view text = "a  b";
    // Comparing addresses shows that the words are views into the input, not copies: "b" starts at
    // offset 3.
    EXPECT_EQ(split_at_spaces(text)[1].data(), text.data() + 3);
}

}  // namespace
}  // namespace vorn::ascii
