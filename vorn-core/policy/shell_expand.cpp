#include "vorn-core/policy/shell_expand.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <limits>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-core/policy/command_words.h"
#include "vorn-core/policy/part_word.h"
#include "vorn-core/policy/shell_names.h"
#include "vorn-core/policy/shell_operations.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The position of the first unescaped character of `chars` in `pattern`
// from `from`, or npos.
std::size_t find_unescaped(std::string_view pattern, std::string_view chars, std::size_t from = 0) {
    for (std::size_t i = from; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            ++i;
        } else if (chars.find(pattern[i]) != npos) {
            return i;
        }
    }
    return npos;
}

bool brace_blank(std::string_view s, std::size_t i) {
    return i >= s.size() || s[i] == ' ' || s[i] == '\t' || s[i] == '\n';
}

// A whole number as the shell reads one in a sequence: an optional sign and
// decimal digits, within 64 bits.
std::optional<std::int64_t> sequence_number(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    unsigned __int128 value = 0;
    for (; i < text.size(); ++i) {
        if (!ascii::is_digit(text[i])) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
    }
    if (!negative && value > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    const auto signed_value = static_cast<__int128>(value);
    return static_cast<std::int64_t>(negative ? -signed_value : signed_value);
}

// The width a sequence bound written with a leading zero asks for, or 0.
std::size_t zero_padded_width(std::string_view text) {
    if (text.size() > 1 && text[0] == '0') return text.size();
    if (text.size() > 2 && text[0] == '-' && text[1] == '0') return text.size();
    return 0;
}

// Brace expansion of one word, iterative along the word and recursive only
// into nested lists (to a bounded depth).
class BraceExpander {
public:
    BraceExpander(int max_depth, std::size_t& allowance) : max_depth_(max_depth), allowance_(allowance) {}

    BraceFailure failure() const { return failure_; }

    std::vector<std::string> expand(std::string_view s, int depth) {
        std::vector<std::string> results{std::string()};
        if (!charge(s.size())) return {};
        // A brace after the last separator cannot start a list or a
        // sequence, so the search for one stops there.
        std::size_t last_separator = npos;
        for (std::size_t i = find_unescaped(s, ",."); i != npos; i = find_unescaped(s, ",.", i + 1)) {
            if (s[i] == ',' || (i + 1 < s.size() && s[i + 1] == '.')) last_separator = i;
        }
        std::size_t pos = 0;
        while (true) {
            std::size_t open = pos;
            std::size_t close = npos;
            while (true) {
                open = gobble(s, open, '{', pos);
                if (open == npos || last_separator == npos || open > last_separator) {
                    open = npos;
                    break;
                }
                close = gobble(s, open + 1, '}', pos);
                if (close != npos || failure_ != BraceFailure::none) break;
                ++open;
            }
            if (failure_ != BraceFailure::none) return {};
            if (open == npos) {
                append(results, s.substr(pos));
                return results;
            }
            const std::string_view amble = s.substr(open + 1, close - open - 1);
            std::vector<std::string> tack;
            if (find_unescaped(amble, ",") != npos) {
                if (depth >= max_depth_) {
                    failure_ = BraceFailure::too_deep;
                    return {};
                }
                tack = list(amble, depth + 1);
            } else if (auto seq = sequence(amble)) {
                tack = std::move(*seq);
            } else if (close + 1 < s.size()) {
                tack.emplace_back(s.substr(open, close - open + 1));
            } else {
                append(results, s.substr(pos));
                return results;
            }
            if (failure_ != BraceFailure::none) return {};
            append(results, s.substr(pos, open - pos));
            results = product(results, tack);
            if (failure_ != BraceFailure::none) return {};
            pos = close + 1;
            if (pos >= s.size()) return results;
        }
    }

private:
    bool charge(std::size_t n) {
        if (failure_ != BraceFailure::none) return false;
        if (n > allowance_) {
            allowance_ = 0;
            failure_ = BraceFailure::too_costly;
            return false;
        }
        allowance_ -= n;
        return true;
    }

    void append(std::vector<std::string>& results, std::string_view text) {
        if (text.empty() || !charge(text.size() * results.size())) return;
        for (std::string& r : results) r.append(text);
    }

    std::vector<std::string> product(const std::vector<std::string>& left, const std::vector<std::string>& right) {
        if (right.size() != 0 && left.size() > MAX_BRACE_WORDS / right.size()) {
            failure_ = BraceFailure::too_many;
            return {};
        }
        std::vector<std::string> out;
        out.reserve(left.size() * right.size());
        for (const std::string& l : left) {
            for (const std::string& r : right) {
                if (!charge(l.size() + r.size())) return {};
                out.push_back(l + r);
            }
        }
        return out;
    }

    // Where the shell's scan from `i` for `satisfy` stops: "{" (one that is
    // not standing alone between blanks), the "}" that closes a list or a
    // sequence, or a "," at the top level; npos when it does not. `start`
    // is where the text being expanded begins.
    std::size_t gobble(std::string_view s, std::size_t i, char satisfy, std::size_t start) {
        const std::size_t from = i;
        std::size_t level = 0;
        bool separated = satisfy != '}';
        const std::size_t n = s.size();
        while (i < n) {
            const char c = s[i];
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '$' && i + 1 < n && s[i + 1] == '{') {
                i += 2;
                ++level;
                continue;
            }
            if (c == satisfy && level == 0) {
                if (c == '{' && (i == start || brace_blank(s, i - 1)) && (brace_blank(s, i + 1) || s[i + 1] == '}')) {
                    ++i;
                    continue;
                }
                if (c != '}' || separated) {
                    charge(i - from);
                    return i;
                }
            }
            if (c == '{') {
                ++level;
            } else if (c == '}' && level > 0) {
                --level;
            } else if (satisfy == '}' && level == 0 && c == ',') {
                separated = true;
            } else if (satisfy == '}' && level == 0 && c == '.' && i + 1 < n && s[i + 1] == '.' &&
                       (i + 2 >= n || s[i + 2] != '}')) {
                separated = true;
            }
            ++i;
        }
        charge(std::min(i, n) - from);
        return npos;
    }

    // The words of a comma list: each top-level item expanded in turn.
    std::vector<std::string> list(std::string_view amble, int depth) {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = gobble(amble, start, ',', start);
            const std::size_t end = comma == npos ? amble.size() : comma;
            std::vector<std::string> part = expand(amble.substr(start, end - start), depth);
            if (failure_ != BraceFailure::none) return {};
            if (part.size() > MAX_BRACE_WORDS - out.size()) {
                failure_ = BraceFailure::too_many;
                return {};
            }
            std::ranges::move(part, std::back_inserter(out));
            if (comma == npos) return out;
            start = comma + 1;
        }
    }

    // The words of a sequence `a..b` or `a..b..step`, or none when `amble`
    // is not one.
    std::optional<std::vector<std::string>> sequence(std::string_view amble) {
        const std::size_t dots = amble.find("..");
        if (dots == npos) return std::nullopt;
        const std::string_view lhs = amble.substr(0, dots);
        std::string_view rhs = amble.substr(dots + 2);
        std::int64_t step = 1;
        if (const std::size_t more = rhs.find(".."); more != npos) {
            const auto parsed = sequence_number(rhs.substr(more + 2));
            if (!parsed) return std::nullopt;
            step = *parsed;
            rhs = rhs.substr(0, more);
        }
        const auto from_number = sequence_number(lhs);
        const auto to_number = sequence_number(rhs);
        const bool letters = lhs.size() == 1 && rhs.size() == 1 && ascii::is_alpha(lhs[0]) && ascii::is_alpha(rhs[0]);
        if (!letters && !(from_number && to_number)) return std::nullopt;
        const __int128 from = letters ? lhs[0] : *from_number;
        const __int128 to = letters ? rhs[0] : *to_number;
        __int128 magnitude = step < 0 ? -static_cast<__int128>(step) : static_cast<__int128>(step);
        if (magnitude == 0) magnitude = 1;
        const __int128 span = to >= from ? to - from : from - to;
        const __int128 count = span / magnitude + 1;
        if (count > static_cast<__int128>(MAX_BRACE_WORDS)) {
            failure_ = BraceFailure::too_many;
            return std::vector<std::string>();
        }
        std::size_t width = 0;
        if (!letters) {
            const std::size_t left = zero_padded_width(lhs);
            const std::size_t right = zero_padded_width(rhs);
            width = left;
            if (right > width) width = right;
            if (left > 0 && rhs.size() > width) width = rhs.size();
        }
        std::vector<std::string> out;
        for (__int128 k = 0; k < count; ++k) {
            const __int128 value = to >= from ? from + k * magnitude : from - k * magnitude;
            std::string word;
            if (letters) {
                const char c = static_cast<char>(value);
                if (is_pattern_special(static_cast<unsigned char>(c))) word += '\\';
                word += c;
            } else {
                word = fmt::format("{:0{}d}", static_cast<std::int64_t>(value), width);
            }
            if (!charge(word.size())) return std::vector<std::string>();
            out.push_back(std::move(word));
        }
        return out;
    }

    int max_depth_;
    std::size_t& allowance_;
    BraceFailure failure_ = BraceFailure::none;
};

