// The command reader's one value kind for what it does not work out
// exactly: a word, a value, a line of text or a file's contents known in
// part. Its known characters stand as they are; each piece the reader does
// not work out is a mark in its place. A mark is a NUL byte followed by
// whether the piece stays inside its word (it was quoted) or may also split
// into several words (it was not). A NUL byte the text itself writes (text
// for a pipe, a file; printf's "\0") is a NUL followed by a third byte, so
// that no text can write a mark: the decoders of escapes write a NUL only
// through `add_nul`, and this class is the one place that reads either.
// Because the mark is part of the text, a value known in part stays so
// wherever its text goes: a copy, an array's element, a nameref's target,
// text one command writes for another.
//
// A piece may also say what it holds where the reader knows that much
// (`Piece`): no "/" (a file name a pattern matched), no "." first (a name
// `*` matched without dotglob), only a number. Such a piece is a mark with
// a kind byte of its own.
//
// The one rule for it: a rule word or a path pattern matches a value known
// in part when some filling of its unknown pieces would match; a value that
// is all one unknown piece of any character matches every rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class PartWord {
public:
    static constexpr char mark = '\0';
    static constexpr char within = '\x01';  // a quoted piece: part of one word
    static constexpr char splits = '\x02';  // an unquoted piece: it may be several words
    static constexpr char nul = '\x03';     // no piece: a NUL byte the text writes

    // What an unknown piece may hold. A piece may be empty unless it says
    // it is not.
    struct Piece {
        bool may_split = false;
        bool no_slash = false;  // no "/"
        bool no_dot = false;    // its first character is no "."
        bool number = false;    // digits and "-" alone
        bool nonempty = false;  // it holds a character at least (a file's name)
        bool operator==(const Piece&) const = default;
        // A piece that holds either what this one or `other` holds.
        Piece either(const Piece& other) const;
        // Whether it may hold the character `c`, first in it or not.
        bool may_hold(char c, bool first) const;
    };
    // What the piece whose mark starts at `at` may hold.
    static Piece piece_at(std::string_view text, std::size_t at);
    // Adds one unknown piece that holds what `piece` says; one beside
    // another is one piece that holds what either may.
    static void add_piece(std::string& text, const Piece& piece);
    // The one value known in part that each of `values` is a filling of:
    // the text all of them start with and end with stays as it stands, and
    // what lies between is one unknown piece that holds what they held
    // there (no "/" where none held one).
    static std::string join(const std::vector<std::string>& values);
    // One unknown piece that may hold what every character and piece of
    // `text` holds (what an operator leaves of a part of it, say); none
    // where it holds nothing.
    static Piece piece_of(std::string_view text);

    explicit PartWord(std::string_view text) : text_(text) {}

    // How many bytes the mark of an unknown piece at `at` takes: 2, or 1 for
    // a NUL cut from its kind (a piece that may split); 0 where no mark
    // starts there (a written NUL is none).
    static std::size_t mark_at(std::string_view text, std::size_t at);
    // Where the next mark of an unknown piece starts at or after `from`.
    static std::size_t find_mark(std::string_view text, std::size_t from = 0);
    // Whether `text` starts with an unknown piece.
    static bool starts_unknown(std::string_view text) { return !text.empty() && mark_at(text, 0) > 0; }
    // Whether `text` holds a piece the reader did not work out.
    static bool in_part(std::string_view text) { return find_mark(text) != std::string_view::npos; }

    // Adds a NUL byte that the text writes.
    static void add_nul(std::string& text);
    // Where the next byte `c` the text writes stands at or after `from`,
    // outside every mark; for '\0', the next NUL it writes. `written_length`
    // is how many bytes that takes.
    static std::size_t find_written(std::string_view text, char c, std::size_t from = 0);
    static std::size_t written_length(char c) { return c == '\0' ? 2 : 1; }
    // The text up to its first written NUL (a shell's word or variable ends
    // there: `printf -v`), and the text with every written NUL left out
    // (what `$( )` and `read` keep).
    static std::string_view before_nul(std::string_view text);
    static std::string without_nuls(std::string_view text);
    // Whether the text ends in a NUL it writes.
    static bool ends_with_nul(std::string_view text) { return text.ends_with(std::string_view("\0\x03", 2)); }
    // Where the text after its last mark of an unknown piece starts; 0
    // where it holds none.
    static std::size_t after_last_mark(std::string_view text);

    // Adds one unknown piece to `text`; one beside another is one piece.
    static void add_unknown(std::string& text, bool may_split);
    // A value that is all one unknown piece.
    static std::string unknown(bool may_split);
    // `text` as a quoted value (its pieces stay inside their word) or an
    // unquoted one (each may split).
    static std::string quoted(std::string_view text);
    static std::string unquoted(std::string_view text);

    bool known() const { return !in_part(text_); }
    // Whether a piece of it may be several words.
    bool may_split() const;
    // Whether it holds no known character: it may be anything.
    bool anything() const;

    // Whether some filling of its unknown pieces makes it `word`.
    bool may_be(std::string_view word) const;
    // Whether some filling makes it start (or end) with `text`.
    bool may_start_with(std::string_view text) const;
    bool may_end_with(std::string_view text) const;
    // Whether some filling makes it a path to the program `name`: `name`
    // itself or a path ending in "/name".
    bool may_run(std::string_view name) const;
    // Whether some filling makes it a path that the read or edit rule
    // `pattern` matches ("*" and "?" within one name, "**" for any number of
    // names, a pattern without "/" at any depth, a folder and all it holds,
    // where the value itself writes the "/" after the folder's name). A
    // value that is all one unknown piece matches every pattern.
    bool may_match_path(std::string_view pattern) const;

    // The text as a user reads it: each unknown piece as "…".
    std::string shown() const;

private:
    std::string_view text_;
};

}  // namespace vorn
