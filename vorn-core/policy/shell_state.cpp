#include "vorn-core/policy/shell_state.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>
#include <fnmatch.h>
#include <locale.h>
#include <regex.h>

#include "vorn-core/policy/command_words.h"
#include "vorn-core/policy/shell_command.h"
#include "vorn-core/policy/shell_escapes.h"
#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/policy/shell_scan.h"
#include "vorn-core/policy/shell_text.h"
#include "vorn-core/policy/shell_wrappers.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool is_name_start(char c) { return ascii::is_alpha(c) || c == '_'; }

// A variable's name, or a positional parameter's ("1", "10", "@", "*").
bool is_parameter_name(std::string_view name) {
    return is_variable_name(name) || name == "@" || name == "*" ||
           (!name.empty() && std::ranges::all_of(name, ascii::is_digit));
}

// What the expansion whose "$" stands at `offset` of `text` reads.
struct Expansion {
    enum class Op { plain, use_default, use_alternate, transform };
    bool known = false;  // a named variable, read plainly or with a default or an alternate word
    std::string name;
    Op op = Op::plain;
    std::string word;        // the default or alternate word, or the transform ("%.x", "//a/b", ":1:2")
    bool assigns = false;    // "${x:=w}": the default is assigned too
    bool indirect = false;   // "${!x}": the variable named by x's value
    bool each_word = false;  // "$@", "${a[@]}": words of their own even when quoted
    bool slices = false;     // "${a[@]:1}", "${a[*]: -1:1}": some of an array's elements (`word` says which)
    std::string subscript;   // "${a[1]}": the element's subscript as written
    // "${!prefix*}", "${!prefix@}": the names of the variables that start
    // with `name`; "${!a[@]}", "${!a[*]}": the indexes of the array `name`.
    enum class Listing { none, names, indexes };
    Listing listing = Listing::none;
    std::size_t end = 0;
};

// The offset and length (none: to the end) of a slice ":OFFSET[:LENGTH]"
// written as whole numbers, blanks around them; none for any other.
std::optional<std::pair<long long, std::optional<long long>>> slice_of(std::string_view op) {
    if (op.size() < 2 || op[0] != ':' || std::string_view("-=?+").find(op[1]) != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t p = 1;
    auto number = [&](long long& out) {
        while (p < op.size() && (op[p] == ' ' || op[p] == '\t')) ++p;
        const bool negative = p < op.size() && op[p] == '-';
        if (negative || (p < op.size() && op[p] == '+')) ++p;
        const std::size_t start = p;
        out = 0;
        while (p < op.size() && ascii::is_digit(op[p]) && p - start < 9) out = out * 10 + (op[p++] - '0');
        if (p == start || (p < op.size() && ascii::is_digit(op[p]))) return false;
        while (p < op.size() && (op[p] == ' ' || op[p] == '\t')) ++p;
        if (negative) out = -out;
        return p == op.size() || op[p] == ':';
    };
    long long offset = 0;
    if (!number(offset)) return std::nullopt;
    if (p == op.size()) return std::pair{offset, std::optional<long long>()};
    ++p;
    long long length = 0;
    if (!number(length) || p != op.size()) return std::nullopt;
    return std::pair{offset, std::optional<long long>(length)};
}

// Where the "}" that closes each "{" of a text stands, found in one pass,
// so that a word of many expansions costs no more than its length: its
// closed braces, by the place of their "{".
class BraceCloses {
public:
    BraceCloses() = default;
    explicit BraceCloses(std::string_view text) {
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '{') {
                open.push_back(i);
            } else if (text[i] == '}' && !open.empty()) {
                pairs_.emplace_back(open.back(), i);
                open.pop_back();
            }
        }
        std::ranges::sort(pairs_);
    }

    // The "}" that closes the "{" at `at`; npos when none does.
    std::size_t close_of(std::size_t at) const {
        const auto found = std::ranges::lower_bound(pairs_, std::pair{at, std::size_t{0}});
        return found != pairs_.end() && found->first == at ? found->second : std::string_view::npos;
    }

private:
    std::vector<std::pair<std::size_t, std::size_t>> pairs_;
};

// Reads the expansion at `offset`; `closes` is `BraceCloses(text)`, and
// `length` the length of a "$NAME"'s name as written (0: as far as the
// text's word characters go).
Expansion parse_expansion(std::string_view text, std::size_t offset, const BraceCloses& closes, std::size_t length) {
    Expansion e;
    e.end = offset + 1;
    std::size_t p = offset + 1;
    if (p < text.size() && text[p] == '{') {
        const std::size_t close = closes.close_of(p);
        if (close == std::string_view::npos) return e;
        e.end = close + 1;
        const std::string_view inner = text.substr(p + 1, close - p - 1);
        e.indirect = inner.starts_with('!');
        const std::size_t start = e.indirect ? 1 : 0;
        std::size_t q = start;
        if (q < inner.size() && (inner[q] == '@' || inner[q] == '*')) {
            ++q;
        } else {
            while (q < inner.size() && is_ascii_word_char(inner[q])) ++q;
        }
        e.name = std::string(inner.substr(start, q - start));
        e.each_word = e.name == "@";
        if (!is_parameter_name(e.name)) return e;
        if (e.indirect && q != inner.size()) {
            const std::string_view listed = inner.substr(q);
            if (listed == "*" || listed == "@" || listed == "[@]" || listed == "[*]") {
                e.known = true;
                e.listing = listed.size() == 1 ? Expansion::Listing::names : Expansion::Listing::indexes;
                e.each_word = listed.find('@') != std::string_view::npos;
                return e;
            }
        }
        if (q < inner.size() && inner[q] == '[') {
            // An element of an array is read as any of its values.
            const std::size_t bracket = inner.find(']', q);
            if (bracket == std::string_view::npos) return e;
            e.each_word = inner.substr(q, bracket + 1 - q) == "[@]";
            e.subscript = std::string(inner.substr(q + 1, bracket - q - 1));
            q = bracket + 1;
        }
        std::string_view rest = inner.substr(q);
        if ((e.subscript == "@" || e.subscript == "*") && !e.indirect && slice_of(rest)) {
            e.known = true;
            e.slices = true;
            e.op = Expansion::Op::transform;
            e.word = std::string(rest);
            return e;
        }
        const std::string_view written = rest;
        if (rest.size() > 1 && rest[0] == ':' && ascii::is_digit(rest[1])) {
            e.known = true;
            e.op = Expansion::Op::transform;
            e.word = std::string(rest);
            return e;
        }
        if (!rest.empty() && std::string_view("#%/^,~@").find(rest[0]) != std::string_view::npos) {
            e.known = true;
            e.op = Expansion::Op::transform;
            e.word = std::string(rest);
            return e;
        }
        if (rest.starts_with(':')) rest.remove_prefix(1);
        if (rest.empty() && q == inner.size()) {
            e.known = true;
        } else if (!rest.empty() && (rest[0] == '-' || rest[0] == '=' || rest[0] == '?')) {
            e.known = true;
            e.op = rest[0] == '?' ? Expansion::Op::plain : Expansion::Op::use_default;
            e.assigns = rest[0] == '=';
            e.word = std::string(rest.substr(1));
        } else if (!rest.empty() && rest[0] == '+') {
            e.known = true;
            e.op = Expansion::Op::use_alternate;
            e.word = std::string(rest.substr(1));
        } else {
            // An operator the reader does not apply: a value of the
            // variable turns into any word.
            e.known = true;
            e.op = Expansion::Op::transform;
            e.word = std::string(written);
        }
        return e;
    }
    std::size_t q = p;
    if (q < text.size() && (ascii::is_digit(text[q]) || text[q] == '@' || text[q] == '*')) {
        // "$1", "$@": one character names it.
        ++q;
    } else {
        while (q < text.size() && is_ascii_word_char(text[q]) && (length == 0 || q < p + length)) ++q;
        if (q == p || !is_name_start(text[p])) return e;
    }
    e.known = true;
    e.name = std::string(text.substr(p, q - p));
    e.each_word = e.name == "@";
    e.end = q;
    return e;
}

// The one value that stands for any word: a value from the text that the
// reader does not work out. Options point at it; it is known by its place,
// never by its text.
const std::string any_word_value;

bool has_option(std::span<const std::string* const> options, const std::string& value) {
    return std::ranges::any_of(options, [&](const std::string* o) { return *o == value; });
}

// What rebuilding one command's readings may still spend: characters of
// text made, words made, and steps of matching patterns against values.
struct Spend {
    std::size_t characters = 0;
    std::size_t words = 0;
    std::size_t steps = 0;
    bool characters_passed = false;
    bool words_passed = false;
    bool steps_passed = false;

    bool passed() const { return characters_passed || words_passed || steps_passed; }
    // Count `n` characters made, one word made, or `n` steps; false,
    // counting nothing, once past the bound.
    bool make(std::size_t n) {
        if (n > characters) characters_passed = true;
        if (characters_passed) return false;
        characters -= n;
        return true;
    }
    bool word() {
        if (words == 0) words_passed = true;
        if (words_passed) return false;
        --words;
        return true;
    }
    bool step(std::size_t n) {
        if (n > steps) steps_passed = true;
        if (steps_passed) return false;
        steps -= n;
        return true;
    }
};

// The start of the character that ends at byte `end` of `text`, as
// `utf8::char_length` measures characters from their start.
std::size_t character_before(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return utf8::char_length(text, start) == end - start ? start : end - 1;
}

// Whether `text` matches all of `pattern` as the C library's fnmatch
// matches it with `flags`, in a UTF-8 locale (set for this thread alone
// while it matches), as bash matches in its own. None when neither that
// locale nor plain ASCII makes the answer bash's.
std::optional<bool> fn_matches(const std::string& pattern, const std::string& text, int flags) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK | LC_COLLATE_MASK, "C.UTF-8", locale_t{});
    auto ascii_only = [](const std::string& s) {
        return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (utf8 == locale_t{} && !(ascii_only(pattern) && ascii_only(text))) return std::nullopt;
    const locale_t before = utf8 != locale_t{} ? uselocale(utf8) : locale_t{};
    const int r = fnmatch(pattern.c_str(), text.c_str(), flags);
    if (before != locale_t{}) uselocale(before);
    return r == 0;
}

// A pattern of "${x#pat}" and its kin as bash matches it: characters, "?",
// "*", bracket expressions (ranges, classes, "!" and "^"), a backslash
// making the next character plain, and with extglob the groups "?(..)",
// "*(..)", "+(..)", "@(..)" and "!(..)".
class ValuePattern {
public:
    // The longest value a pattern with groups is matched against, and the
    // most groups it may hold: fnmatch tries the ways a group splits a
    // value, which grow with both. Past them the value is any word.
    static constexpr std::size_t max_group_value = 256;
    static constexpr std::size_t max_groups = 4;

    ValuePattern(std::string_view pattern, bool extglob) : text_(pattern) {
        for (std::size_t p = 0; p < pattern.size();) {
            const char c = pattern[p];
            if (extglob && p + 1 < pattern.size() && pattern[p + 1] == '(' &&
                std::string_view("?*+@!").find(c) != std::string_view::npos) {
                grouped_ = true;
            }
            if (c == '*' || c == '?') {
                parts_.push_back({c == '*' ? Kind::star : Kind::any, pattern.substr(p, 1)});
                ++p;
            } else if (c == '[' && bracket_close(pattern, p) != std::string_view::npos) {
                const std::size_t close = bracket_close(pattern, p);
                parts_.push_back({Kind::set, pattern.substr(p, close + 1 - p)});
                p = close + 1;
            } else {
                if (c == '\\' && p + 1 < pattern.size()) ++p;
                const std::size_t n = utf8::char_length(pattern, p);
                parts_.push_back({Kind::literal, pattern.substr(p, n)});
                p += n;
            }
        }
        if (grouped_) groups_ = static_cast<std::size_t>(std::ranges::count(pattern, '('));
    }

    // The byte length of the shortest (or `longest`) prefix of `value`, or
    // suffix when `from_end`, that the pattern matches; none when none
    // does. `usable` turns false when the reader cannot match it (then the
    // value is any word), and `spend` counts every step.
    std::optional<std::size_t> matched(std::string_view value, bool from_end, bool longest, Spend& spend,
                                       bool& usable) const {
        if (grouped_) return matched_whole(value, from_end, longest, spend, usable);
        return matched_parts(value, from_end, longest, spend, usable);
    }

private:
    enum class Kind : std::uint8_t { literal, any, star, set };
    struct Part {
        Kind kind;
        std::string_view text;  // the character, or the whole "[...]"
    };

