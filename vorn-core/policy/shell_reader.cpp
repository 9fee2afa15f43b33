#include "vorn-core/policy/shell_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/policy/shell_text.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// A script is read either as its UTF-8 bytes or as its code points: every
// character the reader looks at is ASCII, and in valid UTF-8 an ASCII byte
// is never part of another character, so both give the same words.
template <typename C>
using Text = std::basic_string<C>;
template <typename C>
using TextView = std::basic_string_view<C>;

template <typename C>
bool stops_word(C c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '&':
        case '(':
        case ')':
        case ';':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return false;
    }
}

// Whether `c` ends a run of plain characters inside a word.
template <typename C>
bool ends_plain_run(C c) {
    // Looked up for bytes, as runs of them are scanned one by one.
    static constexpr auto kEnds = [] {
        std::array<bool, 128> ends{};
        for (char e : std::string_view(" \t\n&();<>|\\'\"`$")) ends[static_cast<unsigned char>(e)] = true;
        return ends;
    }();
    return static_cast<std::uint32_t>(c) < 128 && kEnds[static_cast<std::uint32_t>(c)];
}

template <typename C>
bool is_ascii_digit(C c) {
    return c >= '0' && c <= '9';
}

// A word's text as the UTF-8 words of a `ShellCommand` hold it.
std::string to_utf8(std::string&& word) { return std::move(word); }
std::string to_utf8(std::u32string&& word) { return utf8::encode(word); }

// The number of characters of valid UTF-8 `text`.
std::size_t character_count(std::string_view text) {
    // Every byte but a continuation byte (10xxxxxx) starts a character;
    // counted eight bytes at a time.
    std::size_t continuations = 0;
    std::size_t i = 0;
    for (std::uint64_t block; i + sizeof block <= text.size(); i += sizeof block) {
        std::memcpy(&block, text.data() + i, sizeof block);
        continuations += static_cast<std::size_t>(std::popcount(block & ~(block << 1) & 0x8080808080808080u));
    }
    for (; i < text.size(); ++i) continuations += (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 ? 1 : 0;
    return text.size() - continuations;
}

std::size_t word_count(const ShellCommand& c) { return c.words.size() + c.inputs.size() + c.outputs.size(); }

// Puts `command` out when the budget allows it.
void emit(ShellCommand command, std::vector<ShellCommand>& out, ReadBudget& budget) {
    if (budget.spent()) return;
    const std::size_t n = word_count(command);
    if (n > ReadBudget::max_words - budget.words) {
        budget.exceeded = ReadBudget::Exceeded::words;
        return;
    }
    budget.words += n;
    out.push_back(std::move(command));
}

// Whether `text` holds anything but spaces, tabs and line breaks.
bool has_content(std::string_view text) { return text.find_first_not_of(" \t\r\n") != std::string_view::npos; }

// Whether `w` assigns to an array element ("a[i]=x", "a[i]+=x").
bool is_array_assignment(std::string_view w) {
    const std::size_t bracket = w.find('[');
    if (bracket == std::string_view::npos || bracket == 0 || w.find('=', bracket) == std::string_view::npos)
        return false;
    if (w[0] >= '0' && w[0] <= '9') return false;
    return std::all_of(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(bracket),
                       [](char c) { return ascii::is_alnum(c) || c == '_'; });
}

// Whether `w` is an element of a compound array assignment ("[i]=x").
bool is_compound_element(std::string_view w) {
    return w.starts_with('[') && (w.find("]=") != std::string_view::npos || w.find("]+=") != std::string_view::npos);
}

// The comparison operators of "[[ ... ]]" whose operands are arithmetic.
bool is_arithmetic_test(std::string_view w) {
    return w == "-eq" || w == "-ne" || w == "-lt" || w == "-le" || w == "-gt" || w == "-ge";
}

template <typename C>
bool is_ascii_word_char(C c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_';
}

// A word of a `ShellCommand` as the text the parser reads.
template <typename C>
Text<C> from_utf8(const std::string& word);
template <>
std::string from_utf8<char>(const std::string& word) {
    return word;
}
template <>
std::u32string from_utf8<char32_t>(const std::string& word) {
    return utf8::code_points(word);
}

// Where the ")" (or `close`) that closes the "(" (or `open`) just before
// `start` stands, or the text's size without one.
template <typename C>
std::size_t balanced_close(TextView<C> chars, std::size_t start, C open = '(', C close = ')') {
    int depth = 1;
    C quote = 0;
    const std::size_t n = chars.size();
    for (std::size_t i = start; i < n; ++i) {
        const C c = chars[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (quote == '"' && c == '\\') {
                ++i;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == open) {
            ++depth;
        } else if (c == close) {
            if (--depth == 0) return i;
        } else if (c == '\\') {
            ++i;
        }
    }
    return n;
}

template <typename C>
std::pair<Text<C>, std::size_t> balanced_text(TextView<C> chars, std::size_t start) {
    const std::size_t close = balanced_close(chars, start);
    if (close >= chars.size()) return {Text<C>(chars.substr(std::min(start, chars.size()))), chars.size()};
    return {Text<C>(chars.substr(start, close - start)), close + 1};
}

template <typename C>
std::pair<Text<C>, std::size_t> backquoted_text(TextView<C> chars, std::size_t start) {
    Text<C> text;
    const std::size_t n = chars.size();
    std::size_t i = start;
    while (i < n) {
        const C c = chars[i];
        if (c == '`') return {std::move(text), i + 1};
        if (c == '\\' && i + 1 < n) {
            text += chars[i + 1];
            i += 2;
            continue;
        }
        text += c;
        ++i;
    }
    return {std::move(text), n};
}

// Where the substitutions met while scanning go, and whether text that could
// hold one was left unread because arithmetic nested too deep.
template <typename C>
struct Found {
    std::vector<Text<C>>* substitutions;
    bool too_deep = false;
};

// Whether `text` could hold a command substitution.
template <typename C>
bool could_expand(TextView<C> text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '`' || (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '(')) return true;
    }
    return false;
}