bool in_class(std::string_view name, char32_t c) {
    if (c >= 0x80) return false;
    const char a = static_cast<char>(c);
    if (name == "alpha") return ascii::is_alpha(a);
    if (name == "digit") return ascii::is_digit(a);
    if (name == "alnum") return ascii::is_alnum(a);
    if (name == "upper") return ascii::is_upper(a);
    if (name == "lower") return ascii::is_lower(a);
    if (name == "space") return ascii::is_space(a);
    if (name == "blank") return a == ' ' || a == '\t';
    if (name == "punct") return a > ' ' && a < 0x7F && !ascii::is_alnum(a);
    if (name == "xdigit") return ascii::is_hex_digit(a);
    if (name == "print") return a >= ' ' && a < 0x7F;
    if (name == "graph") return a > ' ' && a < 0x7F;
    if (name == "cntrl") return a < ' ' || a == 0x7F;
    if (name == "word") return ascii::is_alnum(a) || a == '_';
    return false;
}

// The end of the class, equivalence class or collating symbol ("[:alpha:]",
// "[=e=]", "[.e.]") that starts at `i`: the position of its "]". Names are
// short runs of letters, so a class is found in a bounded number of steps.
std::optional<std::size_t> class_end(std::string_view p, std::size_t i) {
    constexpr std::size_t kMaxClassName = 16;
    if (i + 2 >= p.size() || p[i] != '[' || (p[i + 1] != ':' && p[i + 1] != '=' && p[i + 1] != '.')) {
        return std::nullopt;
    }
    const char kind = p[i + 1];
    std::size_t j = i + 2;
    if (kind == ':' || (kind == '.' && ascii::is_alpha(p[j]) && j + 1 < p.size() && ascii::is_alpha(p[j + 1]))) {
        while (j < p.size() && j - i - 2 <= kMaxClassName && ascii::is_alpha(p[j])) ++j;
    } else {
        j += utf8::char_length(p, j);
    }
    if (j + 1 < p.size() && p[j] == kind && p[j + 1] == ']') return j + 1;
    return std::nullopt;
}

// The few collating symbols named by a word that patterns use.
std::optional<char32_t> collating_symbol(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, char>, 8> kNames{{{"hyphen", '-'},
                                                                              {"period", '.'},
                                                                              {"full-stop", '.'},
                                                                              {"slash", '/'},
                                                                              {"space", ' '},
                                                                              {"underscore", '_'},
                                                                              {"tilde", '~'},
                                                                              {"asterisk", '*'}}};
    for (const auto& [n, c] : kNames) {
        if (n == name) return static_cast<char32_t>(c);
    }
    return std::nullopt;
}

char32_t fold(char32_t c) { return c < 0x80 ? static_cast<char32_t>(ascii::to_lower(static_cast<char>(c))) : c; }

// The most characters of a name that patterns are tested against (a folder
// entry has at most 255 bytes).
constexpr std::size_t kMaxNameChars = 256;
using Positions = std::bitset<kMaxNameChars + 1>;
constexpr int kMaxGroupDepth = 32;

