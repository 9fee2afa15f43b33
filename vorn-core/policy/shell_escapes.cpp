#include "vorn-core/policy/shell_escapes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "vorn-core/policy/part_word.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// Reads up to `max` digits of `base` (8 or 16) from `text` at `i`; the value
// (its low 32 bits) and how many digits there were.
std::pair<std::uint32_t, std::size_t> digits(std::string_view text, std::size_t i, std::size_t max, int base) {
    std::uint32_t value = 0;
    std::size_t n = 0;
    for (; n < max && i + n < text.size(); ++n) {
        const char c = text[i + n];
        const int d = base == 8 ? (c >= '0' && c <= '7' ? c - '0' : -1) : ascii::hex_value(c);
        if (d < 0) break;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    }
    return {value, n};
}

// The character a one-letter C escape stands for ("\a \b \e \E \f \n \r
// \t \v \\"), or none for any other letter.
std::optional<char> c_escape(char letter) {
    switch (letter) {
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'e':
        case 'E':
            return '\x1b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        case '\\':
            return '\\';
        default:
            return std::nullopt;
    }
}

}  // namespace

bool decode_escapes(std::string_view text, EscapeForm form, std::string& out) {
    const bool ansi_c = form == EscapeForm::ansi_c;
    const bool echo = form == EscapeForm::echo || form == EscapeForm::printf_b;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i++];
        if (c != '\\' || i == n) {
            out += c;
            continue;
        }
        const char e = text[i++];
        if (const std::optional<char> plain = c_escape(e)) {
            out += *plain;
            continue;
        }
        std::uint32_t byte = 0;  // the byte the escape stands for
        switch (e) {
            case '\'':
            case '"':
            case '?':
                if (echo) {
                    (out += '\\') += e;
                    continue;
                }
                byte = static_cast<unsigned char>(e);
                break;
            case 'x': {
                // In braces every hex digit counts; only the low byte is kept.
                const bool braces = ansi_c && i < n && text[i] == '{';
                if (braces) ++i;
                const auto [value, count] = digits(text, i, braces ? SIZE_MAX : 2, 16);
                i += count;
                if (braces) {
                    if (i < n && text[i] == '}') ++i;
                } else if (count == 0) {
                    out += "\\x";
                    continue;
                }
                byte = value & 0xFF;
                break;
            }
            case 'u':
            case 'U': {
                const auto [value, count] = digits(text, i, e == 'u' ? 4 : 8, 16);
                i += count;
                if (count == 0) {
                    (out += '\\') += e;
                    continue;
                }
                if (!ansi_c) {
                    // Past U+10FFFF nothing is written.
                    if (value == 0) {
                        PartWord::add_nul(out);
                    } else if (value <= 0x10FFFF) {
                        utf8::append(out, static_cast<char32_t>(value));
                    }
                    continue;
                }
                if (value == 0) return false;
                const bool character = value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
                utf8::append(out, character ? static_cast<char32_t>(value) : U'\uFFFD');
                continue;
            }
            case 'c': {
                if (echo) return false;
                if (!ansi_c || i == n) {
                    out += "\\c";
                    continue;
                }
                const char x = text[i++];
                // "\c\\" is the control character of a backslash.
                if (x == '\\' && i < n && text[i] == '\\') ++i;
                byte =
                    x == '?' ? 0x7F : static_cast<std::uint32_t>(static_cast<unsigned char>(ascii::to_upper(x)) & 0x1F);
                break;
            }
            default: {
                // Octal: "\0" and up to three digits more (echo's only form,
                // and one of "%b"'s), else up to three digits from the first.
                const bool octal = e >= '0' && e <= '7' && (form != EscapeForm::echo || e == '0');
                if (!octal) {
                    (out += '\\') += e;
                    continue;
                }
                const std::size_t from = echo && e == '0' ? i : i - 1;
                const auto [value, count] = digits(text, from, 3, 8);
                i = from + count;
                byte = value & 0xFF;
                break;
            }
        }
        if (byte == 0 && ansi_c) return false;
        if (byte == 0) {
            PartWord::add_nul(out);
            continue;
        }
        out += static_cast<char>(byte);
    }
    return true;
}

std::string decode_prompt_escapes(std::string_view text, const PromptRun& run) {
    std::string out;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i++];
        if (c != '\\' || i == n) {
            out += c;
            continue;
        }
        const char e = text[i];
        switch (e) {
            case 'a':
            case 'e':
            case 'n':
            case 'r':
            case '\\':
                out += *c_escape(e);
                ++i;
                continue;
            case '[':
            case ']':
                if (run.line_editing) out += e == '[' ? '\x01' : '\x02';
                ++i;
                continue;
            case '$':
                out += run.dollar;
                ++i;
                continue;
            case 'D': {
                if (i + 1 == n || text[i + 1] != '{') break;
                const std::size_t close = text.find('}', i + 2);
                i = close == std::string_view::npos ? n : close + 1;
                out += run.other;
                continue;
            }
            default:
                if (std::string_view("uhHwWsdtT@A!#jlvV").find(e) != std::string_view::npos) {
                    out += run.other;
                    ++i;
                    continue;
                }
                break;
        }
        if (e >= '0' && e <= '7') {
            // Three digits, or fewer only where the text ends.
            const std::size_t want = std::min<std::size_t>(3, n - i);
            const auto [value, count] = digits(text, i, want, 8);
            if (count == want) {
                i += count;
                if ((value & 0xFF) != 0) out += static_cast<char>(value & 0xFF);
                continue;
            }
            out += '\\';
            continue;
        }
        out += '\\';
    }
    return out;
}

}  // namespace vorn
