// Backslash escapes as the shell and its printing built-ins decode them:
// the letters of C, and the numeric escapes, whose forms differ a little
// between the shell's $'...' quotes, `echo -e`, printf's "%b" and
// printf's format. One decoder serves them all; a prompt's escapes, which
// also stand for what the run gives, have theirs.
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
// an escape the form does not know is kept with its backslash, and a NUL
// is written as `PartWord::add_nul` writes it. False when
// decoding ended before the text did (a NUL of $'...', echo's "\c").
bool decode_escapes(std::string_view text, EscapeForm form, std::string& out);

// What a prompt's escapes whose text depends on the run stand for.
struct PromptRun {
    // "\$": "#" for root, a backslash and "$" for any other user (the
    // backslash keeps the "$" from expanding).
    std::string_view dollar;
    // "\[" and "\]": nothing, or with line editing on the bytes 1 and 2.
    bool line_editing = false;
    // Each of "\u \h \H \w \W \s \d \t \T \@ \A \D{...} \! \# \j \l \v \V"
    // (who runs it, where, when, the counts of history and jobs, the
    // shell's name and version). bash quotes what may hold "$" or a
    // backquote, so none of them expands when the prompt is expanded.
    std::string_view other;
};

// A prompt's text ("${x@P}", PS4) with its escapes decoded as bash decodes
// them before it expands the prompt: "\a", "\e", "\n", "\r", "\\",
// "\NNN" (three octal digits, or all up to the end; a NUL writes nothing,
// any other digits keep their backslash) and those `run` gives. Any other
// escape is kept with its backslash.
std::string decode_prompt_escapes(std::string_view text, const PromptRun& run);

}  // namespace vorn
