#include "vorn-core/util/utf8.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(utf8::trim("  a b \t\n"), "a b");
    EXPECT_EQ(utf8::trim("\xC2\xA0x\xE3\x80\x80"), "x");      // no-break space, ideographic space
    EXPECT_EQ(utf8::trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
    EXPECT_TRUE(utf8::is_blank("\xE2\x80\xA8 \r"));
    EXPECT_FALSE(utf8::is_blank("\xff"));
}

TEST(Utf8, HasWhiteSpaceFindsEveryUnicodeWhiteSpaceCharacter) {
    struct Case {
        std::string_view text;
        bool found;
    };
    const Case cases[] = {
        {"", false},
        {"abc", false},
        {"a b", true},
        {"a\tb", true},
        {"\x0b", true},
        {"\x0d", true},
        {"\x1f", false},
        {"\x85", false},
        {"\xc2\x85", true},
        {"x\xc2\xa0", true},
        {"\xe3\x80\x80", true},
        {"\xe2\x80\x8b", false},
        {"\xe2\x80\xa8", true},
        {"\xff ", true},
        {"\xe3\x80", false},
        {"caf\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(utf8::has_white_space(c.text), c.found);
    }
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
    EXPECT_EQ(utf8::lossy("a\xF0\x9F\x98"
                          "b"),
              "a\xEF\xBF\xBD"
              "b");                                                  // truncated 4-byte: one replacement
    EXPECT_EQ(utf8::lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong: two
    EXPECT_EQ(utf8::lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(utf8::lossy("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_FALSE(utf8::is_valid("\xF4\x90\x80\x80"));
}

TEST(Utf8, ValidityAtEveryOffsetInALongAsciiRun) {
    // A bad or good sequence at each position of and after a run of ASCII,
    // where the run is passed over in blocks.
    const std::string run(19, 'a');
    for (std::size_t at = 0; at <= run.size(); ++at) {
        SCOPED_TRACE(at);
        const std::string head = run.substr(0, at);
        const std::string tail = run.substr(at);
        EXPECT_TRUE(utf8::is_valid(head + "\xC3\xA9" + tail));
        EXPECT_TRUE(utf8::is_valid(head + "\xF0\x9F\x98\x80" + tail));
        EXPECT_FALSE(utf8::is_valid(head + "\xFF" + tail));
        EXPECT_FALSE(utf8::is_valid(head + "\xC3" + tail));  // cut short by ASCII
        EXPECT_FALSE(utf8::is_valid(head + "\xED\xA0\x80" + tail));
        EXPECT_TRUE(utf8::is_valid(head + tail));
    }
    EXPECT_FALSE(utf8::is_valid(run + "\xE2\x82"));  // cut short by the end
}

TEST(Utf8, EscapeDebug) {
    EXPECT_EQ(utf8::escape_debug(std::string("a\\b'c\"d\te\rf\ng\0h", 15)), "a\\\\b\\'c\\\"d\\te\\rf\\ng\\0h");
    EXPECT_EQ(utf8::escape_debug("\x1b[31m"), "\\u{1b}[31m");
    EXPECT_EQ(utf8::escape_debug("caf\xC3\xA9 \xE2\x80\x8B"), "caf\xC3\xA9 \\u{200b}");
    EXPECT_EQ(utf8::quoted_debug("it's \"x\""), "\"it's \\\"x\\\"\"");
    // Invalid bytes: U+FFFD per maximal subpart, or each byte by its value.
    EXPECT_EQ(utf8::escape_debug("src/\xff\xfe\xE2\x82x"), "src/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx");
    EXPECT_EQ(utf8::escape_debug("src/\xff\xfe\xE2\x82x\n", false, utf8::InvalidBytes::hex),
              "src/\\xff\\xfe\\xe2\\x82x\\n");
    EXPECT_EQ(utf8::escape_debug("caf\xC3\xA9", false, utf8::InvalidBytes::hex), "caf\xC3\xA9");
}

TEST(Utf8, HasControlFindsC0DelAndC1) {
    const struct {
        std::string text;
        std::string_view allowed;
        bool control;
    } cases[] = {
        {"plain caf\xC3\xA9 \xC2\xA0", {}, false},  // U+00A0 is past the C1 block
        {std::string("a\0b", 3), {}, true},
        {"a\x1b[2Jb", {}, true},
        {"a\x7f", {}, true},
        {"a\xC2\x80", {}, true},
        {"a\xC2\x9F", {}, true},
        {"line\nand\ttab", "\n\t", false},
        {"line\r", "\n\t", true},
        {"line\n", {}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::has_control(c.text, c.allowed), c.control) << c.text;
}

TEST(Utf8, HasDirectionControlFindsEmbeddingsOverridesAndIsolates) {
    const struct {
        std::string text;
        bool direction;
    } cases[] = {
        {"plain caf\xC3\xA9", false},
        {"a\xE2\x80\xAA", true},  // U+202A
        {"a\xE2\x80\xAE"
         "b",
         true},  // U+202E
        {"a\xE2\x80\xA9"
         "b",
         false},  // U+2029, just below
        {"a\xE2\x80\xAF"
         "b",
         false},                   // U+202F, just above
        {"\xE2\x81\xA6x", true},   // U+2066
        {"x\xE2\x81\xA9", true},   // U+2069
        {"x\xE2\x81\xA5", false},  // U+2065
        {"x\xE2\x81\xAA", false},  // U+206A
        {"cut \xE2\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::has_direction_control(c.text), c.direction) << c.text;
}

TEST(Utf8, CharLengthTakesTheContinuationsItsLeadAsksFor) {
    // Each row: the text, and the lengths of the characters from its start.
    const std::pair<std::string, std::vector<std::size_t>> rows[] = {
        {"a\u00e9\u20ac\U0001F600", {1, 2, 3, 4}},
        {"\x80x", {1, 1}},      // a continuation byte alone
        {"\xe2\x82x", {2, 1}},  // a lead byte short of its continuations
        {"\xf0\x9f\x98", {3}},  // cut at the end of the text
        {"\xff\x80", {2}},      // past the lead bytes: as one of four
    };
    for (const auto& [text, lengths] : rows) {
        std::vector<std::size_t> got;
        for (std::size_t i = 0; i < text.size(); i += got.back()) got.push_back(utf8::char_length(text, i));
        EXPECT_EQ(got, lengths) << utf8::escape_debug(text);
    }
    EXPECT_EQ(utf8::code_point_at("x\u20ac", 1, 3), U'\u20ac');
    EXPECT_EQ(utf8::character_count("a\u00e9\u20ac\U0001F600 and eight more bytes"), 25u);
}

}  // namespace
}  // namespace vorn
