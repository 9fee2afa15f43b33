/*
 * Checks exact lookup in a small constant table, both during compilation and at run time.
 */
#include "vorn-core/util/name_index.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// "su" stands twice, with 2 and 5; the stable sort keeps 2 in front, where the search lands. The
// empty name is an ordinary key.
constexpr NameIndex<int, 7> kIndex{{{
    {"sudo", 1},
    {"su", 2},
    {"", 3},
    {"env", 4},
    {"su", 5},
    {"sudoedit", 6},
    {"Env", 7},
}}};
// Built and searched when the program is compiled.
static_assert(*kIndex.find("env") == 4);
static_assert(kIndex.find("bash") == nullptr);

TEST(NameIndex, FindsEachNameExactlyAndTheFirstRowOfARepeatedOne) {
    struct Case {
        std::string_view name;
        int value;  // 0: not found
    };
    // The misses are near ones: prefixes, another letter case, and "su" followed by a zero byte,
    // which counts towards the length.
    const Case cases[] = {
        {"sudo", 1}, {"su", 2},  {"", 3},    {"env", 4}, {"sudoedit", 6}, {"Env", 7},
        {"s", 0},    {"sud", 0}, {"ENV", 0}, {"zzz", 0}, {"sudoe", 0},    {std::string_view("su\0", 3), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int* found = kIndex.find(c.name);
        if (c.value == 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, c.value);
        }
    }
}

}  // namespace
}  // namespace vorn
