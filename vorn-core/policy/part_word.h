// The command reader's one value kind for what it does not work out
// exactly: a word, a value, a line of text or a file's contents known in
// part. Its known characters stand as they are; each piece the reader does
// not work out is a mark in its place. A mark is a NUL byte, which no
// argument, variable or file name the shell passes on can hold, followed by
// whether the piece stays inside its word (it was quoted) or may also split
// into several words (it was not). Because the mark is part of the text, a
// value known in part stays so wherever its text goes: a copy, an array's
// element, a nameref's target, text one command writes for another.
//
// The one rule for it: a rule word or a path pattern matches a value known
// in part when some filling of its unknown pieces would match; a value that
// is all one unknown piece matches every rule.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

class PartWord {
public:
    static constexpr char mark = '\0';
    static constexpr char within = '\x01';  // a quoted piece: part of one word
    static constexpr char splits = '\x02';  // an unquoted piece: it may be several words

    explicit PartWord(std::string_view text) : text_(text) {}

    // Whether `text` holds a piece the reader did not work out.
    static bool in_part(std::string_view text) { return text.find(mark) != std::string_view::npos; }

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