    // Where the bracket expression opened at `open` closes, or npos: a "]"
    // right after "[" or "[!" is a member, and classes ("[:alpha:]", "[=e=]",
    // "[.e.]") and escaped characters are passed over whole.
    static std::size_t bracket_close(std::string_view p, std::size_t open) {
        std::size_t j = open + 1;
        if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
        if (j < p.size() && p[j] == ']') ++j;
        while (j < p.size() && p[j] != ']') {
            if (p[j] == '[' && j + 1 < p.size() && std::string_view(":=.").find(p[j + 1]) != std::string_view::npos) {
                const std::size_t end = p.find(std::string{p[j + 1], ']'}, j + 2);
                if (end != std::string_view::npos) {
                    j = end + 2;
                    continue;
                }
            }
            j += p[j] == '\\' ? 2 : 1;
        }
        return j < p.size() ? j : std::string_view::npos;
    }

    // Whether the part `i` takes the one character `c`; none when the
    // reader cannot tell.
    std::optional<bool> takes(const Part& part, std::string_view c) const {
        switch (part.kind) {
            case Kind::any:
                return true;
            case Kind::literal:
                return part.text == c;
            case Kind::set:
                return fn_matches(std::string(part.text), std::string(c), 0);
            case Kind::star:
                break;
        }
        return false;
    }

    // One pass over the value's characters that carries every place of the
    // parts reached so far: its cost is the value's length times the
    // pattern's.
    std::optional<std::size_t> matched_parts(std::string_view value, bool from_end, bool longest, Spend& spend,
                                             bool& usable) const {
        std::vector<const Part*> parts;
        for (const Part& part : parts_) parts.push_back(&part);
        if (from_end) std::ranges::reverse(parts);
        const std::size_t m = parts.size();
        std::vector<char> reached(m + 1, 0);
        std::vector<char> next(m + 1, 0);
        // A "*" matches nothing too: the place after it is reached with it.
        auto close = [&](std::vector<char>& places) {
            for (std::size_t i = 0; i < m; ++i) {
                if (places[i] && parts[i]->kind == Kind::star) places[i + 1] = 1;
            }
        };
        reached[0] = 1;
        close(reached);
        std::optional<std::size_t> found;
        if (reached[m]) {
            found = 0;
            if (!longest) return found;
        }
        std::size_t taken = 0;
        while (taken < value.size()) {
            if (!spend.step(m + 1)) return std::nullopt;
            std::string_view c;  // the next character
            if (from_end) {
                const std::size_t end = value.size() - taken;
                const std::size_t start = character_before(value, end);
                c = value.substr(start, end - start);
            } else {
                c = value.substr(taken, utf8::char_length(value, taken));
            }
            std::ranges::fill(next, 0);
            bool alive = false;
            for (std::size_t i = 0; i < m; ++i) {
                if (!reached[i]) continue;
                if (parts[i]->kind == Kind::star) {
                    next[i] = 1;
                    alive = true;
                    continue;
                }
                const std::optional<bool> took = takes(*parts[i], c);
                if (!took) {
                    usable = false;
                    return std::nullopt;
                }
                if (*took) {
                    next[i + 1] = 1;
                    alive = true;
                }
            }
            if (!alive) break;
            close(next);
            std::swap(reached, next);
            taken += c.size();
            if (reached[m]) {
                found = taken;
                if (!longest) return found;
            }
        }
        return found;
    }

    // A pattern with groups: fnmatch tries each length in turn, as bash
    // does, on values short enough.
    std::optional<std::size_t> matched_whole(std::string_view value, bool from_end, bool longest, Spend& spend,
                                             bool& usable) const {
        if (value.size() > max_group_value || groups_ > max_groups) {
            usable = false;
            return std::nullopt;
        }
        const std::string pattern(text_);
        const std::size_t n = value.size();
        for (std::size_t k = 0; k <= n; ++k) {
            const std::size_t length = longest ? n - k : k;
            const std::size_t at = from_end ? n - length : 0;
            // A piece that cuts a character in two is no match.
            if ((at < n && (static_cast<unsigned char>(value[at]) & 0xC0) == 0x80) ||
                (at + length < n && (static_cast<unsigned char>(value[at + length]) & 0xC0) == 0x80)) {
                continue;
            }
            if (!spend.step((length + 1) * (pattern.size() + 1))) return std::nullopt;
            const std::optional<bool> m = fn_matches(pattern, std::string(value.substr(at, length)), FNM_EXTMATCH);
            if (!m) {
                usable = false;
                return std::nullopt;
            }
            if (*m) return length;
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::vector<Part> parts_;
    bool grouped_ = false;
    std::size_t groups_ = 0;
};

// Whether `op` (an operator's text as read) holds text the reader does
// not expand there: an expansion or a command substitution.
bool expands_inside(std::string_view op) { return op.find_first_of("$`") != std::string_view::npos; }

// `value` with its case changed as "${x^pat}", "${x^^pat}", "${x,pat}",
// "${x,,pat}", "${x~pat}" and "${x~~pat}" change it: the first character
// or every one that the pattern (any character when empty) matches.
std::optional<std::string> case_changed(const std::string& value, std::string_view op, bool extglob, Spend& spend) {
    const char how = op[0];
    const bool every = op.size() > 1 && op[1] == how;
    const std::string_view pattern = op.substr(every ? 2 : 1);
    const ValuePattern matcher(pattern, extglob);
    if (!spend.make(value.size())) return std::nullopt;
    std::string out = value;
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t n = utf8::char_length(out, i);
        bool changes = true;
        if (!pattern.empty()) {
            bool usable = true;
            const std::optional<std::size_t> k =
                matcher.matched(std::string_view(value).substr(i, n), false, true, spend, usable);
            if (!usable || spend.passed()) return std::nullopt;
            changes = k == n;
        }
        if (changes && n == 1) {
            const char c = out[i];
            if (how == '^' || (how == '~' && ascii::is_lower(c))) {
                out[i] = ascii::to_upper(c);
            } else {
                out[i] = ascii::to_lower(c);
            }
        }
        i += n;
        if (!every) break;
    }
    return out;
}

// `value` with "${x/pat/rep}", "${x//pat/rep}", "${x/#pat/rep}" or
// "${x/%pat/rep}" applied (`op` without its first "/"): the longest match
// at the first place one starts (or at every place, or at the start, or
// ending at the end) replaced by `rep`, where "&" stands for the match and
// "\&" for itself.
std::optional<std::string> replaced(const std::string& value, std::string_view rest, bool extglob, Spend& spend) {
    char mode = 0;
    if (!rest.empty() && (rest[0] == '/' || rest[0] == '#' || rest[0] == '%')) {
        mode = rest[0];
        rest.remove_prefix(1);
    }
    std::size_t slash = 0;
    while (slash < rest.size() && rest[slash] != '/') slash += rest[slash] == '\\' ? 2 : 1;
    slash = std::min(slash, rest.size());
    const std::string_view from = rest.substr(0, slash);
    const std::string_view to = slash < rest.size() ? rest.substr(slash + 1) : std::string_view();
    const std::size_t n = value.size();
    auto replacement = [&](std::string_view match, std::string& out) {
        for (std::size_t i = 0; i < to.size(); ++i) {
            if (to[i] == '\\' && i + 1 < to.size() && (to[i + 1] == '&' || to[i + 1] == '\\')) {
                out += to[++i];
            } else if (to[i] == '&') {
                out.append(match);
            } else {
                out += to[i];
            }
        }
    };
    if (from.empty()) {
        if (mode != '#' && mode != '%') return spend.make(n) ? std::optional<std::string>(value) : std::nullopt;
        std::string made;
        replacement({}, made);
        if (!spend.make(n + made.size())) return std::nullopt;
        return mode == '#' ? made + value : value + made;
    }
    const ValuePattern matcher(from, extglob);
    bool usable = true;
    std::string out;
    std::size_t copied = 0;
    auto put = [&](std::size_t at, std::size_t length) {
        std::string made;
        replacement(std::string_view(value).substr(at, length), made);
        if (!spend.make(at - copied + made.size())) return false;
        out.append(value, copied, at - copied);
        out += made;
        copied = at + length;
        return true;
    };
    if (mode == '#' || mode == '%') {
        const std::optional<std::size_t> k = matcher.matched(value, mode == '%', true, spend, usable);
        if (!usable || spend.passed()) return std::nullopt;
        if (k && !put(mode == '#' ? 0 : n - *k, *k)) return std::nullopt;
    } else {
        for (std::size_t at = 0; at < n;) {
            const std::optional<std::size_t> k =
                matcher.matched(std::string_view(value).substr(at), false, true, spend, usable);
            if (!usable || spend.passed()) return std::nullopt;
            if (!k || *k == 0) {
                at += utf8::char_length(value, at);
                continue;
            }
            if (!put(at, *k)) return std::nullopt;
            at += *k;
            if (mode != '/') break;
        }
    }
    if (!spend.make(n - copied)) return std::nullopt;
    out.append(value, copied);
    return out;
}

// What the operators of a reading's expansions read besides the value:
// whether extglob's groups are patterns, and the one value a variable has
// in this reading (none when the text gives it none or several).
struct OperatorContext {
    bool extglob = false;
    std::function<std::optional<std::string>(std::string_view)> value_of;
};

// Shell arithmetic as bash evaluates an offset or a length: 64-bit
// integers that wrap, numbers in any base bash reads, variables (whose
// values are arithmetic in turn, to a depth), and every operator without
// a side effect. None for what it does not evaluate (an assignment, an
// increment, a division by zero, a variable without one value).
class Arithmetic {
public:
    static constexpr int max_depth = 32;

    Arithmetic(const OperatorContext& how, Spend& spend) : how_(how), spend_(spend) {}

    std::optional<std::int64_t> evaluate(std::string_view text, int depth = 0) {
        if (depth > 4 || !spend_.step(text.size() + 1)) return std::nullopt;
        const std::string_view saved = t_;
        const std::size_t saved_at = p_;
        const int saved_depth = depth_;
        t_ = text;
        p_ = 0;
        depth_ = depth;
        std::optional<std::int64_t> v = comma();
        blanks();
        if (p_ != t_.size()) v.reset();
        t_ = saved;
        p_ = saved_at;
        depth_ = saved_depth;
        return v;
    }

private:
    using V = std::optional<std::int64_t>;
    static std::int64_t wrap(unsigned long long x) { return static_cast<std::int64_t>(x); }

    void blanks() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n')) ++p_;
    }
    bool take(std::string_view op) {
        blanks();
        if (!t_.substr(p_).starts_with(op)) return false;
        // "<" is not "<=" or "<<", "&" not "&&", "=" never alone.
        const std::size_t after = p_ + op.size();
        if (after < t_.size()) {
            const char next = t_[after];
            if (op.size() == 1 && std::string_view("<>&|*").find(op[0]) != std::string_view::npos && next == op[0]) {
                return false;
            }
            if (next == '=' && std::string_view("<<>>").find(op) == std::string_view::npos &&
                std::string_view("==!=<=>=").find(op) == std::string_view::npos) {
                return false;  // an assignment ("+=", "<<=") is not evaluated
            }
            if ((op == "<" || op == ">") && next == '=') return false;
        }
        p_ = after;
        return true;
    }

