/*
 * Takes URLs and form data apart and builds redacted or encoded forms of them. parse_url works in
 * two stages: split_url cleans the text, cuts it into raw pieces and decides whether the scheme is
 * special, then parse_url checks host and port and normalises the path by rules that depend on
 * that flag. The redacting functions do not use the parser: they locate the userinfo in the raw
 * text with url_userinfo, so what they do not replace comes through byte for byte. The form
 * functions share the percent coding helpers with the URL side.
 */
#include "vorn-core/util/url.h"

#include <algorithm>
#include <array>
#include <vector>

#include "vorn-core/util/ascii.h"

namespace vorn {

// Decodes in a single pass, so the output is not decoded again: "%2541" gives "%41". A "%" without
// two hex digits after it is kept as written.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && ascii::hex_value(s[i + 1]) >= 0 && ascii::hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(ascii::hex_value(s[i + 1]) * 16 + ascii::hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

namespace {

constexpr std::array<std::string_view, 6> kSpecial = {"ftp", "file", "http", "https", "ws", "wss"};

// "file" is special but has no default port, so it falls through to none like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

using ascii::hex_value;
using ascii::is_alpha;
using ascii::is_digit;
using ascii::to_lower;

// Takes an unsigned char so that the shift gives an index from 0 to 15: 0xE9 becomes "%E9".
void percent_encode_byte(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
}

// The path percent-encode set: C0 controls, space, " # < > ? ` { } and non-ASCII.
bool in_path_set(unsigned char c) {
    // "%" is not in the set, so escapes already present in a path are not encoded a second time.
    return c < 0x20 || c > 0x7e || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
           c == '{' || c == '}';
}

// Unlike the path set, this one leaves the space and punctuation alone.
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7e; }

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// Lower-casing first lets four comparisons cover every mix of "." with "%2e" and "%2E".
bool is_double_dot(std::string_view s) {
    std::string l;
    for (char c : s) l.push_back(to_lower(c));
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A domain of a special URL: percent-decoded, ASCII lower case; none when it
// holds a forbidden or non-ASCII code point.
std::optional<std::string> parse_domain(std::string_view input) {
    // A bracketed address skips the checks below, whose forbidden list holds the brackets and ":"
    // it is made of. It keeps its brackets: "[::AB]" becomes "[::ab]".
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return std::nullopt;
        std::string out;
        for (char c : input) out.push_back(to_lower(c));
        return out;
    }
    // Decoding comes before the checks so that an escaped delimiter is caught too: "a%2Fb" decodes
    // to "a/b" and is refused, while "ex%41mple" ends as "example".
    std::string decoded = percent_decode(input);
    std::string out;
    for (char ch : decoded) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7f) return std::nullopt;
        static constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
        if (kForbidden.find(ch) != std::string_view::npos) return std::nullopt;
        out.push_back(to_lower(ch));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// An opaque host of a non-special URL: kept as written, C0 controls encoded.
std::optional<std::string> parse_opaque_host(std::string_view input) {
    if (input.starts_with('[')) return std::string(input);
    std::string out;
    for (char ch : input) {
        // The length is given because the list begins with a NUL, at which a plain literal would
        // end. "%" is absent, so escapes in the host stay as they are.
        static constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);
        if (kForbidden.find(ch) != std::string_view::npos) return std::nullopt;
        unsigned char c = static_cast<unsigned char>(ch);
        if (in_c0_set(c)) {
            percent_encode_byte(out, c);
        } else {
            out.push_back(ch);
        }
    }
    // May be empty, unlike a domain.
    return out;
}

// Splits a path at "/" (and "\" for special URLs), resolves dot segments and
// serialises it with the path percent-encode set.
std::string parse_path(std::string_view input, bool special) {
    std::vector<std::string> segments;
    std::size_t i = 0;
    // The path starts after its leading separator.
    if (!input.empty() && (input[0] == '/' || (special && input[0] == '\\'))) i = 1;
    // Runs once more after a trailing separator, so "/a/" gives the segments "a" and "" and keeps
    // its final slash. Empty input gives one empty segment and thus "/".
    while (true) {
        std::size_t j = i;
        while (j < input.size() && input[j] != '/' && !(special && input[j] == '\\')) ++j;
        std::string_view raw = input.substr(i, j - i);
        bool last = j >= input.size();
        if (is_double_dot(raw)) {
            // A ".." at the root has nothing to remove and is dropped: "/../a" gives "/a".
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end names a directory, so an empty segment stands in for the
            // trailing slash: "/a/b/.." gives "/a/" and "/a/." does too.
            if (last) segments.emplace_back();
        } else if (is_single_dot(raw)) {
            if (last) segments.emplace_back();
        } else {
            std::string seg;
            for (char ch : raw) {
                unsigned char c = static_cast<unsigned char>(ch);
                if (in_path_set(c)) {
                    percent_encode_byte(seg, c);
                } else {
                    seg.push_back(ch);
                }
            }
            segments.push_back(std::move(seg));
        }
        if (last) break;
        i = j + 1;
    }
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    if (out.empty()) out = "/";
    return out;
}

}  // namespace

