#include "vorn-core/policy/shell_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "vorn-core/policy/shell_escapes.h"
#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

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

namespace {

// Whether `c` ends a run of plain characters inside a word.
// What a byte is to a run of plain characters in a word, looked up as
// runs are scanned one by one: it ends the run, it is a brace (which ends
// it inside "${...}"), or it is a pattern character.
enum PlainByte : std::uint8_t { kEndsRun = 1, kBrace = 2, kPatternSpecial = 4 };
constexpr auto kPlainBytes = [] {
    std::array<std::uint8_t, 256> bytes{};
    for (char e : std::string_view(" \t\n&();<>|\\'\"`$")) bytes[static_cast<unsigned char>(e)] |= kEndsRun;
    bytes['{'] |= kBrace;
    bytes['}'] |= kBrace;
    for (unsigned c = 0; c < 128; ++c) {
        if (is_pattern_special(c)) bytes[c] |= kPatternSpecial;
    }
    return bytes;
}();

}  // namespace

bool has_content(std::string_view text) { return text.find_first_not_of(" \t\r\n") != std::string_view::npos; }

bool is_ascii_word_char(char c) { return ascii::is_alnum(c) || c == '_'; }

namespace {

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

}  // namespace

std::size_t balanced_close(std::string_view chars, std::size_t start, char open, char close) {
    int depth = 1;
    char quote = 0;  // '$' inside "$'...'", where backslashes escape
    const std::size_t n = chars.size();
    std::vector<int> cases;  // the depth of each open `case`
    for (std::size_t i = start; i < n; ++i) {
        const char c = chars[i];
        if (quote != 0) {
            if (c == (quote == '$' ? '\'' : quote)) {
                quote = 0;
            } else if ((quote == '"' || quote == '$') && c == '\\') {
                ++i;
            }
            continue;
        }
        if (c == '$' && i + 1 < n && chars[i + 1] == '\'') {
            quote = '$';
            ++i;
        } else if (c == '"' || c == '\'') {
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
        // A backslash keeps its meaning but before "$", "`", "\\" and a
        // line break (which it joins), and before '"' (as inside double
        // quotes, where the shell takes it off first).
        if (c == '\\' && i + 1 < n) {
            const char next = chars[i + 1];
            if (next == '$' || next == '`' || next == '\\' || next == '"') {
                text += next;
            } else if (next != '\n') {
                text += c;
                text += next;
            }
            i += 2;
            continue;
        }
        text += c;
        ++i;
    }
    return {std::move(text), n};
}

bool could_expand(std::string_view text) {
    // Two searches with memchr beat one pass that looks at every byte.
    return text.find('`') != std::string_view::npos || text.find("$(") != std::string_view::npos;
}

void add_substitution(std::string* word, char open, std::string&& inner, char close, Found* found) {
    if (word != nullptr) {
        if (open == '$') *word += '$';
        *word += open == '$' ? '(' : open;
        *word += inner;
        *word += close;
    }
    if (found != nullptr && has_content(inner)) found->substitutions->push_back(std::move(inner));
}

bool is_arithmetic(std::string_view inner) {
    // The shell counts the parentheses as they stand, quotes apart: a
    // "case" pattern's ")" closes one too.
    int depth = 1;
    char quote = 0;
    for (std::size_t i = 1; i < inner.size(); ++i) {
        const char c = inner[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (quote == '"' && c == '\\') {
                ++i;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '\\') {
            ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i + 1 >= inner.size();
        }
    }
    return true;
}

namespace {

// Whether a name starts at `p` of `chars`: a letter or "_" that no word
// character comes before.
bool name_starts(std::string_view chars, std::size_t p) {
    return (ascii::is_alpha(chars[p]) || chars[p] == '_') && (p == 0 || !is_ascii_word_char(chars[p - 1]));
}

// How arithmetic assigns the name that starts at `p` of `chars` and ends
// at `end`: not at all, by a plain "NAME=" (no subscript), or otherwise (an
// increment or decrement before or after it, or an assignment operator
// after it, after its subscript for an element).
enum class Assigns : std::uint8_t { no, plainly, otherwise };
Assigns arithmetic_assigns(std::string_view chars, std::size_t p, std::size_t end) {
    std::size_t before = p;
    while (before > 0 && (chars[before - 1] == ' ' || chars[before - 1] == '\t')) --before;
    if (before >= 2 && (chars.substr(before - 2, 2) == "++" || chars.substr(before - 2, 2) == "--")) {
        return Assigns::otherwise;
    }
    std::size_t after = end;
    while (after < chars.size() && (chars[after] == ' ' || chars[after] == '\t')) ++after;
    const bool element = after < chars.size() && chars[after] == '[';
    if (element) {
        const std::size_t close = balanced_close(chars, after + 1, '[', ']');
        after = std::min(close + 1, chars.size());
        while (after < chars.size() && (chars[after] == ' ' || chars[after] == '\t')) ++after;
    }
    const std::string_view rest = chars.substr(after);
    if (rest.starts_with("++") || rest.starts_with("--")) return Assigns::otherwise;
    if (rest.starts_with('=')) {
        if (rest.starts_with("==")) return Assigns::no;
        return element ? Assigns::otherwise : Assigns::plainly;
    }
    for (std::string_view op : {"+=", "-=", "*=", "/=", "%=", "&=", "^=", "|=", "<<=", ">>="}) {
        if (rest.starts_with(op)) return Assigns::otherwise;
    }
    return Assigns::no;
}

// Adds the name that starts at `p` to `names`; returns where it ends.
std::size_t take_name(std::string_view chars, std::size_t p, ArithmeticNames& names) {
    std::size_t end = p;
    while (end < chars.size() && is_ascii_word_char(chars[end])) ++end;
    names.add(chars.substr(p, end - p));
    if (const Assigns how = arithmetic_assigns(chars, p, end); how != Assigns::no) {
        // Past the bound any name may be assigned.
        if (names.assigned.size() >= ArithmeticNames::max) names.overflowed = true;
        if (!names.overflowed) {
            std::string name(chars.substr(p, end - p));
            if (how == Assigns::plainly) {
                ++names.plain_assignments[name];
            } else {
                names.assigned_otherwise.insert(name);
                ++names.other_assignments[name];
            }
            names.assigned.insert(std::move(name));
        }
    }
    return end;
}

}  // namespace

void ArithmeticNames::add(std::string_view name) {
    if (overflowed) return;
    std::string key(name);
    if (names.contains(key)) return;
    if (names.size() >= max) {
        overflowed = true;
        names.clear();
        return;
    }
    names.insert(std::move(key));
}

void record_arithmetic(std::string_view inner, Found& found, int levels) {
    if (found.names != nullptr) {
        for (std::size_t p = 0; p < inner.size(); ++p) {
            if (name_starts(inner, p)) p = take_name(inner, p, *found.names) - 1;
        }
    }
    if (levels > 0) {
        record_expansions(inner, 0, found, levels - 1, Brackets::all);
    } else if (could_expand(inner)) {
        found.too_deep = true;
    }
}

namespace {

// Whether the arithmetic that opens at `p` of `chars` nests its
// parentheses and brackets deeper than `levels` more levels of arithmetic
// (two each, with room for grouping): counted from `p` only until it
// closes or passes that, so that text nested past the bound is refused
// before the rest of it is read.
bool nests_past(std::string_view chars, std::size_t p, int levels) {
    const std::size_t most = 2 * static_cast<std::size_t>(std::max(levels, 0)) + 34;
    std::size_t depth = 0;
    for (std::size_t i = p; i < chars.size(); ++i) {
        const char c = chars[i];
        if (c == '(' || c == '[') {
            if (++depth > most) return true;
        } else if ((c == ')' || c == ']') && depth > 0 && --depth == 0) {
            return false;
        }
    }
    return false;
}

// Keeps the text of arithmetic that may assign where `found` asks for it.
void keep_arithmetic(std::string_view inner, Found& found) {
    if (found.arithmetic == nullptr) return;
    if (inner.find('=') == std::string_view::npos && inner.find("++") == std::string_view::npos &&
        inner.find("--") == std::string_view::npos) {
        return;
    }
    found.arithmetic->emplace_back(inner);
}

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
        // A run of empty substitutions ("``") runs nothing: its text is
        // taken at once.
        std::size_t empty = p;
        while (empty + 1 < n && chars[empty] == '`' && chars[empty + 1] == '`') empty += 2;
        if (empty > p) {
            if (word != nullptr) word->append(chars.substr(p, empty - p));
            return empty;
        }
        auto [inner, end] = backquoted_text(chars, p + 1);
        add_substitution(word, '`', std::move(inner), '`', &found);
        return end;
    }
    const bool arithmetic =
        chars[p] == '$' && p + 2 < n && (chars[p + 1] == '[' || (chars[p + 1] == '(' && chars[p + 2] == '('));
    if (arithmetic && nests_past(chars, p + 1, levels)) {
        found.too_deep = true;
        return n;
    }
    if (chars[p] == '$' && p + 1 < n && chars[p + 1] == '[') {
        // The older form of "$((". Without its "]" it takes the rest of the
        // text, which the shell refuses to run.
        const std::size_t close = balanced_close(chars, p + 2, '[', ']');
        const std::size_t end = std::min(close + 1, n);
        const std::string_view inner = chars.substr(p + 2, std::min(close, n) - p - 2);
        keep_arithmetic(inner, found);
        record_arithmetic(inner, found, levels);
        if (word != nullptr) word->append(chars.substr(p, end - p));
        return end;
    }
    if (chars[p] != '$' || p + 1 >= n || chars[p + 1] != '(') return std::nullopt;
    const std::size_t close = std::min(balanced_close(chars, p + 2), n);
    const std::string_view inner = chars.substr(p + 2, close - p - 2);
    if (p + 2 < n && chars[p + 2] == '(' && is_arithmetic(inner)) {
        // Read in place: nested arithmetic copies nothing.
        keep_arithmetic(inner, found);
        record_arithmetic(inner, found, levels);
        if (word != nullptr) word->append(chars.substr(p, std::min(close + 1, n) - p));
    } else {
        add_substitution(word, '$', std::string(inner), ')', &found);
    }
    return std::min(close + 1, n);
}

}  // namespace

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
                if (found.names != nullptr && brackets == Brackets::subscripts && name_starts(chars, p)) {
                    p = take_name(chars, p, *found.names);
                    continue;
                }
                ++p;
                continue;
            }
        }
        if (found.names != nullptr && brackets != Brackets::all && name_starts(chars, p)) {
            p = take_name(chars, p, *found.names);
            continue;
        }
        if (auto end = expansion(chars, p, nullptr, found, levels)) {
            p = *end;
        } else {
            ++p;
        }
    }
    return n;
}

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