    V comma() {
        V v = ternary();
        while (v && take(",")) v = ternary();
        return v;
    }
    V ternary() {
        V c = binary(0);
        if (!c || !take("?")) return c;
        V a = comma();
        if (!a || !take(":")) return std::nullopt;
        V b = ternary();
        if (!b) return std::nullopt;
        return *c != 0 ? a : b;
    }
    // The binary operators by precedence, loosest first.
    V binary(int level) {
        static constexpr std::array<std::array<std::string_view, 4>, 10> kLevels{{{"||"},
                                                                                  {"&&"},
                                                                                  {"|"},
                                                                                  {"^"},
                                                                                  {"&"},
                                                                                  {"==", "!="},
                                                                                  {"<=", ">=", "<", ">"},
                                                                                  {"<<", ">>"},
                                                                                  {"+", "-"},
                                                                                  {"*", "/", "%"}}};
        if (level == static_cast<int>(kLevels.size())) return power();
        V left = binary(level + 1);
        while (left) {
            std::string_view op;
            for (std::string_view o : kLevels[static_cast<std::size_t>(level)]) {
                if (!o.empty() && take(o)) {
                    op = o;
                    break;
                }
            }
            if (op.empty()) break;
            V right = binary(level + 1);
            if (!right) return std::nullopt;
            const std::int64_t a = *left;
            const std::int64_t b = *right;
            const auto ua = static_cast<unsigned long long>(a);
            const auto ub = static_cast<unsigned long long>(b);
            if (op == "||") left = (a != 0 || b != 0) ? 1 : 0;
            if (op == "&&") left = (a != 0 && b != 0) ? 1 : 0;
            if (op == "|") left = a | b;
            if (op == "^") left = a ^ b;
            if (op == "&") left = a & b;
            if (op == "==") left = a == b ? 1 : 0;
            if (op == "!=") left = a != b ? 1 : 0;
            if (op == "<=") left = a <= b ? 1 : 0;
            if (op == ">=") left = a >= b ? 1 : 0;
            if (op == "<") left = a < b ? 1 : 0;
            if (op == ">") left = a > b ? 1 : 0;
            if (op == "<<") left = wrap(ua << (ub & 63));
            if (op == ">>") left = a >> (ub & 63);
            if (op == "+") left = wrap(ua + ub);
            if (op == "-") left = wrap(ua - ub);
            if (op == "*") left = wrap(ua * ub);
            if (op == "/" || op == "%") {
                if (b == 0) return std::nullopt;
                if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
                    left = op == "/" ? a : 0;
                } else {
                    left = op == "/" ? a / b : a % b;
                }
            }
        }
        return left;
    }
    V power() {
        V base = unary();
        if (!base || !take("**")) return base;
        V exponent = power();
        if (!exponent || *exponent < 0) return std::nullopt;
        unsigned long long r = 1;
        for (std::int64_t k = 0; k < std::min<std::int64_t>(*exponent, 64); ++k) {
            r *= static_cast<unsigned long long>(*base);
        }
        if (*exponent > 64 && *base != 0 && *base != 1 && *base != -1) r = 0;
        if (*exponent > 64 && *base == -1) r = (*exponent % 2 == 0) ? 1 : static_cast<unsigned long long>(-1);
        return wrap(r);
    }
    V unary() {
        if (++depth_ > max_depth) return std::nullopt;
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{depth_};
        blanks();
        if (t_.substr(p_).starts_with("++") || t_.substr(p_).starts_with("--")) return std::nullopt;
        if (take("-")) {
            V v = unary();
            return v ? V(wrap(0ULL - static_cast<unsigned long long>(*v))) : v;
        }
        if (take("+")) return unary();
        if (take("!")) {
            V v = unary();
            return v ? V(*v == 0 ? 1 : 0) : v;
        }
        if (take("~")) {
            V v = unary();
            return v ? V(~*v) : v;
        }
        return operand();
    }
    V operand() {
        blanks();
        if (p_ >= t_.size()) return std::nullopt;
        if (t_.substr(p_).starts_with("$((")) {
            p_ += 3;
            V v = comma();
            if (!v || !take(")") || !take(")")) return std::nullopt;
            return v;
        }
        if (take("(")) {
            V v = comma();
            if (!v || !take(")")) return std::nullopt;
            return v;
        }
        if (ascii::is_digit(t_[p_])) return number();
        // A variable: "x", "$x" or "${x}".
        std::size_t q = p_;
        bool braced = false;
        if (t_[q] == '$') {
            ++q;
            braced = q < t_.size() && t_[q] == '{';
            if (braced) ++q;
        }
        const std::size_t start = q;
        while (q < t_.size() && is_ascii_word_char(t_[q])) ++q;
        if (q == start || ascii::is_digit(t_[start])) return std::nullopt;
        const std::string_view name = t_.substr(start, q - start);
        if (braced) {
            if (q >= t_.size() || t_[q] != '}') return std::nullopt;
            ++q;
        }
        p_ = q;
        blanks();
        if (p_ < t_.size() && (t_.substr(p_).starts_with("++") || t_.substr(p_).starts_with("--") ||
                               (t_[p_] == '=' && !t_.substr(p_).starts_with("==")) || t_[p_] == '[')) {
            return std::nullopt;
        }
        if (!how_.value_of) return std::nullopt;
        const std::optional<std::string> value = how_.value_of(name);
        if (!value) return std::nullopt;
        if (value->find_first_not_of(" \t\n") == std::string::npos) return 0;
        return evaluate(*value, depth_ + 1);
    }
    // A number: decimal, "0x" hexadecimal, "0" octal, or "BASE#DIGITS".
    V number() {
        std::size_t q = p_;
        while (q < t_.size() && (is_ascii_word_char(t_[q]) || t_[q] == '#' || t_[q] == '@')) ++q;
        const std::string_view n = t_.substr(p_, q - p_);
        p_ = q;
        int base = 10;
        std::string_view digits = n;
        if (const std::size_t hash = n.find('#'); hash != std::string_view::npos) {
            const std::string_view b = n.substr(0, hash);
            if (b.empty() || b.size() > 2 || !std::ranges::all_of(b, ascii::is_digit)) return std::nullopt;
            base = std::stoi(std::string(b));
            digits = n.substr(hash + 1);
            if (base < 2 || base > 64) return std::nullopt;
        } else if (n.size() > 1 && n[0] == '0' && (n[1] == 'x' || n[1] == 'X')) {
            base = 16;
            digits = n.substr(2);
        } else if (n.size() > 1 && n[0] == '0') {
            base = 8;
            digits = n.substr(1);
        }
        if (digits.empty()) return std::nullopt;
        unsigned long long r = 0;
        for (const char c : digits) {
            int d = 0;
            if (ascii::is_digit(c)) {
                d = c - '0';
            } else if (c >= 'a' && c <= 'z') {
                d = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'Z') {
                d = c - 'A' + (base <= 36 ? 10 : 36);
            } else if (c == '@') {
                d = 62;
            } else if (c == '_') {
                d = 63;
            } else {
                return std::nullopt;
            }
            if (d >= base) return std::nullopt;
            r = r * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(d);
        }
        return wrap(r);
    }

    const OperatorContext& how_;
    Spend& spend_;
    std::string_view t_;
    std::size_t p_ = 0;
    int depth_ = 0;
};

// "${x:offset}" and "${x:offset:length}" (`op` after the ":"): of a
// string its characters, of "$@", "$*" and an array's elements (when
// `elements`, the value's words) those elements, as bash counts them; none
// for what the arithmetic does not give or bash refuses.
std::optional<std::string> substring(const std::string& value, std::string_view op, bool elements,
                                     const OperatorContext& how, Spend& spend) {
    // The offset ends at the first ":" outside parentheses and a "?:".
    std::size_t colon = std::string_view::npos;
    int open = 0;
    int asks = 0;
    for (std::size_t i = 0; i < op.size(); ++i) {
        if (op[i] == '(') ++open;
        if (op[i] == ')') --open;
        if (op[i] == '?') ++asks;
        if (op[i] == ':' && open == 0) {
            if (asks > 0) {
                --asks;
                continue;
            }
            colon = i;
            break;
        }
    }
    Arithmetic arithmetic(how, spend);
    const std::optional<std::int64_t> offset = arithmetic.evaluate(op.substr(0, colon));
    std::optional<std::int64_t> length;
    if (colon != std::string_view::npos) {
        length = arithmetic.evaluate(op.substr(colon + 1));
        if (!length) return std::nullopt;
    }
    if (!offset) return std::nullopt;
    // The pieces counted: characters, or words for elements.
    std::vector<std::string_view> pieces;
    for (std::size_t i = 0; i < value.size();) {
        if (elements) {
            while (i < value.size() && is_blank(value[i])) ++i;
            std::size_t end = i;
            while (end < value.size() && !is_blank(value[end])) ++end;
            if (end > i) pieces.push_back(std::string_view(value).substr(i, end - i));
            i = end;
        } else {
            const std::size_t n = utf8::char_length(value, i);
            pieces.push_back(std::string_view(value).substr(i, n));
            i += n;
        }
    }
    const auto count = static_cast<std::int64_t>(pieces.size());
    // "$@" counts from "$0", which the reader does not hold.
    if (elements && *offset == 0) return std::nullopt;
    std::int64_t from = *offset < 0 ? count + *offset : *offset;
    if (elements && *offset > 0) from = *offset - 1;
    if (from < 0 || from > count) return std::string();
    std::int64_t to = count;
    if (length) {
        if (*length < 0) {
            if (elements) return std::nullopt;  // bash refuses it
            to = count + *length;
            if (to < from) return std::nullopt;
        } else {
            to = std::min(count, from + std::min<std::int64_t>(*length, count));
        }
    }
    std::string out;
    for (std::int64_t k = from; k < to; ++k) {
        if (elements && !out.empty()) out += ' ';
        out.append(pieces[static_cast<std::size_t>(k)]);
    }
    if (!spend.make(out.size())) return std::nullopt;
    return out;
}