// One pattern for one name, read once: every bracket expression and group is
// scanned a fixed number of times, whatever the pattern holds. A name is
// matched by following the set of positions each part may end at.
class NamePattern {
public:
    NamePattern(std::string_view pattern, bool extglob) : p_(pattern), extglob_(extglob) {
        const std::size_t n = p_.size();
        // Where the scan of a bracket expression that reaches position i
        // stops: its closing "]", or npos. Escapes and classes are passed
        // over whole, so this depends on i alone.
        close_from_.assign(n + 1, npos);
        for (std::size_t i = n; i-- > 0;) {
            if (p_[i] == '\\') {
                close_from_[i] = i + 2 <= n ? close_from_[i + 2] : npos;
            } else if (p_[i] == ']') {
                close_from_[i] = i;
            } else if (auto end = class_end(p_, i)) {
                close_from_[i] = close_from_[*end + 1];
            } else {
                close_from_[i] = close_from_[i + 1];
            }
        }
        if (extglob_) {
            group_close_.assign(n, npos);
            std::vector<std::size_t> open;
            std::size_t op = npos;  // the position of the last unescaped group character
            for (std::size_t i = 0; i < n; ++i) {
                const char c = p_[i];
                if (c == '\\') {
                    ++i;
                    continue;
                }
                if (c == '[') {
                    if (const std::size_t end = bracket_end(i); end != npos) {
                        i = end;
                        continue;
                    }
                }
                if (c == '(' && op + 1 == i && i > 0) {
                    open.push_back(i);
                } else if (c == ')' && !open.empty()) {
                    group_close_[open.back()] = i;
                    open.pop_back();
                }
                if (is_group_char(c)) op = i;
            }
        }
        std::vector<Sequence> top = parse(0, n, 0, false);
        top_ = std::move(top.front());
    }

    // Whether groups nest deeper than the matcher follows.
    bool too_deep() const { return too_deep_; }

    // For each byte of the text the pattern stands for (pattern_text()),
    // whether it is pattern syntax: a "*" or "?", or any byte of a bracket
    // expression or an extended group.
    std::vector<bool> syntax() const {
        const std::size_t n = p_.size();
        std::vector<bool> out;
        out.reserve(n);
        // A flag for each byte of p_[from, to) the text keeps.
        const auto mark = [&](std::size_t from, std::size_t to, bool flag) {
            for (std::size_t i = from; i < to; ++i) {
                if (p_[i] == '\\' && i + 1 < n) ++i;
                out.push_back(flag);
            }
        };
        for (std::size_t i = 0; i < n;) {
            const char c = p_[i];
            std::size_t end = npos;
            if (c == '\\' && i + 1 < n) {
                mark(i, i + 2, false);
                i += 2;
                continue;
            }
            if (is_group_char(c) && i + 1 < n && p_[i + 1] == '(') end = group_close(i + 1);
            if (end == npos && c == '[') end = bracket_end(i);
            if (end == npos && (c == '*' || c == '?')) end = i;
            mark(i, end == npos ? i + 1 : end + 1, end != npos);
            i = end == npos ? i + 1 : end + 1;
        }
        return out;
    }

    // Whether `name` (at most kMaxNameChars characters) matches; each step
    // counts into `steps`, and past `limit` steps the answer is no.
    bool matches(std::u32string_view name, const GlobOptions& options, std::size_t& steps, std::size_t limit) const {
        if (name.size() > kMaxNameChars) return false;
        if (!name.empty() && name[0] == '.' && !options.dotglob && !options.globignore && !starts_with_dot(top_)) {
            return false;
        }
        Positions start;
        start.set(0);
        const Match m{name, options.nocaseglob, steps, limit};
        const Positions end = step(top_, start, m);
        return steps <= limit && end.test(name.size());
    }

private:
    struct Element {
        enum class Kind : std::uint8_t { literal, any, star, set, group };
        Kind kind = Kind::literal;
        char32_t c = 0;         // of a literal
        std::size_t index = 0;  // of a set or a group
    };
    using Sequence = std::vector<Element>;
    struct CharSet {
        bool negate = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;
        std::vector<std::string_view> classes;
    };
    struct Group {
        char op = '@';
        std::vector<Sequence> alternatives;
    };
    struct Match {
        std::u32string_view name;
        bool nocase;
        std::size_t& steps;
        std::size_t limit;
    };

    static bool is_group_char(char c) { return c == '?' || c == '*' || c == '+' || c == '@' || c == '!'; }

    // Where the bracket expression opened at `i` closes, or npos.
    std::size_t bracket_end(std::size_t i) const {
        std::size_t start = i + 1;
        if (start < p_.size() && (p_[start] == '!' || p_[start] == '^')) ++start;
        if (start < p_.size() && p_[start] == ']') ++start;
        return start < p_.size() ? close_from_[start] : npos;
    }

    std::size_t group_close(std::size_t open) const {
        return extglob_ && open < group_close_.size() ? group_close_[open] : npos;
    }

    // The alternatives of `p_[from, to)`, split at "|" when `split`.
    std::vector<Sequence> parse(std::size_t from, std::size_t to, int depth, bool split) {
        std::vector<Sequence> alternatives(1);
        std::size_t i = from;
        while (i < to) {
            Sequence& seq = alternatives.back();
            const char c = p_[i];
            if (c == '\\' && i + 1 < to) {
                const std::size_t len = utf8::char_length(p_, i + 1);
                seq.push_back({Element::Kind::literal, utf8::code_point_at(p_, i + 1, len), 0});
                i += 1 + len;
                continue;
            }
            if (is_group_char(c) && i + 1 < to && p_[i + 1] == '(') {
                const std::size_t close = group_close(i + 1);
                if (close != npos && close < to) {
                    if (depth >= kMaxGroupDepth) {
                        too_deep_ = true;
                        return alternatives;
                    }
                    Group group{c, parse(i + 2, close, depth + 1, true)};
                    groups_.push_back(std::move(group));
                    alternatives.back().push_back({Element::Kind::group, 0, groups_.size() - 1});
                    i = close + 1;
                    continue;
                }
            }
            if (c == '*') {
                if (seq.empty() || seq.back().kind != Element::Kind::star) seq.push_back({Element::Kind::star, 0, 0});
                ++i;
                continue;
            }
            if (c == '?') {
                seq.push_back({Element::Kind::any, 0, 0});
                ++i;
                continue;
            }
            if (c == '[') {
                const std::size_t end = bracket_end(i);
                if (end != npos && end < to) {
                    sets_.push_back(parse_set(i + 1, end));
                    seq.push_back({Element::Kind::set, 0, sets_.size() - 1});
                    i = end + 1;
                    continue;
                }
            }
            if (split && c == '|') {
                alternatives.emplace_back();
                ++i;
                continue;
            }
            const std::size_t len = utf8::char_length(p_, i);
            seq.push_back({Element::Kind::literal, utf8::code_point_at(p_, i, len), 0});
            i += len;
        }
        return alternatives;
    }

