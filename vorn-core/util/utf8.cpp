#include "vorn-core/util/utf8.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <utf8proc.h>

namespace vorn::utf8 {

namespace {

// Decodes one code point at `i`. Returns the length of the sequence, or 0 when
// the bytes at `i` are not a valid sequence; then `bad_len` is the length of the
// maximal subpart to replace.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad_len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c0 = b(i);
    bad_len = 1;
    if (c0 < 0x80) {
        cp = c0;
        return 1;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        need = 1;
        cp = c0 & 0x1F;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        need = 2;
        cp = c0 & 0x0F;
        if (c0 == 0xE0) lo = 0xA0;
        if (c0 == 0xED) hi = 0x9F;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        need = 3;
        cp = c0 & 0x07;
        if (c0 == 0xF0) lo = 0x90;
        if (c0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char ck = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (ck < l || ck > h) return 0;
        cp = (cp << 6) | (ck & 0x3F);
        bad_len = k + 1;
    }
    return need + 1;
}

bool is_printable(char32_t c) {
    if (c == ' ') return true;
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    switch (cat) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return false;
        default:
            return true;
    }
}

}  // namespace

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Runs of ASCII, the common case, are passed over eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= text.size()) break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        std::size_t bad;
        std::size_t n = decode(text, i, cp, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view text) { return encode(code_points(text)); }

std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t bad;
        std::size_t n = decode(text, i, cp, bad);
        if (n == 0) {
            out.push_back(U'\uFFFD');
            i += bad;
        } else {
            out.push_back(cp);
            i += n;
        }
    }
    return out;
}

std::size_t char_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return 1;
    const std::size_t want = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::size_t n = 1;
    while (n < want && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

char32_t code_point_at(std::string_view text, std::size_t i, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (length == 1) return lead;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return c;
}

std::size_t character_count(std::string_view text) {
    // Every byte but a continuation byte (10xxxxxx) starts a character;
    // counted eight bytes at a time.
    std::size_t continuations = 0;
    std::size_t i = 0;
    for (std::uint64_t block; i + sizeof block <= text.size(); i += sizeof block) {
        std::memcpy(&block, text.data() + i, sizeof block);
        // A 1 in the low bit of each byte that continues a character,
        // summed into the top byte by the multiplication (popcount is no
        // single instruction on every target).
        const std::uint64_t marks = (block & ~(block << 1) & 0x8080808080808080u) >> 7;
        continuations += static_cast<std::size_t>((marks * 0x0101010101010101u) >> 56);
    }
    for (; i < text.size(); ++i) continuations += (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 ? 1 : 0;
    return text.size() - continuations;
}

std::string encode(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) append(out, c);
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool has_control(std::string_view text, std::string_view allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls are the UTF-8 pairs C2 80..C2 9F.
        const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (c1 || ((c < 0x20 || c == 0x7f) && allowed.find(static_cast<char>(c)) == std::string_view::npos))
            return true;
    }
    return false;
}

bool has_direction_control(std::string_view text) {
    // Both ranges are E2 80 AA..AE and E2 81 A6..A9 in UTF-8.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) != 0xe2) continue;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        const auto third = static_cast<unsigned char>(text[i + 2]);
        if ((second == 0x80 && third >= 0xaa && third <= 0xae) || (second == 0x81 && third >= 0xa6 && third <= 0xa9))
            return true;
    }
    return false;
}

bool has_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // An ASCII character is its own code point: no decoding.
        if (const auto c = static_cast<unsigned char>(text[i]); c < 0x80) {
            if (is_white_space(c)) return true;
            ++i;
            continue;
        }
        char32_t cp;
        std::size_t bad;
        std::size_t n = decode(text, i, cp, bad);
        if (n == 0) {
            i += bad;
            continue;
        }
        if (is_white_space(cp)) return true;
        i += n;
    }
    return false;
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t cp;
        std::size_t bad;
        std::size_t n = decode(text, start, cp, bad);
        if (n == 0 || !is_white_space(cp)) break;
        start += n;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last sequence.
        std::size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && end - k < 4) --k;
        char32_t cp;
        std::size_t bad;
        std::size_t n = decode(text, k, cp, bad);
        if (n == 0 || k + n != end || !is_white_space(cp)) break;
        end = k;
    }
    return text.substr(start, end - start);
}

std::string escape_debug(std::string_view text, bool escape_single_quote, InvalidBytes invalid) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t bad = 0;
        std::size_t n = decode(text, i, cp, bad);
        if (n == 0) {
            if (invalid == InvalidBytes::hex) {
                for (std::size_t k = 0; k < bad; ++k)
                    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i + k]));
            } else {
                out += kReplacement;
            }
            i += bad;
            continue;
        }
        switch (cp) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += escape_single_quote ? "\\'" : "'";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (is_printable(cp)) {
                    out.append(text, i, n);
                } else {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                }
        }
        i += n;
    }
    return out;
}

std::string quoted_debug(std::string_view text) { return "\"" + escape_debug(text, false) + "\""; }

}  // namespace vorn::utf8
