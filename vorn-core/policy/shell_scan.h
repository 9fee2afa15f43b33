// The scanner of the shell command reader: one word at a time, with its
// quotes ('...', "...", $'...', $"..."), escapes and line continuations,
// and the one place that finds command substitutions ("$(...)",
// backquotes) and arithmetic ("$((...))", "$[...]") wherever they stand: in
// a word, inside double quotes, in a here-document body, in an array
// subscript. It works on a script's UTF-8 text; every character it looks
// at is ASCII.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorn {

// The names arithmetic reads, each once. Past `max` of them only
// `overflowed` is kept: then any variable may be one.
struct ArithmeticNames {
    static constexpr std::size_t max = 1024;
    std::unordered_set<std::string> names;
    // The names it assigns ("i++", "--i", "i+=2", "a[k]=1", "let i/=2"):
    // what they hold afterwards is not worked out.
    std::unordered_set<std::string> assigned;
    // Of those, how many times each is assigned by a plain "NAME=EXPR",
    // and the names assigned any other way: a name assigned plainly alone
    // holds what each such assignment the reader worked out gives.
    std::unordered_map<std::string, std::size_t> plain_assignments;
    std::unordered_set<std::string> assigned_otherwise;
    std::unordered_map<std::string, std::size_t> other_assignments;  // how many times each of those
    bool overflowed = false;
    void add(std::string_view name);
};

// Whether `c` ends a word outside quotes: a blank, a line break or an
// operator character.
bool stops_word(char c);

// Whether `text` holds anything but spaces, tabs and line breaks.
bool has_content(std::string_view text);

// Whether `c` may stand in a variable's name: an ASCII letter or digit, or "_".
bool is_ascii_word_char(char c);

// Calls `found` with each run of ASCII letters, digits and "_" in `text`,
// in order, until it returns true; whether one did.
template <class Found>
bool any_word_run(std::string_view text, Found&& found) {
    for (std::size_t p = 0; p < text.size();) {
        if (!is_ascii_word_char(text[p])) {
            ++p;
            continue;
        }
        std::size_t end = p;
        while (end < text.size() && is_ascii_word_char(text[end])) ++end;
        if (found(text.substr(p, end - p))) return true;
        p = end;
    }
    return false;
}

// Where the ")" (or `close`) that closes the "(" (or `open`) just before
// `start` stands, or the text's size without one. Inside a `case`, the ")"
// that ends a pattern closes nothing; inside "$'...'" a backslash escapes.
std::size_t balanced_close(std::string_view chars, std::size_t start, char open = '(', char close = ')');

// The text from `start` (just after "$(") up to its closing parenthesis, and
// the position after it; without one, the rest of the text.
std::pair<std::string, std::size_t> balanced_text(std::string_view chars, std::size_t start);

// The text from `start` (just after a backquote) up to the closing backquote
// with the backslashes the shell takes out there taken out (those before
// "$", "`", "\\", '"' and a line break), and the position after it.
std::pair<std::string, std::size_t> backquoted_text(std::string_view chars, std::size_t start);

// Where the substitutions met while scanning go, whether text that could
// hold one was left unread because arithmetic nested too deep, and where
// the names that arithmetic reads go (when given): the shell evaluates
// their values as arithmetic again.
struct Found {
    std::vector<std::string>* substitutions;
    bool too_deep = false;
    ArithmeticNames* names = nullptr;
    // Read as dash reads: "$'...'" and "$\"...\"" are a "$" and a quoted
    // string, not an escaped or a translated one.
    bool dash = false;
    // The text left unread was cut at braces nested past MAX_BRACE_NESTING
    // (`too_deep` is set too).
    bool braces_too_deep = false;
    // Where set, the text inside each "$((...))" and "$[...]" met that may
    // assign (holding "=", "++" or "--") goes there.
    std::vector<std::string>* arithmetic = nullptr;
};

// Whether `text` could hold a command substitution.
bool could_expand(std::string_view text);