    // The bracket expression `p_[from, end)` (between "[" and "]").
    CharSet parse_set(std::size_t from, std::size_t end) const {
        CharSet set;
        std::size_t j = from;
        if (j < end && (p_[j] == '!' || p_[j] == '^')) {
            set.negate = true;
            ++j;
        }
        bool first = true;
        auto one = [&](std::size_t& at) {
            if (p_[at] == '\\' && at + 1 < end) ++at;
            const std::size_t len = utf8::char_length(p_, at);
            const char32_t c = utf8::code_point_at(p_, at, len);
            at += len;
            return c;
        };
        while (j < end) {
            if (!first || p_[j] != ']') {
                if (auto close = class_end(p_, j); close && *close < end) {
                    const std::string_view name = p_.substr(j + 2, *close - j - 3);
                    if (p_[j + 1] == ':') {
                        set.classes.push_back(name);
                    } else {
                        const std::size_t len = utf8::char_length(name, 0);
                        const std::optional<char32_t> c =
                            len == name.size() ? utf8::code_point_at(name, 0, len) : collating_symbol(name);
                        if (c) set.ranges.emplace_back(*c, *c);
                    }
                    j = *close + 1;
                    first = false;
                    continue;
                }
            }
            first = false;
            const char32_t low = one(j);
            char32_t high = low;
            if (j + 1 < end && p_[j] == '-') {
                ++j;
                high = one(j);
            }
            set.ranges.emplace_back(low, high);
        }
        return set;
    }

    // Whether `seq` from `from` on starts with a "." written there: a
    // literal one, one that starts an alternative of a group, or one right
    // after a "?(...)" or "*(...)" group, which may match nothing.
    bool starts_with_dot(const Sequence& seq, std::size_t from = 0) const {
        if (from >= seq.size()) return false;
        const Element& e = seq[from];
        if (e.kind == Element::Kind::literal) return e.c == '.';
        if (e.kind != Element::Kind::group) return false;
        const Group& group = groups_[e.index];
        if ((group.op == '?' || group.op == '*') && starts_with_dot(seq, from + 1)) return true;
        return std::ranges::any_of(group.alternatives, [&](const Sequence& alt) { return starts_with_dot(alt); });
    }

    static bool in_set(const CharSet& set, char32_t c, bool nocase) {
        auto has = [&](char32_t x) {
            for (const auto& [low, high] : set.ranges) {
                if (x >= low && x <= high) return true;
            }
            return std::ranges::any_of(set.classes, [&](std::string_view name) { return in_class(name, x); });
        };
        bool found = has(c);
        if (!found && nocase && c < 0x80 && ascii::is_alpha(static_cast<char>(c))) {
            const char a = static_cast<char>(c);
            found = has(static_cast<char32_t>(ascii::is_upper(a) ? ascii::to_lower(a) : ascii::to_upper(a)));
        }
        return found != set.negate;
    }

    // The positions `seq` may end at from any of `from`.
    Positions step(const Sequence& seq, Positions from, const Match& m) const {
        const std::size_t n = m.name.size();
        for (const Element& e : seq) {
            if (from.none()) return from;
            m.steps += n + 1;
            if (m.steps > m.limit) return {};
            Positions next;
            switch (e.kind) {
                case Element::Kind::literal:
                    for (std::size_t i = 0; i < n; ++i) {
                        if (from.test(i) && (m.name[i] == e.c || (m.nocase && fold(m.name[i]) == fold(e.c)))) {
                            next.set(i + 1);
                        }
                    }
                    break;
                case Element::Kind::any:
                    for (std::size_t i = 0; i < n; ++i) {
                        if (from.test(i)) next.set(i + 1);
                    }
                    break;
                case Element::Kind::star: {
                    std::size_t i = 0;
                    while (!from.test(i)) ++i;
                    for (; i <= n; ++i) next.set(i);
                    break;
                }
                case Element::Kind::set:
                    for (std::size_t i = 0; i < n; ++i) {
                        if (from.test(i) && in_set(sets_[e.index], m.name[i], m.nocase)) next.set(i + 1);
                    }
                    break;
                case Element::Kind::group:
                    next = group_step(groups_[e.index], from, m);
                    break;
            }
            from = next;
        }
        return from;
    }

    Positions any_alternative(const Group& g, const Positions& from, const Match& m) const {
        Positions out;
        for (const Sequence& alt : g.alternatives) out |= step(alt, from, m);
        return out;
    }

    Positions group_step(const Group& g, const Positions& from, const Match& m) const {
        switch (g.op) {
            case '@':
                return any_alternative(g, from, m);
            case '?':
                return from | any_alternative(g, from, m);
            case '+':
            case '*': {
                Positions reached = any_alternative(g, from, m);
                Positions frontier = reached;
                while (frontier.any() && m.steps <= m.limit) {
                    frontier = any_alternative(g, frontier, m) & ~reached;
                    reached |= frontier;
                }
                return g.op == '*' ? reached | from : reached;
            }
            default: {  // '!': any text the alternatives do not match
                Positions out;
                for (std::size_t i = 0; i <= m.name.size() && m.steps <= m.limit; ++i) {
                    if (!from.test(i)) continue;
                    Positions one;
                    one.set(i);
                    const Positions matched = any_alternative(g, one, m);
                    for (std::size_t j = i; j <= m.name.size(); ++j) {
                        if (!matched.test(j)) out.set(j);
                    }
                }
                return out;
            }
        }
    }

    std::string_view p_;
    bool extglob_;
    bool too_deep_ = false;
    std::vector<std::size_t> close_from_;
    std::vector<std::size_t> group_close_;
    std::vector<CharSet> sets_;
    std::vector<Group> groups_;
    Sequence top_;
};