namespace {

// Appends the text of the "$'...'" quote whose body is `body` to `word`;
// bytes that do not make valid UTF-8 read as U+FFFD.
void append_ansi_c(std::string& word, std::string_view body) {
    std::string text;
    decode_escapes(body, EscapeForm::ansi_c, text);
    word += utf8::lossy(text);
}

// Whether a "$" followed by `c` may expand a variable the text sets.
bool names_parameter(char c) { return is_ascii_word_char(c) || c == '{' || c == '@' || c == '*' || c == '#'; }

// The expansion whose "$" stands at `p` of `chars`, to be put at `offset`
// of a word's text: "$1", "$@", "$*" and "$#" name one character, "$NAME" the
// word characters that follow it as written.
ParamOffset param_at(std::string_view chars, std::size_t p, std::size_t offset, bool quoted) {
    std::size_t length = 0;
    const std::size_t start = p + 1;
    if (start < chars.size() && chars[start] != '{') {
        const char c = chars[start];
        if (ascii::is_digit(c) || c == '@' || c == '*' || c == '#') {
            length = 1;
        } else {
            while (start + length < chars.size() && is_ascii_word_char(chars[start + length])) ++length;
        }
    }
    return {offset, quoted, length};
}

// Reads the pattern of "${NAME<op>PATTERN...}" written at `p` (its "$"),
// in double quotes or not, where the operator takes a pattern ("#", "##",
// "%", "%%", "/", "//", "/#", "/%", "^", "^^", ",", ",,"): quotes inside
// it nest, and what they quote matches itself, so its pattern characters
// are appended to `word` after a backslash (as one written so there
// stands). Returns the position after the pattern (after the "}" that
// closes it, and `closed` then says so), or none, with nothing appended,
// for any other expansion, a pattern without a quote or an escape, or one
// that expands something itself.
std::optional<std::size_t> quoted_operator_pattern(std::string_view chars, std::size_t p, std::string& word,
                                                   bool* closed = nullptr) {
    const std::size_t n = chars.size();
    std::size_t q = p + 2;
    const std::size_t name = q;
    while (q < n && is_ascii_word_char(chars[q])) ++q;
    if (q == name || q >= n) return std::nullopt;
    const char op = chars[q];
    if (std::string_view("#%/^,").find(op) == std::string_view::npos) return std::nullopt;
    ++q;
    if (q < n && (chars[q] == op || (op == '/' && (chars[q] == '#' || chars[q] == '%')))) ++q;
    std::string out(chars.substr(p, q - p));
    bool quoted_any = false;
    // A quoted character is written after a backslash where it would
    // mean more than itself: a pattern character, or one an operator or
    // the expansion's end reads ("%", "#", "/", "}").
    auto quoted_char = [&](char c) {
        const auto u = static_cast<unsigned char>(c);
        if (is_pattern_special(u) || (u < 0x80 && !ascii::is_alnum(c))) out += '\\';
        out += c;
        quoted_any = true;
    };
    while (q < n) {
        const char c = chars[q];
        if (c == '}' || (op == '/' && c == '/')) break;
        if (c == '$' || c == '`' || c == '{') return std::nullopt;
        if (c == '\\') {
            if (q + 1 >= n) return std::nullopt;
            out += chars.substr(q, 2);
            quoted_any = true;
            q += 2;
        } else if (c == '\'') {
            const std::size_t close = chars.find('\'', q + 1);
            if (close == std::string_view::npos) return std::nullopt;
            for (std::size_t i = q + 1; i < close; ++i) quoted_char(chars[i]);
            q = close + 1;
        } else if (c == '"') {
            ++q;
            while (q < n && chars[q] != '"') {
                if (chars[q] == '$' || chars[q] == '`') return std::nullopt;
                if (chars[q] == '\\' && q + 1 < n &&
                    std::string_view("\"\\").find(chars[q + 1]) != std::string_view::npos)
                    ++q;
                quoted_char(chars[q++]);
            }
            if (q >= n) return std::nullopt;
            ++q;
        } else {
            out += c;
            ++q;
        }
    }
    // Without quotes inside, the pattern is read as it always was.
    if (q >= n || !quoted_any) return std::nullopt;
    if (closed != nullptr) *closed = chars[q] == '}';
    if (chars[q] == '}') {
        out += '}';
        ++q;
    }
    word += out;
    return q;
}

// Writes each brace and backslash of `text` from `from` on after a
// backslash: quoted inside "${...}", it closes nothing there
// (BraceCloses).
void escape_braces(std::string& text, std::size_t from) {
    if (text.find_first_of("{}\\", from) == std::string::npos) return;
    std::string out = text.substr(0, from);
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '{' || text[i] == '}' || text[i] == '\\') out += '\\';
        out += text[i];
    }
    text = std::move(out);
}