// Appends a substitution as written ("$(" text ")" or a backquoted text)
// to `word` when there is one, and records its text when `found` is given
// and the text holds more than blanks (which hold no command).
template <typename C>
void add_substitution(Text<C>* word, C open, Text<C>&& inner, C close, Found<C>* found) {
    if (word != nullptr) {
        if (open == '$') *word += '$';
        *word += open == '$' ? C('(') : open;
        *word += inner;
        *word += close;
    }
    const auto blank = [](C c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (found != nullptr && !std::ranges::all_of(inner, blank)) found->substitutions->push_back(std::move(inner));
}

// Whether `inner`, the text between "$(" and its ")" of a "$((", is an
// arithmetic expression: its first "(" closes at its very end (or never).
// Otherwise, as in «$((cd a) && git push)», the shell reads a command
// substitution that starts with a subshell.
template <typename C>
bool is_arithmetic(TextView<C> inner) {
    return balanced_close(inner, 1) + 1 >= inner.size();
}

// Which part of a text read as arithmetic expands.
enum class Brackets {
    all,              // the whole text: the inside of "$((", "((" or a here-document body
    subscripts,       // only array subscripts, as in an expression that was expanded already
    first_subscript,  // only the subscript that starts the text, as in a variable name
    to_brace,         // the whole text up to the "}" that ends a parameter expansion
};

template <typename C>
std::size_t record_expansions(TextView<C> chars, std::size_t p, Found<C>& found, int levels, Brackets brackets);

// The one place that reads "$(", "$((" and backquotes, whether in a word,
// inside double quotes, in arithmetic or in a here-document body. When
// `chars` holds one at `p`, appends it as written to `word` (when given),
// records the substitutions it holds and returns the position after it.
// Arithmetic may nest `levels` more levels; past them, text that could hold
// a substitution is recorded in `found.too_deep`.
template <typename C>
std::optional<std::size_t> expansion(TextView<C> chars, std::size_t p, Text<C>* word, Found<C>& found, int levels) {
    const std::size_t n = chars.size();
    if (chars[p] == '`') {
        auto [inner, end] = backquoted_text(chars, p + 1);
        add_substitution<C>(word, '`', std::move(inner), '`', &found);
        return end;
    }
    if (chars[p] == '$' && p + 1 < n && chars[p + 1] == '[') {
        // The older form of "$((". Without its "]" it takes the rest of the
        // text, which the shell refuses to run.
        const std::size_t close = balanced_close(chars, p + 2, C('['), C(']'));
        const std::size_t end = std::min(close + 1, n);
        const TextView<C> inner = chars.substr(p + 2, std::min(close, n) - p - 2);
        if (levels > 0) {
            record_expansions(inner, 0, found, levels - 1, Brackets::all);
        } else if (could_expand(inner)) {
            found.too_deep = true;
        }
        if (word != nullptr) word->append(chars.substr(p, end - p));
        return end;
    }
    if (chars[p] != '$' || p + 1 >= n || chars[p + 1] != '(') return std::nullopt;
    const std::size_t close = std::min(balanced_close(chars, p + 2), n);
    const TextView<C> inner = chars.substr(p + 2, close - p - 2);
    if (p + 2 < n && chars[p + 2] == '(' && is_arithmetic(inner)) {
        // Read in place: nested arithmetic copies nothing.
        if (levels > 0) {
            record_expansions(inner, 0, found, levels - 1, Brackets::all);
        } else if (could_expand(inner)) {
            found.too_deep = true;
        }
        if (word != nullptr) word->append(chars.substr(p, std::min(close + 1, n) - p));
    } else {
        add_substitution<C>(word, '$', Text<C>(inner), ')', &found);
    }
    return std::min(close + 1, n);
}

// Records the command substitutions of `chars` from `p`, read as arithmetic
// and here-document bodies are read: quotes are plain characters, a
// backslash makes the character after it plain, and "$(", "$((" and
// backquotes expand, in all of the text or only in its square brackets (see
// `Brackets`). Returns where reading stopped: the end, or just after the
// closing "]" of the first subscript. Linear but for nested "$((", which
// `levels` bounds: each substitution is cut out whole and read later at the
// next depth.
template <typename C>
std::size_t record_expansions(TextView<C> chars, std::size_t p, Found<C>& found, int levels, Brackets brackets) {
    const std::size_t n = chars.size();
    std::size_t brackets_open = 0;
    while (p < n) {
        const C c = chars[p];
        if (c == '\\') {
            p += 2;
            continue;
        }
        if (brackets == Brackets::to_brace) {
            if (c == '{') {
                ++brackets_open;
            } else if (c == '}' && brackets_open-- == 0) {
                return p + 1;
            }
        } else if (brackets != Brackets::all) {
            if (c == '[') {
                ++brackets_open;
            } else if (c == ']' && brackets_open > 0 && --brackets_open == 0 && brackets == Brackets::first_subscript) {
                return p + 1;
            }
            if (brackets_open == 0) {
                ++p;
                continue;
            }
        }
        if (auto end = expansion(chars, p, static_cast<Text<C>*>(nullptr), found, levels)) {
            p = *end;
        } else {
            ++p;
        }
    }
    return n;
}

// Appends to `recorded` the texts of `fresh` that are not among its
// entries `first` to `last`: a second reading of one word records what the
// first reading of that word missed, and nothing twice.
template <typename C>
void add_unseen(std::vector<Text<C>>& recorded, std::size_t first, std::size_t last, std::vector<Text<C>>&& fresh) {
    if (fresh.empty()) return;
    std::vector<Text<C>> added;
    {
        std::unordered_set<TextView<C>> seen;
        for (std::size_t j = first; j < last; ++j) seen.insert(TextView<C>(recorded[j]));
        for (Text<C>& inner : fresh) {
            if (!seen.contains(TextView<C>(inner))) added.push_back(std::move(inner));
        }
    }
    for (Text<C>& inner : added) recorded.push_back(std::move(inner));
}

// The text of a "$'...'" quote from the UTF-8 text between its quotes: the
// escapes decoded as the shell decodes them (`\xHH` with one or two hex
// digits or any number in braces, `\NNN` with one to three octal digits,
// `\uHHHH`, `\UHHHHHHHH`, `\cX`, the letters of C and the quotes), an
// unknown escape kept with its backslash, and the text cut at a NUL.
std::string ansi_c_text(std::string_view body) {
    std::string out;
    const std::size_t n = body.size();
    std::size_t i = 0;
    // Up to `max` hex digits from `i`: their value and how many there were.
    auto hex = [&](std::size_t max) {
        std::uint32_t value = 0;
        std::size_t digits = 0;
        while (i < n && digits < max && ascii::is_hex_digit(body[i])) {
            value = value * 16 + static_cast<std::uint32_t>(ascii::hex_value(body[i++]));
            ++digits;
        }
        return std::pair{value, digits};
    };
    while (i < n) {
        const char c = body[i++];
        if (c != '\\' || i == n) {
            out += c;
            continue;
        }
        const char e = body[i++];
        if (const std::optional<char> plain = c_escape(e)) {
            out += *plain;
            continue;
        }
        std::uint32_t value = 0;
        switch (e) {
            case '\'':
            case '"':
            case '?':
                value = static_cast<unsigned char>(e);
                break;
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
                value = static_cast<std::uint32_t>(e - '0');
                for (int k = 0; k < 2 && i < n && body[i] >= '0' && body[i] <= '7'; ++k) {
                    value = value * 8 + static_cast<std::uint32_t>(body[i++] - '0');
                }
                value &= 0xFF;
                break;
            case 'x': {
                // In braces every hex digit counts; only the low byte is kept.
                const bool braces = i < n && body[i] == '{';
                if (braces) ++i;
                auto [v, digits] = hex(braces ? SIZE_MAX : 2);
                if (braces) {
                    if (i < n && body[i] == '}') ++i;
                } else if (digits == 0) {
                    out += "\\x";
                    continue;
                }
                value = v & 0xFF;
                break;
            }
            case 'u':
            case 'U': {
                auto [v, digits] = hex(e == 'u' ? 4 : 8);
                if (digits == 0) {
                    out += '\\';
                    out += e;
                    continue;
                }
                if (v == 0) return out;
                if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
                    utf8::append(out, U'\uFFFD');
                } else {
                    utf8::append(out, static_cast<char32_t>(v));
                }
                continue;
            }
            case 'c': {
                if (i == n) {
                    out += "\\c";
                    continue;
                }
                const char x = body[i++];
                // "\c\\" is the control character of a backslash.
                if (x == '\\' && i < n && body[i] == '\\') ++i;
                value =
                    x == '?' ? 0x7F : static_cast<std::uint32_t>(static_cast<unsigned char>(ascii::to_upper(x)) & 0x1F);
                break;
            }
            default:
                out += '\\';
                out += e;
                continue;
        }
        if (value == 0) return out;
        out += static_cast<char>(value);
    }
    return out;
}

// Appends the text of the "$'...'" quote whose body is `body` to `word`;
// bytes that do not make valid UTF-8 read as U+FFFD.
void append_ansi_c(std::string& word, std::string_view body) { word += utf8::lossy(ansi_c_text(body)); }
void append_ansi_c(std::u32string& word, std::u32string_view body) {
    word += utf8::code_points(utf8::lossy(ansi_c_text(utf8::encode(body))));
}

