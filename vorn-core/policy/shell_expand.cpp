#include "vorn-core/policy/shell_expand.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-core/util/ascii.h"
#include "vorn-core/util/fs_walk.h"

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

// The length of the character starting at byte `i` (an invalid byte counts
// as one character).
std::size_t char_length(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) return 1;
    const std::size_t want = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::size_t n = 1;
    while (n < want && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

// The code point of the character at `i` (of `len` bytes).
char32_t code_point(std::string_view s, std::size_t i, std::size_t len) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (len == 1) return lead;
    char32_t c = lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}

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

// Matches the bracket expression at `p` (on "[") against `c`; returns
// where the expression ends, or npos when it has no closing "]" (the "["
// is then a plain character).
std::size_t bracket(std::string_view pattern, std::size_t p, char32_t c, bool& matched) {
    std::size_t i = p + 1;
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    while (i < pattern.size()) {
        if (pattern[i] == ']' && !first) {
            matched = found != negate;
            return i + 1;
        }
        first = false;
        if (pattern[i] == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
            const std::size_t end = pattern.find(":]", i + 2);
            if (end != npos) {
                found = found || in_class(pattern.substr(i + 2, end - i - 2), c);
                i = end + 2;
                continue;
            }
        }
        if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
        const std::size_t len = char_length(pattern, i);
        const char32_t low = code_point(pattern, i, len);
        i += len;
        char32_t high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            ++i;
            if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
            const std::size_t hlen = char_length(pattern, i);
            high = code_point(pattern, i, hlen);
            i += hlen;
        }
        found = found || (c >= low && c <= high);
    }
    return npos;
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

bool has_brace(std::string_view pattern) { return find_unescaped(pattern, "{") != npos; }

bool has_glob(std::string_view pattern) { return find_unescaped(pattern, "*?[") != npos; }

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

bool name_matches(std::string_view pattern, std::string_view name) {
    if (name.starts_with('.') && !pattern.starts_with('.') && !pattern.starts_with("\\.")) return false;
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star_p = npos;
    std::size_t star_t = 0;
    while (t < name.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                while (p < pattern.size() && pattern[p] == '*') ++p;
                star_p = p;
                star_t = t;
                continue;
            }
            const std::size_t len = char_length(name, t);
            if (c == '?') {
                p += 1;
                t += len;
                continue;
            }
            if (c == '[') {
                bool matched = false;
                const std::size_t end = bracket(pattern, p, code_point(name, t, len), matched);
                if (end != npos) {
                    if (matched) {
                        p = end;
                        t += len;
                        continue;
                    }
                } else if (name[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else {
                const std::size_t at = c == '\\' && p + 1 < pattern.size() ? p + 1 : p;
                if (pattern[at] == name[t]) {
                    p = at + 1;
                    ++t;
                    continue;
                }
            }
        }
        if (star_p == npos) return false;
        star_t += char_length(name, star_t);
        t = star_t;
        p = star_p;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

Result<const std::vector<std::string>*> FileGlobber::names_in(const std::string& folder) {
    static const std::vector<std::string> kNone;
    if (auto found = listings_.find(folder); found != listings_.end()) return &found->second;
    auto names = sorted_names(folder, max_names - names_read_);
    if (!names) {
        if (names.error().kind == ErrorKind::refused) {
            return fail(VornError::usage(fmt::format(
                "the shell command is too large to judge: its file name patterns read more than {} names", max_names)));
        }
        return &kNone;
    }
    names_read_ += names->size();
    return &listings_.emplace(folder, std::move(*names)).first->second;
}

Result<std::vector<std::string>> FileGlobber::matches(std::string_view pattern) {
    const std::string key(pattern);
    if (auto found = results_.find(key); found != results_.end()) return found->second;
    // Each written path so far, and the folder it stands for on disk.
    struct Reached {
        std::string written;
        std::string full;
    };
    std::vector<Reached> reached;
    if (pattern.starts_with('/')) {
        reached.push_back({"/", "/"});
    } else {
        reached.push_back({"", cwd_});
    }
    std::size_t i = pattern.starts_with('/') ? 1 : 0;
    bool last_literal = true;
    while (i <= pattern.size() && !reached.empty()) {
        std::size_t slash = pattern.find('/', i);
        if (slash == npos) slash = pattern.size();
        const std::string_view component = pattern.substr(i, slash - i);
        const bool last = slash == pattern.size();
        i = slash + 1;
        auto join = [](const std::string& base, std::string_view name) {
            std::string out = base;
            if (!out.empty() && out.back() != '/') out += '/';
            out.append(name);
            return out;
        };
        std::vector<Reached> next;
        last_literal = !has_glob(component);
        if (last_literal) {
            const std::string name = pattern_text(component);
            for (const Reached& r : reached) {
                next.push_back({r.written.empty() && !name.empty() ? name : join(r.written, name), join(r.full, name)});
            }
        } else {
            for (const Reached& r : reached) {
                const std::vector<std::string>* names = VORN_TRY(names_in(r.full));
                for (const std::string& name : *names) {
                    const std::size_t cost = (component.size() + 1) * (name.size() + 1);
                    if (cost > max_test_cost - test_cost_) {
                        return fail(VornError::usage(
                            fmt::format("the shell command is too large to judge: matching its file name patterns "
                                        "costs more than {} steps",
                                        max_test_cost)));
                    }
                    test_cost_ += cost;
                    if (name_matches(component, name)) {
                        next.push_back({r.written.empty() ? name : join(r.written, name), join(r.full, name)});
                    }
                }
            }
        }
        reached = std::move(next);
        if (last) break;
    }
    std::vector<std::string> out;
    for (Reached& r : reached) {
        struct stat st {};
        if (last_literal && ::lstat(r.full.c_str(), &st) != 0) continue;
        out.push_back(std::move(r.written));
    }
    results_.emplace(key, out);
    return out;
}

}  // namespace vorn
