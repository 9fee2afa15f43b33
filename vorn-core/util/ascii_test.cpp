#include "vorn-core/util/ascii.h"

#include <gtest/gtest.h>

namespace vorn::ascii {
namespace {

TEST(Ascii, ClassesCoverAsciiOnly) {
    for (int i = 0; i < 256; ++i) {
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
    EXPECT_EQ(to_lower("Content-TYPE \xC3\x84"), "content-type \xC3\x84");
    EXPECT_EQ(to_upper('q'), 'Q');
    EXPECT_TRUE(iequals("Authorization", "aUTHORIZATION"));
    EXPECT_FALSE(iequals("Authorization", "Authorisation"));
    EXPECT_FALSE(iequals("ab", "abc"));
}

}  // namespace
}  // namespace vorn::ascii