// A name's characters, as patterns see them.
std::u32string characters(std::string_view name) {
    std::u32string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t len = utf8::char_length(name, i);
        out += utf8::code_point_at(name, i, len);
        i += len;
    }
    return out;
}

}  // namespace

std::string pattern_text(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
        out += pattern[i];
    }
    return out;
}

std::string names_part(std::string_view pattern, const GlobOptions& options) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t slash = pattern.find('/', start);
        const std::string_view name = pattern.substr(start, slash == npos ? npos : slash - start);
        // The first pattern character of the name, and the end of its last
        // bracket, group or star.
        std::size_t first = npos;
        std::size_t last = 0;
        bool plain_stars = true;  // only "*", "?" and brackets without "."
        bool crosses = false;     // "**" under globstar
        for (std::size_t i = 0; i < name.size();) {
            const char c = name[i];
            if (c == '\\') {
                i += 2;
                continue;
            }
            std::size_t end = i + 1;
            if (options.extglob && i + 1 < name.size() && name[i + 1] == '(' &&
                std::string_view("?*+@!").find(c) != std::string_view::npos) {
                int open = 0;
                for (end = i + 1; end < name.size(); ++end) {
                    if (name[end] == '\\') {
                        ++end;
                    } else if (name[end] == '(') {
                        ++open;
                    } else if (name[end] == ')' && --open == 0) {
                        break;
                    }
                }
                end = std::min(end + 1, name.size());
                plain_stars = false;
            } else if (c == '[') {
                end = name.find(']', i + 2);
                end = end == npos ? name.size() : end + 1;
                if (name.substr(i, end - i).find('.') != std::string_view::npos) plain_stars = false;
            } else if (c == '*') {
                crosses = crosses || (options.globstar && i + 1 < name.size() && name[i + 1] == '*');
            } else if (c != '?') {
                ++i;
                continue;
            }
            if (first == npos) first = i;
            last = std::max(last, end);
            i = end;
        }
        if (first == npos) {
            out += pattern_text(name);
        } else {
            out += pattern_text(name.substr(0, first));
            const bool dots = options.dotglob || options.globignore;
            PartWord::add_piece(out, {false, !crosses, first == 0 && plain_stars && !dots && !crosses, false, true});
            out += pattern_text(name.substr(last));
        }
        if (slash == npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

bool has_brace(std::string_view pattern) { return find_unescaped(pattern, "{") != npos; }

bool has_glob(std::string_view pattern) { return find_unescaped(pattern, "*?[(") != npos; }

BraceFailure expand_braces(std::string_view pattern, int max_depth, std::vector<std::string>& out,
                           std::size_t& allowance) {
    BraceExpander expander(max_depth, allowance);
    std::vector<std::string> words = expander.expand(pattern, 0);
    if (expander.failure() != BraceFailure::none) return expander.failure();
    for (std::string& w : words) {
        if (!w.empty()) out.push_back(std::move(w));
    }
    return BraceFailure::none;
}

bool name_matches(std::string_view pattern, std::string_view name, const GlobOptions& options) {
    const NamePattern compiled(pattern, options.extglob);
    std::size_t steps = 0;
    return compiled.matches(characters(name), options, steps, SIZE_MAX);
}

std::vector<bool> pattern_syntax(std::string_view pattern, bool extglob) {
    return NamePattern(pattern, extglob).syntax();
}

bool pattern_may_name(std::string_view pattern, std::string_view path, const GlobOptions& options) {
    // The parts between slashes; a slash is never escaped in a pattern form.
    auto parts = [](std::string_view text) {
        std::vector<std::string_view> out;
        for (std::size_t from = 0;;) {
            const std::size_t slash = text.find('/', from);
            out.push_back(text.substr(from, slash == npos ? npos : slash - from));
            if (slash == npos) return out;
            from = slash + 1;
        }
    };
    const std::vector<std::string_view> pattern_parts = parts(pattern);
    const std::vector<std::string_view> path_parts = parts(path);
    // `reached[j]`: the parts of the pattern read so far may name the
    // first j parts of the path.
    std::vector<char> reached(path_parts.size() + 1, 0);
    reached[0] = 1;
    for (const std::string_view part : pattern_parts) {
        std::vector<char> next(reached.size(), 0);
        const bool any_depth = options.globstar && part == "**";
        for (std::size_t j = 0; j < reached.size(); ++j) {
            if (!reached[j]) continue;
            if (any_depth) {
                // Any number of folders, none too; "**" alone as the last
                // part names the names in them as well.
                next[j] = 1;
                for (std::size_t k = j; k < path_parts.size() && name_matches("*", path_parts[k], options); ++k) {
                    next[k + 1] = 1;
                }
                continue;
            }
            if (j == path_parts.size()) continue;
            const std::string_view name = path_parts[j];
            const bool named = part.empty() || !has_glob(part)
                                   ? pattern_text(part) == name
                                   : name != "." && name != ".." && name_matches(part, name, options);
            if (named) next[j + 1] = 1;
        }
        reached = std::move(next);
    }
    return reached.back() != 0;
}

namespace {

bool unknown_value(std::string_view word) { return word.find_first_of("$`") != std::string_view::npos; }

}  // namespace

GlobOptions either(const GlobOptions& a, const GlobOptions& b) {
    GlobOptions out;
    out.dotglob = a.dotglob || b.dotglob;
    out.nocaseglob = a.nocaseglob || b.nocaseglob;
    out.globstar = a.globstar || b.globstar;
    out.extglob = a.extglob || b.extglob;
    out.nocasematch = a.nocasematch || b.nocasematch;
    out.xpg_echo = a.xpg_echo || b.xpg_echo;
    out.noclobber = a.noclobber || b.noclobber;
    out.unfollowed = a.unfollowed || b.unfollowed;
    out.nullglob = a.nullglob || b.nullglob;
    out.failglob = a.failglob || b.failglob;
    out.globignore = a.globignore || b.globignore;
    out.patsub_off = a.patsub_off || b.patsub_off;
    out.patsub_surely_off = a.patsub_surely_off && b.patsub_surely_off;
    out.promptvars_off = a.promptvars_off || b.promptvars_off;
    if (a.ignore == b.ignore) out.ignore = a.ignore;
    return out;
}

namespace {

// The flag of the glob option that `shopt` calls `name`, or none.
bool GlobOptions::*glob_flag(std::string_view name) {
    if (name == "dotglob") return &GlobOptions::dotglob;
    if (name == "nocaseglob") return &GlobOptions::nocaseglob;
    if (name == "globstar") return &GlobOptions::globstar;
    if (name == "extglob") return &GlobOptions::extglob;
    if (name == "nullglob") return &GlobOptions::nullglob;
    if (name == "failglob") return &GlobOptions::failglob;
    if (name == "nocasematch") return &GlobOptions::nocasematch;
    if (name == "xpg_echo") return &GlobOptions::xpg_echo;
    if (name == "noclobber") return &GlobOptions::noclobber;
    return nullptr;
}

// The name `set -o` gives the option that `set` turns on by `letter`; an
// unknown letter's name is none the table holds.
std::string_view set_letter_option(char letter) {
    static constexpr std::pair<char, std::string_view> kLetters[] = {
        {'a', "allexport"}, {'B', "braceexpand"}, {'b', "notify"},     {'C', "noclobber"},  {'E', "errtrace"},
        {'e', "errexit"},   {'f', "noglob"},      {'H', "histexpand"}, {'h', "hashall"},    {'k', "keyword"},
        {'m', "monitor"},   {'n', "noexec"},      {'P', "physical"},   {'p', "privileged"}, {'T', "functrace"},
        {'t', "onecmd"},    {'u', "nounset"},     {'v', "verbose"},    {'x', "xtrace"},
    };
    for (const auto& [l, name] : kLetters) {
        if (l == letter) return name;
    }
    return "?";
}

// Whether `name`, a variable name a builtin assigns, is GLOBIGNORE or one
// of its elements.
bool names_globignore(std::string_view name) {
    return name == "GLOBIGNORE" || (name.starts_with("GLOBIGNORE[") && name.ends_with(']'));
}

// Whether `read` (its words after the name) assigns GLOBIGNORE: one of its
// operands after its options names it ("-a NAME" makes an array, which
// the shell does not take as the patterns).
bool read_assigns_globignore(std::span<const std::string> args) {
    constexpr std::string_view kValueLetters = "adinNptu";
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (w.size() < 2 || w[0] != '-') break;
        for (std::size_t k = 1; k < w.size(); ++k) {
            if (kValueLetters.find(w[k]) == std::string_view::npos) continue;
            if (k + 1 == w.size()) ++i;
            break;
        }
    }
    return std::any_of(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end(),
                       [](const std::string& w) { return names_globignore(w); });
}

// Whether `printf` (its words after the name) assigns GLOBIGNORE with "-v".
bool printf_assigns_globignore(std::span<const std::string> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--" || w.size() < 2 || w[0] != '-') return false;
        if (!w.starts_with("-v")) continue;
        const std::string_view name = w.size() > 2          ? std::string_view(w).substr(2)
                                      : i + 1 < args.size() ? std::string_view(args[i + 1])
                                                            : std::string_view();
        return names_globignore(name);
    }
    return false;
}

}  // namespace