// Reads a double-quoted run starting just after the opening quote; returns
// the position after the closing quote (or the end).
template <typename C>
std::size_t double_quoted(TextView<C> chars, std::size_t p, Text<C>& word, Found<C>& found, int levels) {
    const std::size_t n = chars.size();
    while (p < n) {
        const C c = chars[p];
        if (c == '"') return p + 1;
        if (c == '\\') {
            if (p + 1 < n) {
                const C next = chars[p + 1];
                if (next == '"' || next == '$' || next == '\\' || next == '`') {
                    word += next;
                    p += 2;
                    continue;
                }
                if (next == '\n') {
                    p += 2;
                    continue;
                }
            }
            word += c;
            ++p;
            continue;
        }
        if (auto end = expansion(chars, p, &word, found, levels)) {
            p = *end;
            continue;
        }
        // A run of characters without meaning here is taken whole.
        std::size_t end = p + 1;
        while (end < n && chars[end] != '"' && chars[end] != '\\' && chars[end] != '$' && chars[end] != '`') ++end;
        word.append(chars.substr(p, end - p));
        p = end;
    }
    return n;
}

// A stretch of a word's text that was written unquoted and holds a
// character with a meaning in patterns.
struct UnquotedSpan {
    std::size_t start = 0;
    std::size_t length = 0;
};

template <typename C>
struct WordRead {
    Text<C> text;
    std::size_t end = 0;
    bool opened = false;
    std::vector<UnquotedSpan> unquoted;
};

// Records `text[start..]`, just appended unquoted, when it holds a
// character with a meaning in patterns.
template <typename C>
void note_unquoted(const Text<C>& text, std::size_t start, std::vector<UnquotedSpan>& unquoted) {
    for (std::size_t i = start; i < text.size(); ++i) {
        if (is_pattern_special(static_cast<std::uint32_t>(text[i]))) {
            unquoted.push_back({start, text.size() - start});
            return;
        }
    }
}

template <typename C>
WordRead<C> read_word_text(TextView<C> chars, std::size_t pos, Found<C>& found, int levels) {
    WordRead<C> w;
    const std::size_t n = chars.size();
    std::size_t p = pos;
    const std::size_t recorded_before = found.substitutions->size();
    // Where the subscript of a "${a[...]}" starts, and where the offset of
    // a "${a:offset:length}" does.
    std::vector<std::size_t> subscripts;
    std::vector<std::size_t> offsets;
    while (p < n && !stops_word(chars[p])) {
        const C c = chars[p];
        if (c == '\\') {
            if (p + 1 >= n) {
                p = n;
                break;
            }
            if (chars[p + 1] != '\n') {
                w.text += chars[p + 1];
                w.opened = true;
            }
            p += 2;
            continue;
        }
        w.opened = true;
        if (c != '\'' && c != '"' && c != '`' && c != '$') {
            // A run of plain characters is taken whole.
            std::size_t end = p + 1;
            while (end < n && !ends_plain_run(chars[end])) ++end;
            const std::size_t start = w.text.size();
            w.text.append(chars.substr(p, end - p));
            note_unquoted(w.text, start, w.unquoted);
            p = end;
            continue;
        }
        if (c == '\'') {
            std::size_t close = chars.find(C('\''), p + 1);
            if (close == TextView<C>::npos) close = n;
            w.text += chars.substr(p + 1, close - p - 1);
            p = std::min(close + 1, n);
            continue;
        }
        if (c == '"') {
            p = double_quoted(chars, p + 1, w.text, found, levels);
            continue;
        }
        if (c == '$' && p + 1 < n && chars[p + 1] == '\'') {
            // A backslash takes the character after it along, so "\'"
            // does not close the quote.
            std::size_t close = p + 2;
            while (close < n && chars[close] != '\'') close += chars[close] == '\\' ? 2 : 1;
            close = std::min(close, n);
            append_ansi_c(w.text, chars.substr(p + 2, close - p - 2));
            p = std::min(close + 1, n);
            continue;
        }
        if (c == '$' && p + 1 < n && chars[p + 1] == '"') {
            // A translated string reads as the double-quoted string it is.
            p = double_quoted(chars, p + 2, w.text, found, levels);
            continue;
        }
        if (auto end = expansion(chars, p, &w.text, found, levels)) {
            p = *end;
            continue;
        }
        if (c == '$' && p + 1 < n && chars[p + 1] == '{') {
            std::size_t q = p + 2;
            if (q < n && (chars[q] == '#' || chars[q] == '!')) ++q;
            const std::size_t name = q;
            while (q < n && is_ascii_word_char(chars[q])) ++q;
            if (q == name && q < n && (chars[q] == '@' || chars[q] == '*')) ++q;
            if (q > name && q < n && chars[q] == '[') subscripts.push_back(q);
            // ":" but not ":-", ":=", ":+" or ":?" starts a substring's offset.
            if (q > name && q + 1 < n && chars[q] == ':' && chars[q + 1] != '-' && chars[q + 1] != '=' &&
                chars[q + 1] != '+' && chars[q + 1] != '?') {
                offsets.push_back(q + 1);
            }
        }
        w.text += c;
        note_unquoted(w.text, w.text.size() - 1, w.unquoted);
        ++p;
    }
    w.end = p;
    if (!subscripts.empty() || !offsets.empty()) {
        // An array subscript and a substring's offset and length in a
        // parameter expansion expand as arithmetic does, quotes in them
        // included: read each again, as far as the word goes.
        std::vector<Text<C>> fresh;
        Found<C> latent{&fresh};
        std::size_t covered = 0;
        for (std::size_t q : subscripts) {
            if (q >= covered)
                covered = record_expansions(chars.substr(0, p), q, latent, levels, Brackets::first_subscript);
        }
        covered = 0;
        for (std::size_t q : offsets) {
            if (q >= covered) covered = record_expansions(chars.substr(0, p), q, latent, levels, Brackets::to_brace);
        }
        found.too_deep = found.too_deep || latent.too_deep;
        add_unseen(*found.substitutions, recorded_before, found.substitutions->size(), std::move(fresh));
    }
    return w;
}

template <typename C>
struct Parsed {
    std::vector<ShellCommand> commands;
    std::vector<Text<C>> substitutions;
    bool too_deep = false;  // arithmetic nested past the depth left holds text that was not read
};

enum class Redirect { none, input, output };
enum class HereDoc { none, plain, strip_tabs };

template <typename C>
struct PendingHereDoc {
    Text<C> delimiter;
    bool strip_tabs = false;
    bool expands = true;      // the delimiter is unquoted, so the body's substitutions run
    std::size_t command = 0;  // the index of the command it feeds
};

// Whether a word written as `raw` quotes anything (a line continuation
// does not): a delimiter quoted in any way leaves its here-document's body
// as plain text.
template <typename C>
bool quotes_anything(TextView<C> raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const C c = raw[i];
        if (c == '\'' || c == '"') return true;
        if (c == '\\') {
            if (i + 1 == raw.size() || raw[i + 1] != '\n') return true;
            ++i;
        }
    }
    return false;
}

// The single pass of `parse_script`.
template <typename C>
class ScriptParser {
public:
    // Arithmetic in the script may nest `levels` levels; braces are
    // expanded within `budget` (its characters and bounds), or within a
    // budget of the parser's own when there is none.
    ScriptParser(TextView<C> chars, std::size_t max_words, int levels, ReadBudget* budget = nullptr)
        : chars_(chars), max_words_(max_words), levels_(levels), budget_(budget != nullptr ? *budget : own_budget_) {}

    // Whether reading stopped because the script holds more than the words
    // it may put out.
    bool overflowed() const { return words_ > max_words_; }

