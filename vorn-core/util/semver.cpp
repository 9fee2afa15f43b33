/*
 * Parses versions and version requirements, orders versions, and decides whether a version meets a
 * requirement. Both parsers drive a Cursor over the caller's text and hand back the first error as
 * a message. A requirement is a list of comparators that must all hold; each is matched on its own
 * by the function for its operator, and Requirement::matches then applies one more rule to
 * pre-releases. A minor or patch left out of a comparator stays unset and stands for a whole range
 * of versions, which is what most branches in the matching functions deal with.
 */
#include "vorn-core/util/semver.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "vorn-core/util/ascii.h"

namespace vorn::semver {

namespace {

using Error = std::unexpected<std::string>;

using ascii::is_digit;
using ascii::is_space;
bool is_ident_char(char c) { return ascii::is_alnum(c) || c == '-'; }
bool is_wildcard(char c) { return c == '*' || c == 'x' || c == 'X'; }

// Control characters and bytes outside ASCII are shown in hex, so a message never carries half of
// a multi-byte character: text starting with the bytes c3 a9 gives "character 0xc3".
std::string describe_char(std::string_view rest) {
    if (rest.empty()) return "end of input";
    unsigned char c = static_cast<unsigned char>(rest.front());
    if (c < 0x20 || c >= 0x7f) return fmt::format("character 0x{:02x}", c);
    return fmt::format("character '{}'", rest.front());
}

// A reading position over text that it does not own, so the text must outlive it. The parsing
// functions share one Cursor by reference and each leaves it just after what it took; after an
// error the position is not wound back.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool done() const { return pos_ >= text_.size(); }
    // The end reads as a NUL character, which the text could also contain, so eat() asks done() as
    // well.
    char peek() const { return done() ? '\0' : text_[pos_]; }
    // advance() does not check the end, and substr throws for a start beyond it, hence the clamp.
    std::string_view rest() const { return text_.substr(std::min(pos_, text_.size())); }
    void advance(std::size_t n = 1) { pos_ += n; }
    bool eat(char c) {
        if (peek() == c && !done()) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool eat(std::string_view s) {
        if (rest().starts_with(s)) {
            pos_ += s.size();
            return true;
        }
        return false;
    }
    void skip_space() {
        while (!done() && is_space(text_[pos_])) ++pos_;
    }

    // A number without leading zeros; `part` names it in errors.
    std::expected<std::uint64_t, std::string> number(std::string_view part) {
        if (done()) return Error(fmt::format("unexpected end of input while parsing {}", part));
        if (!is_digit(peek())) {
            return Error(fmt::format("unexpected {} while parsing {}", describe_char(rest()), part));
        }
        std::size_t start = pos_;
        std::uint64_t value = 0;
        while (!done() && is_digit(peek())) {
            auto d = static_cast<std::uint64_t>(peek() - '0');
            // Tested before multiplying, because unsigned overflow would wrap silently. With value
            // 1844674407370955161 a next digit 5 still gives the largest number, while for 6 the
            // bound drops to 1844674407370955160 and the number is refused.
            if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                return Error(fmt::format("value of {} exceeds the largest 64-bit number", part));
            }
            value = value * 10 + d;
            advance();
        }
        // Checked once all digits are read, so a lone "0" passes and "01" or "00" does not.
        if (pos_ - start > 1 && text_[start] == '0') {
            return Error(fmt::format("invalid leading zero in {}", part));
        }
        return value;
    }

    // Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of a pre-release
    // may not have leading zeros.
    std::expected<std::string, std::string> identifiers(bool pre_release) {
        std::string_view what = pre_release ? "pre-release identifier" : "build metadata";
        std::size_t start = pos_;
        while (true) {
            std::size_t seg = pos_;
            while (!done() && is_ident_char(peek())) advance();
            std::string_view s = text_.substr(seg, pos_ - seg);
            // An empty segment has two causes with separate messages: "a..b" or a trailing dot is
            // an empty identifier, while in "-!" the character that cannot start one is named.
            if (s.empty()) {
                if (done() || peek() == '.') return Error(fmt::format("empty identifier segment in {}", what));
                return Error(fmt::format("unexpected {} in {}", describe_char(rest()), what));
            }
            // "01" is refused, but "0" and "01a" are fine: the second has a letter and is compared
            // as text.
            if (pre_release && s.size() > 1 && s[0] == '0' && std::all_of(s.begin(), s.end(), is_digit)) {
                return Error(fmt::format("invalid leading zero in {}", what));
            }
            if (!eat('.')) break;
        }
        return std::string(text_.substr(start, pos_ - start));
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// The pieces are views into `s` and live no longer than its text. There is always at least one
// piece, so an empty string gives one empty piece.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        out.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Numeric identifiers compare by value; leading zeros (only possible in build
// metadata) break ties, fewer first.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // Keeps the last digit, so "000" becomes "0" and not an empty string.
    auto strip = [](std::string_view s) {
        std::size_t i = 0;
        while (i + 1 < s.size() && s[i] == '0') ++i;
        return s.substr(i);
    };
    auto sa = strip(a), sb = strip(b);
    // Without leading zeros the longer number is the larger, and equal lengths compare as text.
    // Nothing is converted, so identifiers too long for 64 bits still order correctly: "9" is
    // below "10" by length, and "007" is above "07" only by the tie-break at the end.
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (auto c = sa.compare(sb); c != 0) return c <=> 0;
    return a.size() <=> b.size();
}

// Compares identifier by identifier, the first difference deciding. A numeric identifier is below
// one with letters or hyphens, so "alpha.1" comes before "alpha.beta".
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    auto xs = split_dots(a), ys = split_dots(b);
    for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) {
        bool xn = all_digits(xs[i]), yn = all_digits(ys[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (xn && yn) {
            c = compare_numeric(xs[i], ys[i]);
        } else if (xn != yn) {
            c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = xs[i].compare(ys[i]) <=> 0;
        }
        if (c != 0) return c;
    }
    // All shared identifiers are equal here, so the longer list is greater: "alpha" comes before
    // "alpha.1".
    return xs.size() <=> ys.size();
}

// Pre-release precedence: none is greater than any.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
    // True orders above false, so the empty side is the greater one: 1.0.0 comes after 1.0.0-rc.
    // Two empty sides are equal.
    if (a.empty() || b.empty()) return a.empty() <=> b.empty();
    return compare_identifiers(a, b);
}

// The reverse of compare_pre for an empty side: no build metadata is lowest, so 1.0.0 comes before
// 1.0.0+1.
std::strong_ordering compare_build(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty())
        return a.empty() ? (b.empty() ? std::strong_ordering::equal : std::strong_ordering::less)
                         : std::strong_ordering::greater;
    return compare_identifiers(a, b);
}

// Unset parts accept any value, so "=1.2" takes 1.2.0 and 1.2.9. The pre-release must still be
// equal, so it does not take 1.2.0-rc.
bool matches_exact(const Comparator& c, const Version& v) {
    if (v.major != c.major) return false;
    if (c.minor && v.minor != *c.minor) return false;
    if (c.patch && v.patch != *c.patch) return false;
    return v.pre == c.pre;
}

// An unset part stands for its whole range, and a version within that range is not greater: ">1.2"
// refuses 1.2.9 and takes 1.3.0.
bool matches_greater(const Comparator& c, const Version& v) {
    if (v.major != c.major) return v.major > c.major;
    if (!c.minor) return false;
    if (v.minor != *c.minor) return v.minor > *c.minor;
    if (!c.patch) return false;
    if (v.patch != *c.patch) return v.patch > *c.patch;
    return compare_pre(v.pre, c.pre) > 0;
}

// Mirrors matches_greater: "<1.2" refuses all of 1.2 and takes 1.1.9.
bool matches_less(const Comparator& c, const Version& v) {
    if (v.major != c.major) return v.major < c.major;
    if (!c.minor) return false;
    if (v.minor != *c.minor) return v.minor < *c.minor;
    if (!c.patch) return false;
    if (v.patch != *c.patch) return v.patch < *c.patch;
    return compare_pre(v.pre, c.pre) < 0;
}

// Only the patch may grow: "~1.2.3" takes 1.2.9 but not 1.3.0, and "~1" leaves the minor open as
// well. The pre-release counts only when the patch is equal or unset.
bool matches_tilde(const Comparator& c, const Version& v) {
    if (v.major != c.major) return false;
    if (c.minor && v.minor != *c.minor) return false;
    if (c.patch && v.patch != *c.patch) return v.patch > *c.patch;
    return compare_pre(v.pre, c.pre) >= 0;
}

