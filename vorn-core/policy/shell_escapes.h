// Backslash escapes as the shell and its printing built-ins decode them:
// the letters of C, and the numeric escapes, whose forms differ a little
// between the shell's $'...' quotes, `echo -e`, printf's "%b" and
// printf's format. One decoder serves them all.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// Which escapes a text is decoded with.
enum class EscapeForm {
    // $'...': "\NNN" (one to three octal digits), "\xHH" and "\x{H...}"
    // (the low byte), "\uHHHH", "\UHHHHHHHH" (U+FFFD for what is no
    // character), "\cX" and the quotes; the text ends at a NUL.
    ansi_c,
    // `echo -e`: "\0NNN", "\xHH", "\uHHHH", "\UHHHHHHHH"; "\c" ends all
    // output.
    echo,
    // printf's "%b": as `echo -e`, and "\NNN" (one to three octal digits
    // from the first) besides "\0NNN".
    printf_b,
    // printf's format: "\NNN", "\xHH", "\uHHHH", "\UHHHHHHHH" and the
    // quotes; "\c" is plain text.
    printf_format,
};

// Appends `text` to `out` with its escapes decoded as `form` decodes them;
// an escape the form does not know is kept with its backslash. False when
// decoding ended before the text did (a NUL of $'...', echo's "\c").
bool decode_escapes(std::string_view text, EscapeForm form, std::string& out);

}  // namespace vorn