    Parsed<C> run() {
        const std::size_t n = chars_.size();
        std::size_t p = 0;
        while (p < n && !overflowed() && !budget_.spent()) {
            const C c = chars_[p];
            switch (c) {
                case '\n':
                case ';':
                case '&':
                case '(':
                case ')':
                case '|':
                    if (c == '(' && at_command_start() && at(p, "((")) {
                        if (auto end = arithmetic_command(p)) {
                            p = *end;
                            break;
                        }
                    }
                    p = separator(p);
                    break;
                case ' ':
                case '\t':
                    finish_word();
                    ++p;
                    break;
                case '<':
                case '>':
                    p = redirection(p);
                    break;
                default:
                    if (c == '#' && !open_) {
                        while (p < n && chars_[p] != '\n') ++p;
                        break;
                    }
                    if (!open_) word_substitutions_ = result_.substitutions.size();
                    WordRead<C> w = read_word_text(chars_, p, found_, levels_);
                    if (heredoc_ != HereDoc::none && w.end > p) {
                        word_quoted_ = word_quoted_ || quotes_anything(chars_.substr(p, w.end - p));
                    }
                    for (const UnquotedSpan& span : w.unquoted) {
                        unquoted_.push_back({word_.size() + span.start, span.length});
                    }
                    if (word_.empty()) {
                        word_ = std::move(w.text);
                    } else {
                        word_ += w.text;
                    }
                    open_ = open_ || w.opened;
                    p = std::max(w.end, p + 1);
                    break;
            }
        }
        end_command();
        // An empty command between a pipe and the command it feeds (as in
        // «a | (b)») passes the pipe on.
        std::size_t kept = 0;
        bool piped = false;
        for (ShellCommand& cmd : result_.commands) {
            piped = piped || cmd.piped;
            if (word_count(cmd) == 0) continue;
            cmd.piped = piped;
            piped = false;
            if (&result_.commands[kept] != &cmd) result_.commands[kept] = std::move(cmd);
            ++kept;
        }
        result_.commands.resize(kept);
        result_.too_deep = found_.too_deep;
        return std::move(result_);
    }

private:
    void finish_word() {
        if (!open_) return;
        if (heredoc_ != HereDoc::none) {
            pending_.push_back(
                {std::move(word_), heredoc_ == HereDoc::strip_tabs, !word_quoted_, result_.commands.size()});
            heredoc_ = HereDoc::none;
        } else if (!unquoted_.empty()) {
            expand_word();
            redirect_ = Redirect::none;
        } else {
            place(to_utf8(std::move(word_)));
            redirect_ = Redirect::none;
        }
        word_.clear();
        unquoted_.clear();
        open_ = false;
        word_quoted_ = false;
    }

    // Adds a finished word to the list the redirection kind names.
    void place(std::string text) {
        ++words_;
        if (redirect_ == Redirect::none) {
            if (!is_assignment(text)) assignments_only_ = false;
            note_test_word(text);
        }
        switch (redirect_) {
            case Redirect::input:
                command_.inputs.push_back(std::move(text));
                break;
            case Redirect::output:
                command_.outputs.push_back(std::move(text));
                break;
            case Redirect::none:
                command_.words.push_back(std::move(text));
                word_ranges_.emplace_back(word_substitutions_, result_.substitutions.size());
                break;
        }
    }

    // The open word with its quoted pattern characters escaped.
    std::string pattern_form() const {
        Text<C> out;
        out.reserve(word_.size());
        std::size_t span = 0;
        for (std::size_t i = 0; i < word_.size(); ++i) {
            while (span < unquoted_.size() && unquoted_[span].start + unquoted_[span].length <= i) ++span;
            const bool unquoted = span < unquoted_.size() && unquoted_[span].start <= i;
            if (!unquoted && is_pattern_special(static_cast<std::uint32_t>(word_[i]))) out += C('\\');
            out += word_[i];
        }
        return to_utf8(std::move(out));
    }

    // Finishes an open word written with unquoted pattern characters: the
    // words its braces make take its place, and those that name files by a
    // pattern are recorded with their pattern forms.
    void expand_word() {
        std::string pattern = pattern_form();
        std::vector<std::string> patterns;
        // An assignment before the command's name keeps its braces.
        const bool assignment = redirect_ == Redirect::none && assignments_only_ && is_assignment(pattern);
        if (has_brace(pattern) && !assignment) {
            std::size_t allowance =
                ReadBudget::max_characters - std::min(budget_.characters, ReadBudget::max_characters);
            const std::size_t before = allowance;
            const BraceFailure failure = expand_braces(pattern, MAX_NESTING_DEPTH, patterns, allowance);
            budget_.characters += before - allowance;
            if (failure != BraceFailure::none) {
                budget_.exceeded = failure == BraceFailure::too_costly ? ReadBudget::Exceeded::characters
                                                                       : ReadBudget::Exceeded::braces;
                return;
            }
        } else {
            patterns.push_back(std::move(pattern));
        }
        for (std::string& p : patterns) {
            std::string text = pattern_text(p);
            if (has_glob(p) && globbed_.insert(p).second) command_.globs.emplace_back(text, std::move(p));
            place(std::move(text));
        }
    }

    void end_command() {
        finish_word();
        read_evaluated_words();
        result_.commands.push_back(std::move(command_));
        command_ = ShellCommand{};
        word_ranges_.clear();
        only_keywords_ = true;
        test_begin_ = in_test_ ? 0 : kNone;
        test_end_ = kNone;
        globbed_.clear();
        assignments_only_ = true;
        redirect_ = Redirect::none;
    }

    // Whether a word here would be the first of a command: none is open and
    // the command holds only keywords so far.
    bool at_command_start() const {
        return !open_ && redirect_ == Redirect::none && heredoc_ == HereDoc::none && only_keywords_;
    }

    // Reads the "((" at `p` that starts a command as the shell does: when its
    // first "(" closes right before the "))", it is an arithmetic command
    // (also in `for ((...))`), whose text expands as arithmetic does; returns
    // the position after it. Otherwise it is two subshells: none.
    std::optional<std::size_t> arithmetic_command(std::size_t p) {
        auto [inner, end] = balanced_text(chars_, p + 1);
        if (!is_arithmetic(TextView<C>(inner))) return std::nullopt;
        if (levels_ > 0) {
            record_expansions(TextView<C>(inner), 0, found_, levels_ - 1, Brackets::all);
        } else if (could_expand(TextView<C>(inner))) {
            found_.too_deep = true;
        }
        return end;
    }

    // Follows "[[ ... ]]" across the commands its "&&", "||" and
    // parentheses split it into: `text` is the next word of the command.
    void note_test_word(const std::string& text) {
        if (!in_test_ && text == "[[" && only_keywords_) {
            in_test_ = true;
            test_begin_ = command_.words.size() + 1;
        } else if (in_test_ && text == "]]") {
            in_test_ = false;
            test_end_ = command_.words.size();
        }
        only_keywords_ = only_keywords_ && is_keyword(text);
    }