// The leftmost non-zero part must stay the same and what follows may grow: "^1.2.3" takes 1.9.0,
// "^0.2.3" takes 0.2.9 but not 0.3.0, and "^0.0.3" takes patch 3 alone.
bool matches_caret(const Comparator& c, const Version& v) {
    if (v.major != c.major) return false;
    if (!c.minor) return true;
    const std::uint64_t minor = *c.minor;
    // With major 0 the minor is fixed, even when it is 0: "^0.0" takes any 0.0 patch. The
    // version's pre-release is not looked at here; Requirement::matches deals with it.
    if (!c.patch) return c.major > 0 ? v.minor >= minor : v.minor == minor;
    const std::uint64_t patch = *c.patch;
    if (c.major > 0) {
        if (v.minor != minor) return v.minor > minor;
        if (v.patch != patch) return v.patch > patch;
    } else if (minor > 0) {
        if (v.minor != minor) return false;
        if (v.patch != patch) return v.patch > patch;
    } else if (v.minor != minor || v.patch != patch) {
        return false;
    }
    // Reached only with major, minor and patch all equal, so "^1.2.3-beta" takes 1.2.3-rc and
    // refuses 1.2.3-alpha.
    return compare_pre(v.pre, c.pre) >= 0;
}

bool matches_one(const Comparator& c, const Version& v) {
    switch (c.op) {
        case Op::exact:
        case Op::wildcard:
            return matches_exact(c, v);
        case Op::greater:
            return matches_greater(c, v);
        case Op::greater_eq:
            // The two halves together cover partial comparators: ">=1.2" takes 1.2.0 through the
            // exact match and 1.3.0 through the greater one. In the same way "<=1.2" takes 1.2.9.
            return matches_exact(c, v) || matches_greater(c, v);
        case Op::less:
            return matches_less(c, v);
        case Op::less_eq:
            return matches_exact(c, v) || matches_less(c, v);
        case Op::tilde:
            return matches_tilde(c, v);
        case Op::caret:
            return matches_caret(c, v);
    }
    return false;
}

std::string_view op_text(Op op) {
    switch (op) {
        case Op::exact:
            return "=";
        case Op::greater:
            return ">";
        case Op::greater_eq:
            return ">=";
        case Op::less:
            return "<";
        case Op::less_eq:
            return "<=";
        case Op::tilde:
            return "~";
        case Op::caret:
            return "^";
        case Op::wildcard:
            return "";
    }
    return "";
}

// Reads one comparator and stops after it; whatever follows is left for parse_requirement to
// judge.
std::expected<Comparator, std::string> parse_comparator(Cursor& in) {
    Comparator c;
    bool explicit_op = true;
    // The two-character operators are tried first. Otherwise ">" would be taken from ">=" and the
    // "=" left over would fail as a major version.
    if (in.eat(">="))
        c.op = Op::greater_eq;
    else if (in.eat("<="))
        c.op = Op::less_eq;
    else if (in.eat('>'))
        c.op = Op::greater;
    else if (in.eat('<'))
        c.op = Op::less;
    else if (in.eat('='))
        c.op = Op::exact;
    else if (in.eat('~'))
        c.op = Op::tilde;
    else if (in.eat('^'))
        c.op = Op::caret;
    else
        explicit_op = false;
    in.skip_space();

    if (is_wildcard(in.peek()) && !in.done()) {
        return Error("a wildcard major version is allowed only as the whole requirement \"*\"");
    }
    auto major = in.number("major version number");
    if (!major) return Error(major.error());
    c.major = *major;

    // Remembers a wildcard minor, so that "1.*.*" is accepted and "1.*.3" is refused.
    bool wildcard = false;
    if (in.eat('.')) {
        if (is_wildcard(in.peek()) && !in.done()) {
            in.advance();
            wildcard = true;
            // A written operator wins over the wildcard: ">1.*" stays a greater-than with the
            // minor unset, the same as ">1".
            if (!explicit_op) c.op = Op::wildcard;
        } else {
            auto minor = in.number("minor version number");
            if (!minor) return Error(minor.error());
            c.minor = *minor;
        }
    }
    // Without a first dot this looks at the same character again and fails too, so a patch is
    // never read without a minor part before it.
    if (in.eat('.')) {
        if (is_wildcard(in.peek()) && !in.done()) {
            in.advance();
            if (!wildcard && !explicit_op) c.op = Op::wildcard;
            wildcard = true;
        } else if (wildcard) {
            return Error("unexpected character after wildcard in version requirement");
        } else {
            auto patch = in.number("patch version number");
            if (!patch) return Error(patch.error());
            c.patch = *patch;
        }
    }
    // A pre-release needs a numeric patch. In "1.2-rc" the "-" stays unread, and parse_requirement
    // then refuses it for want of a comma.
    if (c.patch) {
        if (in.eat('-')) {
            auto pre = in.identifiers(true);
            if (!pre) return Error(pre.error());
            c.pre = *pre;
        }
        if (in.eat('+')) {
            // Build metadata is accepted and has no part in matching.
            auto build = in.identifiers(false);
            if (!build) return Error(build.error());
        }
    }
    return c;
}

}  // namespace