// `value` quoted as bash's "${x@Q}" quotes it: in single quotes, or as
// $'...' when it holds a control character.
std::string shell_quoted(std::string_view value) {
    const bool controls = std::ranges::any_of(value, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
    std::string out;
    if (!controls) {
        out += '\'';
        for (const char c : value) out += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
        out += '\'';
        return out;
    }
    out += "$'";
    for (const char c : value) {
        static constexpr std::string_view kLetters = "\a\b\t\n\v\f\r\x1b";
        static constexpr std::string_view kNames = "abtnvfre";
        if (const std::size_t k = kLetters.find(c); k != std::string_view::npos) {
            (out += '\\') += kNames[k];
        } else if (c == '\'' || c == '\\') {
            (out += '\\') += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// `value` as "${x@E}", "${x@Q}", "${x@A}", "${x@K}", "${x@k}" and
// "${x@a}" give it (`letter`), for the variable `name`, of each of its
// words when `elements`; none when the reader cannot tell.
std::optional<std::string> described(const std::string& value, char letter, std::string_view name, bool elements,
                                     Spend& spend) {
    std::string out;
    if (letter == 'E') {
        decode_escapes(value, EscapeForm::ansi_c, out);
    } else if (letter == 'a') {
        // Only attributes: "a" for an array; the others are no command.
        out = elements ? "a" : "";
    } else if (letter == 'A') {
        if (elements || !is_variable_name(name)) return std::nullopt;
        out = std::string(name) + "=" + shell_quoted(value);
    } else if (!elements) {
        out = shell_quoted(value);
    } else {
        // Each element quoted; "@K" and "@k" put its index before it.
        std::size_t index = 0;
        for (std::size_t i = 0; i < value.size();) {
            while (i < value.size() && is_blank(value[i])) ++i;
            std::size_t end = i;
            while (end < value.size() && !is_blank(value[end])) ++end;
            if (end == i) break;
            if (!out.empty()) out += ' ';
            if (letter != 'Q') out += std::to_string(index++) + " ";
            out += shell_quoted(std::string_view(value).substr(i, end - i));
            i = end;
        }
    }
    if (!spend.make(out.size())) return std::nullopt;
    return out;
}

// `value` with the transform `op` of "${x<op>}" applied: prefix and suffix
// removal ("#", "##", "%", "%%") and replacement ("/", "//", "/#", "/%") by
// a pattern as bash matches it (with extglob's groups when `extglob`),
// case ("^^", ",,", "^", ",", "~~", "~" with a pattern, and "@U", "@L",
// "@u"), and a substring (":offset:length", of the value's words when
// `elements`). Every character made counts in `spend`. None for any other,
// for an operator whose text expands (but for a substring's arithmetic), or
// once `spend` is passed.
std::optional<std::string> transformed(const std::string& value, std::string_view op, std::string_view name,
                                       bool elements, const OperatorContext& how, Spend& spend) {
    const bool extglob = how.extglob;
    if (op.size() == 2 && op[0] == '@' && std::string_view("EQAKka").find(op[1]) != std::string_view::npos) {
        return described(value, op[1], name, elements, spend);
    }
    const std::size_t n = value.size();
    if (op == "@U") op = "^^";
    if (op == "@L") op = ",,";
    if (op == "@u") op = "^";
    if (op.starts_with(':')) return substring(value, op.substr(1), elements, how, spend);
    if (expands_inside(op)) return std::nullopt;
    if (op.starts_with('^') || op.starts_with(',') || op.starts_with('~'))
        return case_changed(value, op, extglob, spend);
    if (op.starts_with('#') || op.starts_with('%')) {
        const bool prefix = op[0] == '#';
        const bool longest = op.size() > 1 && op[1] == op[0];
        const ValuePattern matcher(op.substr(longest ? 2 : 1), extglob);
        bool usable = true;
        const std::optional<std::size_t> k = matcher.matched(value, !prefix, longest, spend, usable);
        if (!usable || spend.passed()) return std::nullopt;
        const std::size_t taken = k.value_or(0);
        if (!spend.make(n - taken)) return std::nullopt;
        return prefix ? value.substr(taken) : value.substr(0, n - taken);
    }
    if (op.starts_with('/')) return replaced(value, op.substr(1), extglob, spend);
    return std::nullopt;
}

// One word of a reading being built: its text, its pattern form, and
// whether a value written unquoted put a pattern character into it.
struct Built {
    std::string text;
    std::string pattern;
    bool globbed = false;
    bool forced = false;  // it holds written text, so it stays even when empty
    bool any = false;     // an expansion in it may be anything: so may the word
};

// Which characters of a word's `text` its pattern form `pattern` leaves
// live (written unquoted); none when the two do not match.
std::vector<char> live_characters(std::string_view text, std::string_view pattern) {
    std::vector<char> live(text.size(), 0);
    std::size_t j = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool special = is_pattern_special(static_cast<unsigned char>(text[i]));
        const bool escaped = special && j + 1 < pattern.size() && pattern[j] == '\\' && pattern[j + 1] == text[i];
        if (escaped) ++j;
        if (j >= pattern.size() || pattern[j] != text[i]) return {};
        live[i] = special && !escaped ? 1 : 0;
        ++j;
    }
    if (j != pattern.size()) return {};
    return live;
}

// Rebuilds one word with the chosen values; an unquoted value splits it at
// blanks and at the characters of `separators`. The word's own text keeps
// the pattern characters `pattern` (its pattern form, empty when it has
// none) leaves live, so a value beside them is part of a pattern. Every
// character and every word made counts in `spend`; once it is passed the
// word is left unfinished. `how`: what its operators read besides values.
void build_word(std::string_view text, std::string_view pattern, std::span<const std::pair<std::size_t, bool>> sites,
                const std::vector<Expansion>& expansions, const std::vector<const std::string*>& chosen,
                std::string_view separators, const OperatorContext& how, std::vector<Built>& out, Spend& spend) {
    Built cur;
    const std::vector<char> live = pattern.empty() ? std::vector<char>() : live_characters(text, pattern);
    // `part` starts at `from` of the word's own text, or is a quoted value
    // (npos), whose characters are never live.
    auto literal = [&](std::string_view part, std::size_t from) {
        if (!spend.make(part.size())) return;
        if (!part.empty()) cur.forced = true;
        cur.text.append(part);
        if (live.empty() || from == std::string_view::npos) {
            cur.pattern += literal_pattern(part);
            return;
        }
        cur.pattern += pattern_form(part, [&](std::size_t i) { return live[from + i] != 0; });
        for (std::size_t i = 0; i < part.size(); ++i) cur.globbed = cur.globbed || live[from + i] != 0;
    };
    auto finish = [&]() {
        if ((!cur.text.empty() || cur.forced) && spend.word()) out.push_back(std::move(cur));
        cur = Built{};
    };
    std::size_t at = 0;
    for (std::size_t s = 0; s < sites.size(); ++s) {
        const auto [offset, quoted] = sites[s];
        if (offset < at || offset >= text.size()) continue;
        literal(text.substr(at, offset - at), at);
        const Expansion& e = expansions[s];
        at = std::min(e.end, text.size());
        if (chosen[s] == nullptr) {
            literal(text.substr(offset, at - offset), offset);
            continue;
        }
        // A value the reader does not work out, or an operator it does not
        // apply to one it does, may be any word: the word holds it as
        // written and is marked so.
        std::optional<std::string> changed;
        // A slice of an array's elements is made as its options are.
        const bool applies = e.op == Expansion::Op::transform && !e.slices;
        if (chosen[s] != &any_word_value && applies) {
            const bool elements = e.name == "@" || e.name == "*" || e.subscript == "@" || e.subscript == "*";
            changed = transformed(*chosen[s], e.word, e.name, elements, how, spend);
            if (spend.passed()) return;
        }
        if (chosen[s] == &any_word_value || (applies && !changed)) {
            cur.any = true;
            literal(text.substr(offset, at - offset), offset);
            continue;
        }
        const std::string& value = changed ? *changed : *chosen[s];
        if (quoted && !e.each_word) {
            cur.forced = true;
            literal(value, std::string_view::npos);
            continue;
        }
        if (!spend.make(value.size())) return;
        for (char c : value) {
            if (is_blank(c) || separators.find(c) != std::string_view::npos) {
                finish();
                if (spend.passed()) return;
                continue;
            }
            cur.text += c;
            cur.pattern += c;
            if (c == '*' || c == '?' || c == '[') cur.globbed = true;
        }
    }
    at = std::min(at, text.size());
    literal(text.substr(at), at);
    finish();
}

}  // namespace

std::string join_folder(std::string_view folder, std::string_view path) {
    const bool absolute = path.starts_with('/') || (folder.starts_with('/'));
    std::vector<std::string_view> names;
    int climbs = 0;  // ".." kept at the start of a relative path
    auto take = [&](std::string_view text) {
        std::size_t i = 0;
        while (i <= text.size()) {
            std::size_t slash = text.find('/', i);
            if (slash == std::string_view::npos) slash = text.size();
            const std::string_view name = text.substr(i, slash - i);
            i = slash + 1;
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                if (!names.empty()) {
                    names.pop_back();
                } else if (!absolute) {
                    ++climbs;
                }
                continue;
            }
            names.push_back(name);
        }
    };
    if (!path.starts_with('/')) take(folder);
    take(path);
    std::string out = absolute ? "/" : "";
    for (int k = 0; k < climbs; ++k) out += k == 0 ? ".." : "/..";
    for (std::string_view name : names) {
        if (!out.empty() && out.back() != '/') out += '/';
        out.append(name);
    }
    return out.empty() ? "." : out;
}

void ShellState::add_folder(std::string folder) {
    if (known_folders_.contains(folder)) return;
    if (folders_.size() >= max_folders) {
        exceeded_ = true;
        return;
    }
    known_folders_.insert(folder);
    folders_.push_back(std::move(folder));
}

std::optional<std::string> ShellState::moved(std::string_view folder, std::string_view target) {
    folder_work_ += folder.size() + target.size();
    if (folder_work_ > max_folder_work) {
        exceeded_ = true;
        return std::nullopt;
    }
    return join_folder(folder, target);
}

void ShellState::change_folder(std::string_view program, std::span<const std::string> args) {
    if (program == "popd") return;
    std::size_t i = 0;
    bool stays = false;  // `pushd -n` changes only the stack
    while (i < args.size() && args[i].size() > 1 && args[i][0] == '-' && args[i] != "--" &&
           !(program == "pushd" && ascii::is_digit(args[i][1]))) {
        stays = stays || (program == "pushd" && args[i].find('n') != std::string::npos);
        ++i;
    }
    if (i < args.size() && args[i] == "--") ++i;
    if (program == "pushd") {
        // Without a folder, or with "+N"/"-N", it moves to a folder of its
        // stack: one the call was in already, or one `pushd -n` put there.
        if (i >= args.size()) return;
        const std::string& w = args[i];
        if (w.size() > 1 && (w[0] == '+' || w[0] == '-') && std::ranges::all_of(w.substr(1), ascii::is_digit)) return;
    }
    if (i >= args.size()) {
        somewhere_ = true;  // the home folder
        return;
    }
    const std::string& target = args[i];
    // "-" is the folder before (from outside the text at first), "~" a home
    // folder, and a value still written as "$..." or "`...`" one the text
    // does not give.
    if (target.empty() || target == "-" || target.starts_with('~') || target.find('$') != std::string::npos ||
        target.find('`') != std::string::npos) {
        somewhere_ = true;
        return;
    }
    // A name that is not written from "/", "." or ".." is looked for in
    // each folder CDPATH names first (an empty entry is the folder itself).
    std::vector<std::string> targets{target};
    const std::vector<std::string>* cdpath = values("CDPATH");
    const bool searched = !target.starts_with('/') && target != "." && target != ".." && !target.starts_with("./") &&
                          !target.starts_with("../");
    if (searched && cdpath != nullptr) {
        for (const std::string& list : *cdpath) {
            for (std::string_view entry : colon_fields(list)) {
                if (entry.starts_with('~') || entry.find_first_of("$`") != std::string_view::npos) {
                    somewhere_ = true;
                    continue;
                }
                std::optional<std::string> joined = moved(entry.empty() ? "." : entry, target);
                if (!joined) return;
                if (std::ranges::find(targets, *joined) == targets.end()) targets.push_back(std::move(*joined));
            }
        }
    }
    // From each folder the call may be in, to the target, or nowhere when
    // the cd fails (its own folder stands for that).
    std::vector<std::string> next{"."};
    std::unordered_set<std::string> reached{"."};
    for (const std::string& folder : current_) {
        for (const std::string& to_target : targets) {
            std::optional<std::string> to = moved(folder, to_target);
            if (!to) return;
            if (!reached.insert(*to).second) continue;
            next.push_back(std::move(*to));
        }
    }
    for (const std::string& folder : next) add_folder(folder);
    // `pushd -n` puts the folder on the stack only: a later stack move
    // leads there.
    if (!stays) current_ = std::move(next);
    for (const std::string& to_target : targets) {
        if (!to_target.starts_with('/') && moves_seen_.insert(to_target).second) relative_moves_.push_back(to_target);
    }
}

void ShellState::replay_folder_changes() {
    const std::vector<std::string> from = folders_;
    for (const std::string& target : relative_moves_) {
        for (const std::string& folder : from) {
            std::optional<std::string> to = moved(folder, target);
            if (!to) return;
            add_folder(std::move(*to));
        }
    }
}

void ShellState::add_program(const std::string& name, const std::string& path) {
    std::vector<std::string>& paths = programs[name];
    if (std::ranges::find(paths, path) != paths.end()) return;
    if (paths.size() >= max_values) {
        exceeded_ = true;
        return;
    }
    if (!charge(path.size())) return;
    paths.push_back(path);
}

bool ShellState::charge(std::size_t n) { return !budget_.spent() && budget_.add_characters(n); }

void ShellState::assign_positional(std::span<const std::string> args, const std::string* zero) {
    if (zero != nullptr) assign("0", *zero);
    for (std::size_t i = 0; i < args.size(); ++i) assign(std::to_string(i + 1), args[i]);
    assign("@", join(args));
    assign("*", join(args));
}

void ShellState::keep(const std::string& name, std::string value) {
    std::vector<std::string>& values = values_[name];
    if (std::ranges::find(values, value) != values.end()) return;
    if (values.size() >= max_values) {
        exceeded_ = true;
        return;
    }
    if (!charge(value.size())) return;
    values.push_back(std::move(value));
}

void ShellState::assign(const std::string& name, std::string value) {
    // A value passed on through names that stand for each other comes back
    // to none of them twice.
    if (auto unbound = unbound_references_.find(name); unbound != unbound_references_.end()) {
        // "declare -n r; r=c": r now stands for c.
        if (is_variable_name(value)) {
            bind_reference(name, value);
            return;
        }
    }
    if (!assigning_.insert(name).second) return;
    // A value the reader did not work out makes the variable any word.
    if (any_words_ != nullptr && is_any_word(value)) anything_.insert(name);
    // A whole value may be any element, at a place the text does not say.
    if (!placing_) loose_arrays_.insert(name);
    // A name with a case attribute holds its values in that case.
    const bool lower = lowered_.contains(name);
    if (lower || raised_.contains(name)) {
        for (char& c : value) c = lower ? ascii::to_lower(c) : ascii::to_upper(c);
    }
    // A whole value assigned to an array is its element 0, alone.
    if (!placing_ && element_lists_.contains(name)) add_list(name, Elements{{{0, value}}, true, 1});
    if (auto others = references_.find(name); others != references_.end()) {
        const std::vector<std::string> names = others->second;
        for (const std::string& other : names) assign(other, value);
    }
    keep(name, std::move(value));
    assigning_.erase(name);
}

namespace {

// Whether `value` is one command substitution and nothing more: "$(...)"
// or "`...`", bare or in double quotes.
bool one_substitution(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("$(")) return !value.starts_with("$((") && balanced_close(value, 2) + 1 == value.size();
    return value.size() >= 2 && value.front() == '`' && value.find('`', 1) + 1 == value.size();
}

}  // namespace

