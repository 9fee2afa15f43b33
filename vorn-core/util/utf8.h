// UTF-8 helpers: lossy decoding, Unicode White_Space trimming and the
// escaped display form of a text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::utf8 {

// True when `text` is valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid(std::string_view text);

// `text` with every invalid sequence replaced by U+FFFD, one per maximal subpart.
std::string lossy(std::string_view text);

// The code points of `text`, decoded as `lossy` does.
std::u32string code_points(std::string_view text);

// The UTF-8 text of `chars`.
std::string encode(std::u32string_view chars);

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without White_Space characters at either end (invalid bytes are kept).
std::string_view trim(std::string_view text);

// True when `text` holds at least one White_Space character (invalid bytes are none).
bool has_white_space(std::string_view text);

// True when `text` holds a control character (U+0000 to U+001F, U+007F,
// U+0080 to U+009F) other than the ASCII characters listed in `allowed`.
bool has_control(std::string_view text, std::string_view allowed = {});

// True when `text` holds a bidirectional embedding, override or isolate
// control (U+202A to U+202E, U+2066 to U+2069), which reorders what a
// terminal shows around it.
bool has_direction_control(std::string_view text);

// True when `text` is empty or only White_Space.
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

// How `escape_debug` shows bytes that are not valid UTF-8.
enum class InvalidBytes {
    replace,  // U+FFFD for each maximal invalid subpart
    hex,      // \xNN for each byte, so that the name shown is the name held
};

// The escaped display form of a text: backslash and (when asked) quotes get a
// backslash, tab, carriage return, line feed and NUL become \t \r \n \0, and
// other characters that do not print become \u{hex}. Invalid bytes are shown
// as `invalid` says.
std::string escape_debug(std::string_view text, bool escape_single_quote = true,
                         InvalidBytes invalid = InvalidBytes::replace);

// `text` as a double-quoted string literal in the escaped display form.
std::string quoted_debug(std::string_view text);

// Appends the UTF-8 encoding of `c` to `out`.
void append(std::string& out, char32_t c);

// The byte length of the character that starts at byte `i` of `text`: the
// lead byte and the continuation bytes after it that it asks for (a
// continuation byte alone, or a lead byte without them, counts as one).
std::size_t char_length(std::string_view text, std::size_t i);

// The code point of the `length` bytes at `i` of `text` (one character, as
// `char_length` measured it).
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t length);

// The number of characters of valid UTF-8 `text`.
std::size_t character_count(std::string_view text);

}  // namespace vorn::utf8