void turn_on_glob_options(GlobOptions& options, std::string_view names) {
    for (std::string_view name : colon_fields(names)) {
        if (bool GlobOptions::*flag = glob_flag(name)) options.*flag = true;
    }
}

void GlobSettings::widen(const GlobOptions& other) { options_ = either(options_, other); }

void GlobSettings::set(std::string_view name, bool on, bool sure) {
    // An option the table does not give as followed, turned on, leaves what
    // the commands after it do unknown.
    if (on && !applies_exactly(OperationKind::shell_option, name)) options_.unfollowed = true;
    if (name == "patsub_replacement") {
        if (!on) options_.patsub_off = true;
        if (on && sure) options_.patsub_off = false;
        options_.patsub_surely_off = !on && (sure || options_.patsub_surely_off);
        return;
    }
    if (name == "promptvars") {
        if (!on) options_.promptvars_off = true;
        if (on && sure) options_.promptvars_off = false;
        return;
    }
    bool GlobOptions::*flag = glob_flag(name);
    if (flag == nullptr) return;
    if (on) {
        options_.*flag = true;
    } else if (sure) {
        options_.*flag = false;
    }
    if (flag == &GlobOptions::extglob) extglob_sure_ = on && (sure || extglob_sure_);
}

void GlobSettings::set_ignore(std::string_view value, bool sure) {
    if (!sure) {
        // Set in some readings only: names starting with "." match in those,
        // and no name is surely dropped.
        options_.globignore = options_.globignore || !value.empty() || unknown_value(value);
        options_.ignore.clear();
        return;
    }
    options_.ignore.clear();
    options_.globignore = !value.empty();
    if (unknown_value(value)) return;
    for (std::string_view field : colon_fields(value)) {
        if (!field.empty()) options_.ignore.emplace_back(field);
    }
}

