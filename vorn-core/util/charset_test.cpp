/*
 * Decodes short samples through `to_utf8` and compares the exact UTF-8 bytes, then checks the
 * names it must refuse.
 */
#include "vorn-core/util/charset.h"

#include <gtest/gtest.h>

namespace vorn::charset {
namespace {

TEST(Charset, DecodesEveryCharsetTheCLibraryKnows) {
    // The samples are strings, not views of literals, so that UTF-16 rows can carry zero bytes
    // with an explicit length. In the surrogate row one whole two-byte unit has to be replaced;
    // skipping a single byte would put the following "b" out of step.
    const struct {
        std::string_view name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"UTF8", "caf\xE9", "caf\xEF\xBF\xBD"},
        {"iso-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"windows-1252", "\x93quoted\x94 \x80", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC"},
        {"Windows-1252", "\x81", "\xEF\xBF\xBD"},
        {"iso-8859-15", "\xA4", "\xE2\x82\xAC"},
        {"us-ascii", "a\xE9z", "a\xEF\xBF\xBDz"},
        {"utf-16",
         std::string("\xFF\xFE"
                     "c\0\xE9\0",
                     6),
         "c\xC3\xA9"},
        {"utf-16le", std::string("c\0\xE9\0", 4), "c\xC3\xA9"},
        {"UTF-16BE", std::string("\0c\0\xE9", 4), "c\xC3\xA9"},
        // A lone low surrogate and a last byte cut short.
        {"utf-16le",
         std::string("a\0\x00\xDC"
                     "b\0c",
                     7),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
        {"koi8-r", "\xC1", "\xD0\xB0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_utf8(c.bytes, c.name), std::optional<std::string>(c.text));
    }
}

TEST(Charset, UnknownOrUnsafeNamesAreRefused) {
    // The first name has only permitted characters and is refused by iconv itself; the others fail
    // the check of the name before iconv is asked.
    for (std::string_view name : {"x-no-such-charset", "", "utf-8//IGNORE", "UTF-8//TRANSLIT", "../../tmp/evil",
                                  "latin1 ", "utf\x01-8", "windows-1252\""}) {
        EXPECT_EQ(to_utf8("abc", name), std::nullopt) << name;
    }
    // One character more than the longest name accepted, 64.
    EXPECT_EQ(to_utf8("abc", std::string(65, 'A')), std::nullopt);
}

}  // namespace
}  // namespace vorn::charset