    // The shell evaluates some words again after their expansion: the
    // arguments of `let` and the operands of the arithmetic tests of
    // "[[ ... ]]" as arithmetic, whose array subscripts expand, and the
    // variable names given to `declare` and its kin, `unset`, `read`,
    // `printf -v`, a "-v" test and array assignments, whose subscript
    // expands. A substitution in such a word runs even where it was quoted,
    // so each is recorded (those the word's own reading met are not
    // recorded twice).
    void read_evaluated_words() {
        const std::vector<std::string>& words = command_.words;
        const std::size_t test_end = std::min(test_end_, words.size());
        for (std::size_t k = test_begin_; k < test_end; ++k) {
            if (is_arithmetic_test(words[k])) {
                if (k > test_begin_) evaluated(k - 1, Brackets::subscripts);
                if (k + 1 < test_end) evaluated(k + 1, Brackets::subscripts);
            } else if (words[k] == "-v" && k + 1 < test_end) {
                evaluated(k + 1, Brackets::first_subscript);
            }
        }
        std::size_t i = 0;
        while (i < words.size() && (is_keyword(words[i]) || is_assignment(words[i]) || is_array_assignment(words[i]) ||
                                    is_compound_element(words[i]))) {
            if (is_array_assignment(words[i]) || is_compound_element(words[i])) {
                evaluated(i, Brackets::first_subscript);
            }
            ++i;
        }
        while (i < words.size() && (words[i] == "builtin" || words[i] == "command")) ++i;
        if (i >= words.size()) return;
        const std::string_view program = words[i];
        const auto is_option = [](std::string_view w) { return !w.empty() && (w[0] == '-' || w[0] == '+'); };
        if (program == "let") {
            for (std::size_t k = i + 1; k < words.size(); ++k) evaluated(k, Brackets::subscripts);
        } else if (program == "declare" || program == "typeset" || program == "local" || program == "export" ||
                   program == "readonly" || program == "unset") {
            // With the integer attribute ("-i") a value is arithmetic too.
            const bool integer =
                std::any_of(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end(),
                            [&](const std::string& w) { return is_option(w) && w.find('i') != std::string::npos; });
            for (std::size_t k = i + 1; k < words.size(); ++k) {
                if (!is_option(words[k])) evaluated(k, integer ? Brackets::subscripts : Brackets::first_subscript);
            }
        } else if (program == "read") {
            constexpr std::array<std::string_view, 7> kValues{"-d", "-i", "-n", "-N", "-p", "-t", "-u"};
            for (std::size_t k = i + 1; k < words.size(); ++k) {
                if (std::ranges::find(kValues, words[k]) != kValues.end()) {
                    ++k;
                } else if (!is_option(words[k])) {
                    evaluated(k, Brackets::first_subscript);
                }
            }
        } else if (program == "printf" || program == "test" || program == "[") {
            for (std::size_t k = i + 1; k + 1 < words.size(); ++k) {
                if (words[k] == "-v") evaluated(k + 1, Brackets::first_subscript);
            }
        }
    }

    // Records the substitutions of word `k` read as `brackets` says,
    // leaving out those its own reading recorded.
    void evaluated(std::size_t k, Brackets brackets) {
        const Text<C> text = from_utf8<C>(command_.words[k]);
        std::size_t start = 0;
        if (brackets == Brackets::first_subscript) {
            // Only a name followed by a subscript ("a[...]"), or the subscript
            // of an element of a compound assignment ("[...]=x").
            while (start < text.size() && (is_ascii_word_char(text[start]))) ++start;
            if (start == text.size() || text[start] != '[' || is_ascii_digit(text[0])) return;
        }
        std::vector<Text<C>> fresh;
        Found<C> found{&fresh};
        record_expansions(TextView<C>(text), start, found, levels_, brackets);
        found_.too_deep = found_.too_deep || found.too_deep;
        add_unseen(result_.substitutions, word_ranges_[k].first, word_ranges_[k].second, std::move(fresh));
    }

    std::size_t separator(std::size_t p) {
        const C c = chars_[p];
        finish_word();
        ++p;
        if (c == '(') note_function_definition(p);
        bool pipe = false;
        if (c == '|') {
            // "|" and "|&" feed the next command; "||" does not.
            if (p < chars_.size() && chars_[p] == '|') {
                ++p;
            } else {
                pipe = true;
                if (p < chars_.size() && chars_[p] == '&') ++p;
            }
        } else if (c == '&' && p < chars_.size() && chars_[p] == '>') {
            ++p;
            if (p < chars_.size() && chars_[p] == '>') ++p;
            redirect_ = Redirect::output;
            return p;
        }
        end_command();
        command_.piped = pipe;
        if (c == '\n') p = read_here_documents(p);
        return p;
    }

    // Marks the command as a function's definition when its words are
    // "NAME" or "function NAME" and an empty "()" follows, `p` being just
    // after the "(".
    void note_function_definition(std::size_t p) {
        const std::vector<std::string>& words = command_.words;
        const bool named = words.size() == 1 || (words.size() == 2 && words[0] == "function");
        if (!named || words.back().find('=') != std::string::npos) return;
        while (p < chars_.size() && (chars_[p] == ' ' || chars_[p] == '\t')) ++p;
        if (p < chars_.size() && chars_[p] == ')') command_.defines_function = true;
    }

    bool at(std::size_t p, std::string_view op) const {
        if (chars_.size() - p < op.size()) return false;
        for (std::size_t i = 0; i < op.size(); ++i) {
            if (chars_[p + i] != static_cast<C>(op[i])) return false;
        }
        return true;
    }

    std::size_t redirection(std::size_t p) {
        if (p + 1 < chars_.size() && chars_[p + 1] == '(') {
            // A process substitution: a word that names a pipe to or from
            // its script, which runs as a substitution does.
            auto [inner, end] = balanced_text(chars_, p + 2);
            if (!open_) word_substitutions_ = result_.substitutions.size();
            word_ += chars_[p];
            word_ += C('(');
            word_ += inner;
            word_ += C(')');
            add_substitution<C>(nullptr, C('$'), std::move(inner), C(')'), &found_);
            open_ = true;
            return end;
        }
        if (open_) {
            if (std::ranges::all_of(word_, [](C c) { return is_ascii_digit(c); })) {
                word_.clear();
                unquoted_.clear();
                open_ = false;
            } else {
                finish_word();
            }
        }
        if (at(p, "<<<")) {
            redirect_ = Redirect::none;
            heredoc_ = HereDoc::none;
            p += 3;
            while (p < chars_.size() && (chars_[p] == ' ' || chars_[p] == '\t')) ++p;
            if (p >= chars_.size() || stops_word(chars_[p])) return p;
            WordRead<C> w = read_word_text(chars_, p, found_, levels_);
            command_.input_texts.push_back(to_utf8(std::move(w.text)));
            return w.end;
        }
        if (at(p, "<<-")) {
            heredoc_ = HereDoc::strip_tabs;
            return p + 3;
        }
        if (at(p, "<<")) {
            heredoc_ = HereDoc::plain;
            return p + 2;
        }
        const C op = chars_[p++];
        if (p < chars_.size() && (chars_[p] == '|' || chars_[p] == '>')) ++p;
        if (p < chars_.size() && chars_[p] == '&') {
            ++p;
            while (p < chars_.size() && (is_ascii_digit(chars_[p]) || chars_[p] == '-')) ++p;
            return p;
        }
        redirect_ = op == '>' ? Redirect::output : Redirect::input;
        return p;
    }

    // Reads the bodies of the pending here-documents from `p` (just after a
    // newline) and returns where reading goes on.
    std::size_t read_here_documents(std::size_t p) {
        std::vector<PendingHereDoc<C>> pending = std::move(pending_);
        pending_.clear();
        const std::size_t n = chars_.size();
        for (const PendingHereDoc<C>& doc : pending) {
            const std::size_t body = p;
            std::size_t body_end = n;
            while (p < n) {
                std::size_t eol = chars_.find(C('\n'), p);
                if (eol == TextView<C>::npos) eol = n;
                TextView<C> line = chars_.substr(p, eol - p);
                const std::size_t line_start = p;
                p = eol < n ? eol + 1 : n;
                if (doc.strip_tabs) {
                    while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
                }
                if (line == doc.delimiter) {
                    body_end = line_start;
                    break;
                }
            }
            // The shell expands an unquoted delimiter's body as it feeds it
            // in: its command substitutions run. The body ends where its
            // delimiter line starts (or with the text).
            const TextView<C> text = chars_.substr(body, body_end - body);
            if (doc.expands) record_expansions(text, 0, found_, levels_, Brackets::all);
            if (doc.command < result_.commands.size()) {
                result_.commands[doc.command].input_texts.push_back(to_utf8(Text<C>(text)));
            }
            if (p >= n) return n;
        }
        return p;
    }

    static constexpr std::size_t kNone = SIZE_MAX;