std::string Version::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

// Strict: all three numbers are required and no spaces are skipped, so "1.2" and " 1.2.3" both
// fail.
std::expected<Version, std::string> parse_version(std::string_view text) {
    Cursor in(text);
    Version v;
    auto major = in.number("major version number");
    if (!major) return Error(major.error());
    if (!in.eat('.')) {
        return Error(fmt::format("unexpected {} after major version number", describe_char(in.rest())));
    }
    auto minor = in.number("minor version number");
    if (!minor) return Error(minor.error());
    if (!in.eat('.')) {
        return Error(fmt::format("unexpected {} after minor version number", describe_char(in.rest())));
    }
    auto patch = in.number("patch version number");
    if (!patch) return Error(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (in.eat('-')) {
        auto pre = in.identifiers(true);
        if (!pre) return Error(pre.error());
        v.pre = *pre;
    }
    // Taken after the pre-release, and "-" is a valid identifier character, so "1.0.0+b-1" has the
    // build "b-1" and no pre-release.
    if (in.eat('+')) {
        auto build = in.identifiers(false);
        if (!build) return Error(build.error());
        v.build = *build;
    }
    if (!in.done()) {
        return Error(fmt::format("unexpected {} after patch version number", describe_char(in.rest())));
    }
    return v;
}

// Build metadata takes part as the last tie-break, so versions that differ only there are not
// equal here, although requirements ignore it.
std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
    return compare_build(a.build, b.build);
}

std::string Comparator::to_string() const {
    std::string out(op_text(op));
    out += std::to_string(major);
    if (minor) {
        out += "." + std::to_string(*minor);
        if (patch) {
            out += "." + std::to_string(*patch);
            if (!pre.empty()) out += "-" + pre;
        } else if (op == Op::wildcard) {
            // op_text gives nothing for a wildcard, so the star is written here: "1.2.*" has a
            // minor and no patch. "1.*.*" has neither and comes out as "1.*".
            out += ".*";
        }
    } else if (op == Op::wildcard) {
        out += ".*";
    }
    return out;
}

bool Requirement::matches(const Version& version) const {
    for (const auto& c : comparators) {
        if (!matches_one(c, version)) return false;
    }
    // Ordinary versions are done once all comparators hold. With no comparators that is every one
    // of them, but "*" still refuses 1.0.0-rc, since the search below finds nothing.
    if (version.pre.empty()) return true;
    // A pre-release is only taken when the requirement names that very
    // major.minor.patch with a pre-release of its own.
    return std::any_of(comparators.begin(), comparators.end(), [&](const Comparator& c) {
        // An unset minor or patch equals no number, so only a full comparator can admit a
        // pre-release. ">=1.2.3-alpha, <2.0.0" takes 1.2.3-beta but not 1.3.0-beta.
        return c.major == version.major && c.minor == version.minor && c.patch == version.patch && !c.pre.empty();
    });
}

std::string Requirement::to_string() const {
    // Gives back the text that parse_requirement turns into an empty list.
    if (comparators.empty()) return "*";
    std::string out;
    for (const auto& c : comparators) {
        if (!out.empty()) out += ", ";
        out += c.to_string();
    }
    return out;
}

std::expected<Requirement, std::string> parse_requirement(std::string_view text) {
    Cursor in(text);
    in.skip_space();
    Requirement req;
    // A lone "*", "x" or "X" yields no comparators, which is how "anything" is represented. Empty
    // text does not get this meaning: it goes on to parse_comparator and fails for want of a major
    // version.
    if (is_wildcard(in.peek()) && !in.done()) {
        in.advance();
        in.skip_space();
        if (!in.done()) {
            return Error(fmt::format("unexpected {} after wildcard; \"*\" must be the whole requirement",
                                     describe_char(in.rest())));
        }
        return req;
    }
    while (true) {
        auto c = parse_comparator(in);
        if (!c) return Error(c.error());
        req.comparators.push_back(std::move(*c));
        in.skip_space();
        if (in.done()) break;
        if (!in.eat(',')) {
            return Error(fmt::format("expected a comma after a comparator, found {}", describe_char(in.rest())));
        }
        // After a comma another comparator must follow, so a trailing one, as in "1.2,", ends in
        // an error from parse_comparator.
        in.skip_space();
    }
    return req;
}

}  // namespace vorn::semver
