#include "vorn-core/policy/shell_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "vorn-core/policy/shell_escapes.h"
#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/policy/shell_text.h"
#include "vorn-core/policy/text_sinks.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// A script is read as its UTF-8 text: every character the reader looks at
// is ASCII, and in valid UTF-8 an ASCII byte is never part of another
// character.

bool stops_word(char c) {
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
bool ends_plain_run(char c) {
    // Looked up for bytes, as runs of them are scanned one by one.
    static constexpr auto kEnds = [] {
        std::array<bool, 128> ends{};
        for (char e : std::string_view(" \t\n&();<>|\\'\"`$")) ends[static_cast<unsigned char>(e)] = true;
        return ends;
    }();
    return static_cast<std::uint32_t>(c) < 128 && kEnds[static_cast<std::uint32_t>(c)];
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t word_count(const ShellCommand& c) { return c.words.size() + c.inputs.size() + c.outputs.size(); }

// Puts `command` out when the budget allows it.
void emit(ShellCommand command, std::vector<ShellCommand>& out, ReadBudget& budget) {
    if (budget.spent() || !budget.add_words(word_count(command))) return;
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

bool is_ascii_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether the reserved word `word` stands at `i` of `chars` (read from
// `start`): the word whole, where a command's first word stands.
bool reserved_word_at(std::string_view chars, std::size_t start, std::size_t i, std::string_view word) {
    if (chars.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (chars[i + k] != word[k]) return false;
    }
    const std::size_t after = i + word.size();
    if (after < chars.size() && !is_blank(chars[after]) && chars[after] != '\n' && chars[after] != ';' &&
        chars[after] != ')' && chars[after] != '&' && chars[after] != '|') {
        return false;
    }
    std::size_t b = i;
    while (b > start && is_blank(chars[b - 1])) --b;
    if (b == start) return true;
    const char before = chars[b - 1];
    if (before == ';' || before == '&' || before == '|' || before == '(' || before == '\n') return true;
    if (b == i) return false;  // inside a longer word
    // After a reserved word that a command follows.
    std::size_t w = b;
    while (w > start && !is_blank(chars[w - 1]) && chars[w - 1] != '\n' && chars[w - 1] != ';') --w;
    static constexpr std::string_view kBefore[] = {"then",  "do", "else", "elif", "if", "while",
                                                   "until", "{",  "!",    "time", "in"};
    for (std::string_view k : kBefore) {
        if (b - w != k.size() || (k == "in" && word != "esac")) continue;
        bool same = true;
        for (std::size_t j = 0; j < k.size() && same; ++j) same = chars[w + j] == k[j];
        if (same) return true;
    }
    return false;
}

// Where the ")" (or `close`) that closes the "(" (or `open`) just before
// `start` stands, or the text's size without one. Inside a `case`, the ")"
// that ends a pattern closes nothing.
std::size_t balanced_close(std::string_view chars, std::size_t start, char open = '(', char close = ')') {
    int depth = 1;
    char quote = 0;
    const std::size_t n = chars.size();
    std::vector<int> cases;  // the depth of each open `case`
    for (std::size_t i = start; i < n; ++i) {
        const char c = chars[i];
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
            if (open == '(' && !cases.empty() && cases.back() == depth) continue;
            if (--depth == 0) return i;
        } else if (c == '\\') {
            ++i;
        } else if (open == '(' && c == 'c' && reserved_word_at(chars, start, i, "case")) {
            cases.push_back(depth);
            i += 3;
        } else if (open == '(' && c == 'e' && !cases.empty() && cases.back() == depth &&
                   reserved_word_at(chars, start, i, "esac")) {
            cases.pop_back();
            i += 3;
        }
    }
    return n;
}

std::pair<std::string, std::size_t> balanced_text(std::string_view chars, std::size_t start) {
    const std::size_t close = balanced_close(chars, start);
    if (close >= chars.size()) return {std::string(chars.substr(std::min(start, chars.size()))), chars.size()};
    return {std::string(chars.substr(start, close - start)), close + 1};
}

std::pair<std::string, std::size_t> backquoted_text(std::string_view chars, std::size_t start) {
    std::string text;
    const std::size_t n = chars.size();
    std::size_t i = start;
    while (i < n) {
        const char c = chars[i];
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
struct Found {
    std::vector<std::string>* substitutions;
    bool too_deep = false;
};

// Whether `text` could hold a command substitution.
bool could_expand(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '`' || (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '(')) return true;
    }
    return false;
}

// Appends a substitution as written ("$(" text ")" or a backquoted text)
// to `word` when there is one, and records its text when `found` is given
// and the text holds more than blanks (which hold no command).
void add_substitution(std::string* word, char open, std::string&& inner, char close, Found* found) {
    if (word != nullptr) {
        if (open == '$') *word += '$';
        *word += open == '$' ? '(' : open;
        *word += inner;
        *word += close;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (found != nullptr && !std::ranges::all_of(inner, blank)) found->substitutions->push_back(std::move(inner));
}

// Whether `inner`, the text between "$(" and its ")" of a "$((", is an
// arithmetic expression: its first "(" closes at its very end (or never).
// Otherwise, as in «$((cd a) && git push)», the shell reads a command
// substitution that starts with a subshell.
bool is_arithmetic(std::string_view inner) { return balanced_close(inner, 1) + 1 >= inner.size(); }

// Which part of a text read as arithmetic expands.
enum class Brackets {
    all,              // the whole text: the inside of "$((", "((" or a here-document body
    subscripts,       // only array subscripts, as in an expression that was expanded already
    first_subscript,  // only the subscript that starts the text, as in a variable name
    to_brace,         // the whole text up to the "}" that ends a parameter expansion
};

std::size_t record_expansions(std::string_view chars, std::size_t p, Found& found, int levels, Brackets brackets);

// The one place that reads "$(", "$((" and backquotes, whether in a word,
// inside double quotes, in arithmetic or in a here-document body. When
// `chars` holds one at `p`, appends it as written to `word` (when given),
// records the substitutions it holds and returns the position after it.
// Arithmetic may nest `levels` more levels; past them, text that could hold
// a substitution is recorded in `found.too_deep`.
std::optional<std::size_t> expansion(std::string_view chars, std::size_t p, std::string* word, Found& found,
                                     int levels) {
    const std::size_t n = chars.size();
    if (chars[p] == '`') {
        auto [inner, end] = backquoted_text(chars, p + 1);
        add_substitution(word, '`', std::move(inner), '`', &found);
        return end;
    }
    if (chars[p] == '$' && p + 1 < n && chars[p + 1] == '[') {
        // The older form of "$((". Without its "]" it takes the rest of the
        // text, which the shell refuses to run.
        const std::size_t close = balanced_close(chars, p + 2, '[', ']');
        const std::size_t end = std::min(close + 1, n);
        const std::string_view inner = chars.substr(p + 2, std::min(close, n) - p - 2);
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
    const std::string_view inner = chars.substr(p + 2, close - p - 2);
    if (p + 2 < n && chars[p + 2] == '(' && is_arithmetic(inner)) {
        // Read in place: nested arithmetic copies nothing.
        if (levels > 0) {
            record_expansions(inner, 0, found, levels - 1, Brackets::all);
        } else if (could_expand(inner)) {
            found.too_deep = true;
        }
        if (word != nullptr) word->append(chars.substr(p, std::min(close + 1, n) - p));
    } else {
        add_substitution(word, '$', std::string(inner), ')', &found);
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
std::size_t record_expansions(std::string_view chars, std::size_t p, Found& found, int levels, Brackets brackets) {
    const std::size_t n = chars.size();
    std::size_t brackets_open = 0;
    while (p < n) {
        const char c = chars[p];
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
        if (auto end = expansion(chars, p, nullptr, found, levels)) {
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
void add_unseen(std::vector<std::string>& recorded, std::size_t first, std::size_t last,
                std::vector<std::string>&& fresh) {
    if (fresh.empty()) return;
    std::vector<std::string> added;
    {
        std::unordered_set<std::string_view> seen;
        for (std::size_t j = first; j < last; ++j) seen.insert(std::string_view(recorded[j]));
        for (std::string& inner : fresh) {
            if (!seen.contains(std::string_view(inner))) added.push_back(std::move(inner));
        }
    }
    for (std::string& inner : added) recorded.push_back(std::move(inner));
}

// Appends the text of the "$'...'" quote whose body is `body` to `word`;
// bytes that do not make valid UTF-8 read as U+FFFD.
void append_ansi_c(std::string& word, std::string_view body) {
    std::string text;
    decode_escapes(body, EscapeForm::ansi_c, text);
    word += utf8::lossy(text);
}

// Reads a double-quoted run starting just after the opening quote; returns
// the position after the closing quote (or the end).
// Offsets in a word's text where a "$" may start a parameter expansion, and
// whether each was inside double quotes.
using ParamOffsets = std::vector<std::pair<std::size_t, bool>>;

// Whether a "$" followed by `c` may expand a variable the text sets.
bool names_parameter(char c) {
    return c == '{' || c == '_' || c == '@' || c == '*' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9');
}

std::size_t double_quoted(std::string_view chars, std::size_t p, std::string& word, Found& found, int levels,
                          ParamOffsets* params = nullptr) {
    const std::size_t n = chars.size();
    while (p < n) {
        const char c = chars[p];
        if (c == '"') return p + 1;
        if (c == '\\') {
            if (p + 1 < n) {
                const char next = chars[p + 1];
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
        if (c == '$' && params != nullptr && p + 1 < n && names_parameter(chars[p + 1])) {
            params->emplace_back(word.size(), true);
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

struct WordRead {
    std::string text;
    std::size_t end = 0;
    bool opened = false;
    std::vector<UnquotedSpan> unquoted;
    ParamOffsets params;
};

// Records `text[start..]`, just appended unquoted, when it holds a
// character with a meaning in patterns.
void note_unquoted(const std::string& text, std::size_t start, std::vector<UnquotedSpan>& unquoted) {
    for (std::size_t i = start; i < text.size(); ++i) {
        if (is_pattern_special(static_cast<std::uint32_t>(text[i]))) {
            unquoted.push_back({start, text.size() - start});
            return;
        }
    }
}

WordRead read_word_text(std::string_view chars, std::size_t pos, Found& found, int levels) {
    WordRead w;
    const std::size_t n = chars.size();
    std::size_t p = pos;
    const std::size_t recorded_before = found.substitutions->size();
    // Where the subscript of a "${a[...]}" starts, and where the offset of
    // a "${a:offset:length}" does.
    std::vector<std::size_t> subscripts;
    std::vector<std::size_t> offsets;
    while (p < n && !stops_word(chars[p])) {
        const char c = chars[p];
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
            std::size_t close = chars.find('\'', p + 1);
            if (close == std::string_view::npos) close = n;
            w.text += chars.substr(p + 1, close - p - 1);
            p = std::min(close + 1, n);
            continue;
        }
        if (c == '"') {
            p = double_quoted(chars, p + 1, w.text, found, levels, &w.params);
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
            p = double_quoted(chars, p + 2, w.text, found, levels, &w.params);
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
        if (c == '$' && p + 1 < n && names_parameter(chars[p + 1])) w.params.emplace_back(w.text.size(), false);
        w.text += c;
        note_unquoted(w.text, w.text.size() - 1, w.unquoted);
        ++p;
    }
    w.end = p;
    if (!subscripts.empty() || !offsets.empty()) {
        // An array subscript and a substring's offset and length in a
        // parameter expansion expand as arithmetic does, quotes in them
        // included: read each again, as far as the word goes.
        std::vector<std::string> fresh;
        Found latent{&fresh};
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

struct Parsed {
    std::vector<ShellCommand> commands;
    std::vector<std::string> substitutions;
    bool too_deep = false;  // arithmetic nested past the depth left holds text that was not read
};

enum class Redirect { none, input, output };
enum class HereDoc { none, plain, strip_tabs };

struct PendingHereDoc {
    std::string delimiter;
    bool strip_tabs = false;
    bool expands = true;      // the delimiter is unquoted, so the body's substitutions run
    std::size_t command = 0;  // the index of the command it feeds
};

// Whether a word written as `raw` quotes anything (a line continuation
// does not): a delimiter quoted in any way leaves its here-document's body
// as plain text.
bool quotes_anything(std::string_view raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\'' || c == '"') return true;
        if (c == '\\') {
            if (i + 1 == raw.size() || raw[i + 1] != '\n') return true;
            ++i;
        }
    }
    return false;
}

// One pass over a script: its commands, without empty ones, and the texts
// of its command substitutions, both in order of appearance.
class ScriptParser {
public:
    // Arithmetic in the script may nest `levels` levels; braces are
    // expanded within `budget` (its characters and bounds).
    ScriptParser(std::string_view chars, std::size_t max_words, int levels, ReadBudget& budget,
                 const GlobOptions& glob_options = {})
        : chars_(chars),
          max_words_(max_words),
          levels_(levels),
          budget_(budget),
          glob_settings_(glob_options),
          extglob_(glob_options.extglob),
          extglob_sure_(glob_settings_.extglob_sure()),
          any_glob_options_(glob_options) {
        command_.glob_options = glob_options;
    }

    // Options matching what any of the glob options the script went
    // through would match.
    const GlobOptions& any_glob_options() const { return any_glob_options_; }

    // Whether reading stopped because the script holds more than the words
    // it may put out.
    bool overflowed() const { return words_ > max_words_; }

    Parsed run() {
        const std::size_t n = chars_.size();
        std::size_t p = 0;
        while (p < n && !overflowed() && !budget_.spent()) {
            const char c = chars_[p];
            switch (c) {
                case '\n':
                case ';':
                case '&':
                case '(':
                case ')':
                case '|':
                    if (c == '(' && extglob_ && opens_group()) {
                        if (auto end = extended_group(p)) {
                            p = *end;
                            break;
                        }
                    }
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
                    WordRead w = read_word_text(chars_, p, found_, levels_);
                    if (heredoc_ != HereDoc::none && w.end > p) {
                        word_quoted_ = word_quoted_ || quotes_anything(chars_.substr(p, w.end - p));
                    }
                    for (const UnquotedSpan& span : w.unquoted) {
                        unquoted_.push_back({word_.size() + span.start, span.length});
                    }
                    // Offsets count bytes, as the words put out do.
                    for (auto [offset, quoted] : w.params) word_params_.emplace_back(word_.size() + offset, quoted);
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
            place(std::move(word_));
            redirect_ = Redirect::none;
        }
        word_.clear();
        unquoted_.clear();
        word_params_.clear();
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
        std::size_t index = 0;
        ParamSite::List list = ParamSite::List::words;
        switch (redirect_) {
            case Redirect::input:
                index = command_.inputs.size();
                list = ParamSite::List::inputs;
                command_.inputs.push_back(std::move(text));
                break;
            case Redirect::output:
                index = command_.outputs.size();
                list = ParamSite::List::outputs;
                command_.outputs.push_back(std::move(text));
                break;
            case Redirect::none:
                index = command_.words.size();
                command_.words.push_back(std::move(text));
                word_ranges_.emplace_back(word_substitutions_, result_.substitutions.size());
                break;
        }
        // Each expansion counts as a word: it may make one.
        words_ += word_params_.size();
        for (auto [offset, quoted] : word_params_) {
            command_.params.push_back(
                {list, static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(offset), quoted});
        }
    }

    // The open word with its quoted pattern characters escaped.
    std::string pattern_form() const {
        std::string out;
        out.reserve(word_.size());
        std::size_t span = 0;
        for (std::size_t i = 0; i < word_.size(); ++i) {
            while (span < unquoted_.size() && unquoted_[span].start + unquoted_[span].length <= i) ++span;
            const bool unquoted = span < unquoted_.size() && unquoted_[span].start <= i;
            if (!unquoted && is_pattern_special(static_cast<std::uint32_t>(word_[i]))) out += '\\';
            out += word_[i];
        }
        return out;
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
            std::size_t allowance = budget_.characters_left();
            const std::size_t before = allowance;
            const BraceFailure failure = expand_braces(pattern, MAX_NESTING_DEPTH, patterns, allowance);
            budget_.add_characters(before - allowance);
            if (failure != BraceFailure::none) {
                budget_.exceeded = failure == BraceFailure::too_costly ? ReadBudget::Exceeded::characters
                                                                       : ReadBudget::Exceeded::braces;
                return;
            }
        } else {
            patterns.push_back(std::move(pattern));
        }
        // Braces that made more words move the expansions' offsets.
        if (patterns.size() != 1) word_params_.clear();
        for (std::string& p : patterns) {
            std::string text = pattern_text(p);
            if (has_glob(p) && globbed_.insert(p).second) command_.globs.emplace_back(text, std::move(p));
            place(std::move(text));
        }
    }

    // Whether the open word ends in an unquoted "?", "*", "+", "@" or "!",
    // which a "(" makes a pattern group of when "extglob" is on.
    bool opens_group() const {
        if (!open_ || word_.empty()) return false;
        const char last = word_.back();
        if (last != '?' && last != '*' && last != '+' && last != '@' && last != '!') return false;
        return !unquoted_.empty() && unquoted_.back().start + unquoted_.back().length == word_.size();
    }

    // Reads the pattern group whose "(" is at `p` into the open word, its
    // quoted characters kept plain; returns the position after its ")",
    // or none when it does not close. Where "extglob" may also be off, the
    // shell may read the group's text as commands: it is read so too.
    std::optional<std::size_t> extended_group(std::size_t p) {
        const std::size_t close = balanced_close(chars_, p + 1);
        if (close >= chars_.size()) return std::nullopt;
        auto unquoted = [&](char c) {
            if (!unquoted_.empty() && unquoted_.back().start + unquoted_.back().length == word_.size()) {
                ++unquoted_.back().length;
            } else {
                unquoted_.push_back({word_.size(), 1});
            }
            word_ += c;
        };
        unquoted('(');
        for (std::size_t i = p + 1; i < close; ++i) {
            const char c = chars_[i];
            if (c == '\\' && i + 1 < close) {
                word_ += chars_[++i];
            } else if (c == '\'') {
                while (++i < close && chars_[i] != '\'') word_ += chars_[i];
            } else if (c == '"') {
                while (++i < close && chars_[i] != '"') {
                    if (chars_[i] == '\\' && i + 1 < close) ++i;
                    word_ += chars_[i];
                }
            } else {
                unquoted(c);
            }
        }
        unquoted(')');
        if (!extglob_sure_) result_.substitutions.emplace_back(chars_.substr(p + 1, close - p - 1));
        return close + 1;
    }

    void end_command() {
        finish_word();
        read_evaluated_words();
        if (!command_.words.empty()) {
            // The glob options a command sets hold for the commands after it.
            glob_settings_.follow(command_.words, command_apart_);
            command_apart_ = false;
            any_glob_options_ = either(any_glob_options_, glob_settings_.options());
        }
        result_.commands.push_back(std::move(command_));
        command_ = ShellCommand{};
        command_.glob_options = glob_settings_.options();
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
        if (!is_arithmetic(std::string_view(inner))) return std::nullopt;
        if (levels_ > 0) {
            record_expansions(std::string_view(inner), 0, found_, levels_ - 1, Brackets::all);
        } else if (could_expand(std::string_view(inner))) {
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
        // The name of `function NAME` or `coproc NAME` comes before the
        // command's first word.
        const bool name =
            !command_.words.empty() && (command_.words.back() == "function" || command_.words.back() == "coproc");
        only_keywords_ = only_keywords_ && (is_keyword(text) || name);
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
            // `function NAME { ...` and `coproc NAME { ...`: the body's
            // first command follows the name.
            if ((words[i] == "function" || (words[i] == "coproc" && i + 2 < words.size() && words[i + 2] == "{")) &&
                i + 1 < words.size()) {
                ++i;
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
        const std::string& text = command_.words[k];
        std::size_t start = 0;
        if (brackets == Brackets::first_subscript) {
            // Only a name followed by a subscript ("a[...]"), or the subscript
            // of an element of a compound assignment ("[...]=x").
            while (start < text.size() && (is_ascii_word_char(text[start]))) ++start;
            if (start == text.size() || text[start] != '[' || is_ascii_digit(text[0])) return;
        }
        std::vector<std::string> fresh;
        Found found{&fresh};
        record_expansions(std::string_view(text), start, found, levels_, brackets);
        found_.too_deep = found_.too_deep || found.too_deep;
        add_unseen(result_.substitutions, word_ranges_[k].first, word_ranges_[k].second, std::move(fresh));
    }

    std::size_t separator(std::size_t p) {
        const char c = chars_[p];
        finish_word();
        ++p;
        if (c == '(' && !in_array_ && !command_.words.empty() && is_assignment(command_.words.back()) &&
            command_.words.back().ends_with('=')) {
            // "a=(x y)": the words up to ")" are the array's elements.
            command_.opens_array = true;
            in_array_ = true;
        } else if (c == ')' && in_array_) {
            command_.array_elements = true;
            in_array_ = false;
        }
        if (c == '(') note_function_definition(p);
        bool pipe = false;
        // Whether the command that ends here, and the one after, run apart
        // or only in some readings: settings they make may not last.
        bool ends_apart = false;
        bool next_apart = false;
        if (c == '|') {
            // "|" and "|&" feed the next command; "||" does not.
            if (p < chars_.size() && chars_[p] == '|') {
                ++p;
                next_apart = true;
            } else {
                pipe = true;
                ends_apart = true;
                next_apart = true;
                if (p < chars_.size() && chars_[p] == '&') ++p;
            }
        } else if (c == '&' && p < chars_.size() && chars_[p] == '>') {
            ++p;
            if (p < chars_.size() && chars_[p] == '>') ++p;
            redirect_ = Redirect::output;
            return p;
        } else if (c == '&') {
            if (p < chars_.size() && chars_[p] == '&') {
                ++p;
                next_apart = true;
            } else {
                ends_apart = true;
            }
        }
        command_apart_ = command_apart_ || ends_apart;
        end_command();
        command_apart_ = command_apart_ || next_apart;
        // What a subshell sets ends with it.
        if (c == '(') subshells_.push_back(glob_settings_);
        // A ")" inside a compound command opened in the subshell (a case
        // pattern's) does not close it.
        if (c == ')' && !subshells_.empty() && glob_settings_.depth() <= subshells_.back().depth()) {
            glob_settings_ = std::move(subshells_.back());
            subshells_.pop_back();
            command_.glob_options = glob_settings_.options();
        }
        command_.piped = pipe;
        if (c == '\n') {
            // The shell reads a whole line before it runs it: an "extglob"
            // set on it changes how the next line reads.
            extglob_ = glob_settings_.options().extglob;
            extglob_sure_ = glob_settings_.extglob_sure();
            p = read_here_documents(p);
        }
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
            if (chars_[p + i] != op[i]) return false;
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
            word_ += '(';
            word_ += inner;
            word_ += ')';
            add_substitution(nullptr, '$', std::move(inner), ')', &found_);
            open_ = true;
            return end;
        }
        // The descriptor the operator applies to, when written before it.
        std::string descriptor;
        if (open_) {
            if (std::ranges::all_of(word_, [](char c) { return is_ascii_digit(c); })) {
                descriptor = word_;
                word_.clear();
                unquoted_.clear();
                word_params_.clear();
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
            WordRead w = read_word_text(chars_, p, found_, levels_);
            command_.input_texts.push_back(std::move(w.text));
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
        const char op = chars_[p++];
        if (p < chars_.size() && (chars_[p] == '|' || chars_[p] == '>')) ++p;
        if (p < chars_.size() && chars_[p] == '&') {
            const std::size_t from = ++p;
            while (p < chars_.size() && (is_ascii_digit(chars_[p]) || chars_[p] == '-')) ++p;
            // "<&N" makes standard input a copy of descriptor N.
            const bool standard_input = descriptor.empty() || descriptor == std::string(1, '0');
            if (op == '<' && standard_input && p > from && p - from <= 4 &&
                std::all_of(chars_.begin() + static_cast<std::ptrdiff_t>(from),
                            chars_.begin() + static_cast<std::ptrdiff_t>(p),
                            [](char c) { return is_ascii_digit(c); })) {
                int fd = 0;
                for (std::size_t k = from; k < p; ++k) fd = fd * 10 + static_cast<int>(chars_[k] - '0');
                command_.input_copy = fd;
            }
            return p;
        }
        redirect_ = op == '>' ? Redirect::output : Redirect::input;
        return p;
    }

    // Reads the bodies of the pending here-documents from `p` (just after a
    // newline) and returns where reading goes on.
    std::size_t read_here_documents(std::size_t p) {
        std::vector<PendingHereDoc> pending = std::move(pending_);
        pending_.clear();
        const std::size_t n = chars_.size();
        for (const PendingHereDoc& doc : pending) {
            const std::size_t body = p;
            std::size_t body_end = n;
            while (p < n) {
                std::size_t eol = chars_.find('\n', p);
                if (eol == std::string_view::npos) eol = n;
                std::string_view line = chars_.substr(p, eol - p);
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
            const std::string_view text = chars_.substr(body, body_end - body);
            if (doc.expands) record_expansions(text, 0, found_, levels_, Brackets::all);
            if (doc.command < result_.commands.size()) {
                result_.commands[doc.command].input_texts.emplace_back(text);
            }
            if (p >= n) return n;
        }
        return p;
    }

    static constexpr std::size_t kNone = SIZE_MAX;

    std::string_view chars_;
    std::size_t max_words_;
    int levels_;
    ReadBudget& budget_;
    std::size_t words_ = 0;
    Parsed result_;
    Found found_{&result_.substitutions};
    ShellCommand command_;
    std::string word_;
    bool open_ = false;
    Redirect redirect_ = Redirect::none;
    HereDoc heredoc_ = HereDoc::none;
    bool word_quoted_ = false;                 // the open word, read as a delimiter, quotes something
    std::vector<UnquotedSpan> unquoted_;       // of the open word
    ParamOffsets word_params_;                 // of the open word
    bool in_array_ = false;                    // between the parentheses of "a=(...)"
    bool assignments_only_ = true;             // the current command's words are assignments
    std::unordered_set<std::string> globbed_;  // patterns of the current command's `globs`
    std::vector<PendingHereDoc> pending_;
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
    // The glob options through the script, and how pattern groups read.
    GlobSettings glob_settings_;
    bool extglob_ = false;                 // a "(" after "?*+@!" in a word opens a pattern group
    bool extglob_sure_ = false;            // ... and nothing else
    bool command_apart_ = false;           // the current command may not run, or runs apart
    std::vector<GlobSettings> subshells_;  // the settings before each open "(" subshell
    GlobOptions any_glob_options_;         // what any of the settings so far match
};

}  // namespace

std::pair<std::string, std::size_t> balanced(std::string_view chars, std::size_t start) {
    return balanced_text(chars, start);
}

std::pair<std::string, std::size_t> backquoted(std::string_view chars, std::size_t start) {
    return backquoted_text(chars, start);
}

namespace {

// Replaces every `from` in `text` with `to`.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// One ":s/old/new/" of a history event ("g": every old, not only the first).
struct HistoryReplacement {
    std::string from;
    std::string to;
    bool every = false;
};

void replace_in(std::string& text, const HistoryReplacement& r) {
    if (r.every) {
        replace_all(text, r.from, r.to);
    } else if (const std::size_t at = text.find(r.from); !r.from.empty() && at != std::string::npos) {
        text.replace(at, r.from.size(), r.to);
    }
}

// The words of `line`, split at blanks.
std::vector<std::string> blank_words(std::string_view line) {
    std::vector<std::string> words;
    for (std::size_t p = 0; p < line.size();) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        std::size_t end = p;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        if (end > p) words.emplace_back(line.substr(p, end - p));
        p = end;
    }
    return words;
}

// Where the first history event of `text` starts ("!" not followed by a
// blank, "=", "(" or a double quote), or npos.
std::size_t history_event(std::string_view text) {
    static constexpr std::string_view kNoEvent = " \t\n=(\"";
    std::size_t p = text.find('!');
    while (p != std::string::npos && (p + 1 >= text.size() || kNoEvent.find(text[p + 1]) != std::string_view::npos)) {
        p = text.find('!', p + 1);
    }
    return p;
}

bool has_history_event(std::string_view text) { return history_event(text) != std::string_view::npos; }

// What the command `text` becomes when its first history event stands for
// the earlier line `line`: one text for each choice of its words.
std::vector<std::string> history_readings(const std::string& text, std::string_view line) {
    std::vector<std::string> out;
    auto add = [&](std::string reading) {
        if (std::ranges::find(out, reading) == out.end()) out.push_back(std::move(reading));
    };
    if (text.starts_with('^')) {
        // "^old^new^rest": the line before, old made new.
        const std::size_t second = text.find('^', 1);
        if (second == std::string::npos || second == 1) return out;
        std::size_t third = text.find('^', second + 1);
        const std::string from = text.substr(1, second - 1);
        const std::string to = text.substr(second + 1, third == std::string::npos ? third : third - second - 1);
        std::string reading(line);
        const std::size_t at = reading.find(from);
        if (at == std::string::npos) return out;
        reading.replace(at, from.size(), to);
        if (third != std::string::npos) reading += text.substr(third + 1);
        add(std::move(reading));
        return out;
    }
    const std::size_t p = history_event(text);
    if (p == std::string::npos) return out;
    // The event: which earlier lines it may name.
    std::size_t q = p + 1;
    std::string prefix;    // "!str": a line that starts with it
    std::string contains;  // "!?str?": a line that holds it
    if (text[q] == '!') {
        ++q;
    } else if (text[q] == '?') {
        const std::size_t close = text.find('?', q + 1);
        contains = text.substr(q + 1, close == std::string::npos ? close : close - q - 1);
        q = close == std::string::npos ? text.size() : close + 1;
    } else if (text[q] == '-' || ascii::is_digit(text[q])) {
        ++q;
        while (q < text.size() && ascii::is_digit(text[q])) ++q;
    } else if (std::string_view("$^*:").find(text[q]) == std::string_view::npos) {
        while (q < text.size() && std::string_view(" \t:").find(text[q]) == std::string_view::npos) ++q;
        prefix = text.substr(p + 1, q - p - 1);
    }
    // Its word choice and replacements.
    bool choice = false;
    std::vector<HistoryReplacement> replacements;
    if (q < text.size() && std::string_view("$^*").find(text[q]) != std::string_view::npos) {
        choice = true;
        ++q;
    }
    while (q + 1 < text.size() && text[q] == ':') {
        ++q;
        const char m = text[q];
        if (ascii::is_digit(m) || std::string_view("$^*-").find(m) != std::string_view::npos) {
            choice = true;
            while (q < text.size() && std::string_view(" \t:").find(text[q]) == std::string_view::npos) ++q;
            continue;
        }
        const bool every = m == 'g' || m == 'a' || m == 'G';
        if (every) ++q;
        if (q < text.size() && text[q] == 's' && q + 1 < text.size()) {
            const char d = text[q + 1];
            const std::size_t mid = text.find(d, q + 2);
            const std::size_t end = mid == std::string::npos ? std::string::npos : text.find(d, mid + 1);
            HistoryReplacement r{text.substr(q + 2, mid == std::string::npos ? mid : mid - q - 2),
                                 mid == std::string::npos
                                     ? std::string()
                                     : text.substr(mid + 1, end == std::string::npos ? end : end - mid - 1),
                                 every};
            replacements.push_back(std::move(r));
            q = end == std::string::npos ? text.size() : end + 1;
            continue;
        }
        while (q < text.size() && std::string_view(" \t:").find(text[q]) == std::string_view::npos) ++q;
    }
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    if (!prefix.empty() && !trimmed.starts_with(prefix)) return out;
    if (!contains.empty() && line.find(contains) == std::string_view::npos) return out;
    std::vector<std::string> chosen{std::string(line)};
    if (choice) {
        std::vector<std::string> words = blank_words(line);
        if (words.size() > 1) chosen.push_back(join(std::span<const std::string>(words).subspan(1)));
        for (std::string& w : words) chosen.push_back(std::move(w));
    }
    for (std::string& c : chosen) {
        for (const HistoryReplacement& r : replacements) replace_in(c, r);
        add(text.substr(0, p) + c + text.substr(q));
    }
    return out;
}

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

    // Gives the commands put out from `first` on the folders they may run
    // in: their own (`env -C`) below each folder the call may be in.
    void place_in_folders(std::size_t first) {
        state_.replay_folder_changes();
        if (state_.exceeded()) {
            budget_.exceeded = ReadBudget::Exceeded::state;
            return;
        }
        const std::vector<std::string>& call = state_.folders();
        for (std::size_t i = first; i < out_.size(); ++i) {
            ShellCommand& c = out_[i];
            std::vector<std::string> own = std::move(c.folders);
            if (own.empty()) own.emplace_back(".");
            c.folders.clear();
            for (const std::string& folder : call) {
                for (const std::string& below : own) {
                    std::string joined = join_folder(folder, below);
                    if (std::ranges::find(c.folders, joined) == c.folders.end()) c.folders.push_back(std::move(joined));
                }
            }
            c.somewhere = c.somewhere || state_.somewhere();
        }
    }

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

    // Reads what a text sink runs: `sink` of the command `name` read at
    // `depth`, fed `input` when `fed`.
    void run_sink(const SinkTexts& sink, std::string_view name, int depth, const TextValue& input, bool fed) {
        for (const std::string& script : sink.scripts) {
            // The shell has replaced the script's command substitutions by
            // their output before it runs it: that script is read first, so
            // that what it defines (aliases) stands.
            if (std::optional<std::string> made = with_outputs(script, depth)) nested(*made, depth, input);
            if (budget_.spent()) return;
            nested(script, depth, input);
            if (budget_.spent()) return;
        }
        // What `tee` writes to a process substitution is that script's input.
        for (const std::string& file : sink.written_files) {
            if (auto inner = process_substitution(file); fed && inner && file.starts_with('>')) {
                nested(*inner, depth, input);
                if (budget_.spent()) return;
            }
        }
        // A shell that reads its start-up file from standard input runs it
        // before anything else.
        const bool runs_input =
            sink.runs_input || (is_shell(name) && startup_reads_input_) ||
            std::ranges::any_of(sink.files, [](const std::string& f) { return reads_standard_input(f); });
        if (runs_input && fed) nested(input.text, depth);
        for (const std::string& file : sink.files) {
            const std::optional<int> fd = descriptor_file(file);
            if (!fd || *fd == 0 || budget_.spent()) continue;
            nested(descriptor_texts() + input.text, depth);
        }
        if (sink.reruns_history) rerun_history(sink.history_replacements, depth);
    }

    // The texts given to descriptors other than standard input (by
    // `exec N<<<TEXT` and its kin) so far, one after another.
    std::string descriptor_texts() const {
        std::string all;
        for (const std::string& text : descriptor_texts_) (all += text) += '\n';
        return all;
    }

    // The lines of the script being read, where history is taken from;
    // each look at them is counted as reading them again.
    std::vector<std::string_view> history_lines() {
        std::vector<std::string_view> lines;
        if (scripts_.empty()) return lines;
        const std::string_view script = scripts_.back();
        if (!budget_.add_characters(script.size())) return lines;
        for (std::size_t p = 0; p < script.size();) {
            std::size_t end = script.find('\n', p);
            if (end == std::string_view::npos) end = script.size();
            if (has_content(script.substr(p, end - p))) lines.push_back(script.substr(p, end - p));
            p = end + 1;
        }
        return lines;
    }

    // Reads a line from history again as it runs now.
    void history_reading(std::string_view line, int depth) {
        in_history_ = true;
        nested(line, depth);
        in_history_ = false;
    }

    // `fc -s OLD=NEW`: an earlier line runs again with each OLD made NEW;
    // which line is not known here, so every line that changes is read.
    void rerun_history(const std::vector<std::pair<std::string, std::string>>& replacements, int depth) {
        if (in_history_ || replacements.empty()) return;
        for (std::string_view line : history_lines()) {
            std::string changed(line);
            for (const auto& [from, to] : replacements) replace_all(changed, from, to);
            if (changed != line) history_reading(changed, depth);
            if (budget_.spent()) return;
        }
    }

    // With history expansion on, a command with a history event ("!!",
    // "!-1", "!git", "!?x?", "^old^new") runs with an earlier line in its
    // place: each line is read there, with the event's word choice and its
    // ":s/old/new/" replacements made.
    void expand_history(const std::vector<std::string>& words, int depth) {
        if (!history_expands_ || in_history_ || words.empty()) return;
        const std::string text = join(words);
        if (!text.starts_with('^') && !has_history_event(text)) return;
        for (std::string_view line : history_lines()) {
            for (const std::string& reading : history_readings(text, line)) {
                history_reading(reading, depth);
                if (budget_.spent()) return;
            }
        }
    }

    // Reads the values kept for a shell that starts (or, `traced_only`,
    // for `set -x`, which reads PS4).
    void read_sink_values(int depth, bool traced_only) {
        std::vector<SinkValue> values;
        std::erase_if(sink_values_, [&](SinkValue& v) {
            if (traced_only && v.name != "PS4") return false;
            values.push_back(std::move(v));
            return true;
        });
        for (const SinkValue& v : values) {
            if (budget_.spent()) return;
            if (v.use == VariableUse::script) {
                nested(v.value, depth);
                continue;
            }
            std::vector<std::string> substitutions;
            Found found{&substitutions};
            record_expansions(std::string_view(v.value), 0, found, MAX_NESTING_DEPTH - depth, Brackets::all);
            if (found.too_deep) budget_.too_deep = true;
            for (const std::string& text : substitutions) nested(text, depth);
        }
    }

    // Whether `set ARGS` turns tracing on.
    static bool sets_tracing(std::span<const std::string> args) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& w = args[i];
            if (w == "-o" && i + 1 < args.size() && args[i + 1] == "xtrace") return true;
            if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('x') != std::string::npos) return true;
        }
        return false;
    }

    // Whether `set ARGS` turns history expansion on.
    static bool sets_history_expansion(std::span<const std::string> args) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& w = args[i];
            if (w == "-o" && i + 1 < args.size() && args[i + 1] == "histexpand") return true;
            if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('H') != std::string::npos) return true;
        }
        return false;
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
    bool charge(std::size_t n) { return !budget_.spent() && budget_.add_words(n); }

    // Keeps the aliases that `alias NAME=VALUE ...` (its words after the
    // name) defines; each value is a script too.
    void define_aliases(std::span<const std::string> args, int depth, bool read_values) {
        for (const std::string& w : args) {
            const std::size_t eq = w.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            std::string name = w.substr(0, eq);
            state_.aliases.insert_or_assign(name, w.substr(eq + 1));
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
    ShellState state_;
    std::unordered_set<std::string> expanding_;  // aliases whose value is being read
    std::vector<std::string> descriptor_texts_;  // see descriptor_texts()
    std::vector<std::string_view> scripts_;      // the scripts being read, innermost last
    bool startup_reads_input_ = false;           // BASH_ENV or ENV names standard input
    std::vector<SinkValue> sink_values_;         // values of PS0, PS4, PROMPT_COMMAND ... not yet read
    bool history_expands_ = false;               // `set -H` was read
    bool in_history_ = false;                    // a line from history is being read
    GlobOptions glob_options_;                   // what scripts read so far may have set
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

namespace {

// A command `command` runs: `words`, with its redirections and the patterns
// its words name files by.
ShellCommand derived(const ShellCommand& command, std::vector<std::string> words) {
    ShellCommand inner{std::move(words), command.inputs, command.outputs};
    inner.globs = command.globs;
    inner.folders = command.folders;
    inner.somewhere = command.somewhere;
    inner.glob_options = command.glob_options;
    return inner;
}

// `command`'s folders with `below` (relative to each of them, or absolute)
// as the folders it moves to.
void move_into(ShellCommand& command, std::span<const std::string> below) {
    if (below.empty()) return;
    std::vector<std::string> from = std::move(command.folders);
    if (from.empty()) from.emplace_back(".");
    command.folders.clear();
    for (const std::string& f : from) {
        for (const std::string& b : below) command.folders.push_back(join_folder(f, b));
    }
}

}  // namespace

void CommandReader::unwrap(ShellCommand command, int depth, const TextValue& input) {
    // Commands still to read, each with whether it is fed `input`; the last
    // is read first.
    std::vector<std::pair<ShellCommand, bool>> pending;
    expand_history(command.words, depth);
    // Values of the variables a shell runs or expands later: kept until
    // a shell starts, or `set -x` traces with PS4.
    for (SinkValue& v : variable_sink_values(command.words)) {
        if (v.use == VariableUse::script_file) {
            startup_reads_input_ =
                startup_reads_input_ || reads_standard_input(v.value) || descriptor_file(v.value).has_value();
        } else {
            sink_values_.push_back(std::move(v));
        }
    }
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
        // value in its place (not inside that alias's own value); an alias
        // whose value ends in a blank makes the word after it an alias too.
        if (auto alias = state_.aliases.find(c.words.front());
            alias != state_.aliases.end() && !expanding_.contains(alias->first)) {
            const std::string alias_name = alias->first;
            std::string script = alias->second;
            std::size_t k = 0;
            while (k < args.size() && !script.empty() && (script.back() == ' ' || script.back() == '\t')) {
                auto next = state_.aliases.find(args[k]);
                if (next == state_.aliases.end() || next->first == alias_name) break;
                script += next->second;
                ++k;
            }
            for (; k < args.size(); ++k) (script += ' ') += args[k];
            expanding_.insert(alias_name);
            nested(script, depth);
            expanding_.erase(alias_name);
            if (budget_.spent()) return;
        }
        // The folders a cd leads to, and the positional parameters of a
        // shell's script: the words after it are its "$0", "$1", ...
        if (name == "cd" || name == "pushd" || name == "popd") state_.change_folder(name, args);
        if (is_shell(name)) {
            for (const std::string& script : shell_texts(name, args).scripts) {
                for (std::size_t k = 1; k + 1 < args.size(); ++k) {
                    if (args[k] != script) continue;
                    state_.assign_positional(args.subspan(k + 2), &args[k + 1]);
                    break;
                }
            }
        }
        // A name hashed to a program's path runs that program.
        if (auto hashed = state_.programs.find(c.words.front()); hashed != state_.programs.end()) {
            for (const std::string& path : hashed->second) {
                if (path == c.words.front() || !charge(c.words.size())) continue;
                std::vector<std::string> words = c.words;
                words.front() = path;
                pending.emplace_back(derived(c, std::move(words)), fed);
            }
            if (budget_.spent()) return;
        }

        if (std::optional<Wrapped> inner = wrapped(name, args)) {
            // The wrapper as a command of its own (words only), then what it
            // runs, every reading of it, with the command's redirections.
            if (!charge(c.words.size())) return;
            ShellCommand own{c.words, {}, {}};
            own.globs = c.globs;
            own.folders = c.folders;
            own.somewhere = c.somewhere;
            own.glob_options = c.glob_options;
            emit(std::move(own), out_, budget_);
            if (name == "env") {
                // A variable named BASH_FUNC_f%% whose value starts with
                // "()" gives a shell started below the function f.
                for (const std::string& w : args) {
                    const std::size_t eq = w.find('=');
                    if (!w.starts_with("BASH_FUNC_") || eq == std::string::npos) continue;
                    const std::string_view value = std::string_view(w).substr(eq + 1);
                    if (value.starts_with("()")) nested(value.substr(2), depth);
                    if (budget_.spent()) return;
                }
            }
            for (const std::string& script : inner->scripts) {
                nested(script, depth, fed ? input : TextValue{});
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
                        // The words made are counted in characters before
                        // they are built.
                        const std::size_t line_characters = utf8::character_count(run.front().text);
                        std::size_t made = 0;
                        for (const std::string& w : words) {
                            made += utf8::character_count(w);
                            for (std::size_t at = w.find(*inner->replace); at != std::string::npos;
                                 at = w.find(*inner->replace, at + inner->replace->size())) {
                                made += line_characters;
                            }
                        }
                        if (!budget_.add_characters(made)) return;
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
                if (starts_shell_when_bare(name)) read_sink_values(depth, false);
                // Given no command, it starts a shell that reads its input.
                if (inner->scripts.empty() && inner->commands.empty() && fed && starts_shell_when_bare(name)) {
                    nested(input.text, depth);
                    if (budget_.spent()) return;
                }
                continue;
            }
            for (std::size_t k = readings.size(); k-- > 0;) {
                ShellCommand next = derived(c, std::move(readings[k]));
                for (auto& named : patterns[k]) next.globs.push_back(std::move(named));
                move_into(next, inner->folders);
                next.somewhere = next.somewhere || inner->somewhere;
                pending.emplace_back(std::move(next), fed && !takes_input);
            }
            continue;
        }

        // The text the command runs, by the table of text sinks.
        if (name == "alias") define_aliases(args, depth, true);
        if (name == "set" && sets_history_expansion(args)) history_expands_ = true;
        if (name == "set" && sets_tracing(args)) read_sink_values(depth, true);
        if (is_shell(name)) read_sink_values(depth, false);
        std::optional<SinkTexts> sink = sink_texts(name, args);
        if (sink) {
            // A script file that is a process substitution («bash <(...)»,
            // «source <(...)») runs what its script writes.
            for (const std::string& file : sink->files) {
                substituted_script(file, depth);
                if (budget_.spent()) return;
            }
        }
        const std::string program(name);
        emit(std::move(c), out_, budget_);
        if (sink) {
            run_sink(*sink, program, depth, input, fed);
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
    if (!charge_text(utf8::character_count(script))) return {};
    ScriptParser parser(script, budget_.words_left(), MAX_NESTING_DEPTH - depth, budget_);
    Parsed parsed = parser.run();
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
    const std::size_t characters = utf8::character_count(script);
    if (!budget_.add_characters(characters)) return;
    // Every word read ends up in `out` (or is a dropped keyword or
    // assignment), so reading stops once the words left are used up.
    ScriptParser parser(script, budget_.words_left(), MAX_NESTING_DEPTH - depth, budget_, glob_options_);
    Parsed parsed = parser.run();
    // Scripts read after this one (its substitutions, the scripts its
    // commands run) are matched with any option it may have set on the
    // way.
    glob_options_ = either(glob_options_, parser.any_glob_options());
    if (budget_.spent()) return;
    if (parser.overflowed()) {
        budget_.exceeded = ReadBudget::Exceeded::words;
        return;
    }
    if (parsed.too_deep) budget_.too_deep = true;
    // The script's lines are the history its commands may run again.
    scripts_.push_back(script);
    struct Pop {
        std::vector<std::string_view>& scripts;
        ~Pop() { scripts.pop_back(); }
    } pop{scripts_};
    define_functions(parsed.commands);
    // Aliases the script defines count from its start: a form the shell
    // would not expand is read too, never one it would expand missed.
    for (const ShellCommand& command : parsed.commands) {
        // So do its variables and the names it binds.
        const auto i = static_cast<std::size_t>(&command - parsed.commands.data());
        const std::size_t first = program_index(command.words);
        if (first < command.words.size() && command.words[first] == "alias") {
            define_aliases(std::span<const std::string>(command.words).subspan(first + 1), depth, false);
        }
        const ShellCommand* elements = nullptr;
        if (command.opens_array && i + 1 < parsed.commands.size() && parsed.commands[i + 1].array_elements) {
            elements = &parsed.commands[i + 1];
        }
        state_.read_assignments(command, elements);
        for (const ShellCommand& reading : state_.readings(command, budget_.words_left())) {
            if (!charge(word_count(reading))) return;
            state_.read_assignments(reading, elements);
        }
        if (state_.exceeded()) {
            budget_.exceeded = ReadBudget::Exceeded::state;
            return;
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
        if (command.input_copy && *command.input_copy != 0) {
            // "<&N": a copy of a descriptor the texts of `exec N<<<TEXT`
            // and its kin went to.
            const std::string copied = descriptor_texts();
            if (!make_own() || !charge_text(copied.size())) return;
            TextValue joined;
            joined.append(copied);
            joined.append(own);
            own = std::move(joined);
        }
        // `exec N<<<TEXT` gives the text to a descriptor of the shell
        // itself, for later commands to read.
        if (const std::size_t first = program_index(command.words);
            first + 1 == command.words.size() && command.words[first] == "exec") {
            descriptor_texts_.insert(descriptor_texts_.end(), command.input_texts.begin(), command.input_texts.end());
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
        // Each value its variables may hold gives another reading of it.
        std::vector<ShellCommand> readings = state_.readings(command, budget_.words_left());
        if (state_.exceeded()) {
            budget_.exceeded = ReadBudget::Exceeded::state;
            return;
        }
        if (command.piped && !input->empty() && command.input_texts.empty() &&
            std::ranges::find(command.words, "read") != command.words.end()) {
            // `read` at the end of a pipe («echo x | while read f») takes
            // its values from what the command before it writes.
            ShellCommand with_input{command.words, {}, {}, {input->text}};
            state_.read_assignments(with_input, nullptr);
        }
        command.params.clear();
        unwrap(std::move(command), depth, *input);
        for (ShellCommand& reading : readings) {
            if (budget_.spent() || !charge(word_count(reading))) return;
            unwrap(std::move(reading), depth, *input);
        }
        if (budget_.spent()) return;
    }
}

bool ReadBudget::add_words(std::size_t n) {
    if (n > words_left()) {
        exceeded = Exceeded::words;
        return false;
    }
    words += n;
    return true;
}

bool ReadBudget::add_characters(std::size_t n) {
    if (n > characters_left()) {
        exceeded = Exceeded::characters;
        return false;
    }
    characters += n;
    return true;
}

void collect_commands(std::string_view script, int depth, std::vector<ShellCommand>& out, ReadBudget& budget) {
    const std::size_t first = out.size();
    CommandReader reader(out, budget);
    reader.collect(script, depth);
    reader.place_in_folders(first);
}

}  // namespace vorn