    TextView<C> chars_;
    std::size_t max_words_;
    int levels_;
    ReadBudget own_budget_;
    ReadBudget& budget_;
    std::size_t words_ = 0;
    Parsed<C> result_;
    Found<C> found_{&result_.substitutions};
    ShellCommand command_;
    Text<C> word_;
    bool open_ = false;
    Redirect redirect_ = Redirect::none;
    HereDoc heredoc_ = HereDoc::none;
    bool word_quoted_ = false;                 // the open word, read as a delimiter, quotes something
    std::vector<UnquotedSpan> unquoted_;       // of the open word
    bool assignments_only_ = true;             // the current command's words are assignments
    std::unordered_set<std::string> globbed_;  // patterns of the current command's `globs`
    std::vector<PendingHereDoc<C>> pending_;
    // Where the open word's substitutions start in `result_.substitutions`,
    // and for each word of the command the range its reading recorded.
    std::size_t word_substitutions_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> word_ranges_;
    // The words of "[[ ... ]]" in the command: from `test_begin_` (kNone:
    // none) up to `test_end_` (kNone: past the command's end).
    bool only_keywords_ = true;  // the command's words so far are all keywords
    bool in_test_ = false;
    std::size_t test_begin_ = kNone;
    std::size_t test_end_ = kNone;
};

}  // namespace

std::pair<std::u32string, std::size_t> balanced(std::u32string_view chars, std::size_t start) {
    return balanced_text(chars, start);
}

std::pair<std::u32string, std::size_t> backquoted(std::u32string_view chars, std::size_t start) {
    return backquoted_text(chars, start);
}

ReadWord read_word(std::u32string_view chars, std::size_t pos, std::vector<std::u32string>& substitutions) {
    Found<char32_t> found{&substitutions};
    WordRead<char32_t> w = read_word_text(chars, pos, found, MAX_NESTING_DEPTH);
    return {std::move(w.text), w.end, w.opened};
}

ParsedScript parse_script(std::u32string_view script) {
    Parsed<char32_t> parsed = ScriptParser<char32_t>(script, SIZE_MAX, MAX_NESTING_DEPTH).run();
    return {std::move(parsed.commands), std::move(parsed.substitutions)};
}

namespace {

// Reads one call's scripts: the commands go to `out`, the cost to `budget`,
// and the aliases the scripts define are kept for the commands that use
// them.
class CommandReader : public TextMaker {
public:
    CommandReader(std::vector<ShellCommand>& out, ReadBudget& budget) : TextMaker(budget), out_(out) {}

    // Reads `script`, any text, whose commands are fed `input` where no pipe
    // feeds them: invalid sequences read as U+FFFD, one per maximal subpart.
    void collect(std::string_view script, int depth, const TextValue& input = {}) {
        // Words read from the input are text like every other word.
        if (!utf8::is_valid(input.text)) {
            collect(script, depth, TextValue{utf8::lossy(input.text), {}});
        } else if (utf8::is_valid(script)) {
            collect_valid(script, depth, input);
        } else {
            collect_valid(utf8::lossy(script), depth, input);
        }
    }

    // Appends `command`, fed `input` on its standard input, and every command
    // it runs.
    void unwrap(ShellCommand command, int depth, const TextValue& input);

private:
    void collect_valid(std::string_view script, int depth, const TextValue& input);

    std::vector<ShellCommand> commands_of(std::string_view script, int depth) override;

    // Calls `literal` and `made` with the pieces of `text` in order: its
    // command substitutions as the text their scripts write (without the
    // line breaks that end it). Whether any made text.
    template <typename Literal, typename Made>
    bool each_piece(std::string_view text, int depth, Literal literal, Made made);

    // `script` with each command substitution in it replaced by the text
    // its script writes, or none when none made any text.
    std::optional<std::string> with_outputs(std::string_view script, int depth);

    // `command` with each command substitution in its words replaced by the
    // text its script writes, split into words, or none when none made any.
    std::optional<ShellCommand> with_outputs(const ShellCommand& command, int depth) override;

    // Reads a script that a command read at `depth` runs, fed `input`.
    void nested(std::string_view script, int depth, const TextValue& input = {}) {
        if (depth < MAX_NESTING_DEPTH) {
            collect(script, depth + 1, input);
        } else if (has_content(script)) {
            budget_.too_deep = true;
        }
    }

    // Reads the script that a process substitution word's script writes,
    // when `word` is one.
    void substituted_script(std::string_view word, int depth) {
        if (auto inner = process_substitution(word)) {
            const TextValue script = script_output(*inner, {}, depth + 1);
            if (!budget_.spent()) nested(script.text, depth);
        }
    }

    // Counts `n` words copied for another reading of a command.
    bool charge(std::size_t n) {
        if (budget_.spent()) return false;
        if (n > ReadBudget::max_words - budget_.words) {
            budget_.exceeded = ReadBudget::Exceeded::words;
            return false;
        }
        budget_.words += n;
        return true;
    }

    // Keeps the aliases that `alias NAME=VALUE ...` (its words after the
    // name) defines; each value is a script too.
    void define_aliases(std::span<const std::string> args, int depth, bool read_values) {
        for (const std::string& w : args) {
            const std::size_t eq = w.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            std::string name = w.substr(0, eq);
            aliases_.insert_or_assign(name, w.substr(eq + 1));
            if (read_values && !expanding_.contains(name)) {
                // The shell expands no alias inside a definition.
                expanding_.insert(name);
                nested(std::string_view(w).substr(eq + 1), depth);
                expanding_.erase(name);
            }
            if (budget_.spent()) return;
        }
    }

    std::vector<ShellCommand>& out_;
    std::unordered_map<std::string, std::string> aliases_;
    std::unordered_set<std::string> expanding_;  // aliases whose value is being read
};

}  // namespace

std::size_t program_index(std::span<const std::string> words, std::optional<std::size_t>* coproc_name) {
    std::size_t i = 0;
    while (i < words.size()) {
        const std::string& w = words[i];
        if (w == "function") {
            i += 2;
        } else if (w == "coproc") {
            // "coproc NAME { ...; }" names the coprocess; "coproc cmd" does not.
            if (coproc_name != nullptr && i + 2 < words.size()) *coproc_name = i + 2;
            ++i;
        } else if (is_keyword(w) || is_assignment(w)) {
            ++i;
        } else {
            break;
        }
    }
    return std::min(i, words.size());
}

bool reads_standard_input(std::string_view file) {
    return file == "/dev/stdin" || file == "/dev/fd/0" || file == "/proc/self/fd/0" || file == "-";
}

