#include "vorn-core/policy/shell_escapes.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace vorn {
namespace {

struct EscapeCase {
    std::string text;
    std::string ansi_c;
    std::string echo;
    std::string printf_format;
    std::string printf_b;
};

// One text, four decodings: where the forms differ, each gives its own.
TEST(ShellEscapes, EachFormDecodesItsOwnEscapes) {
    const EscapeCase cases[] = {
        {R"(a\tb\\)", "a\tb\\", "a\tb\\", "a\tb\\", "a\tb\\"},
        {R"(\101\0101)", "A\b1", "\\101A", "A\b1", "AA"},
        {R"(\'\"\?)", "'\"?", R"(\'\"\?)", "'\"?", R"(\'\"\?)"},
        {R"(\x41\x{4142}\x)", "AB\\x", "A\\x{4142}\\x", "A\\x{4142}\\x", "A\\x{4142}\\x"},
        {R"(\u00e9\U0001F600\ud800)", "\u00e9\U0001F600\uFFFD", "\u00e9\U0001F600\xed\xa0\x80",
         "\u00e9\U0001F600\xed\xa0\x80", "\u00e9\U0001F600\xed\xa0\x80"},
        {R"(a\cAb)",
         "a\x01"
         "b",
         "a", "a\\cAb", "a"},
        // A NUL the text writes is written as the reader keeps one (part_word.h).
        {R"(a\0b)", "a",
         std::string("a\0\x03"
                     "b",
                     4),
         std::string("a\0\x03"
                     "b",
                     4),
         std::string("a\0\x03"
                     "b",
                     4)},
        {R"(\q\)", R"(\q\)", R"(\q\)", R"(\q\)", R"(\q\)"},
    };
    for (const EscapeCase& c : cases) {
        std::string ansi_c, echo, format, b;
        decode_escapes(c.text, EscapeForm::ansi_c, ansi_c);
        decode_escapes(c.text, EscapeForm::echo, echo);
        decode_escapes(c.text, EscapeForm::printf_format, format);
        decode_escapes(c.text, EscapeForm::printf_b, b);
        EXPECT_EQ(ansi_c, c.ansi_c) << c.text;
        EXPECT_EQ(echo, c.echo) << c.text;
        EXPECT_EQ(format, c.printf_format) << c.text;
        EXPECT_EQ(b, c.printf_b) << c.text;
    }
}

TEST(ShellEscapes, SaysWhereDecodingEndedEarly) {
    std::string out;
    EXPECT_FALSE(decode_escapes(R"(a\cb)", EscapeForm::echo, out));
    EXPECT_FALSE(decode_escapes(R"(a\x00b)", EscapeForm::ansi_c, out));
    EXPECT_TRUE(decode_escapes(R"(a\cb)", EscapeForm::printf_format, out));
    EXPECT_TRUE(decode_escapes(R"(a\x00b)", EscapeForm::echo, out));
}

// A prompt's escapes as bash 5.2 decodes them before it expands the
// prompt; what depends on the run is the caller's.
TEST(ShellEscapes, PromptEscapesDecodeAsBashDecodesThem) {
    const PromptRun run{"\\$", false, "?"};
    const std::pair<std::string, std::string> cases[] = {
        {R"(a\nb\r\a\e\\)", "a\nb\r\a\x1b\\"},
        {R"(\056env)", ".env"},
        {R"(\1234)", "S4"},
        {R"(x\12)", "x\n"},
        {R"(\12x)", "\\12x"},
        {R"(\08)", "\\08"},
        {R"(a\000b)", "ab"},
        {R"(\044(x))", "$(x)"},
        {R"(\[a\])", "a"},
        {R"(\u@\h:\w\$ )", "?@?:?\\$ "},
        {R"(\D{%s}x\D)", "?x\\D"},
        {R"(\q\"\)", "\\q\\\"\\"},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(decode_prompt_escapes(text, run), decoded) << text;
    // Where line editing is on, "\[" and "\]" mark where the prompt's
    // invisible characters start and end; "\$" is "#" for root.
    EXPECT_EQ(decode_prompt_escapes(R"(\[a\]\$)", {"#", true, "?"}),
              "\x01"
              "a\x02#");
}

}  // namespace
}  // namespace vorn