std::optional<UrlSplit> split_url(std::string_view text) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
    }

    UrlSplit split;
    std::size_t colon = 0;
    // A scheme starts with a letter, so a relative reference such as "/a" or "//host" gives none.
    if (input.empty() || !is_alpha(input[0])) return std::nullopt;
    while (colon < input.size() && input[colon] != ':') {
        char c = input[colon];
        if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
        split.scheme.push_back(to_lower(c));
        ++colon;
    }
    // Without a colon there is no scheme. Note that "localhost:8080" does pass, with scheme
    // "localhost" and path "8080".
    if (colon >= input.size()) return std::nullopt;
    split.special = std::find(kSpecial.begin(), kSpecial.end(), split.scheme) != kSpecial.end();
    // A view into the local input, which is why each piece is copied into a string before it goes
    // into the result.
    std::string_view rest = std::string_view(input).substr(colon + 1);

    // Query and fragment are cut off first; neither affects host or path.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        // The fragment goes before the query because a "?" after the "#" belongs to the fragment:
        // "x#a?b" has no query.
        split.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        split.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    // Reads split.special, so it may be used only after the scheme has been classified.
    auto is_sep = [&](char c) { return c == '/' || (split.special && c == '\\'); };
    // Returns the text up to the next separator and removes it from rest, which then begins at the
    // path or is empty.
    auto take_authority = [&] {
        std::size_t end = 0;
        while (end < rest.size() && !is_sep(rest[end])) ++end;
        std::string authority(rest.substr(0, end));
        rest.remove_prefix(end);
        return authority;
    };

    if (split.scheme == "file") {
        // A file URL has a host after exactly two slashes, and no credentials.
        if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
            rest.remove_prefix(2);
            split.host = take_authority();
        }
    } else if (split.special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/')) {
        // Special URLs ignore any number of slashes before the authority.
        if (split.special) {
            while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
        } else {
            rest.remove_prefix(2);
        }
        std::string authority = take_authority();
        // The last "@" ends the userinfo, so one inside a password stays there: "u:p@q@h" has
        // userinfo "u:p@q" and host "h".
        if (auto at = authority.rfind('@'); at != std::string::npos) {
            split.userinfo = authority.substr(0, at);
            authority.erase(0, at + 1);
        }
        // Still carries the port, which parse_url separates.
        split.host = std::move(authority);
    }
    split.path = std::string(rest);
    return split;
}