// Appends a substitution as written ("$(" text ")" or a backquoted text)
// to `word` when there is one, and records its text when `found` is given
// and the text holds more than blanks (which hold no command).
void add_substitution(std::string* word, char open, std::string&& inner, char close, Found* found);

// Whether `inner`, the text between "$(" and its ")" of a "$((", is an
// arithmetic expression: its first "(" closes at its very end (or never),
// its parentheses counted as they stand outside quotes. Otherwise, as in
// «$((cd a) && git push)» or «$(( $(case a in a) x;; esac) ))», the shell
// reads a command substitution that starts with a subshell.
bool is_arithmetic(std::string_view inner);

// Which part of a text read as arithmetic expands.
enum class Brackets {
    all,              // the whole text: the inside of "$((", "((" or a here-document body
    subscripts,       // only array subscripts, as in an expression that was expanded already
    first_subscript,  // only the subscript that starts the text, as in a variable name
    to_brace,         // the whole text up to the "}" that ends a parameter expansion
};

// Records the command substitutions of `chars` from `p`, read as arithmetic
// and here-document bodies are read: quotes are plain characters, a
// backslash makes the character after it plain, and "$(", "$((" and
// backquotes expand, in all of the text or only in its square brackets (see
// `Brackets`). Read other than as `all`, the text is arithmetic: the names
// in it (in its subscripts alone for `first_subscript`) go to
// `found.names`. Returns where reading stopped: the end, or just after the
// closing "]" of the first subscript. Linear but for nested "$((", which
// `levels` bounds: each substitution is cut out whole and read later at the
// next depth.
std::size_t record_expansions(std::string_view chars, std::size_t p, Found& found, int levels, Brackets brackets);

// Records the substitutions of arithmetic text `inner` one level deeper, and
// the names in it; with no level left, text that could hold a substitution
// is `found.too_deep`.
void record_arithmetic(std::string_view inner, Found& found, int levels);

// Appends to `recorded` the texts of `fresh` that are not among its
// entries `first` to `last`: a second reading of one word records what the
// first reading of that word missed, and nothing twice.
void add_unseen(std::vector<std::string>& recorded, std::size_t first, std::size_t last,
                std::vector<std::string>&& fresh);

// Where a "$" in a word's text may start a parameter expansion, whether it
// was inside double quotes, and for "$NAME" the length of the name as
// written: a quote or backslash may end it where the text goes on with
// word characters (`"$c"t`). The length is 0 for "${...}".
struct ParamOffset {
    std::size_t offset = 0;
    bool quoted = false;
    std::size_t length = 0;
};
using ParamOffsets = std::vector<ParamOffset>;

// The expansions of a variable in the body of a here-document whose
// delimiter is unquoted, as the shell expands it when it feeds it in: the
// body is one text, not split (a "$" after a backslash is plain). Their
// offsets are into `text`, the body as the reader reads it: the pattern
// of an operator written with quotes ("${x#"*"}") has them taken out and
// the characters they quoted written after a backslash, as in double
// quotes.
ParamOffsets body_params(std::string_view body, std::string& text);

// A stretch of a word's text that was written unquoted and holds a
// character with a meaning in patterns.
struct UnquotedSpan {
    std::size_t start = 0;
    std::size_t length = 0;
};

// One word read: its text (quotes and escapes removed, substitutions kept
// as written), where it stopped, whether it holds anything but line
// continuations, its unquoted stretches that hold pattern characters, and
// where it expands parameters.
struct WordRead {
    std::string text;
    std::size_t end = 0;
    bool opened = false;
    std::vector<UnquotedSpan> unquoted;
    ParamOffsets params;
};

// How deep the braces of "${...}" may nest in one word; past it the rest of
// the text is left unread and `found.too_deep` and `found.braces_too_deep`
// say so.
inline constexpr std::size_t MAX_BRACE_NESTING = 64;

// Reads the word that starts at `pos` of `chars`; the substitutions met
// inside go to `found`, arithmetic in it may nest `levels` levels.
WordRead read_word_text(std::string_view chars, std::size_t pos, Found& found, int levels);

}  // namespace vorn