// Reads a double-quoted run starting just after the opening quote; returns
// the position after the closing quote (or the end).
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
            params->push_back(param_at(chars, p, word.size(), true));
        }
        // Quotes leave the subscript of "${a[...]}" and the offset of
        // "${x:...}" arithmetic: the names they read are evaluated again.
        if (c == '$' && p + 1 < n && chars[p + 1] == '{' && found.names != nullptr) {
            std::size_t q = p + 2;
            if (q < n && (chars[q] == '#' || chars[q] == '!')) ++q;
            const std::size_t name = q;
            while (q < n && is_ascii_word_char(chars[q])) ++q;
            if (q > name && q < n) {
                // Read up to a bound, so that many unclosed ones cost no
                // more than it each; one that does not close before it
                // cannot be judged.
                constexpr std::size_t kMostRead = 4096;
                const std::string_view near = chars.substr(0, std::min(n, q + kMostRead));
                std::vector<std::string> read_in_place;
                Found names_only{&read_in_place, false, found.names, found.dash};
                std::size_t end = 0;
                if (chars[q] == '[') {
                    end = record_expansions(near, q, names_only, levels, Brackets::first_subscript);
                    // An array's slice ("${a[@]:offset:length}") follows its
                    // subscript.
                    if (end + 1 < near.size() && near[end] == ':' &&
                        std::string_view("-=+?").find(near[end + 1]) == std::string_view::npos) {
                        end = record_expansions(near, end + 1, names_only, levels, Brackets::to_brace);
                    }
                } else if (chars[q] == ':' && q + 1 < n &&
                           std::string_view("-=+?").find(chars[q + 1]) == std::string_view::npos) {
                    end = record_expansions(near, q + 1, names_only, levels, Brackets::to_brace);
                }
                found.too_deep = found.too_deep || names_only.too_deep || (end == near.size() && near.size() < n);
            }
        }
        if (c == '$' && p + 1 < n && chars[p + 1] == '{') {
            if (auto end = quoted_operator_pattern(chars, p, word)) {
                p = *end;
                continue;
            }
        }
        // A run of characters without meaning here is taken whole.
        std::size_t end = p + 1;
        while (end < n && chars[end] != '"' && chars[end] != '\\' && chars[end] != '$' && chars[end] != '`') ++end;
        word.append(chars.substr(p, end - p));
        p = end;
    }
    return n;
}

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

}  // namespace