std::optional<std::string> ShellState::assign_made(const std::string& name, const std::string& value) {
    // A value that is one substitution whose output the reader makes holds
    // that output; as written it stands for output the reader cannot make,
    // and only then is it kept.
    const bool whole = one_substitution(value);
    if (!whole) assign(name, value);
    std::vector<std::string> made = made_texts(value);
    if (whole && made.empty()) assign(name, value);
    if (whole && !made.empty()) {
        std::vector<std::string>& written = written_substitutions_[name];
        if (std::ranges::find(written, value) == written.end() && written.size() < max_values && charge(value.size())) {
            written.push_back(value);
        }
    }
    for (const std::string& text : made) {
        if (text != value) assign(name, text);
    }
    if (made.empty()) return std::nullopt;
    return std::move(made.front());
}

std::vector<std::string> ShellState::made_texts(const std::string& value) const {
    if (!substituted || !could_expand(value) || budget_.spent()) return {};
    return substituted(value);
}

std::string ShellState::element_text(const std::string& value) const {
    std::vector<std::string> made = made_texts(value);
    return made.empty() ? value : std::move(made.front());
}

std::optional<std::vector<std::size_t>> ShellState::indexes_of(std::string_view subscript) const {
    auto number = [](std::string_view text) -> std::optional<std::size_t> {
        if (text.empty() || text.size() > 9 || !std::ranges::all_of(text, ascii::is_digit)) return std::nullopt;
        return static_cast<std::size_t>(std::stoul(std::string(text)));
    };
    if (std::optional<std::size_t> n = number(subscript)) return std::vector<std::size_t>{*n};
    // "i", "$i", "${i}": each value of the variable, or 0 when it is unset.
    std::string_view name = subscript;
    if (name.starts_with("${") && name.ends_with('}')) {
        name = name.substr(2, name.size() - 3);
    } else if (name.starts_with('$')) {
        name.remove_prefix(1);
    }
    if (!is_variable_name(name)) return std::nullopt;
    std::vector<std::size_t> out{0};
    const std::vector<std::string>* v = values(std::string(name));
    if (v == nullptr) return std::nullopt;
    for (const std::string& value : *v) {
        const std::optional<std::size_t> n = number(value);
        if (!n) return std::nullopt;
        if (std::ranges::find(out, *n) == out.end()) out.push_back(*n);
    }
    return out;
}

void ShellState::place_element(const std::string& name, std::string_view subscript, std::string value) {
    const std::optional<std::vector<std::size_t>> at = indexes_of(subscript);
    if (!at) {
        loose_arrays_.insert(name);
        return;
    }
    for (const std::size_t i : *at) keep(name + "[" + std::to_string(i) + "]", value);
}

std::vector<ShellState::Elements>& ShellState::element_lists(const std::string& name) {
    if (!element_lists_.contains(name)) {
        // Before the text builds the array: it may be unset, or hold any
        // value given to the name as its element 0.
        add_list(name, Elements{});
        if (const std::vector<std::string>* v = values(name)) {
            const std::vector<std::string> whole = *v;
            for (const std::string& value : whole) add_list(name, Elements{{{0, value}}, true, 1});
        }
    }
    return element_lists_[name];
}

void ShellState::set_element(const Elements& list, std::optional<std::size_t> index, const std::string& value,
                             bool followed, std::vector<Elements>& out) {
    const std::vector<std::pair<std::size_t, std::string>>& items = list.items;
    // `value` over the element at position `at`, or put in before it.
    auto with = [&](std::size_t at, bool over, bool placed, std::size_t i) {
        Elements next = list;
        if (over) {
            next.items[at].second = value;
        } else {
            next.items.insert(next.items.begin() + static_cast<std::ptrdiff_t>(at), {i, value});
        }
        next.placed = placed;
        next.last = at + 1;
        out.push_back(std::move(next));
    };
    if (index && list.placed) {
        const auto at = std::ranges::lower_bound(items, *index, {}, &std::pair<std::size_t, std::string>::first);
        with(static_cast<std::size_t>(at - items.begin()), at != items.end() && at->first == *index, true, *index);
        return;
    }
    // Anywhere: over any element, or between any two. Unless an element
    // follows, a place that makes the list it was, or the same list as a
    // place before it, is left out.
    for (std::size_t at = 0; at < items.size(); ++at) {
        if (followed || items[at].second != value) with(at, true, list.placed, 0);
    }
    for (std::size_t at = 0; at <= items.size(); ++at) {
        if (followed || at == 0 || items[at - 1].second != value) with(at, false, false, 0);
    }
}

void ShellState::follow_element(const Elements& list, const std::string& value, std::vector<Elements>& out) {
    if (list.placed) {
        set_element(list, list.last == 0 ? 0 : list.items[list.last - 1].first + 1, value, true, out);
        return;
    }
    // The index after the one set last: over the element there, or before it.
    Elements next = list;
    next.items.insert(next.items.begin() + static_cast<std::ptrdiff_t>(list.last), {0, value});
    ++next.last;
    out.push_back(std::move(next));
    if (list.last < list.items.size()) {
        next = list;
        next.items[list.last].second = value;
        ++next.last;
        out.push_back(std::move(next));
    }
}

bool ShellState::can_make(const Elements& list, std::size_t copies) {
    std::size_t size = 1;
    for (const auto& [i, v] : list.items) size += v.size() + 1;
    const std::size_t left = budget_.characters_left();
    if (size <= left / std::max<std::size_t>(copies, 1)) return !budget_.spent();
    charge(left + 1);  // cannot be counted: the budget says so
    return false;
}

bool ShellState::add_list(const std::string& name, Elements list) {
    if (exceeded_ || budget_.spent()) return false;
    std::string key = list.placed ? "p" : "u";
    key += std::to_string(list.last);
    for (const auto& [i, v] : list.items) {
        key += "," + (list.placed ? std::to_string(i) : std::string()) + ":" + std::to_string(v.size()) + ":";
        key += v;
    }
    if (!charge(key.size())) return false;
    std::unordered_set<std::string>& keys = list_keys_[name];
    if (keys.contains(key)) return false;
    std::vector<Elements>& lists = element_lists_[name];
    if (lists.size() >= max_values) {
        exceeded_ = true;
        return false;
    }
    keys.insert(std::move(key));
    lists.push_back(std::move(list));
    return true;
}

void ShellState::keep_lists(const std::string& name, std::vector<Elements> made) {
    const bool placing = placing_;
    placing_ = true;
    for (Elements& list : made) {
        list.last = list.items.size();
        std::vector<std::string> elements;
        elements.reserve(list.items.size());
        for (const auto& [i, v] : list.items) elements.push_back(v);
        if (add_list(name, std::move(list))) assign(name, join(elements));
    }
    placing_ = placing;
}

bool ShellState::is_any_word(std::string_view value) const {
    // The word is the value, or an assignment of it ("x=...", "a[1]+=...").
    return std::ranges::any_of(*any_words_, [&](const std::string& w) {
        return w.ends_with(value) && (w.size() == value.size() || w[w.size() - value.size() - 1] == '=');
    });
}

const std::vector<std::string>* ShellState::values(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

std::vector<std::string> ShellState::names() const {
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (const auto& [name, values] : values_) out.push_back(name);
    return out;
}

const std::vector<std::string>* ShellState::element_values(const std::string& name,
                                                           const std::string& subscript) const {
    if (loose_arrays_.contains(name) || subscript.empty() || subscript.size() > 9 ||
        !std::ranges::all_of(subscript, ascii::is_digit)) {
        return nullptr;
    }
    return values(name + "[" + std::to_string(std::stoul(subscript)) + "]");
}

namespace {

// Whether `w` is an option of a builtin: "-x" or "+x".
bool is_option_word(const std::string& w) { return w.size() > 1 && (w[0] == '-' || w[0] == '+'); }

}  // namespace

// The steps of `read_assignments`, each described in shell_state.h.
void ShellState::bind_table(const std::string& table, const std::string& key, const std::string& value) {
    if (table == "BASH_ALIASES") {
        aliases.insert_or_assign(key, value);
    } else if (table == "BASH_CMDS") {
        add_program(key, value);
    }
}

void ShellState::assign_list(const std::string& name, bool append, std::span<const std::string> elements) {
    // The list in the parentheses after "a=": each element, and all
    // of them as "${a[@]}" gives them; "a+=(...)" adds them after
    // the elements it had, at places the text does not say.
    if (append) loose_arrays_.insert(name);
    // The lists of elements it may hold after it, built element by element
    // from none, or, after "a+=", from each list it may hold before.
    std::vector<Elements> lists;
    if (!exceeded_ && !budget_.spent()) lists = append ? element_lists(name) : std::vector<Elements>{Elements{}};
    placing_ = true;
    std::size_t place = 0;
    std::vector<std::string> list;
    for (const std::string& e : elements) {
        const std::size_t close = e.find("]=");
        std::string value = e;
        std::vector<Elements> next;
        if (e.starts_with('[') && close != std::string::npos) {
            value = e.substr(close + 2);
            const std::string subscript = e.substr(1, close - 1);
            bind_table(name, subscript, value);
            place_element(name, subscript, value);
            const std::string_view written = std::string_view(e).substr(1, close - 1);
            place = std::ranges::all_of(written, ascii::is_digit) && written.size() < 9
                        ? static_cast<std::size_t>(std::stoul(std::string(written))) + 1
                        : place + 1;
            const std::optional<std::string> made_text = assign_made(name, value);
            const std::string& text = made_text ? *made_text : value;
            const std::optional<std::vector<std::size_t>> at = indexes_of(subscript);
            for (const Elements& l : lists) {
                if (!can_make(l, at ? at->size() : 2 * l.items.size() + 1)) break;
                if (!at) set_element(l, std::nullopt, text, true, next);
                for (const std::size_t i : at.value_or(std::vector<std::size_t>())) set_element(l, i, text, true, next);
            }
        } else {
            if (!append) place_element(name, std::to_string(place), value);
            ++place;
            const std::optional<std::string> made_text = assign_made(name, value);
            const std::string& text = made_text ? *made_text : value;
            for (const Elements& l : lists) {
                if (can_make(l, 2)) follow_element(l, text, next);
            }
        }
        // An element a substitution makes is any of its words.
        if (could_expand(value)) loose_arrays_.insert(name);
        list.push_back(std::move(value));
        // What building the lists makes counts as the values kept do.
        std::size_t made = 0;
        for (const Elements& l : next) {
            for (const auto& [i, v] : l.items) made += v.size() + 1;
        }
        if (next.size() > max_values) exceeded_ = true;
        if (exceeded_ || !charge(made)) {
            placing_ = false;
            return;
        }
        lists = std::move(next);
    }
    keep_lists(name, std::move(lists));
    if (append) {
        // Whatever the array held, the list goes after it.
        const std::string joined = join(list);
        if (const std::vector<std::string>* old = values(name)) {
            const std::vector<std::string> before = *old;
            for (const std::string& v : before) {
                if (!v.empty() && !joined.empty()) assign(name, v + " " + joined);
            }
        }
        assign(name, joined);
    }
    placing_ = false;
}

void ShellState::apply_assignment(const std::string& word, bool last, const ShellCommand* elements) {
    const std::optional<Assignment> a = assignment_of(word);
    if (!a) return;
    const std::string name(a->name);
    if (a->subscript) {
        const std::string subscript(*a->subscript);
        const std::string value(a->value);
        // The lists of elements the array may hold before it.
        std::vector<Elements> lists;
        if (!exceeded_ && !budget_.spent()) lists = element_lists(name);
        bind_table(name, subscript, value);
        placing_ = true;
        const std::optional<std::string> made_text = assign_made(name, value);
        const std::string& text = made_text ? *made_text : value;
        placing_ = false;
        place_element(name, subscript, value);
        if (text != value) place_element(name, subscript, text);
        // The element set in each list of elements the array may hold.
        const std::optional<std::vector<std::size_t>> at = indexes_of(subscript);
        std::vector<Elements> made;
        for (const Elements& list : lists) {
            if (!can_make(list, at ? at->size() : 2 * list.items.size() + 1)) return;
            if (!at) set_element(list, std::nullopt, text, false, made);
            for (const std::size_t i : at.value_or(std::vector<std::size_t>())) set_element(list, i, text, false, made);
            // Each list's lists go in as soon as they are made, so a bound
            // passed stops the making.
            keep_lists(name, std::move(made));
            made.clear();
            if (exceeded_ || budget_.spent()) return;
        }
        return;
    }
    if (last && a->value.empty() && elements != nullptr) {
        assign_list(name, a->append, elements->words);
        return;
    }
    if (a->append) {
        if (const std::vector<std::string>* old = values(name)) {
            const std::vector<std::string> before = *old;
            for (const std::string& v : before) assign(name, v + std::string(a->value));
        }
    }
    // A value that starts with "(" is a piece of a list that a value's
    // words cut apart ("declare $v" with v='a=(x y)'): the array's
    // elements keep their places.
    placing_ = a->value.starts_with('(');
    assign_made(name, std::string(a->value));
    placing_ = false;
}

void ShellState::assign_defaults(const ShellCommand& command) {
    const std::vector<std::string>& words = command.words;
    std::optional<std::pair<std::size_t, BraceCloses>> closes;  // of one word
    for (const ParamSite& site : command.params) {
        if (site.list != ParamSite::List::words || site.index >= words.size()) continue;
        if (!closes || closes->first != site.index) closes.emplace(site.index, BraceCloses(words[site.index]));
        Expansion e = parse_expansion(words[site.index], site.offset, closes->second, site.length);
        // Its word's substitutions make its value as an assignment's do.
        if (e.known && e.assigns) assign_made(e.name, e.word);
    }
}

namespace {

// Whether the C library compiles and matches `pattern` within bounds: no
// back-reference (whose matching may take time without bound), a few
// levels of parentheses (it compiles them recursively), and repetition
// counts that make a few thousand copies at most (it compiles each copy).
bool tame_pattern(std::string_view pattern) {
    constexpr std::size_t kMostLength = 4096;
    constexpr int kMostDepth = 32;
    constexpr std::size_t kMostCopies = 4096;
    if (pattern.size() > kMostLength || pattern.find('\0') != std::string_view::npos) return false;
    int depth = 0;
    std::size_t copies = 1;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        const char c = pattern[p];
        if (c == '\\' && p + 1 < pattern.size() && ascii::is_digit(pattern[p + 1])) return false;
        if (c == '(' && ++depth > kMostDepth) return false;
        if (c == ')') depth = std::max(0, depth - 1);
        if (c == '{') {
            std::size_t count = 0;
            for (std::size_t q = p + 1; q < pattern.size() && (ascii::is_digit(pattern[q]) || pattern[q] == ','); ++q) {
                if (pattern[q] == ',') continue;
                count = std::min<std::size_t>(count * 10 + static_cast<std::size_t>(pattern[q] - '0'), kMostCopies + 1);
            }
            copies *= std::max<std::size_t>(count, 1);
            if (copies > kMostCopies) return false;
        }
    }
    return true;
}

}  // namespace