void GlobSettings::follow(std::span<const std::string> words, bool may_not_run) {
    std::size_t i = 0;
    bool assignments = false;
    // Compound commands open and close with keywords at a command's start.
    for (; i < words.size(); ++i) {
        const std::string_view w = words[i];
        // "function NAME { ...": the body's first command follows the name.
        if (w == "function" && i + 2 < words.size() && words[i + 2] == "{") {
            ++i;
            continue;
        }
        // Every word this loop passes over is a keyword.
        if (!is_keyword(w) || w == "function") break;
        if (w == "coproc") {
            // "coproc [NAME] { ...; }": the body runs apart, matched with
            // what it sets itself.
            if (i + 2 < words.size() && words[i + 1] != "{" && words[i + 2] == "{") ++i;
            if (i + 1 < words.size() && words[i + 1] == "{") apart_.push_back({compound_ + 1, options_, extglob_sure_});
        } else if (w == "if" || w == "while" || w == "until" || w == "for" || w == "case" || w == "select" ||
                   w == "{") {
            ++compound_;
        } else if (w == "fi" || w == "done" || w == "esac" || w == "}") {
            compound_ = std::max(0, compound_ - 1);
            if (!apart_.empty() && compound_ < apart_.back().depth) {
                options_ = std::move(apart_.back().options);
                extglob_sure_ = apart_.back().extglob_sure;
                apart_.pop_back();
            }
        } else if (w != "then" && w != "else" && w != "elif" && w != "do" && w != "!") {
            break;
        }
    }
    // `time` (with its "-p") times the command after it.
    while (i < words.size() && (std::string_view(words[i]) == "time" || (std::string_view(words[i]) == "-p" && i > 0 &&
                                                                         std::string_view(words[i - 1]) == "time")))
        ++i;
    const bool sure = !may_not_run && compound_ == 0;
    const std::size_t first_assignment = i;
    while (i < words.size() && is_assignment(words[i])) {
        assignments = true;
        ++i;
    }
    auto assign_ignore = [&](std::string_view word) {
        const std::optional<Assignment> a = assignment_of(word);
        if (!a || a->name != "GLOBIGNORE") return;
        // An appended value, or an element's, joins a value the text may not
        // show: no name is surely dropped.
        set_ignore(a->value, sure && !a->append && !a->subscript);
    };
    if (i == words.size()) {
        // Assignments alone set the shell's variables.
        if (assignments) {
            for (std::size_t k = first_assignment; k < words.size(); ++k) assign_ignore(words[k]);
        }
        return;
    }
    // `time` (with its "-p") times the command after it.
    while (i < words.size() && (words[i] == "builtin" || words[i] == "command" || words[i] == "time" ||
                                (words[i] == "-p" && i > 0 && words[i - 1] == "time"))) {
        ++i;
    }
    if (i >= words.size()) return;
    const std::string_view program = words[i];
    const std::span<const std::string> args = words.subspan(i + 1);
    if (program == "shopt") {
        std::optional<bool> on;
        for (const std::string& w : args) {
            if (unknown_value(w)) {
                // A value the text does not pin may hold "-s" and any name:
                // every option may be on from here.
                for (std::string_view name :
                     {"dotglob", "nocaseglob", "globstar", "extglob", "nullglob", "failglob", "nocasematch"}) {
                    set(name, true, false);
                }
                set("patsub_replacement", false, false);
                set("promptvars", false, false);
                continue;
            }
            if (w.starts_with('-') && w.size() > 1) {
                if (w.find('s') != std::string::npos) on = true;
                if (w.find('u') != std::string::npos) on = false;
                continue;
            }
            if (on) set(w, *on, sure);
        }
    } else if (program == "set") {
        // Its options up to the first operand: letters, each the short name
        // of one option, and "-o NAME" ("-euo pipefail" among them).
        for (std::size_t k = 0; k < args.size(); ++k) {
            const std::string& w = args[k];
            if (w.size() < 2 || (w[0] != '-' && w[0] != '+') || w == "--") break;
            const bool on = w[0] == '-';
            for (const char letter : std::string_view(w).substr(1)) {
                if (letter != 'o') {
                    set(set_letter_option(letter), on, sure);
                    continue;
                }
                if (k + 1 >= args.size()) break;
                const std::string& name = args[++k];
                if (unknown_value(name)) {
                    for (std::string_view any : {"dotglob", "nocaseglob", "globstar", "extglob"}) set(any, on, false);
                } else {
                    set(name, on, sure);
                }
            }
        }
    } else if (is_declaration(program)) {
        for (const std::string& w : args) assign_ignore(w);
    } else if ((program == "read" && read_assigns_globignore(args)) ||
               (program == "printf" && printf_assigns_globignore(args))) {
        // A value from input or a format: set, to what is not known here.
        set_ignore("$", false);
    } else if (program == "unset") {
        for (const std::string& w : args) {
            if (w == "GLOBIGNORE" && sure) {
                options_.globignore = false;
                options_.ignore.clear();
                // The shell turns dotglob off with it.
                options_.dotglob = false;
            }
        }
    }
}

Result<const std::vector<std::string>*> FileGlobber::names_in(const std::string& folder, std::size_t& pattern_names) {
    static const std::vector<std::string> kNone;
    auto too_many = [this](bool one_pattern) {
        over_bound_ = true;
        return fail(VornError::usage(
            one_pattern ? fmt::format("the shell command is too large to judge: one of its file name patterns reads "
                                      "more than {} names",
                                      max_names)
                        : fmt::format("the shell command is too large to judge: its file name patterns read more "
                                      "than {} names",
                                      max_call_names)));
    };
    const std::vector<std::string>* names = nullptr;
    if (auto found = listings_.find(folder); found != listings_.end()) {
        names = &found->second;
    } else {
        const std::size_t pattern_left = max_names - pattern_names;
        const std::size_t call_left = max_call_names - names_read_;
        auto read = sorted_names(folder, std::min(pattern_left, call_left));
        if (!read) {
            if (read.error().kind == ErrorKind::refused) return too_many(pattern_left <= call_left);
            return &kNone;
        }
        names_read_ += read->size();
        names = &listings_.emplace(folder, std::move(*read)).first->second;
    }
    if (names->size() > max_names - pattern_names) return too_many(true);
    pattern_names += names->size();
    return names;
}

Status FileGlobber::charge(std::size_t n) {
    if (n > max_test_cost - test_cost_) {
        test_cost_ = max_test_cost;
        over_bound_ = true;
        return fail(VornError::usage(fmt::format(
            "the shell command is too large to judge: matching its file name patterns costs more than {} steps",
            max_test_cost)));
    }
    test_cost_ += n;
    return {};
}

struct FileGlobber::Reached {
    std::string written;  // the path as the shell passes it on
    std::string full;     // the folder or file it stands for
};

namespace {

std::string join_path(const std::string& base, std::string_view name) {
    std::string out;
    out.reserve(base.size() + 1 + name.size());
    out = base;
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(name);
    return out;
}

// Whether `component` (one part of a pattern form between slashes) is a
// pattern with `options`.
bool is_pattern(std::string_view component, const GlobOptions& options) {
    return find_unescaped(component, options.extglob ? "*?[(" : "*?[") != npos;
}

}  // namespace