std::optional<Url> parse_url(std::string_view text) {
    std::optional<UrlSplit> split = split_url(text);
    if (!split) return std::nullopt;
    Url url;
    url.scheme = std::move(split->scheme);
    url.query = std::move(split->query);
    url.fragment = std::move(split->fragment);
    const bool special = split->special;
    std::string_view rest = split->path;

    if (url.scheme == "file") {
        // A file URL has a host even when none was written: it is empty, and "localhost" is
        // reduced to the same.
        url.host = "";
        if (split->host && !split->host->empty()) {
            auto h = parse_domain(*split->host);
            if (!h) return std::nullopt;
            url.host = *h == "localhost" ? std::string() : *h;
        }
        url.path = parse_path(rest, true);
        return url;
    }

    // Reached by non-special schemes only, since split_url sets a host for the special ones other
    // than file. A path without a leading slash is opaque: "mailto:a@b" keeps "a@b", with no dot
    // segments resolved.
    if (!split->host) {
        if (!rest.empty() && rest[0] == '/') {
            url.path = parse_path(rest, false);
        } else {
            for (char ch : rest) {
                unsigned char c = static_cast<unsigned char>(ch);
                if (in_c0_set(c)) {
                    percent_encode_byte(url.path, c);
                } else {
                    url.path.push_back(ch);
                }
            }
        }
        return url;
    }

    if (split->userinfo) {
        std::string_view info = *split->userinfo;
        // The first ":" ends the username, so a password may contain more of them: "u:p:q" gives
        // "u" and "p:q". Without one, substr takes the whole text and no password is set.
        auto c = info.find(':');
        url.username = std::string(info.substr(0, c));
        if (c != std::string_view::npos) url.password = std::string(info.substr(c + 1));
    }
    std::string_view authority = *split->host;
    std::string_view host = authority;
    std::string_view port;
    auto bracket = authority.rfind(']');
    auto pc = authority.rfind(':');
    // Colons inside brackets are part of the address. In "[::1]:80" the last colon comes after the
    // bracket and starts the port; in "[::1]" it comes before and there is no port.
    if (pc != std::string_view::npos && (bracket == std::string_view::npos || pc > bracket)) {
        host = authority.substr(0, pc);
        port = authority.substr(pc + 1);
    }
    // An empty port, as in "host:", is accepted and means none was given.
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            if (!is_digit(c)) return std::nullopt;
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Checked after each digit, so a long run of digits ends here before value can
            // overflow.
            if (value > 65535) return std::nullopt;
        }
        if (default_port(url.scheme) != static_cast<std::uint16_t>(value)) {
            url.port = static_cast<std::uint16_t>(value);
        }
    }
    if (special) {
        auto h = parse_domain(host);
        if (!h) return std::nullopt;
        url.host = *h;
    } else {
        auto h = parse_opaque_host(host);
        if (!h) return std::nullopt;
        url.host = *h;
    }
    // A special URL without a path gets "/"; a non-special one keeps an empty path.
    if (special || !rest.empty()) url.path = parse_path(rest, special);
    return url;
}

// Returns the exact text between "://" and the last "@" of the authority, undecoded, because the
// callers use its length to cut the original. Empty when either marker is missing or nothing
// stands between them.
std::string url_userinfo(std::string_view text) {
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view after = text.substr(scheme_end + 3);
    std::string_view authority = after.substr(0, after.find_first_of("/?#"));
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return {};
    return std::string(authority.substr(0, at));
}

std::string redact_url(std::string_view text) {
    std::string info = url_userinfo(text);
    if (info.empty()) return std::string(text);
    auto start = text.find("://") + 3;
    return std::string(text.substr(0, start)) + "***" + std::string(text.substr(start + info.size()));
}

std::string redact_url_and_query(std::string_view text) {
    std::string out = redact_url(text);
    // Everything after the first "?" goes, a fragment included. An empty query also becomes "***".
    if (const std::size_t question = out.find('?'); question != std::string::npos)
        out.replace(question + 1, std::string::npos, "***");
    return out;
}

std::string url_without_credentials(std::string_view text) {
    const std::string info = url_userinfo(text);
    if (info.empty()) return std::string(text);
    const std::size_t start = text.find("://") + 3;
    const std::string_view scheme = text.substr(0, start - 3);
    const std::string kept =
        (ascii::iequals(scheme, "http") || ascii::iequals(scheme, "https"))
            ? std::string()
            : (info.find(':') == std::string::npos ? info + "@" : info.substr(0, info.find(':')) + "@");
    // The extra 1 skips the "@" of the original; kept brings its own when a username stays.
    return std::string(text.substr(0, start)) + kept + std::string(text.substr(start + info.size() + 1));
}

// A space becomes "+", so a real plus must be escaped to be told apart: "a b+c" gives "a+b%2Bc".
std::string form_urlencode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            percent_encode_byte(out, c);
        }
    }
    return out;
}

std::string form_urldecode_component(std::string_view part) {
    std::string spaced(part);
    // Must come before the percent decoding; afterwards a "+" decoded from "%2B" would turn into a
    // space as well.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percent_decode(spaced);
}

// Splits first and decodes each part after, so an escaped "&" or "=" stays inside its name or
// value. Repeated names are all kept, in order.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto decode = form_urldecode_component;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        // Skips the gaps left by doubled or leading separators, as in "a=1&&b=2".
        if (pair.empty()) continue;
        // Only the first "=" separates, so "k=a=b" gives the value "a=b". A name without one gets
        // an empty value, the same as "k=".
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) {
            out.emplace_back(decode(pair), std::string());
        } else {
            out.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
        }
    }
    return out;
}

}  // namespace vorn