bool ShellState::assign_exact_rematch(const ShellCommand& command, std::size_t k, std::size_t end) {
    const std::vector<std::string>& words = command.words;
    // A word the text does not give (a value not worked out, a
    // substitution's output) cannot be matched here.
    const bool given = std::ranges::none_of(command.params, [&](const ParamSite& site) {
        return site.list == ParamSite::List::words && site.index + 1 >= k && site.index < end;
    });
    const std::string& matched = words[k - 1];
    const std::string pattern = join(std::span<const std::string>(words).subspan(k + 1, end - k - 1));
    auto unknown = [](std::string_view w) { return w.find("$(") != std::string_view::npos || w.find('`') != w.npos; };
    if (!given || unknown(matched) || unknown(pattern) || !tame_pattern(pattern) ||
        matched.find('\0') != matched.npos) {
        return false;
    }
    const std::size_t steps = (matched.size() + 1) * (pattern.size() + 1);
    if (steps > max_match_work - std::min(match_work_, max_match_work)) {
        exceeded_ = true;
        return true;
    }
    match_work_ += steps;
    // Bash's "=~" is the C library's extended regular expression.
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED) != 0) return true;
    std::vector<regmatch_t> groups(re.re_nsub + 1);
    const bool found = regexec(&re, matched.c_str(), groups.size(), groups.data(), 0) == 0;
    regfree(&re);
    if (!found) return true;
    Elements list;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].rm_so < 0) continue;
        const auto from = static_cast<std::size_t>(groups[g].rm_so);
        const auto to = static_cast<std::size_t>(groups[g].rm_eo);
        list.items.emplace_back(g, matched.substr(from, to - from));
        place_element("BASH_REMATCH", std::to_string(g), list.items.back().second);
    }
    list.last = groups.size();
    keep_lists("BASH_REMATCH", {std::move(list)});
    return true;
}

void ShellState::assign_rematch(const ShellCommand& command) {
    // "[[ WORD =~ PATTERN ]]" puts what the pattern matched in WORD into
    // BASH_REMATCH, and what each of its groups matched into the elements
    // after it; where the text does not give both, WORD all of it, or any
    // of its words.
    const std::vector<std::string>& words = command.words;
    for (std::size_t k = 2; k < words.size(); ++k) {
        if (words[k] != "=~" || std::ranges::find(words, "[[") >= words.begin() + static_cast<std::ptrdiff_t>(k - 1)) {
            continue;
        }
        std::size_t end = k + 1;
        while (end < words.size() && words[end] != "]]" && words[end] != "&&" && words[end] != "||") ++end;
        if (end > k + 1 && assign_exact_rematch(command, k, end)) continue;
        const std::string_view matched = words[k - 1];
        assign("BASH_REMATCH", std::string(matched));
        for (std::size_t p = 0; p < matched.size();) {
            while (p < matched.size() && is_blank(matched[p])) ++p;
            std::size_t stop = p;
            while (stop < matched.size() && !is_blank(matched[stop])) ++stop;
            if (stop > p && stop - p < matched.size()) {
                assign("BASH_REMATCH", std::string(matched.substr(p, stop - p)));
            }
            p = stop;
        }
    }
}

namespace {

// The index after the word at `i` of `words` when it starts a compound's
// body rather than being the program: a keyword, the name after "function"
// or after "coproc" (before its "{"), and "time" with its "-p" at a
// pipeline's start (`assigned`: an assignment came before, which makes
// "time" a program). `i` itself when it is none of these.
std::size_t after_head_word(std::span<const std::string> words, std::size_t i, bool assigned) {
    const std::string& w = words[i];
    if (w == "function" && i + 1 < words.size()) return i + 2;
    if (w == "coproc" && i + 2 < words.size() && words[i + 2] == "{") return i + 2;
    if (is_keyword(w)) return i + 1;
    if (w == "time" && !assigned) {
        ++i;
        while (i < words.size() && words[i] == "-p") ++i;
        return i;
    }
    return i;
}

// The index of the first word of `words` that is neither a head word (see
// after_head_word()) nor an assignment.
std::size_t assignments_end_of(std::span<const std::string> words) {
    std::size_t i = 0;
    bool assigned = false;
    while (i < words.size()) {
        if (const std::size_t next = after_head_word(words, i, assigned); next != i) {
            i = next;
        } else if (is_assignment(words[i])) {
            assigned = true;
            ++i;
        } else {
            break;
        }
    }
    return i;
}

}  // namespace

std::size_t ShellState::read_leading_words(const ShellCommand& command, const ShellCommand* elements,
                                           std::size_t assignments_end) {
    const std::vector<std::string>& words = command.words;
    std::size_t i = 0;
    bool assigned = false;
    while (i < words.size()) {
        if ((words[i] == "for" || words[i] == "select") && i + 2 < words.size() && words[i + 2] == "in" &&
            is_variable_name(words[i + 1])) {
            for (std::size_t k = i + 3; k < words.size(); ++k) assign_made(words[i + 1], words[k]);
            return words.size();
        }
        if (const std::size_t next = after_head_word(words, i, assigned); next != i) {
            i = next;
        } else if (i < assignments_end && assignment_of(words[i])) {
            assigned = true;
            apply_assignment(words[i], i + 1 == words.size() && command.opens_array, elements);
            ++i;
        } else {
            break;
        }
    }
    while (i < words.size() && (words[i] == "builtin" || words[i] == "command")) ++i;
    return i;
}

void ShellState::declare_names(std::span<const std::string> args, bool opens_array, const ShellCommand* elements) {
    // "-n": a name that stands for the variable its value names; "-l",
    // "-u": a case every value takes; "-i": values are arithmetic.
    auto attribute = [&](char letter) {
        return std::ranges::any_of(args, [&](const std::string& w) {
            return w.starts_with('-') && !w.starts_with("--") && w.find(letter) != std::string::npos;
        });
    };
    const bool reference = attribute('n');
    const bool lower = attribute('l');
    const bool upper = attribute('u');
    const bool integer = attribute('i');
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (is_option_word(args[k])) continue;
        const std::optional<Assignment> a = assignment_of(args[k]);
        const std::string name = a ? std::string(a->name) : args[k];
        if (is_variable_name(name)) {
            if (lower) lowered_.insert(name);
            if (upper) raised_.insert(name);
            if (integer) integers.insert(name);
        }
        if (reference && !a && is_variable_name(name)) {
            // A name without a value yet: the first name assigned to it is
            // the variable it stands for.
            unbound_references_.insert(name);
            continue;
        }
        apply_assignment(args[k], k + 1 == args.size() && opens_array, elements);
        if (reference && a && !a->subscript && is_variable_name(a->value)) bind_reference(name, std::string(a->value));
    }
}

void ShellState::bind_reference(const std::string& name, const std::string& target) {
    unbound_references_.erase(name);
    // From now on each passes what is assigned to it on to the other.
    for (auto [from, to] : {std::pair{&name, &target}, std::pair{&target, &name}}) {
        std::vector<std::string>& others = references_[*from];
        if (std::ranges::find(others, *to) == others.end()) others.push_back(*to);
    }
    if (const std::vector<std::string>* target_values = values(target)) {
        const std::vector<std::string> copy = *target_values;
        for (const std::string& v : copy) assign(name, v);
    }
}

void ShellState::set_positional(std::span<const std::string> args) {
    // set [options] [--] WORD...: the positional parameters.
    std::size_t k = 0;
    while (k < args.size() && is_option_word(args[k]) && args[k] != "--") {
        if (args[k] == "-o" || args[k] == "+o") ++k;
        ++k;
    }
    if (k < args.size() && args[k] == "--") ++k;
    if (k < args.size()) assign_positional(args.subspan(k), nullptr);
}

void ShellState::shift_positional(std::span<const std::string> args) {
    // shift [N]: the positional parameters from N + 1 on.
    std::size_t n = 1;
    if (!args.empty()) {
        if (args[0].empty() || args[0].size() > 4 || !std::ranges::all_of(args[0], ascii::is_digit)) return;
        n = std::stoul(args[0]);
    }
    if (n == 0) return;
    for (const char* all : {"@", "*"}) {
        const std::vector<std::string>* before = values(all);
        if (before == nullptr) continue;
        const std::vector<std::string> copy = *before;
        for (const std::string& v : copy) {
            std::size_t p = 0;
            for (std::size_t dropped = 0; dropped < n && p < v.size(); ++dropped) {
                while (p < v.size() && is_blank(v[p])) ++p;
                while (p < v.size() && !is_blank(v[p])) ++p;
            }
            while (p < v.size() && is_blank(v[p])) ++p;
            assign(all, v.substr(p));
        }
    }
    for (std::size_t k = 1; k <= max_values; ++k) {
        const std::vector<std::string>* later = values(std::to_string(k + n));
        if (later == nullptr) break;
        const std::vector<std::string> copy = *later;
        for (const std::string& v : copy) assign(std::to_string(k), v);
    }
}

InputPlace ShellState::read_input(const ShellCommand& command, std::string_view input, InputPlace place) {
    const std::vector<std::string>& words = command.words;
    const std::size_t i = reading_program_index(words);
    if (i >= words.size()) return place;
    const std::span<const std::string> args = std::span<const std::string>(words).subspan(i + 1);
    if (words[i] == "read") return read_fields(args, input, place);
    if (words[i] == "mapfile" || words[i] == "readarray") return mapfile_lines(args, input, place);
    return place;
}