Status FileGlobber::below(const Reached& from, bool everything, const GlobOptions& options, std::vector<Reached>& out,
                          std::size_t& pattern_names) {
    if (!everything) out.push_back(from);
    std::set<std::pair<dev_t, ino_t>> entered;
    std::vector<Reached> folders{from};
    while (!folders.empty()) {
        const Reached folder = std::move(folders.back());
        folders.pop_back();
        struct stat st {};
        if (::stat(folder.full.c_str(), &st) != 0 || !entered.emplace(st.st_dev, st.st_ino).second) continue;
        const std::vector<std::string>* names = VORN_TRY(names_in(folder.full, pattern_names));
        for (const std::string& name : *names) {
            if (name.starts_with('.') && !options.dotglob && !options.globignore) continue;
            Reached entry{folder.written.empty() ? name : join_path(folder.written, name),
                          join_path(folder.full, name)};
            VORN_TRY(charge(1 + entry.written.size() + entry.full.size()));
            // Links to folders are named but never entered, as the shell
            // does.
            struct stat link {};
            const bool is_folder = ::lstat(entry.full.c_str(), &link) == 0 && S_ISDIR(link.st_mode);
            if (is_folder) {
                folders.push_back(entry);
                out.push_back(std::move(entry));
            } else if (everything) {
                out.push_back(std::move(entry));
            }
        }
    }
    return {};
}

Result<std::vector<std::string>> FileGlobber::matches(std::string_view pattern, const GlobOptions& options) {
    std::string key = fmt::format("{:d}{:d}{:d}{:d}{:d}", options.dotglob || options.globignore, options.nocaseglob,
                                  options.globstar, options.extglob, options.ignore.size());
    for (const std::string& ignored : options.ignore) (key += ignored) += '\0';
    (key += '\0') += pattern;
    over_bound_ = false;
    if (auto found = results_.find(key); found != results_.end()) return found->second;
    std::size_t pattern_names = 0;
    std::vector<Reached> reached;
    std::size_t i = 0;
    if (pattern.starts_with('/')) {
        reached.push_back({"/", "/"});
        i = 1;
    } else if (pattern.starts_with("~+/")) {
        reached.push_back({cwd_, cwd_});
        i = 3;
    } else {
        reached.push_back({"", cwd_});
    }
    // Literal parts are joined on as one, so each path reached is built
    // once per pattern part, and its length is counted.
    std::string literal;
    bool pending_literal = false;
    auto join_literal = [&]() -> Status {
        std::size_t cost = 0;
        for (const Reached& r : reached) cost += 1 + r.written.size() + r.full.size() + 2 * literal.size();
        VORN_TRY(charge(cost));
        // A path longer than the system takes names no file: it is not
        // built.
        std::erase_if(reached, [&](const Reached& r) { return r.full.size() + 1 + literal.size() >= PATH_MAX; });
        for (Reached& r : reached) {
            r.written = r.written.empty() && !literal.empty() ? literal : join_path(r.written, literal);
            r.full = join_path(r.full, literal);
        }
        literal.clear();
        pending_literal = false;
        return {};
    };
    bool last_literal = true;
    while (i <= pattern.size() && !reached.empty()) {
        std::size_t slash = pattern.find('/', i);
        if (slash == npos) slash = pattern.size();
        const std::string_view component = pattern.substr(i, slash - i);
        const bool last = slash == pattern.size();
        i = slash + 1;
        last_literal = !is_pattern(component, options);
        if (last_literal) {
            if (pending_literal) literal += '/';
            literal += pattern_text(component);
            pending_literal = true;
            if (last) break;
            continue;
        }
        if (pending_literal) VORN_TRY(join_literal());
        std::vector<Reached> next;
        if (options.globstar && component == "**") {
            for (const Reached& r : reached) VORN_TRY(below(r, last, options, next, pattern_names));
        } else {
            const NamePattern compiled(component, options.extglob);
            if (compiled.too_deep()) {
                return fail(VornError::usage(
                    "the shell command is too deep to judge: a file name pattern nests its groups too deep"));
            }
            for (const Reached& r : reached) {
                const std::vector<std::string>* names = VORN_TRY(names_in(r.full, pattern_names));
                for (const std::string& name : *names) {
                    std::size_t steps = name.size() + 1;
                    const bool matched = compiled.matches(characters(name), options, steps, max_test_cost - test_cost_);
                    VORN_TRY(charge(steps));
                    if (!matched) continue;
                    Reached match{r.written.empty() ? name : join_path(r.written, name), join_path(r.full, name)};
                    VORN_TRY(charge(match.written.size() + match.full.size()));
                    next.push_back(std::move(match));
                }
            }
        }
        reached = std::move(next);
        if (last) break;
    }
    if (pending_literal) VORN_TRY(join_literal());
    std::vector<NamePattern> ignored;
    for (const std::string& p : options.ignore) ignored.emplace_back(p, options.extglob);
    GlobOptions plain;
    plain.nocaseglob = options.nocaseglob;
    std::vector<std::string> out;
    for (Reached& r : reached) {
        struct stat st {};
        if (last_literal && ::lstat(r.full.c_str(), &st) != 0) continue;
        if (!ignored.empty()) {
            // GLOBIGNORE's patterns are matched against the whole path, and
            // "." and ".." are always left out with them.
            const std::u32string whole = characters(r.written);
            std::size_t steps = 0;
            const bool drop = std::ranges::any_of(ignored, [&](const NamePattern& p) {
                return p.matches(whole, plain, steps, max_test_cost - test_cost_);
            });
            VORN_TRY(charge(steps));
            if (drop) continue;
        }
        out.push_back(std::move(r.written));
    }
    results_.emplace(std::move(key), out);
    return out;
}

bool wildcard_matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t += utf8::char_length(text, t);
            continue;
        }
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_t = t;
            continue;
        }
        if (p < pattern.size() && static_cast<unsigned char>(pattern[p]) < 0x80) {
            // An ASCII character matches only the same byte.
            if (pattern[p] == text[t]) {
                ++p;
                ++t;
                continue;
            }
        } else if (p < pattern.size()) {
            const std::size_t n = utf8::char_length(pattern, p);
            if (text.compare(t, n, pattern, p, n) == 0 && utf8::char_length(text, t) == n) {
                p += n;
                t += n;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        p = star + 1;
        star_t += utf8::char_length(text, star_t);
        t = star_t;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace vorn