namespace {

// A command `command` runs: `words`, with its redirections and the patterns
// its words name files by.
ShellCommand derived(const ShellCommand& command, std::vector<std::string> words) {
    ShellCommand inner{std::move(words), command.inputs, command.outputs};
    inner.globs = command.globs;
    return inner;
}

void CommandReader::unwrap(ShellCommand command, int depth, const TextValue& input) {
    // Commands still to read, each with whether it is fed `input`; the last
    // is read first.
    std::vector<std::pair<ShellCommand, bool>> pending;
    pending.emplace_back(std::move(command), !input.empty());
    while (!pending.empty() && !budget_.spent()) {
        ShellCommand c = std::move(pending.back().first);
        const bool fed = pending.back().second;
        pending.pop_back();

        std::optional<std::size_t> coproc_name;
        const std::size_t first = program_index(c.words, &coproc_name);
        if (coproc_name) {
            // The words after a coprocess's name are read as well.
            const std::size_t n = c.words.size() - *coproc_name;
            if (!charge(n)) return;
            pending.emplace_back(
                derived(c, {c.words.begin() + static_cast<std::ptrdiff_t>(*coproc_name), c.words.end()}), fed);
        }
        c.words.erase(c.words.begin(), c.words.begin() + static_cast<std::ptrdiff_t>(first));
        if (c.words.empty()) {
            emit(std::move(c), out_, budget_);
            continue;
        }
        // A command is also read with the text its command substitutions
        // write in their place, a level deeper.
        if (depth < MAX_NESTING_DEPTH) {
            if (std::optional<ShellCommand> made = with_outputs(c, depth)) {
                unwrap(std::move(*made), depth + 1, fed ? input : TextValue{});
                if (budget_.spent()) return;
            }
        }
        const std::string_view name = program_name(c.words.front());
        const std::span<const std::string> args = std::span<const std::string>(c.words).subspan(1);

        // A command that starts with an alias is also read with the alias's
        // value in its place (not inside that alias's own value).
        if (auto alias = aliases_.find(c.words.front());
            alias != aliases_.end() && !expanding_.contains(alias->first)) {
            const std::string alias_name = alias->first;
            std::string script = alias->second;
            for (const std::string& w : args) (script += ' ') += w;
            expanding_.insert(alias_name);
            nested(script, depth);
            expanding_.erase(alias_name);
            if (budget_.spent()) return;
        }

        if (std::optional<Wrapped> inner = wrapped(name, args)) {
            // The wrapper as a command of its own (words only), then what it
            // runs, every reading of it, with the command's redirections.
            if (!charge(c.words.size())) return;
            ShellCommand own{c.words, {}, {}};
            own.globs = c.globs;
            emit(std::move(own), out_, budget_);
            for (const std::string& script : inner->scripts) {
                nested(script, depth);
                if (budget_.spent()) return;
            }
            std::vector<std::vector<std::string>> readings = std::move(inner->commands);
            for (auto [from, to] : inner->runs) {
                if (!charge(to - from)) return;
                readings.emplace_back(args.begin() + static_cast<std::ptrdiff_t>(from),
                                      args.begin() + static_cast<std::ptrdiff_t>(to));
            }
            // `xargs` (whose command is `echo` when none is given) adds the
            // items of its input to its command, split and grouped as its
            // options say, or puts each one where the replace text stands.
            // An item printed from a file name pattern names files by it.
            const bool takes_input = name == "xargs";
            if (takes_input && readings.empty()) readings.push_back({"echo"});
            std::vector<std::vector<std::pair<std::string, std::string>>> patterns(readings.size());
            const XargsReading how = xargs_reading(inner->options);
            if (takes_input && fed && !how.from_file) {
                const std::vector<std::vector<TextValue>> runs = xargs_runs(input, how);
                std::vector<std::vector<std::string>> with_input;
                patterns.clear();
                for (const std::vector<std::string>& words : readings) {
                    for (const std::vector<TextValue>& added : runs) {
                        if (!charge(words.size() + added.size())) return;
                        std::vector<std::string> appended = words;
                        std::vector<std::pair<std::string, std::string>> named;
                        for (const TextValue& item : added) {
                            appended.push_back(item.text);
                            if (item.has_live()) named.emplace_back(item.text, item.pattern_form());
                        }
                        with_input.push_back(std::move(appended));
                        patterns.push_back(std::move(named));
                    }
                    if (!inner->replace || inner->replace->empty()) continue;
                    for (const std::vector<TextValue>& run :
                         xargs_runs(input, XargsReading{how.delimiter, 0, 0, true})) {
                        if (run.empty() || run.front().empty()) continue;
                        if (!charge(words.size())) return;
                        std::vector<std::string> replaced = words;
                        std::vector<std::pair<std::string, std::string>> named;
                        for (std::string& w : replaced) {
                            TextValue value = vorn::replaced(w, *inner->replace, run.front());
                            if (value.has_live()) named.emplace_back(value.text, value.pattern_form());
                            w = std::move(value.text);
                        }
                        with_input.push_back(std::move(replaced));
                        patterns.push_back(std::move(named));
                    }
                }
                readings = std::move(with_input);
            }
            if (readings.empty()) {
                // Its redirections stay, also when it runs only scripts.
                if (inner->scripts.empty() || !c.inputs.empty() || !c.outputs.empty()) {
                    emit(derived(c, {}), out_, budget_);
                }
                continue;
            }
            for (std::size_t k = readings.size(); k-- > 0;) {
                ShellCommand next = derived(c, std::move(readings[k]));
                for (auto& named : patterns[k]) next.globs.push_back(std::move(named));
                pending.emplace_back(std::move(next), fed && !takes_input);
            }
            continue;
        }

        // The scripts the command runs.
        std::vector<std::string> scripts;
        // Scripts whose command substitutions the shell has replaced by
        // their output before it runs them.
        bool expands = false;
        if (name == "eval") {
            scripts.push_back(join(args));
            expands = true;
        } else if (name == "trap") {
            // trap [-lpP] [--] [ACTION] [SIGNAL...]
            std::size_t i = 0;
            while (i < args.size() && args[i].size() > 1 && args[i][0] == '-' && args[i] != "--") ++i;
            if (i < args.size() && args[i] == "--") ++i;
            if (i < args.size()) scripts.push_back(args[i]);
        } else if (name == "alias") {
            define_aliases(args, depth, true);
        } else if (is_shell(name)) {
            if (auto script = shell_script(args)) {
                scripts.push_back(std::move(*script));
                expands = true;
            } else {
                if (auto file = shell_script_file(args)) substituted_script(*file, depth);
                // A shell without a script to run reads one from its input.
                if (fed) scripts.push_back(input.text);
            }
        } else if (name == "source" || name == ".") {
            if (fed && !args.empty() && reads_standard_input(args[0])) scripts.push_back(input.text);
            if (!args.empty()) substituted_script(args[0], depth);
        } else if (name == "tee" && fed) {
            // What `tee` writes to a process substitution is that script's input.
            for (const std::string& w : args) {
                if (auto inner = process_substitution(w); inner && w.starts_with('>')) {
                    nested(*inner, depth, input);
                    if (budget_.spent()) return;
                }
            }
        }
        if (budget_.spent()) return;
        if (expands && !scripts.empty()) {
            // Read first: what the script itself defines (aliases) stands.
            if (std::optional<std::string> made = with_outputs(scripts.front(), depth)) {
                scripts.insert(scripts.begin(), std::move(*made));
            }
            if (budget_.spent()) return;
        }
        emit(std::move(c), out_, budget_);
        for (const std::string& script : scripts) {
            nested(script, depth);
            if (budget_.spent()) return;
        }
    }
}

std::vector<ShellCommand> CommandReader::commands_of(std::string_view script, int depth) {
    if (budget_.spent()) return {};
    std::string valid;
    if (!utf8::is_valid(script)) {
        valid = utf8::lossy(script);
        script = valid;
    }
    if (!charge_text(character_count(script))) return {};
    ScriptParser<char> parser(script, ReadBudget::max_words - budget_.words, MAX_NESTING_DEPTH - depth, &budget_);
    Parsed<char> parsed = parser.run();
    if (parser.overflowed()) budget_.exceeded = ReadBudget::Exceeded::words;
    if (budget_.spent()) return {};
    return std::move(parsed.commands);
}

template <typename Literal, typename Made>
bool CommandReader::each_piece(std::string_view text, int depth, Literal literal, Made made) {
    bool any = false;
    std::size_t copied = 0;
    for (std::size_t p = 0; p < text.size(); ++p) {
        const bool dollar = text[p] == '$' && p + 1 < text.size() && text[p + 1] == '(';
        if (!dollar && text[p] != '`') continue;
        std::string_view inner;
        std::size_t end = 0;
        if (dollar) {
            const std::size_t close = std::min(balanced_close(text, p + 2), text.size());
            inner = text.substr(p + 2, close - p - 2);
            end = std::min(close + 1, text.size());
            // Arithmetic writes no text of a command: passed over whole.
            if (!inner.empty() && inner.front() == '(' && is_arithmetic(inner)) {
                p = end - 1;
                continue;
            }
        } else {
            std::size_t close = text.find('`', p + 1);
            if (close == std::string_view::npos) close = text.size();
            inner = text.substr(p + 1, close - p - 1);
            end = std::min(close + 1, text.size());
        }
        if (!has_content(inner)) {
            // Blanks run nothing and write nothing.
            literal(text.substr(copied, p - copied));
            copied = end;
            p = end - 1;
            continue;
        }
        TextValue output = script_output(inner, {}, depth + 1);
        if (budget_.spent()) return false;
        // The shell drops the line breaks that end the text.
        while (!output.text.empty() && output.text.back() == '\n') {
            output.text.pop_back();
            if (!output.live.empty()) output.live.pop_back();
        }
        literal(text.substr(copied, p - copied));
        any = any || !output.text.empty();
        made(std::move(output));
        copied = end;
        p = end - 1;
    }
    literal(text.substr(copied));
    return any;
}

std::optional<std::string> CommandReader::with_outputs(std::string_view script, int depth) {
    std::string out;
    const bool any = each_piece(
        script, depth, [&](std::string_view piece) { out += piece; }, [&](TextValue&& made) { out += made.text; });
    // Without any text made, the script says no more than as written.
    if (!any || !charge_text(out.size())) return std::nullopt;
    return out;
}

std::optional<ShellCommand> CommandReader::with_outputs(const ShellCommand& command, int depth) {
    const auto substitutes = [](const std::string& w) {
        return w.find("$(") != std::string::npos || w.find('`') != std::string::npos;
    };
    if (!std::ranges::any_of(command.words, substitutes)) return std::nullopt;
    // Text made unquoted is split at blanks into words and names files by
    // its patterns; quoting is not known here, so made text always is.
    ShellCommand out = derived(command, {});
    bool any = false;
    std::size_t characters = 0;
    for (const std::string& w : command.words) {
        if (!substitutes(w)) {
            out.words.push_back(w);
            continue;
        }
        TextValue word;
        bool open = false;
        auto finish = [&] {
            if (!open) return;
            if (word.has_live()) out.globs.emplace_back(word.text, word.pattern_form());
            characters += word.text.size();
            out.words.push_back(std::move(word.text));
            word = {};
            open = false;
        };
        any = each_piece(
                  w, depth,
                  [&](std::string_view piece) {
                      if (piece.empty()) return;
                      word.append(piece);
                      open = true;
                  },
                  [&](TextValue&& made) {
                      for (std::size_t i = 0; i < made.text.size(); ++i) {
                          const char c = made.text[i];
                          if (c == ' ' || c == '\t' || c == '\n') {
                              finish();
                          } else if (c == '*' || c == '?' || c == '[') {
                              word.append(TextValue{std::string(1, c), {true}});
                              open = true;
                          } else {
                              word.append(made, i, 1);
                              open = true;
                          }
                      }
                  }) ||
              any;
        if (budget_.spent()) return std::nullopt;
        finish();
    }
    if (!any || !charge_text(characters) || !charge(out.words.size())) return std::nullopt;
    return out;
}

void CommandReader::collect_valid(std::string_view script, int depth, const TextValue& fed) {
    if (budget_.spent()) return;
    const std::size_t characters = character_count(script);
    if (characters > ReadBudget::max_characters - budget_.characters) {
        budget_.exceeded = ReadBudget::Exceeded::characters;
        return;
    }
    budget_.characters += characters;
    // Every word read ends up in `out` (or is a dropped keyword or
    // assignment), so reading stops once the words left are used up.
    ScriptParser<char> parser(script, ReadBudget::max_words - budget_.words, MAX_NESTING_DEPTH - depth, &budget_);
    Parsed<char> parsed = parser.run();
    if (budget_.spent()) return;
    if (parser.overflowed()) {
        budget_.exceeded = ReadBudget::Exceeded::words;
        return;
    }
    if (parsed.too_deep) budget_.too_deep = true;
    define_functions(parsed.commands);
    // Aliases the script defines count from its start: a form the shell
    // would not expand is read too, never one it would expand missed.
    for (const ShellCommand& command : parsed.commands) {
        const std::size_t first = program_index(command.words);
        if (first < command.words.size() && command.words[first] == "alias") {
            define_aliases(std::span<const std::string>(command.words).subspan(first + 1), depth, false);
        }
    }
    if (depth < MAX_NESTING_DEPTH) {
        // Substitution texts are cut from valid text at ASCII characters,
        // or have only backslashes taken out: valid UTF-8 as well.
        for (const std::string& text : parsed.substitutions) {
            collect_valid(text, depth + 1, {});
            if (budget_.spent()) return;
        }
    } else if (std::ranges::any_of(parsed.substitutions, [](const std::string& text) { return has_content(text); })) {
        budget_.too_deep = true;
    }
    // What a command writes is the input of the next one when a pipe joins
    // them; its here-documents and here-strings are its input too. A group
    // or loop that feeds a pipe («{ echo x; } | sh») ends in a word such as
    // "}" or "done": what the commands before it write is taken as its
    // output.
    const std::vector<ShellCommand>& commands = parsed.commands;
    auto only_keywords = [](const ShellCommand& c) { return program_index(c.words) == c.words.size(); };
    bool group_feeds_pipe = false;
    for (std::size_t i = 1; i < commands.size(); ++i) {
        group_feeds_pipe = group_feeds_pipe || (commands[i].piped && only_keywords(commands[i - 1]));
    }
    // A command no pipe feeds reads what the script is fed, and what a
    // process substitution it reads from writes.
    TextValue previous_output;
    TextValue written;  // what the commands so far write, when a group feeds a pipe
    bool previous_closes_group = false;
    for (std::size_t i = 0; i < parsed.commands.size(); ++i) {
        ShellCommand& command = parsed.commands[i];
        // The input is copied only where it is made or added to, and every
        // copy counts as text made.
        TextValue own;
        const TextValue* input = &fed;
        auto make_own = [&] {
            if (input == &own) return true;
            if (!charge_text(input->text.size())) return false;
            own = *input;
            input = &own;
            return true;
        };
        if (command.piped) {
            if (previous_closes_group) {
                if (!charge_text(written.text.size())) return;
                own = written;
            } else {
                own = std::move(previous_output);
            }
            input = &own;
        }
        for (const std::string& target : command.inputs) {
            if (auto inner = process_substitution(target); inner && target.starts_with('<')) {
                TextValue made = script_output(*inner, {}, depth + 1);
                if (budget_.spent() || !make_own()) return;
                own.append(made);
            }
        }
        for (const std::string& text : command.input_texts) {
            if (!make_own()) return;
            own.append_lines(text);
        }
        // Decoded escapes may leave bytes that are no UTF-8; words read from
        // the input are text like every other word.
        if (input == &own && !utf8::is_valid(own.text)) own = TextValue{utf8::lossy(own.text), {}};
        previous_output = {};
        previous_closes_group = only_keywords(command);
        if (group_feeds_pipe || (i + 1 < parsed.commands.size() && parsed.commands[i + 1].piped)) {
            previous_output = output_of(command, *input, depth);
            if (budget_.spent()) return;
            if (group_feeds_pipe && !previous_output.empty()) {
                written.append(previous_output);
                written.append("\n");
            }
        }
        // What a command writes into a process substitution is its script's input.
        for (const std::string& target : command.outputs) {
            if (auto inner = process_substitution(target); inner && target.starts_with('>')) {
                nested(*inner, depth, output_of(command, *input, depth));
                if (budget_.spent()) return;
            }
        }
        unwrap(std::move(command), depth, *input);
        if (budget_.spent()) return;
    }
}

}  // namespace

void unwrap_command(ShellCommand command, int depth, std::vector<ShellCommand>& out, ReadBudget& budget) {
    CommandReader(out, budget).unwrap(std::move(command), depth, {});
}

void collect_commands(std::string_view script, int depth, std::vector<ShellCommand>& out, ReadBudget& budget) {
    CommandReader(out, budget).collect(script, depth);
}

}  // namespace vorn