InputPlace ShellState::read_fields(std::span<const std::string> args, std::string_view input, InputPlace place) {
    const ReadOptions o = read_options(args);
    // An option value still written as a parameter is given by the
    // command's other readings.
    if (o.unread) return place;
    if (o.unknown) {
        set_any(args);
        return place;
    }
    // The fields are split at every value IFS may hold, and at its default.
    std::vector<std::string> separators{" \t\n"};
    if (const std::vector<std::string>* ifs = values("IFS")) {
        for (const std::string& v : *ifs) {
            if (std::ranges::find(separators, v) == separators.end()) separators.push_back(v);
        }
    }
    bool over = false;
    const std::vector<std::size_t> starts =
        record_starts(input, place, o.delimiter, o.count.has_value(), max_values, over);
    // A loop over more records than a variable keeps values is too large
    // to judge.
    if (over) {
        exceeded_ = true;
        return place;
    }
    InputPlace next = place;
    for (const std::size_t start : starts) {
        const ReadRecord record = read_record(input, start, o);
        if (start == starts.front()) next.offset = record.next;
        for (const std::string& ifs : separators) {
            if (!o.array.empty()) {
                const std::vector<std::vector<std::string>> split = split_record(record.text, ifs, 0);
                if (split.front().size() > max_values) {
                    exceeded_ = true;
                    return next;
                }
                std::vector<std::string> elements;
                for (const std::string& field : split.front()) {
                    elements.push_back("[" + std::to_string(elements.size()) + "]=" + field);
                }
                if (is_variable_name(o.array)) assign_list(o.array, false, elements);
            } else if (o.exact_count) {
                // "-N" gives the first name every character read.
                for (std::size_t k = 0; k < o.names.size(); ++k) assign_target(o.names[k], k == 0 ? record.text : "");
            } else {
                for (const std::vector<std::string>& fields : split_record(record.text, ifs, o.names.size())) {
                    for (std::size_t k = 0; k < o.names.size(); ++k) assign_target(o.names[k], fields[k]);
                }
            }
            if (exceeded_ || budget_.spent()) return next;
        }
    }
    return next;
}

InputPlace ShellState::mapfile_lines(std::span<const std::string> args, std::string_view input, InputPlace place) {
    const MapfileOptions o = mapfile_options(args);
    if (o.unknown) {
        anything_.insert("MAPFILE");
        set_any(args);
        return place;
    }
    if (o.unread || !is_variable_name(o.name)) return place;
    bool over = false;
    const std::vector<std::size_t> starts = record_starts(input, place, o.delimiter, false, max_values, over);
    if (over) {
        exceeded_ = true;
        return place;
    }
    // Past `max_values` elements the array is too large to judge.
    MapfileOptions bounded = o;
    if (bounded.most == 0 || bounded.most > max_values) bounded.most = max_values + 1;
    for (const std::size_t start : starts) {
        const std::vector<std::string> records = mapfile_records(input, start, bounded);
        if (records.size() > max_values) {
            exceeded_ = true;
            break;
        }
        if (o.origin) {
            // "-O N" puts the records from element N on and keeps the others.
            for (std::size_t k = 0; k < records.size(); ++k) {
                assign_target(o.name + "[" + std::to_string(*o.origin + k) + "]", records[k]);
            }
        } else {
            std::vector<std::string> elements;
            for (const std::string& record : records) {
                elements.push_back("[" + std::to_string(elements.size()) + "]=" + record);
            }
            assign_list(o.name, false, elements);
        }
        if (exceeded_ || budget_.spent()) break;
    }
    // It reads to the end, or, with "-n", some records on.
    if (o.most == 0) return InputPlace{input.size(), false};
    return InputPlace{place.offset, true};
}

void ShellState::set_any(std::span<const std::string> args) {
    for (const std::string& w : args) {
        const std::string_view name = std::string_view(w).substr(0, w.find('['));
        if (is_variable_name(name)) anything_.insert(std::string(name));
    }
}

void ShellState::assign_target(const std::string& target, std::string value) {
    if (is_variable_name(target)) {
        assign(target, std::move(value));
        return;
    }
    const std::size_t open = target.find('[');
    if (open == std::string::npos || !target.ends_with(']') || !is_variable_name(target.substr(0, open))) return;
    apply_assignment(target + "=" + value, false, nullptr);
}

void ShellState::printf_to_variable(std::span<const std::string> args) {
    for (std::size_t k = 0; k < args.size(); ++k) {
        std::string name;
        std::size_t rest = 0;
        if (args[k] == "-v" && k + 1 < args.size()) {
            name = args[k + 1];
            rest = k + 2;
        } else if (args[k].starts_with("-v") && args[k].size() > 2) {
            name = args[k].substr(2);
            rest = k + 1;
        } else {
            continue;
        }
        if (rest < args.size() && args[rest] == "--") ++rest;
        std::vector<TextValue> values;
        for (const std::string& w : args.subspan(rest)) values.push_back(TextValue{w, {}});
        // The text is made only up to the characters left, and kept
        // counted as every value is.
        ProgramOutput out = program_output("printf", values, TextValue{}, budget_.characters_left());
        if (out.too_long) {
            budget_.exceeded = ReadBudget::Exceeded::characters;
            return;
        }
        assign_target(name, std::move(out.text.text));
        return;
    }
}

void ShellState::getopts_values(std::span<const std::string> args) {
    if (args.size() < 2 || !is_variable_name(args[1])) return;
    const std::string_view letters = args[0];
    const std::string& name = args[1];
    // The words it reads: those given, or else the positional parameters,
    // each value any of them may hold.
    std::vector<std::string> words(args.begin() + 2, args.end());
    const bool given = !words.empty();
    if (!given) {
        for (std::size_t k = 1; k <= max_values; ++k) {
            const std::vector<std::string>* v = values(std::to_string(k));
            if (v == nullptr) break;
            words.insert(words.end(), v->begin(), v->end());
        }
    }
    // Past the options NAME is "?".
    assign(name, "?");
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string& w = words[k];
        if (w == "--" && given) return;
        if (w.size() < 2 || w[0] != '-') {
            if (given) return;
            // Any positional value may follow an option that takes one.
            assign("OPTARG", w);
            continue;
        }
        for (std::size_t at = 1; at < w.size(); ++at) {
            const std::size_t found = w[at] == ':' ? std::string_view::npos : letters.find(w[at]);
            if (found == std::string_view::npos) {
                assign(name, "?");
                assign("OPTARG", std::string(1, w[at]));
                continue;
            }
            assign(name, std::string(1, w[at]));
            if (found + 1 >= letters.size() || letters[found + 1] != ':') continue;
            if (at + 1 < w.size()) {
                assign("OPTARG", w.substr(at + 1));
            } else if (k + 1 < words.size()) {
                assign("OPTARG", words[++k]);
            }
            break;
        }
        if (exceeded_ || budget_.spent()) return;
    }
}

void ShellState::hash_programs(std::span<const std::string> args) {
    // hash -p PATH NAME...
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
        if (args[k] != "-p") continue;
        for (std::size_t n = k + 2; n < args.size(); ++n) {
            if (!is_option_word(args[n])) add_program(args[n], args[k + 1]);
        }
        return;
    }
}

void ShellState::read_assignments(const ShellCommand& command, const ShellCommand* elements,
                                  const ShellCommand* written) {
    const std::vector<std::string>& words = command.words;
    any_words_ = command.any_words.empty() ? nullptr : &command.any_words;
    struct Forget {
        const std::vector<std::string>*& words;
        ~Forget() { words = nullptr; }
    } forget{any_words_};
    // A word a value made is never an assignment: only those written so.
    const std::size_t assignments_end = written != nullptr ? assignments_end_of(written->words) : words.size();
    assign_defaults(command);
    // "$_" is the last word of the command before.
    if (keeps_last_argument && program_index(words) < words.size()) assign("_", words.back());
    assign_rematch(command);
    const std::size_t i = read_leading_words(command, elements, assignments_end);
    if (i >= words.size()) return;
    const std::string_view program = words[i];
    const std::span<const std::string> args = std::span<const std::string>(words).subspan(i + 1);
    if (is_declaration(program)) {
        declare_names(args, command.opens_array, elements);
    } else if (program == "set") {
        set_positional(args);
    } else if (program == "shift") {
        shift_positional(args);
    } else if (program == "read" || program == "mapfile" || program == "readarray") {
        // Its here-string or here-document is its input: the last one given.
        if (!command.input_texts.empty()) read_input(command, command.input_texts.back(), {});
    } else if (program == "printf") {
        printf_to_variable(args);
    } else if (program == "getopts") {
        getopts_values(args);
    } else if (program == "hash") {
        hash_programs(args);
    }
}

namespace {

// The list of `command` that `l` names.
const std::vector<std::string>& site_list(const ShellCommand& command, ParamSite::List l) {
    switch (l) {
        case ParamSite::List::inputs:
            return command.inputs;
        case ParamSite::List::outputs:
            return command.outputs;
        case ParamSite::List::words:
            break;
    }
    return command.words;
}

}  // namespace

std::vector<std::string> ShellState::prompt_values(const ShellCommand& command) const {
    std::vector<std::string> out;
    // A word is searched for "@P", and its braces matched, once for all of
    // its sites.
    const std::string* word_seen = nullptr;
    bool prompts = false;
    BraceCloses closes;
    for (const ParamSite& site : command.params) {
        const std::vector<std::string>& words = site_list(command, site.list);
        if (site.index >= words.size()) continue;
        const std::string& word = words[site.index];
        if (&word != word_seen) {
            word_seen = &word;
            prompts = word.find("@P") != std::string::npos;
            closes = prompts ? BraceCloses(word) : BraceCloses();
        }
        if (!prompts) continue;
        const Expansion e = parse_expansion(word, site.offset, closes, site.length);
        if (!e.known || e.op != Expansion::Op::transform || e.word != "@P") continue;
        if (const std::vector<std::string>* v = values(e.name)) out.insert(out.end(), v->begin(), v->end());
        if (const auto written = written_substitutions_.find(e.name); written != written_substitutions_.end()) {
            out.insert(out.end(), written->second.begin(), written->second.end());
        }
    }
    return out;
}

// The steps of `readings`, each described in shell_state.h.

// What the readings of one command are built from: the expansions, the
// variables they name, and what each variable may be: one of its values,
// or a default word written with it. The options point at the values the
// state keeps and at the expansions' own words.
struct ShellState::ReadingPlan {
    const ShellCommand& command;
    const ShellState* state = nullptr;
    std::vector<Expansion> expansions;                     // per site of `command.params`
    std::vector<std::string> names;                        // the variables read ("x", "a[1]", "!x")
    std::vector<std::vector<const std::string*>> options;  // per variable
    std::vector<std::size_t> name_of;                      // per expansion: its variable, or npos
    std::string separators;                                // what an unquoted value splits at besides blanks
    std::vector<std::size_t> order;                        // the sites by list, word and offset
    std::vector<std::size_t> pick;                         // per variable, the option the reading being built takes
    std::deque<std::string> listed;                        // the values of "${!prefix*}" and "${!a[@]}"
    Spend spend;                                           // what building the readings may still make
    std::deque<std::string> slices;                        // the values of slices of arrays ("${a[@]:1}")

    // Each reading picks, per variable, none (0: unknown) or one option:
    // moves `pick` on to the next reading; false after the last.
    bool advance() {
        for (std::size_t k = 0; k < pick.size(); ++k) {
            if (++pick[k] <= options[k].size()) return true;
            pick[k] = 0;
        }
        return false;
    }
};

bool ShellState::parse_expansions(ReadingPlan& plan) {
    const ShellCommand& command = plan.command;
    plan.expansions.reserve(command.params.size());
    std::optional<std::pair<const std::string*, BraceCloses>> closes;  // of one word
    // Each different default word is one more option of its variable, and
    // each is a copy of its text: past `max_readings` of them
    // no more expansions are worked out («${X:-${X:-...}}» nested deep).
    std::vector<const std::string*> words_given;
    for (const ParamSite& site : command.params) {
        const std::vector<std::string>& words = site_list(command, site.list);
        Expansion& e = plan.expansions.emplace_back();
        if (site.index < words.size()) {
            const std::string& word = words[site.index];
            if (!closes || closes->first != &word) closes.emplace(&word, BraceCloses(word));
            e = parse_expansion(word, site.offset, closes->second, site.length);
        }
        // A word given with an expansion is a copy: nested in one another,
        // their copies add up to the square of the text.
        if (!budget_.add_characters(e.word.size())) return false;
        if (e.op == Expansion::Op::use_default && !has_option(words_given, e.word)) {
            words_given.push_back(&e.word);
            if (words_given.size() >= max_readings) return false;
        }
    }
    return true;
}

