#include "vorn-core/policy/shell_operators.h"

#include <array>
#include <clocale>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <fnmatch.h>
#include <locale.h>

#include "vorn-core/policy/part_word.h"
#include "vorn-core/policy/shell_escapes.h"
#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/policy/shell_names.h"
#include "vorn-core/policy/shell_operations.h"
#include "vorn-core/policy/shell_scan.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

bool is_name_start(char c) { return ascii::is_alpha(c) || c == '_'; }

// A variable's name, or a positional parameter's ("1", "10", "@", "*").
bool is_parameter_name(std::string_view name) {
    return is_variable_name(name) || name == "@" || name == "*" || name == "#" ||
           (!name.empty() && std::ranges::all_of(name, ascii::is_digit));
}

}  // namespace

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

BraceCloses::BraceCloses(std::string_view text) {
    // Each "{" open: where it stands, whether "$" opens it, and whether a
    // double quote is open inside it.
    struct Open {
        std::size_t at;
        bool expansion;
        bool quoted;
    };
    std::vector<Open> open;
    std::size_t expansions = 0;  // of `open`
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (expansions > 0) {
            const bool quoted = open.back().quoted;
            if (c == '\\') {
                ++i;
                continue;
            }
            // A single-quoted stretch, also inside double quotes around
            // the expansion ("${u:-'}'}"); "$'...'" holds escapes.
            if (c == '\'' && !quoted) {
                const bool escapes = i > 0 && text[i - 1] == '$';
                for (++i; i < n && text[i] != '\''; ++i) {
                    if (escapes && text[i] == '\\') ++i;
                }
                continue;
            }
            if (c == '"') {
                open.back().quoted = !quoted;
                continue;
            }
            if (quoted && !(c == '{' && i > 0 && text[i - 1] == '$')) continue;
        }
        if (c == '{') {
            const bool expansion = i > 0 && text[i - 1] == '$';
            open.push_back({i, expansion, false});
            if (expansion) ++expansions;
        } else if (c == '}' && !open.empty()) {
            pairs_.emplace_back(open.back().at, i);
            if (open.back().expansion) --expansions;
            open.pop_back();
        }
    }
    std::ranges::sort(pairs_);
}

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
        } else if (e.indirect && inner == "!#") {
            // "${!#}": the parameter the count names, the last positional one.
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
            // An element of an array is read as any of its values. The
            // subscript ends at the "]" that closes its "[": one inside an
            // expansion it holds ("${a[${#a[@]}-1]}") closes no more.
            const std::size_t bracket = balanced_close(inner, q + 1, '[', ']');
            if (bracket >= inner.size()) return e;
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
        if (rest.starts_with(':')) {
            rest.remove_prefix(1);
            e.colon = true;
        }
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
        // A quoted or escaped brace in a default or alternate word stands
        // written after a backslash, which closes nothing: the word holds
        // the brace alone.
        if (e.op != Expansion::Op::transform) {
            std::string word;
            for (std::size_t i = 0; i < e.word.size(); ++i) {
                if (e.word[i] == '\\' && i + 1 < e.word.size() &&
                    (e.word[i + 1] == '{' || e.word[i + 1] == '}' || e.word[i + 1] == '\\'))
                    ++i;
                word += e.word[i];
            }
            e.word = std::move(word);
        }
        return e;
    }
    std::size_t q = p;
    if (q < text.size() && (ascii::is_digit(text[q]) || text[q] == '@' || text[q] == '*' || text[q] == '#')) {
        // "$1", "$@", "$#": one character names it.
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

namespace {

// The start of the character that ends at byte `end` of `text`, as
// `utf8::char_length` measures characters from their start.
std::size_t character_before(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return utf8::char_length(text, start) == end - start ? start : end - 1;
}

// Whether `text` matches all of `pattern` as the C library's fnmatch
// matches it with `flags`, in a UTF-8 locale (set for this thread alone
// while it matches), as bash matches in its own, or in the C locale, byte
// by byte, when `bytes`. None when neither that locale nor plain ASCII
// makes the answer bash's.
std::optional<bool> fn_matches(const std::string& pattern, const std::string& text, int flags, bool bytes) {
    static const locale_t c_locale = newlocale(LC_CTYPE_MASK | LC_COLLATE_MASK, "C", locale_t{});
    static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK | LC_COLLATE_MASK, "C.UTF-8", locale_t{});
    const locale_t utf8 = bytes ? c_locale : utf8_locale;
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

    // `bytes`: characters are bytes, as in the C locale.
    ValuePattern(std::string_view pattern, bool extglob, bool bytes = false) : text_(pattern), bytes_(bytes) {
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
                const std::size_t n = bytes ? 1 : utf8::char_length(pattern, p);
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
                return fn_matches(std::string(part.text), std::string(c), 0, bytes_);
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
                const std::size_t start = bytes_ ? end - 1 : character_before(value, end);
                c = value.substr(start, end - start);
            } else {
                c = value.substr(taken, bytes_ ? 1 : utf8::char_length(value, taken));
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
            if (!bytes_ && ((at < n && (static_cast<unsigned char>(value[at]) & 0xC0) == 0x80) ||
                            (at + length < n && (static_cast<unsigned char>(value[at + length]) & 0xC0) == 0x80))) {
                continue;
            }
            if (!spend.step((length + 1) * (pattern.size() + 1))) return std::nullopt;
            const std::optional<bool> m =
                fn_matches(pattern, std::string(value.substr(at, length)), FNM_EXTMATCH, bytes_);
            if (!m) {
                usable = false;
                return std::nullopt;
            }
            if (*m) return length;
        }
        return std::nullopt;
    }

    std::string_view text_;
    bool bytes_ = false;
    std::vector<Part> parts_;
    bool grouped_ = false;
    std::size_t groups_ = 0;
};

// Whether `op` (an operator's text as read) holds text the reader does
// not expand there: an expansion or a command substitution.
bool expands_inside(std::string_view op) { return op.find_first_of("$`") != std::string_view::npos; }

// Whether `c`, a character of a value put into a pattern or a replacement,
// stands for itself there and nowhere starts a pattern, a group, a quote,
// an escape or the match ("&").
bool plain_in_operator(char c) {
    return ascii::is_alnum(c) || std::string_view("._/%=:,~-# ^").find(c) != std::string_view::npos;
}

// `text`, an operator's pattern or replacement, with each "$NAME" and
// "${NAME}" in it replaced by the one value `how` gives that variable, as
// bash expands it there; none when it holds any other expansion or a
// quote, or a value that is not plain there (`plain_in_operator`).
std::optional<std::string> with_values(std::string_view text, const OperatorContext& how) {
    std::string out;
    for (std::size_t p = 0; p < text.size();) {
        const char c = text[p];
        if (c == '\\' && p + 1 < text.size()) {
            out.append(text.substr(p, 2));
            p += 2;
            continue;
        }
        if (c == '`' || c == '\'' || c == '"') return std::nullopt;
        if (c != '$') {
            out += c;
            ++p;
            continue;
        }
        const bool braced = p + 1 < text.size() && text[p + 1] == '{';
        std::size_t q = p + (braced ? 2 : 1);
        const std::size_t start = q;
        while (q < text.size() && is_ascii_word_char(text[q])) ++q;
        const std::string_view name = text.substr(start, q - start);
        if (!is_variable_name(name) || (braced && (q >= text.size() || text[q] != '}'))) return std::nullopt;
        if (!how.value_of) return std::nullopt;
        const std::optional<std::string> value = how.value_of(name);
        if (!value || !std::ranges::all_of(*value, plain_in_operator)) return std::nullopt;
        out += *value;
        p = braced ? q + 1 : q;
    }
    return out;
}

// What "${x#p}", "${x##p}", "${x%p}" and "${x%%p}" (`op`) take off: the
// start or the end, the shortest or the longest match, of the pattern with
// each "$NAME" in it its one value; none where one has none.
struct Removal {
    bool prefix = true;
    bool longest = false;
    std::string pattern;
};
std::optional<Removal> removal_of(std::string_view op, const OperatorContext& how) {
    Removal out{op[0] == '#', op.size() > 1 && op[1] == op[0], {}};
    const std::string_view pattern = op.substr(out.longest ? 2 : 1);
    if (!expands_inside(pattern)) {
        out.pattern = pattern;
        return out;
    }
    std::optional<std::string> with = with_values(pattern, how);
    if (!with) return std::nullopt;
    out.pattern = std::move(*with);
    return out;
}