ParamOffsets body_params(std::string_view body, std::string& text) {
    ParamOffsets params;
    text.clear();
    std::size_t from = 0;  // the body up to here is in `text`
    for (std::size_t p = 0; p + 1 < body.size(); ++p) {
        if (body[p] == '\\') {
            ++p;
        } else if (body[p] == '$' && names_parameter(body[p + 1])) {
            text.append(body.substr(from, p - from));
            from = p;
            params.push_back(param_at(body, p, text.size(), true));
            if (body[p + 1] != '{') continue;
            if (const std::optional<std::size_t> end = quoted_operator_pattern(body, p, text)) {
                from = *end;
                p = *end - 1;
            }
        }
    }
    text.append(body.substr(std::min(from, body.size())));
    return params;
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
    // ":" but not ":-", ":=", ":+" or ":?" starts a substring's offset.
    auto starts_offset = [&](std::size_t q) {
        return q + 1 < n && chars[q] == ':' && chars[q + 1] != '-' && chars[q + 1] != '=' && chars[q + 1] != '+' &&
               chars[q + 1] != '?';
    };
    // The braces of "${...}" open around the word read so far: up to its
    // closing "}" the word goes on past blanks and operators, as bash reads
    // the whole expansion as one word and splits only its value.
    std::size_t braces = 0;
    // Braces nested past the bound are refused before the rest is read: a
    // "${" left open takes the rest of the text into its word.
    std::size_t read_to = n;
    const auto too_deep = [&] {
        found.too_deep = true;
        found.braces_too_deep = true;
        read_to = p;
        p = n;
    };
    while (p < n && (braces > 0 || !stops_word(chars[p]))) {
        const char c = chars[p];
        if (braces > 0 && (c == '{' || c == '}')) {
            braces += c == '{' ? 1 : -1;
            if (braces > MAX_BRACE_NESTING) {
                too_deep();
                break;
            }
            w.text += c;
            ++p;
            continue;
        }
        if (c == '\\') {
            if (p + 1 >= n) {
                p = n;
                break;
            }
            if (chars[p + 1] != '\n') {
                // Inside "${...}" an escaped brace stays escaped: it closes
                // nothing (BraceCloses).
                if (braces > 0 && (chars[p + 1] == '{' || chars[p + 1] == '}' || chars[p + 1] == '\\')) w.text += '\\';
                w.text += chars[p + 1];
                w.opened = true;
            }
            p += 2;
            continue;
        }
        w.opened = true;
        if (c != '\'' && c != '"' && c != '`' && c != '$') {
            // A run of plain characters is taken whole, noting on the way
            // whether it holds a pattern character.
            const std::uint8_t stop = braces == 0 ? kEndsRun : kEndsRun | kBrace;
            std::uint8_t seen = kPlainBytes[static_cast<unsigned char>(c)];
            std::size_t end = p + 1;
            for (; end < n; ++end) {
                const std::uint8_t b = kPlainBytes[static_cast<unsigned char>(chars[end])];
                if ((b & stop) != 0) break;
                seen |= b;
            }
            if ((seen & kPatternSpecial) != 0) w.unquoted.push_back({w.text.size(), end - p});
            w.text.append(chars.substr(p, end - p));
            p = end;
            continue;
        }
        if (c == '\'') {
            std::size_t close = chars.find('\'', p + 1);
            if (close == std::string_view::npos) close = n;
            const std::size_t from = w.text.size();
            w.text += chars.substr(p + 1, close - p - 1);
            if (braces > 0) escape_braces(w.text, from);
            p = std::min(close + 1, n);
            continue;
        }
        if (c == '"') {
            const std::size_t from = w.text.size();
            const std::size_t params = w.params.size();
            p = double_quoted(chars, p + 1, w.text, found, levels, &w.params);
            if (braces > 0 && w.params.size() == params) escape_braces(w.text, from);
            continue;
        }
        if (c == '$' && p + 1 < n && chars[p + 1] == '\'' && !found.dash) {
            // A backslash takes the character after it along, so "\'"
            // does not close the quote.
            std::size_t close = p + 2;
            while (close < n && chars[close] != '\'') close += chars[close] == '\\' ? 2 : 1;
            close = std::min(close, n);
            append_ansi_c(w.text, chars.substr(p + 2, close - p - 2));
            p = std::min(close + 1, n);
            continue;
        }
        if (c == '$' && p + 1 < n && chars[p + 1] == '"' && !found.dash) {
            // A translated string reads as the double-quoted string it is.
            p = double_quoted(chars, p + 2, w.text, found, levels, &w.params);
            continue;
        }
        if (auto end = expansion(chars, p, &w.text, found, levels)) {
            p = *end;
            continue;
        }
        if (c == '$' && p + 1 < n && chars[p + 1] == '{') {
            // A pattern with quoted or escaped characters in it: they
            // match themselves. One that goes on to a replacement leaves
            // its braces open.
            const std::size_t before = w.text.size();
            bool closed = false;
            if (auto end = quoted_operator_pattern(chars, p, w.text, &closed)) {
                w.params.push_back(param_at(chars, p, before, false));
                if (!closed) ++braces;
                w.opened = true;
                p = *end;
                continue;
            }
            if (++braces > MAX_BRACE_NESTING) {
                too_deep();
                break;
            }
            w.params.push_back(param_at(chars, p, w.text.size(), false));
            w.text += "${";
            std::size_t q = p + 2;
            if (q < n && (chars[q] == '#' || chars[q] == '!')) ++q;
            const std::size_t name = q;
            while (q < n && is_ascii_word_char(chars[q])) ++q;
            if (q == name && q < n && (chars[q] == '@' || chars[q] == '*')) ++q;
            if (q > name && q < n && chars[q] == '[') subscripts.push_back(q);
            if (q > name && starts_offset(q)) offsets.push_back(q + 1);
            p += 2;
            continue;
        }
        if (c == '$' && p + 1 < n && names_parameter(chars[p + 1]))
            w.params.push_back(param_at(chars, p, w.text.size(), false));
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
        Found latent{&fresh, false, found.names};
        std::size_t covered = 0;
        for (std::size_t q : subscripts) {
            if (q < covered) continue;
            covered = record_expansions(chars.substr(0, read_to), q, latent, levels, Brackets::first_subscript);
            // An array's slice ("${a[@]:offset:length}") follows its subscript.
            if (starts_offset(covered)) offsets.push_back(covered + 1);
        }
        std::ranges::sort(offsets);
        covered = 0;
        for (std::size_t q : offsets) {
            if (q >= covered)
                covered = record_expansions(chars.substr(0, read_to), q, latent, levels, Brackets::to_brace);
        }
        found.too_deep = found.too_deep || latent.too_deep;
        add_unseen(*found.substitutions, recorded_before, found.substitutions->size(), std::move(fresh));
    }
    return w;
}

}  // namespace vorn