std::optional<std::size_t> ShellState::choose_options(ReadingPlan& plan, bool apart) const {
    static const std::string unknown;  // stands for a value the text does not give
    std::vector<std::string>& names = plan.names;
    std::vector<std::vector<const std::string*>>& options = plan.options;
    names.clear();
    options.clear();
    plan.name_of.clear();
    for (const Expansion& e : plan.expansions) {
        std::size_t n = std::string::npos;
        if (e.known && e.slices) {
            const std::string key = e.name + "[" + e.subscript + "]" + e.word;
            auto found = std::ranges::find(names, key);
            n = static_cast<std::size_t>(found - names.begin());
            if (found == names.end()) {
                names.push_back(key);
                options.emplace_back();
                add_slices(plan, plan.name_of.size(), options.back());
            }
        } else if (e.known && e.listing != Expansion::Listing::none) {
            // The names or indexes, as the text gives them: one value.
            const bool names_listed = e.listing == Expansion::Listing::names;
            const std::string key = "!" + e.name + (names_listed ? "*" : "[@]");
            auto found = std::ranges::find(names, key);
            n = static_cast<std::size_t>(found - names.begin());
            if (found == names.end()) {
                names.push_back(key);
                options.emplace_back();
                std::vector<std::string> listed;
                bool unplaced = false;  // a list whose indexes the text does not give
                if (names_listed) {
                    for (const auto& [name, v] : values_) {
                        if (name.starts_with(e.name) && is_variable_name(name)) listed.push_back(name);
                    }
                    std::ranges::sort(listed);
                } else if (auto lists = element_lists_.find(e.name); lists != element_lists_.end()) {
                    // Each list the array may hold gives its own indexes.
                    for (const Elements& list : lists->second) {
                        std::vector<std::string> indexes;
                        for (const auto& [i, v] : list.items) indexes.push_back(std::to_string(i));
                        if (list.placed && !indexes.empty()) listed.push_back(join(indexes));
                        unplaced = unplaced || !list.placed;
                    }
                } else if (values(e.name) != nullptr) {
                    listed.emplace_back("0");
                }
                if (names_listed) listed = {join(listed)};
                for (std::string& v : listed) {
                    if (std::ranges::none_of(options.back(), [&](const std::string* o) { return *o == v; })) {
                        options.back().push_back(&plan.listed.emplace_back(std::move(v)));
                    }
                }
                if (unplaced) options.back().push_back(&any_word_value);
            }
        } else if (e.known) {
            // An element the text gives alone holds its own values; any
            // other holds any value of the array.
            const bool element = apart && !e.subscript.empty() && !e.each_word && e.subscript != "*";
            const std::vector<std::string>* own =
                element && !e.indirect ? element_values(e.name, e.subscript) : nullptr;
            const std::string key = (e.indirect ? "!" : "") + e.name + (element ? "[" + e.subscript + "]" : "");
            auto found = std::ranges::find(names, key);
            n = static_cast<std::size_t>(found - names.begin());
            if (found == names.end()) {
                names.push_back(key);
                options.emplace_back();
                const std::vector<std::string>* v = own != nullptr ? own : values(e.name);
                if (v != nullptr) {
                    if (!e.indirect) {
                        for (const std::string& value : *v) options.back().push_back(&value);
                    } else {
                        // The values of each variable its values name.
                        for (const std::string& target : *v) {
                            const std::vector<std::string>* w = values(target);
                            if (w == nullptr) continue;
                            for (const std::string& value : *w) {
                                if (!has_option(options.back(), value)) options.back().push_back(&value);
                            }
                        }
                    }
                }
            }
            std::vector<const std::string*>& o = options[n];
            if (anything_.contains(e.name) && std::ranges::find(o, &any_word_value) == o.end()) {
                o.push_back(&any_word_value);
            }
            if (e.op == Expansion::Op::use_default && !has_option(o, e.word)) o.push_back(&e.word);
            // An alternate word stands for a value the text does not give.
            if (e.op == Expansion::Op::use_alternate && o.empty()) o.push_back(&unknown);
        }
        plan.name_of.push_back(n);
    }
    std::size_t count = 1;
    for (const std::vector<const std::string*>& o : options) {
        if (o.empty()) continue;
        if (count > max_readings / (o.size() + 1)) return std::nullopt;
        count *= o.size() + 1;
    }
    return count;
}

void ShellState::add_slices(ReadingPlan& plan, std::size_t site, std::vector<const std::string*>& options) const {
    const Expansion& e = plan.expansions[site];
    const auto bounds = slice_of(e.word);
    if (!bounds) return;
    // Each list of elements the array may hold, or, before the text built
    // any, the words of each of its values.
    std::vector<std::vector<std::pair<std::size_t, std::string>>> lists;
    if (auto found = element_lists_.find(e.name); found != element_lists_.end()) {
        for (const Elements& list : found->second) lists.push_back(list.items);
    } else if (const std::vector<std::string>* v = values(e.name)) {
        for (const std::string& value : *v) {
            auto& items = lists.emplace_back();
            for (std::size_t p = 0; p < value.size();) {
                while (p < value.size() && is_blank(value[p])) ++p;
                std::size_t stop = p;
                while (stop < value.size() && !is_blank(value[stop])) ++stop;
                if (stop > p) items.emplace_back(items.size(), value.substr(p, stop - p));
                p = stop;
            }
        }
    }
    // An offset below zero counts back from the index after the last; the
    // length counts elements, from the first at or after the offset.
    for (const auto& items : lists) {
        const long long top = items.empty() ? 0 : static_cast<long long>(items.back().first) + 1;
        const long long from = bounds->first < 0 ? top + bounds->first : bounds->first;
        std::string text;
        if (from >= 0 && bounds->second.value_or(0) >= 0) {
            std::size_t left = bounds->second ? static_cast<std::size_t>(*bounds->second) : items.size();
            for (const auto& [index, value] : items) {
                if (static_cast<long long>(index) < from || left == 0) continue;
                --left;
                if (!text.empty()) text += ' ';
                text += value;
            }
        }
        if (has_option(options, text)) continue;
        plan.slices.push_back(std::move(text));
        options.push_back(&plan.slices.back());
    }
}

bool ShellState::rebuild_word(ReadingPlan& plan, const std::string& word, std::span<const std::size_t> word_sites,
                              ShellCommand& reading, std::vector<std::string>& rebuilt) {
    const ShellCommand& command = plan.command;
    std::vector<std::pair<std::size_t, bool>> sites;
    std::vector<Expansion> site_expansions;
    std::vector<const std::string*> chosen;
    for (const std::size_t s : word_sites) {
        const ParamSite& site = command.params[s];
        // An assignment's value is not split into words.
        sites.emplace_back(site.offset, site.quoted || is_assignment(word));
        site_expansions.push_back(plan.expansions[s]);
        const std::size_t n = plan.name_of[s];
        const std::string* value = nullptr;
        if (n != std::string::npos && plan.pick[n] > 0) {
            value = plan.options[n][plan.pick[n] - 1];
            if (plan.expansions[s].op == Expansion::Op::use_alternate) value = &plan.expansions[s].word;
        }
        chosen.push_back(value);
    }
    if (sites.empty()) {
        if (!plan.spend.word()) return false;
        rebuilt.push_back(word);
        return true;
    }
    std::string_view pattern;
    for (const auto& [text, form] : command.globs) {
        if (text == word) pattern = form;
    }
    std::vector<Built> built;
    // A variable's value in this reading: the option it takes, or its one
    // value in the text.
    OperatorContext how{command.glob_options.extglob, [&](std::string_view name) -> std::optional<std::string> {
                            const auto found = std::ranges::find(plan.names, name);
                            if (found != plan.names.end()) {
                                const auto k = static_cast<std::size_t>(found - plan.names.begin());
                                if (plan.pick[k] == 0) return std::nullopt;
                                const std::string* v = plan.options[k][plan.pick[k] - 1];
                                if (v == &any_word_value) return std::nullopt;
                                return *v;
                            }
                            const std::vector<std::string>* v = plan.state->values(std::string(name));
                            if (v == nullptr || v->size() != 1 || plan.state->anything_.contains(std::string(name))) {
                                return std::nullopt;
                            }
                            return v->front();
                        }};
    build_word(word, pattern, sites, site_expansions, chosen, plan.separators, how, built, plan.spend);
    if (plan.spend.passed()) return false;
    for (Built& b : built) {
        if (b.globbed && has_glob(b.pattern)) reading.globs.emplace_back(b.text, std::move(b.pattern));
        if (b.any && std::ranges::find(reading.any_words, b.text) == reading.any_words.end()) {
            reading.any_words.push_back(b.text);
        }
        rebuilt.push_back(std::move(b.text));
    }
    return true;
}

bool ShellState::rebuild_reading(ReadingPlan& plan, ShellCommand& reading) {
    const ShellCommand& command = plan.command;
    // Rebuilt lists: words of one original word may become many.
    std::size_t next = 0;  // into `order`
    for (ParamSite::List l : {ParamSite::List::words, ParamSite::List::inputs, ParamSite::List::outputs}) {
        const std::vector<std::string>& words = site_list(command, l);
        std::vector<std::string> rebuilt;
        for (std::size_t w = 0; w < words.size(); ++w) {
            // The word's sites are the next ones in `order`.
            std::size_t end = next;
            while (end < plan.order.size() && command.params[plan.order[end]].list == l &&
                   command.params[plan.order[end]].index == w) {
                ++end;
            }
            const std::span<const std::size_t> word_sites = std::span(plan.order).subspan(next, end - next);
            next = end;
            if (!rebuild_word(plan, words[w], word_sites, reading, rebuilt)) return false;
        }
        switch (l) {
            case ParamSite::List::words:
                reading.words = std::move(rebuilt);
                break;
            case ParamSite::List::inputs:
                reading.inputs = std::move(rebuilt);
                break;
            case ParamSite::List::outputs:
                reading.outputs = std::move(rebuilt);
                break;
        }
    }
    return true;
}

std::vector<ShellCommand> ShellState::build_readings(ReadingPlan& plan, std::size_t max_words) {
    const ShellCommand& command = plan.command;
    // Each reading copies the command's here-document bodies and rebuilds
    // its words: all of it counts as characters made.
    std::size_t copied = 0;
    for (const std::string& text : command.input_texts) copied += text.size();
    Spend& spend = plan.spend;
    spend.characters = budget_.characters_left();
    spend.words = max_words;
    spend.steps = max_match_work - std::min(match_work_, max_match_work);
    const std::size_t characters = spend.characters;
    const std::size_t steps = spend.steps;
    // However the readings end, what they spent is counted.
    struct Settle {
        ShellState& state;
        const Spend& spend;
        std::size_t characters, steps;
        ~Settle() {
            state.budget_.add_characters(characters - spend.characters);
            state.match_work_ += steps - spend.steps;
            if (spend.characters_passed) state.budget_.exceeded = ReadBudget::Exceeded::characters;
            if (spend.words_passed) state.budget_.exceeded = ReadBudget::Exceeded::words;
            if (spend.steps_passed) state.exceeded_ = true;
        }
    } settle{*this, spend, characters, steps};
    // The sites by list, word and offset, so each word finds its own in turn.
    std::vector<std::size_t>& order = plan.order;
    order.resize(command.params.size());
    for (std::size_t s = 0; s < order.size(); ++s) order[s] = s;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        const ParamSite& x = command.params[a];
        const ParamSite& y = command.params[b];
        return std::tie(x.list, x.index, x.offset) < std::tie(y.list, y.index, y.offset);
    });
    plan.pick.assign(plan.names.size(), 0);
    std::vector<ShellCommand> out;
    while (plan.advance()) {
        if (!spend.make(copied)) return {};
        ShellCommand reading = command;
        reading.params.clear();
        if (!rebuild_reading(plan, reading)) return {};
        out.push_back(std::move(reading));
    }
    return out;
}

std::vector<ShellCommand> ShellState::readings(const ShellCommand& command, std::size_t max_words) {
    if (command.params.empty() || budget_.spent()) return {};
    ReadingPlan plan{command, this};
    if (!parse_expansions(plan)) {
        exceeded_ = true;
        return {};
    }
    // Elements apart make more readings: past the bound, each array's
    // elements are read together, as one value of it.
    std::optional<std::size_t> chosen = choose_options(plan, true);
    if (!chosen) chosen = choose_options(plan, false);
    if (!chosen) {
        exceeded_ = true;
        return {};
    }
    const std::size_t count = *chosen;
    if (count <= 1) return {};
    // Values split at blanks, and at what IFS may be set to in the text.
    if (const std::vector<std::string>* ifs = values("IFS")) {
        for (const std::string& v : *ifs) plan.separators += v;
    }
    const std::size_t words = command.words.size() + command.inputs.size() + command.outputs.size() + 1;
    if (count - 1 > max_words / words) {
        exceeded_ = true;
        return {};
    }
    return build_readings(plan, max_words);
}

}  // namespace vorn