// `value` with its case changed as "${x^pat}", "${x^^pat}", "${x,pat}",
// "${x,,pat}", "${x~pat}" and "${x~~pat}" change it: the first character
// or every one that the pattern (any character when empty) matches.
std::optional<std::string> case_changed(const std::string& value, std::string_view op, bool extglob, bool bytes,
                                        Spend& spend) {
    const char how = op[0];
    const bool every = op.size() > 1 && op[1] == how;
    const std::string_view pattern = op.substr(every ? 2 : 1);
    const ValuePattern matcher(pattern, extglob, bytes);
    if (!spend.make(value.size())) return std::nullopt;
    std::string out = value;
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t n = bytes ? 1 : utf8::char_length(out, i);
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
// "\&" for itself. With `nocase` (bash's nocasematch) the pattern matches
// letters of either case.
std::optional<std::string> replaced(const std::string& value, std::string_view rest, const OperatorContext& how,
                                    bool ampersand, Spend& spend) {
    const bool extglob = how.extglob;
    const bool nocase = how.nocasematch;
    const bool bytes = how.bytes;
    char mode = 0;
    if (!rest.empty() && (rest[0] == '/' || rest[0] == '#' || rest[0] == '%')) {
        mode = rest[0];
        rest.remove_prefix(1);
    }
    std::size_t slash = 0;
    while (slash < rest.size() && rest[slash] != '/') slash += rest[slash] == '\\' ? 2 : 1;
    slash = std::min(slash, rest.size());
    std::string_view from = rest.substr(0, slash);
    std::string_view to = slash < rest.size() ? rest.substr(slash + 1) : std::string_view();
    // The pattern and the replacement are cut apart before they expand.
    std::optional<std::string> from_values;
    std::optional<std::string> to_values;
    if (expands_inside(from)) {
        from_values = with_values(from, how);
        if (!from_values) return std::nullopt;
        from = *from_values;
    }
    if (expands_inside(to)) {
        to_values = with_values(to, how);
        if (!to_values) return std::nullopt;
        to = *to_values;
    }
    const std::size_t n = value.size();
    // With patsub_replacement off, "&" is a plain character (and a
    // backslash is not worked out here).
    if (!ampersand && to.find('\\') != std::string_view::npos) return std::nullopt;
    auto replacement = [&](std::string_view match, std::string& out) {
        for (std::size_t i = 0; i < to.size(); ++i) {
            if (!ampersand) {
                out += to[i];
            } else if (to[i] == '\\' && i + 1 < to.size() && (to[i + 1] == '&' || to[i + 1] == '\\')) {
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
    // Letters of either case match as the pattern and the value are matched
    // in one case; ASCII's cases have the same length, so places agree.
    std::string folded_from;
    std::string folded_value;
    if (nocase) {
        folded_from = ascii::to_lower(from);
        folded_value = ascii::to_lower(value);
    }
    const ValuePattern matcher(nocase ? std::string_view(folded_from) : from, extglob, bytes);
    const std::string_view matched_value = nocase ? std::string_view(folded_value) : std::string_view(value);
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
        const std::optional<std::size_t> k = matcher.matched(matched_value, mode == '%', true, spend, usable);
        if (!usable || spend.passed()) return std::nullopt;
        if (k && !put(mode == '#' ? 0 : n - *k, *k)) return std::nullopt;
    } else {
        for (std::size_t at = 0; at < n;) {
            const std::optional<std::size_t> k = matcher.matched(matched_value.substr(at), false, true, spend, usable);
            if (!usable || spend.passed()) return std::nullopt;
            if (!k || *k == 0) {
                at += bytes ? 1 : utf8::char_length(value, at);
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

// Shell arithmetic as bash evaluates an offset or a length: 64-bit
// integers that wrap, numbers in any base bash reads, variables (whose
// values are arithmetic in turn, to a depth), and every operator without
// a side effect. None for what it does not evaluate (an assignment, an
// increment, a division by zero, a variable without one value).
// Given where to put what it assigns, it also evaluates assignments and
// increments of plain variables as bash does, in order, with "&&", "||"
// and "?:" evaluating only the side they take.
class Arithmetic {
public:
    static constexpr int max_depth = 32;

    Arithmetic(const OperatorContext& how, Spend& spend, ArithmeticAssignments* assigned = nullptr)
        : how_(how), spend_(spend), assigned_(assigned) {}

    // Whether evaluation stopped at an error bash reports (a division by
    // zero, a negative exponent), which ends the command there.
    bool failed() const { return failed_; }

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
        V v = assignment();
        while (v && take(",")) v = assignment();
        return v;
    }
    // "NAME OP= EXPR" where assignments are evaluated; else a ternary.
    V assignment() {
        if (assigned_ == nullptr) return ternary();
        blanks();
        std::size_t q = p_;
        while (q < t_.size() && is_ascii_word_char(t_[q])) ++q;
        if (q == p_ || ascii::is_digit(t_[p_])) return ternary();
        const std::string name(t_.substr(p_, q - p_));
        std::size_t r = q;
        while (r < t_.size() && (t_[r] == ' ' || t_[r] == '\t' || t_[r] == '\n')) ++r;
        if (r < t_.size() && t_[r] == '[') {
            // An element's assignment or increment is not followed.
            const std::size_t close = balanced_close(t_, r + 1, '[', ']');
            std::size_t after = std::min(close + 1, t_.size());
            while (after < t_.size() && (t_[after] == ' ' || t_[after] == '\t')) ++after;
            const std::string_view rest = t_.substr(after);
            if (assign_operator(rest) || (rest.starts_with('=') && !rest.starts_with("=="))) return std::nullopt;
            return ternary();
        }
        const std::string_view rest = t_.substr(r);
        std::string_view op;
        if (rest.starts_with('=') && !rest.starts_with("==")) {
            op = "=";
        } else if (const std::optional<std::string_view> o = assign_operator(rest)) {
            op = *o;
        } else {
            return ternary();
        }
        p_ = r + op.size();
        const V right = assignment();
        if (!right) return std::nullopt;
        if (op == "=") return store(name, *right);
        const V left = variable(name);
        if (!left) return std::nullopt;
        const V value = apply(op.substr(0, op.size() - 1), *left, *right);
        if (!value) return std::nullopt;
        return store(name, *value);
    }
    static std::optional<std::string_view> assign_operator(std::string_view rest) {
        for (std::string_view op : {"+=", "-=", "*=", "/=", "%=", "&=", "^=", "|=", "<<=", ">>="}) {
            if (rest.starts_with(op)) return op;
        }
        return std::nullopt;
    }
    // Gives `name` the value `v` where this evaluation assigns (not in a
    // side it skips); gives `v`.
    V store(const std::string& name, std::int64_t v) {
        if (skipping_ > 0) return v;
        auto found = std::ranges::find(*assigned_, name, &ArithmeticAssignments::value_type::first);
        if (found == assigned_->end()) {
            assigned_->emplace_back(name, v);
        } else {
            found->second = v;
        }
        return v;
    }
    // The value of the plain variable `name` as this evaluation reads it:
    // what it assigned it, else its value evaluated as arithmetic.
    V variable(std::string_view name) {
        if (skipping_ > 0) return 0;
        if (assigned_ != nullptr) {
            auto found = std::ranges::find(*assigned_, name, &ArithmeticAssignments::value_type::first);
            if (found != assigned_->end()) return found->second;
        }
        if (!how_.value_of) return std::nullopt;
        const std::optional<std::string> value = how_.value_of(name);
        if (!value) return std::nullopt;
        if (value->find_first_not_of(" \t\n") == std::string::npos) return 0;
        return evaluate(*value, depth_ + 1);
    }
    // Evaluates `parse` as a side that is not taken: nothing assigned, no
    // error, no value read.
    template <typename F>
    V skipped(F parse) {
        ++skipping_;
        V v = parse();
        --skipping_;
        return v;
    }
    V ternary() {
        V c = binary(0);
        if (!c || !take("?")) return c;
        if (assigned_ != nullptr) {
            const bool first = *c != 0;
            V a = first ? comma() : skipped([&] { return comma(); });
            if (!a || !take(":")) return std::nullopt;
            V b = first ? skipped([&] { return ternary(); }) : ternary();
            if (!b) return std::nullopt;
            return first ? a : b;
        }
        V a = comma();
        if (!a || !take(":")) return std::nullopt;
        V b = ternary();
        if (!b) return std::nullopt;
        return *c != 0 ? a : b;
    }
    // `a OP b` for a binary operator; none for a division by zero, which
    // bash reports as an error.
    V apply(std::string_view op, std::int64_t a, std::int64_t b) {
        const auto ua = static_cast<unsigned long long>(a);
        const auto ub = static_cast<unsigned long long>(b);
        if (op == "||") return (a != 0 || b != 0) ? 1 : 0;
        if (op == "&&") return (a != 0 && b != 0) ? 1 : 0;
        if (op == "|") return a | b;
        if (op == "^") return a ^ b;
        if (op == "&") return a & b;
        if (op == "==") return a == b ? 1 : 0;
        if (op == "!=") return a != b ? 1 : 0;
        if (op == "<=") return a <= b ? 1 : 0;
        if (op == ">=") return a >= b ? 1 : 0;
        if (op == "<") return a < b ? 1 : 0;
        if (op == ">") return a > b ? 1 : 0;
        if (op == "<<") return wrap(ua << (ub & 63));
        if (op == ">>") return a >> (ub & 63);
        if (op == "+") return wrap(ua + ub);
        if (op == "-") return wrap(ua - ub);
        if (op == "*") return wrap(ua * ub);
        if (b == 0) {
            if (skipping_ > 0) return 0;
            failed_ = true;
            return std::nullopt;
        }
        if (a == std::numeric_limits<std::int64_t>::min() && b == -1) return op == "/" ? a : 0;
        return op == "/" ? a / b : a % b;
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
            // Where it assigns, "&&" and "||" evaluate their right side
            // only when the left does not decide.
            const bool decided = assigned_ != nullptr && ((op == "&&" && *left == 0) || (op == "||" && *left != 0));
            V right = decided ? skipped([&] { return binary(level + 1); }) : binary(level + 1);
            if (!right) return std::nullopt;
            left = apply(op, *left, *right);
        }
        return left;
    }
    V power() {
        V base = unary();
        if (!base || !take("**")) return base;
        V exponent = power();
        if (!exponent) return std::nullopt;
        if (*exponent < 0) {
            if (skipping_ > 0) return 0;
            failed_ = true;
            return std::nullopt;
        }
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
        if (t_.substr(p_).starts_with("++") || t_.substr(p_).starts_with("--")) {
            // "++NAME", "--NAME": the variable's new value.
            if (assigned_ == nullptr) return std::nullopt;
            const std::int64_t step = t_[p_] == '+' ? 1 : -1;
            p_ += 2;
            blanks();
            std::size_t q = p_;
            while (q < t_.size() && is_ascii_word_char(t_[q])) ++q;
            if (q == p_ || ascii::is_digit(t_[p_])) return std::nullopt;
            const std::string name(t_.substr(p_, q - p_));
            p_ = q;
            blanks();
            if (p_ < t_.size() && t_[p_] == '[') return std::nullopt;
            const V v = variable(name);
            if (!v) return std::nullopt;
            return store(name, wrap(static_cast<unsigned long long>(*v) + static_cast<unsigned long long>(step)));
        }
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
        // "$#", "${#}": how many arguments the shell holds; "${#x}": the
        // length of x's value, counted alike in characters and in bytes.
        if (t_.substr(p_).starts_with("$#") || t_.substr(p_).starts_with("${#")) {
            const bool braced = t_[p_ + 1] == '{';
            std::size_t q = p_ + (braced ? 3 : 2);
            const std::size_t start = q;
            while (braced && q < t_.size() && is_ascii_word_char(t_[q])) ++q;
            if (braced && (q >= t_.size() || t_[q] != '}')) return std::nullopt;
            const std::string_view name = q == start ? std::string_view("#") : t_.substr(start, q - start);
            p_ = braced ? q + 1 : q;
            if (!how_.value_of || !after_operand()) return std::nullopt;
            const std::optional<std::string> value = how_.value_of(name);
            if (!value) return std::nullopt;
            if (name == "#") return evaluate(*value, depth_ + 1);
            if (std::ranges::any_of(*value, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(value->size());
        }
        // A variable: "x", "$x" or "${x}".
        std::size_t q = p_;
        bool braced = false;
        const bool expanded = t_[q] == '$';
        if (expanded) {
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
        // An element of an indexed array, "a[SUBSCRIPT]": its subscript is
        // arithmetic too, and the element is asked for as "a[INDEX]".
        std::string element;
        if (!expanded && p_ < t_.size() && t_[p_] == '[') {
            const std::size_t close = balanced_close(t_, p_ + 1, '[', ']');
            if (close >= t_.size()) return std::nullopt;
            const V index = evaluate(t_.substr(p_ + 1, close - p_ - 1), depth_ + 1);
            if (!index || *index < 0) return std::nullopt;
            element = std::string(name) + "[" + std::to_string(*index) + "]";
            p_ = close + 1;
        }
        // Where it assigns, a plain variable is read as this evaluation
        // left it ("NAME++", "NAME--": its value before the step); "$NAME"
        // is the value bash expanded before evaluating.
        if (assigned_ != nullptr && !expanded && element.empty()) {
            blanks();
            if (t_.substr(p_).starts_with("++") || t_.substr(p_).starts_with("--")) {
                const std::int64_t step = t_[p_] == '+' ? 1 : -1;
                p_ += 2;
                const std::string variable_name(name);
                const V v = variable(variable_name);
                if (!v) return std::nullopt;
                store(variable_name, wrap(static_cast<unsigned long long>(*v) + static_cast<unsigned long long>(step)));
                return v;
            }
            if (!after_operand()) return std::nullopt;
            return variable(name);
        }
        if (skipping_ > 0 && after_operand()) return 0;
        if (!after_operand()) return std::nullopt;
        if (!how_.value_of) return std::nullopt;
        const std::optional<std::string> value = how_.value_of(element.empty() ? name : std::string_view(element));
        if (!value) return std::nullopt;
        if (value->find_first_not_of(" \t\n") == std::string::npos) return 0;
        return evaluate(*value, depth_ + 1);
    }
    // Whether what follows an operand read leaves it a value: no increment,
    // assignment or subscript.
    bool after_operand() {
        blanks();
        return !(p_ < t_.size() && (t_.substr(p_).starts_with("++") || t_.substr(p_).starts_with("--") ||
                                    (t_[p_] == '=' && !t_.substr(p_).starts_with("==")) || t_[p_] == '['));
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
    ArithmeticAssignments* assigned_ = nullptr;
    int skipping_ = 0;  // inside a side "&&", "||" or "?:" does not take
    bool failed_ = false;
    std::string_view t_;
    std::size_t p_ = 0;
    int depth_ = 0;
};

}  // namespace

std::optional<long long> arithmetic_value(std::string_view text, const OperatorContext& how, Spend& spend) {
    Arithmetic arithmetic(how, spend);
    return arithmetic.evaluate(text);
}

std::vector<std::string> arithmetic_operands(std::string_view text) {
    std::vector<std::string> out;
    const auto add = [&](std::string name) {
        if (std::ranges::find(out, name) == out.end()) out.push_back(std::move(name));
    };
    for (std::size_t p = 0; p < text.size();) {
        const char c = text[p];
        if (ascii::is_digit(c)) {
            // A number, with its base and digits ("0x1f", "2#101", "64#@_").
            while (p < text.size() && (is_ascii_word_char(text[p]) || text[p] == '#' || text[p] == '@')) ++p;
            continue;
        }
        if (c == '$') {
            const std::string_view rest = text.substr(p + 1);
            if (rest.starts_with('#') || rest.starts_with("{#}")) {
                add("#");
                p += rest.starts_with('#') ? 2 : 4;
                continue;
            }
            // "${#x}": the operand is x, read for its length.
            p += rest.starts_with("{#") ? 3 : rest.starts_with('{') ? 2 : 1;
            if (p >= text.size() || !is_name_start(text[p])) continue;
            const std::size_t start = p;
            while (p < text.size() && is_ascii_word_char(text[p])) ++p;
            add(std::string(text.substr(start, p - start)));
            continue;
        }
        if (!is_name_start(c)) {
            ++p;
            continue;
        }
        const std::size_t start = p;
        while (p < text.size() && is_ascii_word_char(text[p])) ++p;
        const std::string_view name = text.substr(start, p - start);
        if (p < text.size() && text[p] == '[') {
            const std::size_t close = text.find(']', p);
            const std::string_view index = close == std::string_view::npos ? "" : text.substr(p + 1, close - p - 1);
            // Another subscript is arithmetic of its own, read on from here.
            if (!index.empty() && index.size() <= 9 && std::ranges::all_of(index, ascii::is_digit) &&
                (index.size() == 1 || index[0] != '0')) {
                add(std::string(name) + "[" + std::string(index) + "]");
                p = close + 1;
            }
            continue;
        }
        add(std::string(name));
    }
    return out;
}

std::optional<bool> run_arithmetic(std::string_view text, const OperatorContext& how, Spend& spend,
                                   ArithmeticAssignments& assigned) {
    // What "$((...))" and "$[...]" inside it assign happens as bash expands
    // the text, before the rest: not followed.
    if (text.find("$((") != std::string_view::npos || text.find("$[") != std::string_view::npos) return std::nullopt;
    Arithmetic arithmetic(how, spend, &assigned);
    if (arithmetic.evaluate(text)) return true;
    if (arithmetic.failed()) return false;
    return std::nullopt;
}

namespace {

// "${x:offset}" and "${x:offset:length}" (`op` after the ":"): of a
// string its characters, of "$@", "$*" and an array's elements (when
// `elements`, the value's words) those elements, as bash counts them; none
// for what the arithmetic does not give or bash refuses. Given `words`,
// the elements are those words, and the ones taken are left there.
std::optional<std::string> substring(const std::string& value, std::string_view op, bool elements,
                                     const OperatorContext& how, Spend& spend,
                                     std::pair<std::int64_t, std::optional<std::int64_t>>* bounds = nullptr,
                                     std::vector<std::string>* words = nullptr) {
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
    if (bounds != nullptr) {
        *bounds = {*offset, length};
        return std::string();
    }
    // The pieces counted: characters, or words for elements.
    std::vector<std::string_view> pieces;
    if (words != nullptr) pieces.assign(words->begin(), words->end());
    for (std::size_t i = 0; i < value.size() && words == nullptr;) {
        if (elements) {
            while (i < value.size() && is_blank(value[i])) ++i;
            std::size_t end = i;
            while (end < value.size() && !is_blank(value[end])) ++end;
            if (end > i) pieces.push_back(std::string_view(value).substr(i, end - i));
            i = end;
        } else {
            const std::size_t n = how.bytes ? 1 : utf8::char_length(value, i);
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
        if (elements && k > from) out += ' ';
        out.append(pieces[static_cast<std::size_t>(k)]);
    }
    if (!spend.make(out.size())) return std::nullopt;
    if (words != nullptr) {
        std::vector<std::string> taken(pieces.begin() + from, pieces.begin() + to);
        *words = std::move(taken);
    }
    return out;
}

}  // namespace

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

namespace {

// `value` as "${x@E}", "${x@Q}", "${x@A}", "${x@K}" and "${x@k}" give it
// (`letter`), for the variable `name`, of each of its words when
// `elements`; none when the reader cannot tell. For "${x@a}" a reading's
// value is the letters themselves.
std::optional<std::string> described(const std::string& value, char letter, std::string_view name, bool elements,
                                     Spend& spend) {
    std::string out;
    if (letter == 'E') {
        decode_escapes(value, EscapeForm::ansi_c, out);
    } else if (letter == 'a') {
        // The attributes are no value's: a reading gives "${x@a}" the
        // letters themselves (ShellState::attribute_letters).
        out = value;
    } else if (letter == 'A') {
        if (elements || !is_variable_name(name)) return std::nullopt;
        out = std::string(name) + "=" + shell_quoted(value);
    } else if (!elements) {
        out = shell_quoted(value);
    } else if (letter != 'Q') {
        // "@K" and "@k" put each element's index or key before it, which
        // the value does not say.
        return std::nullopt;
    } else {
        // Each element quoted.
        for (std::size_t i = 0; i < value.size();) {
            while (i < value.size() && is_blank(value[i])) ++i;
            std::size_t end = i;
            while (end < value.size() && !is_blank(value[end])) ++end;
            if (end == i) break;
            if (!out.empty()) out += ' ';
            out += shell_quoted(std::string_view(value).substr(i, end - i));
            i = end;
        }
    }
    if (!spend.make(out.size())) return std::nullopt;
    return out;
}

// Which kind of the table's operations "${x<op>}" applies.
OperationKind operation_kind(std::string_view op) {
    return op.starts_with('@') ? OperationKind::transform : OperationKind::parameter_operator;
}

// The table's name of the operation "${x<op>}" applies: "@Q", ":", "#",
// "##", "/", "//", "/#", "/%", "^^" and their kin.
std::string_view operation_name(std::string_view op) {
    if (op.empty()) return op;
    if (op[0] == '@' || op[0] == ':') return op.substr(0, op[0] == '@' ? 2 : 1);
    if (op[0] == '/')
        return op.substr(0, op.size() > 1 && std::string_view("/#%").find(op[1]) != std::string_view::npos ? 2 : 1);
    if (std::string_view("#%^,~").find(op[0]) != std::string_view::npos) {
        return op.substr(0, op.size() > 1 && op[1] == op[0] ? 2 : 1);
    }
    return op;
}

std::optional<std::string> transformed(const std::string& value, std::string_view op, std::string_view name,
                                       bool elements, const OperatorContext& how, Spend& spend);

// The most prompts expanded one inside another; deeper, a "${y@P}" is not
// worked out (a value may name itself: x='${x@P}').
constexpr int kMaxPromptDepth = 4;

// "${NAME<op>}" (`expansion`, the whole of it) as a prompt expands it: with
// the one value `how` gives NAME (or NAME unset, `unset_value`), its
// default or alternate word ("-", ":-", "+", ":+", and "=", ":=", which
// give the word as they assign it) or its
// transform applied (`transformed`; "@P" expands the value as a prompt in
// turn, up to kMaxPromptDepth), where that word holds no quote, escape or
// expansion of its own (nor a tilde, a default or alternate word). None for
// any other, and where NAME has no one value.
std::optional<std::string> prompt_operator(std::string_view expansion, const OperatorContext& how, Spend& spend) {
    const BraceCloses closes(expansion);
    const Expansion e = parse_expansion(expansion, 0, closes, 0);
    if (!e.known || e.end != expansion.size() || e.indirect || e.each_word || e.slices || !e.subscript.empty() ||
        e.listing != Expansion::Listing::none || !is_variable_name(e.name) ||
        (e.word == "@P" && how.prompt_depth >= kMaxPromptDepth) || e.word == "@a" ||
        e.word.find_first_of("$`\\\"'") != std::string::npos ||
        (e.op != Expansion::Op::transform && e.word.find('~') != std::string::npos)) {
        return std::nullopt;
    }
    std::optional<std::string> value = how.value_of ? how.value_of(e.name) : std::nullopt;
    // A variable unset takes its default word, no alternate word, and an
    // "@" transform, which tells it from an empty one, is not worked out.
    if (value && how.unset_value && how.unset_value(e.name)) {
        if (e.op == Expansion::Op::use_default) return e.word;
        if (e.op == Expansion::Op::use_alternate) return std::string();
        if (e.op == Expansion::Op::transform && e.word.starts_with('@')) return std::nullopt;
    }
    if (value && e.word == "@P") {
        OperatorContext inner = how;
        ++inner.prompt_depth;
        value = transformed(*value, e.word, e.name, false, inner, spend);
    } else if (value && e.op == Expansion::Op::transform) {
        value = transformed(*value, e.word, e.name, false, how, spend);
    }
    if (!value) return std::nullopt;
    const bool empty = e.colon && value->empty();
    if (e.op == Expansion::Op::use_default) return empty ? e.word : *value;
    if (e.op == Expansion::Op::use_alternate) return empty ? std::string() : e.word;
    return value;
}

// Whether `inner`, what "${...}" holds, reads one element of an array by a
// subscript written plainly ("a[1]", "m[key]"): `OperatorContext::value_of`
// is asked for it in that form.
bool is_element_operand(std::string_view inner) {
    const std::size_t open = inner.find('[');
    if (open == std::string_view::npos || open == 0 || !inner.ends_with(']')) return false;
    const std::string_view subscript = inner.substr(open + 1, inner.size() - open - 2);
    return is_variable_name(inner.substr(0, open)) && !subscript.empty() && subscript != "@" && subscript != "*" &&
           subscript.find_first_of("$`'\"\\[]") == std::string_view::npos;
}

// Whether `inner`, what "${...}" holds, is a positional parameter ("1",
// "12"); "$N" is one of one digit.
bool is_positional(std::string_view inner) {
    return !inner.empty() && inner.size() <= 9 && std::ranges::all_of(inner, ascii::is_digit);
}

// A decoded prompt's `text` expanded as bash expands it where promptvars is
// on: as text in double quotes, so that a backslash is taken out before "$",
// a backquote, a double quote, a backslash and a line break (which goes
// too), quotes are plain, "$NAME" and "${NAME}" take the one value `how`
// gives the variable (a positional parameter "$N", "${N}" too), "${NAME[SUBSCRIPT]}" the one value it gives the
// element "NAME[SUBSCRIPT]", "${!NAME}" and "${!#}" the one value it gives
// "!NAME" and "!#", "${NAME<op>}" what `prompt_operator` makes of it,
// "$((...))" its value where `arithmetic_value` works it out, and every
// other expansion and substitution is an unknown piece. None where `text`
// does not close one.
std::optional<std::string> prompt_expanded(std::string_view text, const OperatorContext& how, Spend& spend) {
    std::string out;
    const auto unknown = [&] { PartWord::add_unknown(out, false); };
    // A variable the reading leaves as written leaves the prompt so too
    // (none, with `how.read_written` set); what the others read stays
    // unknown without a value.
    const bool written_before = how.read_written != nullptr && *how.read_written;
    bool left_written = false;
    const auto looked_up = [&](auto&& look) {
        if (how.read_written != nullptr) *how.read_written = false;
        auto value = look();
        if (how.read_written != nullptr) {
            left_written = left_written || *how.read_written;
            *how.read_written = written_before;
        }
        return value;
    };
    // The one value of the variable `name`, unknown without one.
    const auto variable = [&](std::string_view name) {
        const std::optional<std::string> value =
            looked_up([&] { return how.value_of ? how.value_of(name) : std::optional<std::string>(); });
        if (value && spend.make(value->size())) {
            out += *value;
        } else {
            unknown();
        }
    };
    const std::size_t n = text.size();
    for (std::size_t p = 0; p < n && !spend.passed();) {
        const char c = text[p];
        if (const std::size_t m = PartWord::mark_at(text, p); m > 0) {
            out.append(text.substr(p, m));
            p += m;
            continue;
        }
        if (c == '\\' && p + 1 < n) {
            const char d = text[p + 1];
            if (const std::size_t m = PartWord::mark_at(text, p + 1); m > 0) {
                // An unknown piece after a backslash may be read as anything.
                unknown();
                p += 1 + m;
            } else if (std::string_view("$`\"\\").find(d) != std::string_view::npos) {
                out += d;
                p += 2;
            } else if (d == '\n') {
                p += 2;
            } else {
                out += c;
                ++p;
            }
            continue;
        }
        // Where an unknown piece stands inside an expansion, or just after
        // a "$", where the expansion ends is not known either: nor is the
        // rest.
        const auto unknown_rest = [&](std::size_t from, std::size_t to) {
            if (!PartWord::in_part(text.substr(from, to - from))) return false;
            unknown();
            p = n;
            return true;
        };
        // A command substitution writes its output in its place, which is
        // not expanded again.
        const auto substitution = [&](std::size_t end) {
            std::optional<std::string> made = how.output_of ? how.output_of(text.substr(p, end - p)) : std::nullopt;
            if (made && spend.make(made->size())) {
                out += *made;
            } else {
                unknown();
            }
            p = end;
        };
        if (c == '`') {
            const auto [inner, after] = backquoted_text(text, p + 1);
            if (unknown_rest(p, after)) continue;
            substitution(after);
            continue;
        }
        if (c != '$' || p + 1 == n) {
            out += c;
            ++p;
            continue;
        }
        const char d = text[p + 1];
        if (unknown_rest(p, p + 2)) continue;
        if (d == '(') {
            const std::size_t close = balanced_close(text, p + 2);
            if (close >= n) return std::nullopt;
            if (unknown_rest(p, close)) continue;
            const std::string_view inner = text.substr(p + 2, close - p - 2);
            const bool arithmetic = inner.starts_with('(') && is_arithmetic(inner);
            std::optional<long long> number;
            if (arithmetic && inner.size() >= 2) {
                number = arithmetic_value(inner.substr(1, inner.size() - 2), how, spend);
            }
            if (number) {
                out += std::to_string(*number);
                p = close + 1;
            } else if (arithmetic) {
                unknown();
                p = close + 1;
            } else {
                substitution(close + 1);
            }
            continue;
        }
        if (d == '{') {
            const std::size_t close = balanced_close(text, p + 2, '{', '}');
            if (close >= n) return std::nullopt;
            if (unknown_rest(p, close)) continue;
            const std::string_view inner = text.substr(p + 2, close - p - 2);
            if (is_variable_name(inner) || is_element_operand(inner) || is_positional(inner) ||
                (inner.starts_with('!') && (inner == "!#" || is_variable_name(inner.substr(1))))) {
                variable(inner);
            } else if (std::optional<std::string> made =
                           looked_up([&] { return prompt_operator(text.substr(p, close + 1 - p), how, spend); });
                       made && spend.make(made->size())) {
                out += *made;
            } else {
                unknown();
            }
            p = close + 1;
            continue;
        }
        if (ascii::is_alpha(d) || d == '_') {
            std::size_t q = p + 1;
            while (q < n && is_ascii_word_char(text[q])) ++q;
            if (unknown_rest(p, std::min(q + 1, n))) continue;
            variable(text.substr(p + 1, q - p - 1));
            p = q;
            continue;
        }
        if (ascii::is_digit(d)) {
            variable(text.substr(p + 1, 1));
            p += 2;
            continue;
        }
        if (std::string_view("@*#?-$!").find(d) != std::string_view::npos) {
            unknown();
            p += 2;
            continue;
        }
        out += c;
        ++p;
    }
    if (left_written && how.read_written != nullptr) {
        *how.read_written = true;
        return std::nullopt;
    }
    if (spend.passed() || !spend.make(out.size())) return std::nullopt;
    return out;
}

// "${x@P}" of `value` (known in part, see part_word.h): its escapes
// decoded, then expanded where promptvars is on. Where what bash makes of
// it depends on the run (root or not, line editing on or off, promptvars
// turned off in some reading), every way must make the same; none when
// they differ.
std::optional<std::string> prompt_value(std::string_view value, const OperatorContext& how, Spend& spend) {
    // An escape may begin with an unknown piece.
    for (std::size_t at = PartWord::find_mark(value); at != std::string_view::npos;
         at = PartWord::find_mark(value, at + 1)) {
        if (at > 0 && value[at - 1] == '\\') return std::nullopt;
    }
    const std::string other = PartWord::unknown(false);
    const bool escapes = value.find('\\') != std::string_view::npos;
    std::optional<std::string> out;
    for (const std::string_view dollar : {std::string_view("\\$"), std::string_view("#")}) {
        for (const bool line_editing : {false, true}) {
            if (!escapes && (line_editing || dollar == "#")) continue;
            const std::string decoded = decode_prompt_escapes(value, {dollar, line_editing, other});
            for (const bool promptvars : {true, false}) {
                if (!promptvars && !how.promptvars_off) continue;
                std::optional<std::string> made = promptvars ? prompt_expanded(decoded, how, spend) : decoded;
                if (!made || (out && *made != *out)) return std::nullopt;
                out = std::move(made);
            }
        }
    }
    return out;
}

// `value` with the transform `op` of "${x<op>}" applied: prefix and suffix
// removal ("#", "##", "%", "%%") and replacement ("/", "//", "/#", "/%") by
// a pattern as bash matches it (with extglob's groups when `extglob`),
// case ("^^", ",,", "^", ",", "~~", "~" with a pattern, and "@U", "@L",
// "@u"), a substring (":offset:length", of the value's words when
// `elements`), and a prompt ("@P", `prompt_value`; the one transform applied
// to a value known in part, whose unknown pieces it keeps). A
// pattern or replacement takes the one value a variable in it has in the
// reading (`with_values`). Every character made counts in `spend`. None for
// any other, for a case operator whose text expands, for what
// `with_values` does not give (when `how.read_written` is set, the
// variable was left as written), or once `spend` is passed.
std::optional<std::string> transformed(const std::string& value, std::string_view op, std::string_view name,
                                       bool elements, const OperatorContext& how, Spend& spend) {
    // What the table gives as worked out, and nothing else.
    if (!operator_worked_out(op)) return std::nullopt;
    const bool extglob = how.extglob;
    if (op.size() == 2 && op[0] == '@' && std::string_view("EQAKka").find(op[1]) != std::string_view::npos) {
        return described(value, op[1], name, elements, spend);
    }
    if (op == "@P") return prompt_value(value, how, spend);
    const std::size_t n = value.size();
    if (op == "@U") op = "^^";
    if (op == "@L") op = ",,";
    if (op == "@u") op = "^";
    if (op.starts_with(':')) return substring(value, op.substr(1), elements, how, spend);
    if (op.starts_with('^') || op.starts_with(',') || op.starts_with('~')) {
        if (expands_inside(op)) return std::nullopt;
        return case_changed(value, op, extglob, how.bytes, spend);
    }
    if (op.starts_with('#') || op.starts_with('%')) {
        const std::optional<Removal> removal = removal_of(op, how);
        if (!removal) return std::nullopt;
        const auto& [prefix, longest, pattern] = *removal;
        const ValuePattern matcher(pattern, extglob, how.bytes);
        bool usable = true;
        const std::optional<std::size_t> k = matcher.matched(value, !prefix, longest, spend, usable);
        if (!usable || spend.passed()) return std::nullopt;
        const std::size_t taken = k.value_or(0);
        if (!spend.make(n - taken)) return std::nullopt;
        return prefix ? value.substr(taken) : value.substr(0, n - taken);
    }
    if (op.starts_with('/')) {
        // Where patsub_replacement may be on or off, both must agree.
        std::optional<std::string> out;
        if (how.patsub_on) out = replaced(value, op.substr(1), how, true, spend);
        if (how.patsub_off) {
            std::optional<std::string> plain = replaced(value, op.substr(1), how, false, spend);
            if (how.patsub_on && plain != out) return std::nullopt;
            out = std::move(plain);
        }
        return out;
    }
    return std::nullopt;
}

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

}  // namespace

std::string operator_as_written(std::string_view text, std::string_view pattern, const Expansion& e) {
    const std::string& op = e.word;
    if (e.op != Expansion::Op::transform || e.slices || op.empty() || e.end < op.size() + 1) return op;
    const std::size_t start = e.end - 1 - op.size();
    if (text.substr(start, op.size()) != op) return op;
    // Where the pattern of the operator lies in it.
    std::size_t from = 0;
    std::size_t to = op.size();
    const char first = op[0];
    if (std::string_view("#%^,~").find(first) != std::string_view::npos) {
        from = op.size() > 1 && op[1] == first ? 2 : 1;
    } else if (first == '/') {
        from = op.size() > 1 && std::string_view("/#%").find(op[1]) != std::string_view::npos ? 2 : 1;
        to = from;
        while (to < op.size() && op[to] != '/') to += op[to] == '\\' ? 2 : 1;
        to = std::min(to, op.size());
    } else {
        return op;
    }
    const std::vector<char> live = pattern.empty() ? std::vector<char>(text.size(), 0) : live_characters(text, pattern);
    if (live.size() != text.size()) return op;
    std::string out(op.substr(0, from));
    for (std::size_t i = from; i < to; ++i) {
        const char c = op[i];
        // A pattern with a quote or an escape in it keeps each quoted
        // character after a backslash already (shell_scan.cpp).
        if (c == '\\' && i + 1 < to) {
            out.append(op.substr(i, 2));
            ++i;
            continue;
        }
        if ((c == '*' || c == '?' || c == '[') && !live[start + i]) out += '\\';
        out += c;
    }
    out += op.substr(to);
    return out;
}

std::optional<std::size_t> given_word_start(std::string_view text, const Expansion& e) {
    if (e.end > text.size() || e.end <= e.word.size() || text[e.end - 1] != '}') return std::nullopt;
    const std::size_t start = e.end - 1 - e.word.size();
    if (text.substr(start, e.word.size()) != e.word) return std::nullopt;
    return start;
}

namespace {

// The text an operator's pattern `pattern` matches, where it is plain text:
// no pattern character stands unquoted in it, and each "$NAME" or
// "${NAME}" takes the one value `how` gives the variable (unquoted, one
// that holds no pattern character). None otherwise.
std::optional<std::string> plain_operator_text(std::string_view pattern, const OperatorContext& how) {
    std::string out;
    bool in_double = false;
    const auto value = [&](std::size_t& p) -> bool {
        const bool braced = p + 1 < pattern.size() && pattern[p + 1] == '{';
        std::size_t q = p + (braced ? 2 : 1);
        const std::size_t start = q;
        while (q < pattern.size() && is_ascii_word_char(pattern[q])) ++q;
        const std::string_view name = pattern.substr(start, q - start);
        if (!is_variable_name(name) || (braced && (q >= pattern.size() || pattern[q] != '}'))) return false;
        if (!how.value_of) return false;
        const std::optional<std::string> v = how.value_of(name);
        if (!v || PartWord::in_part(*v)) return false;
        if (!in_double && v->find_first_of("*?[]\\+@!()") != std::string::npos) return false;
        out += *v;
        p = braced ? q + 1 : q;
        return true;
    };
    for (std::size_t p = 0; p < pattern.size();) {
        const char c = pattern[p];
        if (c == '`' || c == PartWord::mark) return std::nullopt;
        if (c == '$') {
            if (!value(p)) return std::nullopt;
            continue;
        }
        if (c == '"') {
            in_double = !in_double;
            ++p;
            continue;
        }
        if (c == '\\' && p + 1 < pattern.size()) {
            if (in_double && std::string_view("$`\"\\").find(pattern[p + 1]) == std::string_view::npos) out += c;
            out += pattern[p + 1];
            p += 2;
            continue;
        }
        if (!in_double && c == '\'') {
            const std::size_t close = pattern.find('\'', p + 1);
            if (close == std::string_view::npos) return std::nullopt;
            out.append(pattern.substr(p + 1, close - p - 1));
            p = close + 1;
            continue;
        }
        if (!in_double && std::string_view("*?[]+@!()").find(c) != std::string_view::npos) return std::nullopt;
        out += c;
        ++p;
    }
    if (in_double) return std::nullopt;
    return out;
}

// Where each unit of a pattern form starts: a character, or a backslash
// and the character it escapes.
std::vector<std::size_t> pattern_units(std::string_view form) {
    std::vector<std::size_t> out;
    for (std::size_t p = 0; p < form.size(); p += form[p] == '\\' && p + 1 < form.size() ? 2 : 1) out.push_back(p);
    return out;
}

// The text an operator's pattern matches where it is plain text, written
// as bash reads it in "${x#TEXT}": quotes taken out, each "$NAME" its one
// value; none where it holds pattern syntax or an unknown piece.
std::optional<std::string> plain_pattern(std::string_view pattern, const OperatorContext& how) {
    std::optional<std::string> text = plain_operator_text(pattern, how);
    if (!text || text->empty() || PartWord::in_part(*text)) return std::nullopt;
    return text;
}

// The pattern "*TEXT" (`tail`) or "TEXT*" (`head`) of an operator, where
// TEXT is plain text: TEXT; none otherwise.
std::optional<std::string> star_and_text(std::string_view pattern, bool star_first, const OperatorContext& how) {
    if (pattern.size() < 2) return std::nullopt;
    if (star_first ? pattern.front() != '*' : (pattern.back() != '*' || pattern[pattern.size() - 2] == '\\')) {
        return std::nullopt;
    }
    return plain_pattern(star_first ? pattern.substr(1) : pattern.substr(0, pattern.size() - 1), how);
}

// A value known in part cut into its runs of known text and its unknown
// pieces: `runs` has one more than `pieces`, and the first and the last
// run stand before the first piece and after the last.
struct PartRuns {
    std::vector<std::string> runs;
    std::vector<PartWord::Piece> pieces;
    explicit PartRuns(std::string_view value) {
        runs.emplace_back();
        for (std::size_t i = 0; i < value.size();) {
            if (const std::size_t n = PartWord::mark_at(value, i); n > 0) {
                pieces.push_back(PartWord::piece_at(value, i));
                runs.emplace_back();
                i += n;
                continue;
            }
            runs.back() += value[i++];
        }
    }
    // Whether some piece may hold `c`.
    bool held(char c) const {
        return std::ranges::any_of(pieces, [&](const PartWord::Piece& p) { return p.may_hold(c, false); });
    }
    std::string text() const {
        std::string out = runs.front();
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            PartWord::add_piece(out, pieces[k]);
            out += runs[k + 1];
        }
        return out;
    }
};

// Where the last (or first) `text` stands in the value, where no piece
// may hold a character of it and it stands in one run: the place in
// `runs.text()`; none otherwise.
std::optional<std::size_t> certain_place(const PartRuns& runs, std::string_view value, const std::string& text,
                                         bool last) {
    if (std::ranges::any_of(text, [&](char c) { return runs.held(c); })) return std::nullopt;
    // A piece holds none of its characters: no match crosses one.
    std::size_t at = std::string_view::npos;
    std::size_t start = 0;
    for (std::size_t k = 0; k < runs.runs.size(); ++k) {
        const std::string& run = runs.runs[k];
        const std::size_t found = last ? run.rfind(text) : run.find(text);
        if (found != std::string::npos) {
            at = start + found;
            if (!last) break;
        }
        start += run.size();
        if (k < runs.pieces.size()) start += PartWord::mark_at(value, start);
    }
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

// "${x<op>}" of `value`, a value known in part: what the operator keeps
// for certain stays as it stands, whatever the unknown pieces hold; what
// it may change is an unknown piece that holds what the value held there.
// None where the reader does not work the operator out on such a value.
std::optional<std::string> transformed_in_part(const std::string& value, std::string_view op, std::string_view name,
                                               const OperatorContext& how, Spend& spend) {
    if (!operator_worked_out(op) || !spend.make(value.size())) return std::nullopt;
    const PartRuns parts(value);
    const std::string& head = parts.runs.front();
    const std::string& tail = parts.runs.back();
    // A run of known text worked out alone, as the operator works it out.
    const auto alone = [&](const std::string& run) { return transformed(run, op, name, false, how, spend); };
    // What a cut leaves of the value: some of its characters, in one piece.
    const auto cut_piece = [&](bool keeps_start) {
        PartWord::Piece p = PartWord::piece_of(value);
        if (!keeps_start) p.no_dot = p.no_dot && value.find('.') == std::string::npos;
        std::string out;
        PartWord::add_piece(out, p);
        return out;
    };
    if (op == "@U") op = "^^";
    if (op == "@L") op = ",,";
    if (op == "@u") op = "^";
    if (op.starts_with('^') || op.starts_with(',') || op.starts_with('~')) {
        // Each character changes by itself: the known runs change as they
        // would alone, and a piece holds what it held in either case.
        if (expands_inside(op)) return std::nullopt;
        const bool every = op.size() > 1 && op[1] == op[0];
        PartRuns out = parts;
        for (std::size_t k = 0; k < out.runs.size(); ++k) {
            if (!every && (k > 0 || head.empty())) break;
            std::optional<std::string> changed = alone(out.runs[k]);
            if (!changed) return std::nullopt;
            out.runs[k] = std::move(*changed);
        }
        return out.text();
    }
    if (op.starts_with(':')) {
        std::pair<std::int64_t, std::optional<std::int64_t>> bounds;
        if (!substring(head, op.substr(1), false, how, spend, &bounds)) return std::nullopt;
        const auto [offset, length] = bounds;
        const bool ascii = std::ranges::all_of(head, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii || offset < 0 || static_cast<std::size_t>(offset) > head.size()) return cut_piece(false);
        const auto from = static_cast<std::size_t>(offset);
        if (!length) return value.substr(from);
        if (*length >= 0 && from + static_cast<std::size_t>(*length) <= head.size()) {
            return head.substr(from, static_cast<std::size_t>(*length));
        }
        return cut_piece(false);
    }
    if (op.starts_with('#') || op.starts_with('%')) {
        const std::optional<Removal> removal = removal_of(op, how);
        if (!removal) return std::nullopt;
        const auto& [prefix, longest, pattern] = *removal;
        const ValuePattern matcher(pattern, how.extglob, how.bytes);
        // The shortest match is looked for from the end the operator cuts
        // at: found within the known run there, it is the match whatever
        // the pieces hold.
        if (!longest) {
            bool usable = true;
            const std::optional<std::size_t> k = matcher.matched(prefix ? head : tail, !prefix, false, spend, usable);
            if (!usable || spend.passed()) return std::nullopt;
            if (k) return prefix ? value.substr(*k) : value.substr(0, value.size() - *k);
        }
        // "##*TEXT" cuts through the last TEXT, "%%TEXT*" from the first:
        // where that is known for certain, so is what is left.
        if (longest) {
            if (const std::optional<std::string> text = star_and_text(pattern, prefix, how)) {
                if (prefix) {
                    if (const std::size_t found = tail.rfind(*text); found != std::string::npos) {
                        return tail.substr(found + text->size());
                    }
                } else if (const std::size_t found = head.find(*text); found != std::string::npos) {
                    return head.substr(0, found);
                }
                if (const std::optional<std::size_t> at = certain_place(parts, value, *text, prefix)) {
                    return prefix ? value.substr(*at + text->size()) : value.substr(0, *at);
                }
                // No piece may hold it and no run does: nothing is cut.
                if (std::ranges::none_of(*text, [&](char c) { return parts.held(c); }) &&
                    std::ranges::none_of(parts.runs,
                                         [&](const std::string& r) { return r.find(*text) != std::string::npos; })) {
                    return value;
                }
            }
        }
        // "#*TEXT" cuts through the first TEXT, "%TEXT*" from the last.
        if (!longest) {
            if (const std::optional<std::string> text = star_and_text(pattern, prefix, how)) {
                if (const std::optional<std::size_t> at = certain_place(parts, value, *text, !prefix)) {
                    return prefix ? value.substr(*at + text->size()) : value.substr(0, *at);
                }
            }
        }
        // Plain text that no filling starts (or ends) with is not there:
        // nothing is cut.
        if (const std::optional<std::string> text = plain_pattern(pattern, how)) {
            const PartWord word(value);
            if (prefix ? !word.may_start_with(*text) : !word.may_end_with(*text)) return value;
        }
        return cut_piece(!prefix);
    }
    if (op.starts_with('/')) {
        const char mode = op.size() > 1 && std::string_view("/#%").find(op[1]) != std::string_view::npos ? op[1] : 0;
        std::string_view rest = op.substr(mode != 0 ? 2 : 1);
        std::size_t slash = 0;
        while (slash < rest.size() && rest[slash] != '/') slash += rest[slash] == '\\' ? 2 : 1;
        const std::optional<std::string> text =
            how.nocasematch ? std::nullopt : plain_pattern(rest.substr(0, std::min(slash, rest.size())), how);
        if (!text) return std::nullopt;
        // The first match found in the run before any piece is the first.
        if (mode == 0 && head.find(*text) != std::string::npos) {
            std::optional<std::string> changed = alone(head);
            if (!changed) return std::nullopt;
            return *changed + value.substr(head.size());
        }
        if ((mode == '#' && head.size() >= text->size()) || (mode == '%' && tail.size() >= text->size())) {
            std::optional<std::string> changed = alone(mode == '#' ? head : tail);
            if (!changed) return std::nullopt;
            return mode == '#' ? *changed + value.substr(head.size())
                               : value.substr(0, value.size() - tail.size()) + *changed;
        }
        // One character replaced everywhere: in the known runs as it is
        // replaced there; a piece that may hold it may hold anything.
        if (mode == '/' && text->size() == 1) {
            PartRuns out = parts;
            for (std::string& run : out.runs) {
                std::optional<std::string> changed = alone(run);
                if (!changed) return std::nullopt;
                run = std::move(*changed);
            }
            for (PartWord::Piece& p : out.pieces) {
                if (p.may_hold(text->front(), false)) p = PartWord::Piece{p.may_split};
            }
            return out.text();
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> stripped_names(const std::string& value, std::string_view form,
                                                                  std::string_view op, const OperatorContext& how) {
    if (op.empty() || (op[0] != '#' && op[0] != '%')) return std::nullopt;
    const bool prefix = op[0] == '#';
    const std::optional<std::string> taken =
        plain_operator_text(op.substr(op.size() > 1 && op[1] == op[0] ? 2 : 1), how);
    if (!taken || taken->empty()) return std::nullopt;
    const std::string taken_form = literal_pattern(*taken);
    if (prefix) {
        // Taken off up to a "/": what is left starts a name of its own,
        // which a pattern of the rest matches as the shell would.
        if (!taken->ends_with('/') || !value.starts_with(*taken) || !form.starts_with(taken_form)) return std::nullopt;
        return std::pair{value.substr(taken->size()), std::string(form.substr(taken_form.size()))};
    }
    if (!value.ends_with(*taken) || !form.ends_with(taken_form) || form.size() == taken_form.size()) {
        return std::nullopt;
    }
    // The suffix starts a unit of the form: no backslash before it
    // escapes its first character.
    const std::size_t cut = form.size() - taken_form.size();
    const std::vector<std::size_t> units = pattern_units(form);
    if (!std::ranges::binary_search(units, cut)) return std::nullopt;
    return std::pair{value.substr(0, value.size() - taken->size()), std::string(form.substr(0, cut))};
}

void build_word(std::string_view text, std::string_view pattern, std::span<const std::pair<std::size_t, bool>> sites,
                const std::vector<Expansion>& expansions, const std::vector<const std::string*>& chosen,
                const std::vector<char>& given, std::string_view separators, const OperatorContext& how,
                std::vector<Built>& out, Spend& spend) {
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
        // The words an unquoted value splits into keep what it was.
        std::vector<std::string> parts = cur.unknown_parts;
        if ((!cur.text.empty() || cur.forced) && spend.word()) out.push_back(std::move(cur));
        cur = Built{};
        cur.unknown_parts = std::move(parts);
    };
    // An unquoted value: split into words at blanks and separators.
    auto split_value = [&](std::string_view value, bool at_blanks = true) {
        if (!spend.make(value.size())) return;
        // One pass of a table per character, not a search of each set: a
        // value may be megabytes long.
        const auto pattern_character = [](char c) { return c == '*' || c == '?' || c == '[' || c == '('; };
        const std::vector<bool> kept = at_blanks && how.kept_separators && std::ranges::any_of(value, pattern_character)
                                           ? how.kept_separators(value, std::string(separators) + " \t\n", spend)
                                           : std::vector<bool>();
        if (spend.passed()) return;
        std::array<bool, 256> splits{};
        if (at_blanks) {
            for (const char c : separators) splits[static_cast<unsigned char>(c)] = true;
            for (const char c : {' ', '\t', '\n'}) splits[static_cast<unsigned char>(c)] = true;
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            if (splits[static_cast<unsigned char>(c)] && !(i < kept.size() && kept[i])) {
                finish();
                if (spend.passed()) return;
                continue;
            }
            // An extended group ("+(", "@(" ...) is a pattern too, where
            // "extglob" is on.
            const bool group = c == '(' && !cur.text.empty() &&
                               std::string_view("?*+@!").find(cur.text.back()) != std::string_view::npos;
            cur.text += c;
            cur.pattern += c;
            if (c == '*' || c == '?' || c == '[' || group) cur.globbed = true;
        }
    };
    std::size_t at = 0;
    // Where each default or alternate word read in place ends: the "}"
    // there closes its expansion and is no text of the word. The last one
    // is the nearest.
    std::vector<std::size_t> closes;
    const auto literal_to = [&](std::size_t to) {
        while (!closes.empty() && closes.back() < to) {
            literal(text.substr(at, closes.back() - at), at);
            at = closes.back() + 1;
            closes.pop_back();
        }
        literal(text.substr(at, to - at), at);
        at = to;
    };
    for (std::size_t s = 0; s < sites.size(); ++s) {
        const auto [offset, quoted] = sites[s];
        if (offset < at || offset >= text.size()) continue;
        literal_to(offset);
        const Expansion& e = expansions[s];
        at = std::min(e.end, text.size());
        // A default or alternate word that holds expansions of its own
        // ("${b:-$a}") is read where it stands.
        if (const std::optional<std::size_t> start = given_word_start(text, e);
            given[s] != 0 && start && e.word.find_first_of("$`") != std::string::npos) {
            at = *start;
            closes.push_back(e.end - 1);
            continue;
        }
        // A slice of an array's elements is made as its options are.
        const bool applies = e.op == Expansion::Op::transform && !e.slices;
        // An operator the table does not give as worked out makes what it
        // makes of any value, even one the text does not give ("${y@a}"
        // of a name declared without a value).
        const bool unknown_operator = applies && !operator_worked_out(e.word);
        if (chosen[s] == nullptr && !unknown_operator) {
            literal(text.substr(offset, at - offset), offset);
            continue;
        }
        // A value the reader does not work out, or an operator it does not
        // apply to one it does, is an unknown piece of the word: one that
        // may split into words where it stands unquoted. A value known in
        // part is taken as it is; no operator but a prompt's is applied to
        // it.
        std::optional<std::string> changed;
        std::optional<std::vector<std::string>> words_taken;  // the words an offset takes
        // A pattern's value stands for names the text does not give: what
        // an operator makes of them is not worked out. (A value that still
        // holds an expansion is a word as written, which its readings give.)
        const bool names = applies && e.word != "@a" && chosen[s] != nullptr && how.pattern_of &&
                           chosen[s]->find_first_of("$`") == std::string::npos && how.pattern_of(*chosen[s]) != nullptr;
        // A value that still holds an arithmetic expansion as written stands
        // for the number it makes, which no operator but a prompt's (which
        // expands it) is applied to here.
        const bool arithmetic_text =
            chosen[s] != nullptr && e.word != "@P" &&
            (chosen[s]->find("$((") != std::string::npos || chosen[s]->find("$[") != std::string::npos);
        if (chosen[s] != nullptr && (!PartWord::in_part(*chosen[s]) || e.word == "@P") && applies && !names &&
            !arithmetic_text) {
            const bool elements = e.name == "@" || e.name == "*" || e.subscript == "@" || e.subscript == "*";
            if (how.read_written != nullptr) *how.read_written = false;
            // Quoted, an offset of words kept apart takes whole words; of
            // a value that different words make, any words.
            if (quoted && e.each_word && e.word.starts_with(':') && operator_worked_out(e.word) && how.words_of) {
                words_taken = how.words_of(*chosen[s]);
                if (words_taken && words_taken->size() == 1 && PartWord::in_part(words_taken->front())) {
                    changed = *chosen[s];
                } else if (words_taken) {
                    const std::string_view op = std::string_view(e.word).substr(1);
                    changed = substring(*chosen[s], op, true, how, spend, nullptr, &*words_taken);
                    if (!changed) words_taken.reset();
                }
            }
            if (!words_taken) changed = transformed(*chosen[s], e.word, e.name, elements, how, spend);
            if (spend.passed()) return;
            if (!changed && how.read_written != nullptr && *how.read_written) {
                literal(text.substr(offset, at - offset), offset);
                continue;
            }
        }
        // Plain text taken off the start of the names a pattern matched, up
        // to a "/", or off their end, leaves names a pattern of the rest
        // matches: the value left stands for those.
        if (names && how.keep_names) {
            if (how.read_written != nullptr) *how.read_written = false;
            std::optional<std::pair<std::string, std::string>> left =
                stripped_names(*chosen[s], *how.pattern_of(*chosen[s]), e.word, how);
            // A variable the reading leaves as written leaves the
            // expansion so too.
            if (!left && how.read_written != nullptr && *how.read_written) {
                literal(text.substr(offset, at - offset), offset);
                continue;
            }
            if (left && how.keep_names(*chosen[s], left->first, left->second)) {
                if (quoted && !e.each_word) {
                    if (!spend.make(left->first.size())) return;
                    cur.forced = true;
                    cur.text += left->first;
                    cur.pattern += left->second;
                    cur.globbed = true;
                } else {
                    split_value(left->first);
                    if (spend.passed()) return;
                }
                continue;
            }
        }
        // An operator on a value known in part, or on a pattern's value
        // taken as the names it stands for (each run of pattern syntax a
        // piece of a file name), keeps what it keeps for certain.
        if (applies && !changed && chosen[s] != nullptr && e.word != "@P" && e.name != "@" && e.name != "*" &&
            e.subscript != "@" && e.subscript != "*") {
            std::optional<std::string> part;
            if (names && how.names_part) {
                part = how.names_part(*chosen[s]);
            } else if (PartWord::in_part(*chosen[s])) {
                part = *chosen[s];
            }
            if (part) {
                const bool written_before = how.read_written != nullptr && *how.read_written;
                if (how.read_written != nullptr) *how.read_written = false;
                changed = transformed_in_part(*part, e.word, e.name, how, spend);
                if (spend.passed()) return;
                if (how.read_written != nullptr) {
                    if (*how.read_written) changed.reset();
                    *how.read_written = written_before;
                }
            }
        }
        if (applies && !changed) {
            if (!spend.make(2)) return;
            const bool splits = !quoted || e.each_word;
            PartWord::add_unknown(cur.text, splits);
            PartWord::add_unknown(cur.pattern, splits);
            cur.forced = true;
            cur.unknown_parts.emplace_back(text.substr(offset, at - offset));
            continue;
        }
        const std::string& value = changed ? *changed : *chosen[s];
        const bool in_part = PartWord::in_part(value);
        if (in_part &&
            std::ranges::find(cur.unknown_parts, text.substr(offset, at - offset)) == cur.unknown_parts.end()) {
            cur.unknown_parts.emplace_back(text.substr(offset, at - offset));
        }
        // A pattern's value stands for the names it matched, quoted or not.
        if (const std::string* form = !changed && how.pattern_of ? how.pattern_of(value) : nullptr;
            quoted && form != nullptr) {
            if (!spend.make(value.size())) return;
            cur.forced = true;
            cur.text += value;
            cur.pattern += *form;
            cur.globbed = true;
            continue;
        }
        if (quoted && !e.each_word) {
            cur.forced = true;
            literal(in_part ? PartWord::quoted(value) : value, std::string_view::npos);
            continue;
        }
        // Quoted, "$@" and "${a[@]}" make a word of each word their value
        // was joined from, blanks and all.
        std::optional<std::vector<std::string>> words = std::move(words_taken);
        if (!words && quoted && !changed && how.words_of) words = how.words_of(value);
        if (words) {
            for (std::size_t k = 0; k < words->size(); ++k) {
                if (k > 0) finish();
                cur.forced = true;
                split_value((*words)[k], false);
                if (spend.passed()) return;
            }
            continue;
        }
        if (in_part) {
            const std::string pieces = PartWord::unquoted(value);
            split_value(pieces);
            if (spend.passed()) return;
            continue;
        }
        split_value(value);
        if (spend.passed()) return;
    }
    literal_to(text.size());
    finish();
}

bool operator_worked_out(std::string_view op) { return applies_exactly(operation_kind(op), operation_name(op)); }

}  // namespace vorn
