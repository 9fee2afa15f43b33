#include "vorn-core/policy/shell_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vorn-core/harness/adapter.h"
#include "vorn-core/policy/command_words.h"
#include "vorn-core/policy/part_word.h"
#include "vorn-core/policy/shell_escapes.h"
#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/policy/shell_names.h"
#include "vorn-core/policy/shell_operations.h"
#include "vorn-core/policy/shell_operators.h"
#include "vorn-core/policy/shell_parse.h"
#include "vorn-core/policy/shell_scan.h"
#include "vorn-core/policy/shell_wrappers.h"
#include "vorn-core/policy/text_sinks.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

bool TextValue::has_live() const { return std::ranges::find(live, true) != live.end(); }

void TextValue::append(std::string_view plain) {
    text += plain;
    if (!live.empty()) live.resize(text.size(), false);
}

void TextValue::append(const TextValue& other, std::size_t pos, std::size_t n) {
    pos = std::min(pos, other.text.size());
    n = std::min(n, other.text.size() - pos);
    const std::size_t start = text.size();
    text.append(other.text, pos, n);
    if (!live.empty() || other.has_live()) {
        live.resize(text.size(), false);
        for (std::size_t i = 0; i < n; ++i) live[start + i] = other.is_live(pos + i);
    }
    for (const std::size_t at : other.apart) {
        if (at > pos && at < pos + n) apart.push_back(start + at - pos);
    }
    for (const std::size_t at : other.breaks) {
        if (at >= pos && at < pos + n) breaks.push_back(start + at - pos);
    }
}

void TextValue::append_lines(std::string_view lines) {
    if (!text.empty() && !text.ends_with('\n')) append("\n");
    append(lines);
    if (!lines.empty() && !lines.ends_with('\n')) append("\n");
}

TextValue TextValue::substr(std::size_t pos, std::size_t n) const {
    TextValue out;
    out.append(*this, pos, n);
    return out;
}

void TextValue::drop_nuls() {
    if (PartWord::find_written(text, '\0') == std::string::npos) return;
    TextValue kept;
    kept.apart = apart;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = PartWord::find_written(text, '\0', i);
        const std::size_t end = at == std::string::npos ? text.size() : at;
        kept.append(*this, i, end - i);
        if (at == std::string::npos) break;
        i = at + PartWord::written_length('\0');
    }
    kept.breaks = breaks;
    for (std::vector<std::size_t>* places : {&kept.apart, &kept.breaks}) {
        for (std::size_t& start : *places) {
            // Each NUL left out before a reading's start moves it back.
            std::size_t dropped = 0;
            for (std::size_t at = PartWord::find_written(text, '\0'); at != std::string::npos && at < start;
                 at = PartWord::find_written(text, '\0', at + 2)) {
                dropped += 2;
            }
            start -= std::min(start, dropped);
        }
    }
    *this = std::move(kept);
}

std::vector<std::string_view> TextValue::readings() const {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= apart.size(); ++k) {
        const std::size_t to = k < apart.size() ? apart[k] : text.size();
        if (to <= from || to > text.size()) continue;
        out.push_back(std::string_view(text).substr(from, to - from));
        from = to;
    }
    return out;
}

std::vector<TextValue> TextValue::each_reading() const {
    std::vector<TextValue> out;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= apart.size(); ++k) {
        std::size_t to = k < apart.size() ? apart[k] : text.size();
        if (to < from || to > text.size()) continue;
        const std::size_t start = from;
        from = to;
        if (to > start && std::ranges::find(breaks, to - 1) != breaks.end()) --to;
        TextValue one = substr(start, to - start);
        one.apart.clear();
        one.breaks.clear();
        out.push_back(std::move(one));
    }
    return out;
}

void TextValue::add_reading(const TextValue& one, bool nul_ends) {
    if (!empty()) {
        if (!text.ends_with('\n') && !(nul_ends && PartWord::ends_with_nul(text))) {
            breaks.push_back(text.size());
            append("\n");
        }
        apart.push_back(text.size());
    }
    append(one);
}

TextValue TextValue::of_readings(std::span<const TextValue> readings) {
    TextValue out;
    for (std::size_t k = 0; k < readings.size(); ++k) {
        if (k > 0) {
            if (!out.empty() && !out.text.ends_with('\n')) {
                out.breaks.push_back(out.text.size());
                out.append("\n");
            }
            out.apart.push_back(out.text.size());
        }
        out.append(readings[k]);
    }
    return out;
}

std::string TextValue::pattern_form() const {
    return vorn::pattern_form(text, [&](std::size_t i) { return is_live(i); });
}

TextValue word_value(const std::string& word, std::string_view pattern) {
    TextValue out{word, {}};
    // The pattern form spells the word with a backslash before each quoted
    // pattern character: the others are live.
    out.live.assign(word.size(), false);
    for (std::size_t p = 0, i = 0; p < pattern.size() && i < word.size(); ++p, ++i) {
        if (pattern[p] == '\\' && p + 1 < pattern.size()) {
            ++p;
            continue;
        }
        out.live[i] = is_pattern_special(static_cast<unsigned char>(pattern[p]));
    }
    return out;
}

namespace {

// The text of bash's `echo`: its arguments after the leading options
// ("-n", "-e", "-E" and clusters of them) joined with spaces, escapes
// decoded after "-e", and a line break unless "-n". As `sh` may be a shell
// whose `echo` always decodes them, both texts are given when they differ.
TextValue echo_text(std::span<const TextValue> args, bool by_dash) {
    bool decode = false;
    bool newline = true;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i].text;
        if (w.size() < 2 || w[0] != '-' || w.find_first_not_of("neE", 1) != std::string::npos) break;
        for (char c : std::string_view(w).substr(1)) {
            if (c == 'n') {
                newline = false;
            } else {
                decode = c == 'e';
            }
        }
    }
    TextValue raw;
    for (std::size_t k = i; k < args.size(); ++k) {
        if (k > i) raw.append(" ");
        raw.append(args[k]);
    }
    std::string decoded;
    decode_escapes(raw.text, EscapeForm::echo, decoded);
    TextValue out;
    if (decoded == raw.text) {
        out = std::move(raw);
    } else if (decode) {
        out.append(decoded);
        out.append("\n");
        out.apart.push_back(out.text.size());
        out.append(raw);
    } else if (by_dash) {
        // dash's echo decodes its escapes unasked.
        out.append(raw);
        out.append("\n");
        out.apart.push_back(out.text.size());
        out.append(decoded);
    } else {
        out = std::move(raw);
    }
    if (newline) out.append("\n");
    return out;
}

// The number printf takes from `arg` as "%d" and its kin read it: a
// leading quote gives the character after it, otherwise a C number in any
// base (what follows a valid start is left out).
long long integer_argument(std::string_view arg) {
    if (!arg.empty() && (arg[0] == '\'' || arg[0] == '"')) {
        if (arg.size() == 1) return 0;
        const std::u32string first = utf8::code_points(arg.substr(1, 4));
        return first.empty() ? 0 : static_cast<long long>(first[0]);
    }
    const std::string copy(arg);
    if (copy.find_first_not_of(" \t") != std::string::npos && copy.find('-') == std::string::npos) {
        return static_cast<long long>(std::strtoull(copy.c_str(), nullptr, 0));
    }
    return std::strtoll(copy.c_str(), nullptr, 0);
}

long double float_argument(std::string_view arg) {
    if (!arg.empty() && (arg[0] == '\'' || arg[0] == '"')) return static_cast<long double>(integer_argument(arg));
    const std::string copy(arg);
    return std::strtold(copy.c_str(), nullptr);
}

// `value` quoted as bash's printf "%q" quotes it: '' when empty, as $'...'
// when it holds a control character, else with a backslash before each
// character the shell reads otherwise ("#" at the start, "~" at the start
// or after ":" or "=").
std::string printf_quoted(std::string_view value) {
    if (value.empty()) return "''";
    const bool controls = std::ranges::any_of(value, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
    if (controls) return shell_quoted(value);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        bool escaped = std::string_view(" '\"\\|&;()<>!{}*[?]^$`,").find(c) != std::string_view::npos;
        if (c == '#' && i == 0) escaped = true;
        if (c == '~' && (i == 0 || value[i - 1] == ':' || value[i - 1] == '=')) escaped = true;
        if (escaped) out += '\\';
        out += c;
    }
    return out;
}

// Appends `value` padded to `width` bytes, on the left unless `left`.
void pad(TextValue& out, const TextValue& value, std::size_t width, bool left) {
    const std::size_t fill = width > value.text.size() ? width - value.text.size() : 0;
    if (!left) out.append(std::string(fill, ' '));
    out.append(value);
    if (left) out.append(std::string(fill, ' '));
}

// Whether bash's `compgen -W` takes `word` as written: no character it
// would expand, take out as a quote or read as a pattern.
bool plain_completion_word(std::string_view word) {
    return std::ranges::all_of(word, [](char c) {
        return ascii::is_alnum(c) || std::string_view("_./-+,:=@%").find(c) != std::string_view::npos;
    });
}

// What `compgen -W LIST [--] [WORD]` prints where IFS splits at blanks
// alone: each word of LIST that starts with WORD, on a line of its own, in
// the list's order. False for any other use of `compgen`, and where a word
// of the list or WORD holds a character bash would expand in them.
bool completion_text(std::span<const TextValue> args, TextValue& out) {
    if (args.size() < 2 || args[0].text != "-W") return false;
    std::size_t i = 2;
    bool ended = false;
    if (i < args.size() && args[i].text == "--") {
        ++i;
        ended = true;
    }
    std::string_view start;
    if (i < args.size()) {
        start = args[i++].text;
        // Before "--" a word that starts with "-" is one more option.
        if (!ended && start.starts_with('-')) return false;
    }
    if (i != args.size() || !plain_completion_word(start)) return false;
    const std::string_view list = args[1].text;
    for (std::size_t p = 0; p < list.size();) {
        const std::size_t end = std::min(list.find_first_of(" \t\n", p), list.size());
        const std::string_view w = list.substr(p, end - p);
        if (!plain_completion_word(w)) return false;
        if (!w.empty() && w.starts_with(start)) {
            out.append(w);
            out.append("\n");
        }
        p = end + 1;
    }
    return true;
}

}  // namespace

std::optional<std::string> located_programs(std::string_view name, std::span<const std::string> args) {
    // The options that make each program print where a name leads.
    std::string_view letters;
    if (name == "command") {
        letters = "v";
    } else if (name == "type") {
        letters = "pP";
    } else if (name != "which") {
        return std::nullopt;
    }
    bool prints = letters.empty();
    std::size_t i = 0;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        if (args[i] == "--") {
            ++i;
            break;
        }
        prints = prints || args[i].find_first_of(letters) != std::string::npos;
    }
    if (!prints) return std::nullopt;
    // The program found is run by that path: its name is the one looked up.
    std::string out;
    for (; i < args.size(); ++i) (out += args[i]) += '\n';
    return out;
}

bool printf_text(std::span<const TextValue> args, std::size_t limit, TextValue& out, bool* unknown) {
    if (args.empty()) return true;
    const std::string_view format = args.front().text;
    std::size_t i = 1;
    const TextValue none;
    auto next_arg = [&]() -> const TextValue& { return i < args.size() ? args[i++] : none; };
    do {
        const std::size_t first_argument = i;
        for (std::size_t f = 0; f < format.size(); ++f) {
            if (out.text.size() > limit) return false;
            const char c = format[f];
            if (c == '\\') {
                std::size_t end = f + 1;
                while (end < format.size() && format[end] != '%') ++end;
                std::string decoded;
                decode_escapes(format.substr(f, end - f), EscapeForm::printf_format, decoded);
                out.append(decoded);
                f = end - 1;
                continue;
            }
            if (c != '%' || f + 1 == format.size()) {
                // A pattern character of the format stays one: bash put
                // the names it matched in the format's place.
                if (args.front().is_live(f)) {
                    out.append(args.front(), f, 1);
                } else {
                    out.append(std::string_view(&c, 1));
                }
                continue;
            }
            // Flags, width and precision, then the conversion.
            std::size_t g = f + 1;
            std::string flags;
            while (g < format.size() && std::string_view("-+ #0'").find(format[g]) != std::string_view::npos) {
                flags += format[g++];
            }
            // A number of the format, or of the next argument after "*";
            // none when neither is there.
            auto number = [&]() -> std::optional<long long> {
                if (g < format.size() && format[g] == '*') {
                    ++g;
                    return integer_argument(next_arg().text);
                }
                if (g >= format.size() || !ascii::is_digit(format[g])) return std::nullopt;
                long long value = 0;
                while (g < format.size() && ascii::is_digit(format[g])) {
                    if (value <= static_cast<long long>(limit)) value = value * 10 + (format[g] - '0');
                    ++g;
                }
                return value;
            };
            std::optional<long long> width = number();
            if (width && *width < 0) {
                flags += '-';
                width = -*width;
            }
            std::optional<long long> precision;
            if (g < format.size() && format[g] == '.') {
                ++g;
                precision = number().value_or(0);
                if (*precision < 0) precision.reset();
            }
            const std::size_t w = static_cast<std::size_t>(width.value_or(0));
            const std::size_t p = static_cast<std::size_t>(precision.value_or(0));
            // Padding and precision alone may pass the limit.
            if (w > limit || p > limit || out.text.size() + std::max(w, p) > limit) return false;
            while (g < format.size() && std::string_view("hlLjzt").find(format[g]) != std::string_view::npos) ++g;
            if (g >= format.size()) break;
            // "%(FORMAT)T" prints a time as strftime's FORMAT makes it: the
            // text of a FORMAT without a directive, else what the run gives.
            std::string_view time_format;
            if (format[g] == '(') {
                const std::size_t close = format.find(')', g + 1);
                if (close == std::string_view::npos || close + 1 >= format.size() || format[close + 1] != 'T') {
                    return true;
                }
                time_format = format.substr(g + 1, close - g - 1);
                g = close + 1;
            }
            const char conversion = format[g];
            f = g;
            if (unknown != nullptr &&
                !applies_exactly(OperationKind::printf_conversion, std::string_view(&conversion, 1))) {
                *unknown = true;
            }
            const bool left = flags.find('-') != std::string::npos;
            switch (conversion) {
                case '%':
                    out.append("%");
                    break;
                case 'T': {
                    next_arg();
                    if (time_format.find('%') != std::string_view::npos && precision) {
                        out.append(PartWord::unknown(true));
                        break;
                    }
                    if (time_format.find('%') != std::string_view::npos) {
                        // Its plain text as written; each directive a piece
                        // that holds what it prints: digits for a number, no
                        // "/" or "." first for a name or a time of day.
                        std::string made;
                        for (std::size_t t = 0; t < time_format.size(); ++t) {
                            if (time_format[t] != '%' || t + 1 >= time_format.size()) {
                                made += time_format[t];
                                continue;
                            }
                            if (time_format[t + 1] == '%') {
                                made += '%';
                                ++t;
                                continue;
                            }
                            std::size_t d = t + 1;
                            bool spaced = false;
                            while (d + 1 < time_format.size() &&
                                   std::string_view("-_0^#EO").find(time_format[d]) != std::string_view::npos) {
                                spaced = spaced || time_format[d] == '_';
                                ++d;
                            }
                            const char directive = time_format[d];
                            t = d;
                            PartWord::Piece piece{true};
                            if (!spaced &&
                                std::string_view("YmdHMSyjsuwUVWGgCF").find(directive) != std::string_view::npos) {
                                piece = {false, true, true, true};
                            } else if (std::string_view("YmdHMSyjsuwUVWGgCFTRaAbBhpPekl").find(directive) !=
                                       std::string_view::npos) {
                                piece = {spaced || std::string_view("ekl").find(directive) != std::string_view::npos,
                                         true, true, false};
                            }
                            PartWord::add_piece(made, piece);
                        }
                        pad(out, TextValue{std::move(made), {}}, w, left);
                        break;
                    }
                    const TextValue text{std::string(time_format), {}};
                    pad(out, precision ? text.substr(0, p) : text, w, left);
                    break;
                }
                case 's': {
                    const TextValue& arg = next_arg();
                    pad(out, precision ? arg.substr(0, p) : arg, w, left);
                    break;
                }
                case 'b': {
                    const TextValue& arg = next_arg();
                    std::string decoded;
                    const bool more = decode_escapes(arg.text, EscapeForm::printf_b, decoded);
                    if (precision) decoded.resize(std::min(decoded.size(), p));
                    // An argument with no escape in it is printed as given,
                    // a pattern among it still one.
                    pad(out, decoded == arg.text ? arg : TextValue{std::move(decoded), {}}, w, left);
                    if (!more) return out.text.size() <= limit;
                    break;
                }
                case 'q':
                case 'Q': {
                    // A pattern stays one for the shell that reads the
                    // text: the names it matches are what was printed.
                    const TextValue& arg = next_arg();
                    const TextValue cut = conversion == 'Q' && precision ? arg.substr(0, p) : arg;
                    // A shell's words hold no NUL: the text ends at one.
                    const std::string_view plain = PartWord::before_nul(cut.text);
                    pad(out, cut.has_live() ? cut : TextValue{printf_quoted(plain), {}}, w, left);
                    break;
                }
                case 'c': {
                    const TextValue& arg = next_arg();
                    if (arg.text.empty()) {
                        // The first character of an empty word is the NUL
                        // that ends it (two bytes here, one of the width).
                        std::string nul;
                        PartWord::add_nul(nul);
                        pad(out, TextValue{std::move(nul), {}}, w > 0 ? w + 1 : 0, left);
                        break;
                    }
                    pad(out, arg.substr(0, 1), w, left);
                    break;
                }
                case 'd':
                case 'i':
                case 'o':
                case 'u':
                case 'x':
                case 'X':
                case 'e':
                case 'E':
                case 'f':
                case 'F':
                case 'g':
                case 'G':
                case 'a':
                case 'A': {
                    // As the C library formats it, with every flag, the
                    // width and the precision.
                    std::string spec = "%" + flags;
                    if (width) spec += std::to_string(w);
                    if (precision) spec += "." + std::to_string(p);
                    const std::string_view arg = next_arg().text;
                    const bool floating = std::string_view("eEfFgGaA").find(conversion) != std::string_view::npos;
                    std::string buffer(std::max(w, p) + 512, '\0');
                    int n = 0;
                    if (floating) {
                        spec += 'L';
                        spec += conversion;
                        n = std::snprintf(buffer.data(), buffer.size(), spec.c_str(), float_argument(arg));
                    } else {
                        spec += "ll";
                        spec += conversion;
                        n = std::snprintf(buffer.data(), buffer.size(), spec.c_str(), integer_argument(arg));
                    }
                    if (n < 0) return true;
                    buffer.resize(std::min(static_cast<std::size_t>(n), buffer.size() - 1));
                    out.append(buffer);
                    break;
                }
                default:
                    // printf stops at a conversion it does not know.
                    return true;
            }
        }
        if (i == first_argument) break;  // a format that takes no argument is used once
    } while (i < args.size());
    return out.text.size() <= limit;
}

ProgramOutput program_output(std::string_view name, std::span<const TextValue> args, const TextValue& input,
                             std::size_t limit, bool by_dash) {
    ProgramOutput out;
    if (name == "echo") {
        out.text = echo_text(args, by_dash);
    } else if (name == "printf") {
        std::size_t i = 0;
        // "-v NAME" puts the text in a variable: nothing is written.
        if (i < args.size() && args[i].text.starts_with("-v")) return out;
        if (i < args.size() && args[i].text == "--") ++i;
        out.too_long = !printf_text(args.subspan(i), limit, out.text, &out.unknown);
    } else if (name == "compgen") {
        // `sh` may be a shell with no `compgen`.
        out.unknown = by_dash || !completion_text(args, out.text);
    } else if (name == "cat" || name == "tee") {
        out.text = input;
    } else if (name == "pwd") {
        // The folder the call is in, as the value of PWD, which the reader
        // keeps as written; with "-P" (the last of "-L" and "-P" counts)
        // the folder with its links resolved: an absolute path the text
        // does not give.
        bool physical = false;
        for (const TextValue& a : args) {
            const std::string_view w = a.text;
            if (w == "--" || w.size() < 2 || w[0] != '-') break;
            if (const std::size_t last = w.find_last_of("LP"); last != std::string_view::npos) {
                physical = w[last] == 'P';
            }
        }
        if (physical) {
            out.text.append("/");
            out.text.append(PartWord::unknown(true));
            out.text.append("\n");
        } else {
            out.text.append("$PWD\n");
        }
    } else if (name == "dd") {
        // Its input, where it names no file to read, to its output where
        // it names no other.
        std::vector<std::string> words;
        words.reserve(args.size());
        for (const TextValue& a : args) words.push_back(a.text);
        const DdCopy copy = dd_copy(words);
        if (!copy.input && copy.writes_standard_output()) out.text = copy.copied(input);
    }
    if (out.text.text.size() > limit) out.too_long = true;
    return out;
}

bool is_standard_output(std::string_view path) {
    return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

namespace {

// A size as dd reads it: a number with one multiplier after it (c, w, b,
// kB, K, KiB, MB, M, MiB, GB, G, GiB), or sizes joined by "x"; none for
// any other text, or one past 2^40.
std::optional<std::uint64_t> dd_size(std::string_view text) {
    constexpr std::uint64_t kMost = std::uint64_t{1} << 40;
    if (const std::size_t x = text.find('x'); x != std::string_view::npos) {
        const std::optional<std::uint64_t> a = dd_size(text.substr(0, x));
        const std::optional<std::uint64_t> b = dd_size(text.substr(x + 1));
        if (!a || !b || (*a != 0 && *b > kMost / *a)) return std::nullopt;
        return *a * *b;
    }
    std::size_t digits = 0;
    std::uint64_t n = 0;
    for (; digits < text.size() && ascii::is_digit(text[digits]); ++digits) {
        n = n * 10 + static_cast<std::uint64_t>(text[digits] - '0');
        if (n > kMost) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 13> kMultipliers{{
        {"", 1},
        {"c", 1},
        {"w", 2},
        {"b", 512},
        {"kB", 1000},
        {"K", 1024},
        {"KiB", 1024},
        {"MB", 1000 * 1000},
        {"M", 1024 * 1024},
        {"MiB", 1024 * 1024},
        {"GB", 1000 * 1000 * 1000},
        {"G", 1024 * 1024 * 1024},
        {"GiB", 1024 * 1024 * 1024},
    }};
    const std::string_view suffix = text.substr(digits);
    for (const auto& [name, times] : kMultipliers) {
        if (name != suffix) continue;
        if (n > kMost / times) return std::nullopt;
        return n * times;
    }
    return std::nullopt;
}

// Whether each of the comma-separated `flags` is one of `known`.
bool all_flags_of(std::string_view flags, std::span<const std::string_view> known) {
    for (std::size_t at = 0; at <= flags.size();) {
        const std::size_t end = std::min(flags.find(',', at), flags.size());
        if (std::ranges::find(known, flags.substr(at, end - at)) == known.end()) return false;
        at = end + 1;
    }
    return true;
}

bool has_flag(std::string_view flags, std::string_view flag) {
    for (std::size_t at = 0; at <= flags.size();) {
        const std::size_t end = std::min(flags.find(',', at), flags.size());
        if (flags.substr(at, end - at) == flag) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

DdCopy dd_copy(std::span<const std::string> args) {
    // The flags that change no byte it copies, beside those worked out.
    static constexpr std::array<std::string_view, 15> kInputFlags{
        "append",  "binary",  "count_bytes", "cio",      "direct",  "directory", "dsync",     "fullblock",
        "noatime", "nocache", "noctty",      "nofollow", "nolinks", "nonblock",  "skip_bytes"};
    static constexpr std::array<std::string_view, 14> kOutputFlags{
        "append",  "binary", "cio",      "direct",  "directory", "dsync", "noatime",
        "nocache", "noctty", "nofollow", "nolinks", "nonblock",  "sync",  "text"};
    static constexpr std::array<std::string_view, 9> kConversions{"ucase",     "lcase", "notrunc", "noerror", "fsync",
                                                                  "fdatasync", "excl",  "nocreat", "sparse"};
    DdCopy copy;
    std::uint64_t block = 512;
    std::uint64_t skip = 0;
    std::optional<std::uint64_t> count;
    std::string_view input_flags;
    for (const std::string& word : args) {
        const std::string_view w = word;
        const std::size_t eq = w.find('=');
        if (eq == std::string_view::npos || w.starts_with('-')) {
            copy.exact = false;
            continue;
        }
        const std::string_view key = w.substr(0, eq);
        const std::string_view value = w.substr(eq + 1);
        const auto size = [&]() -> std::uint64_t {
            const std::optional<std::uint64_t> n = dd_size(value);
            if (!n) copy.exact = false;
            return n.value_or(0);
        };
        if (key == "if") {
            copy.input = value;
            copy.inputs_named.push_back(value);
        } else if (key == "of") {
            copy.output = value;
            copy.outputs_named.push_back(value);
        } else if (key == "bs" || key == "ibs") {
            // "bs=" holds over "ibs=" wherever it stands.
            const std::uint64_t n = size();
            if (key == "bs" || std::ranges::none_of(args, [](const std::string& a) { return a.starts_with("bs="); })) {
                block = n;
            }
            if (n == 0) copy.exact = false;
        } else if (key == "skip" || key == "iseek") {
            skip = size();
        } else if (key == "count") {
            count = size();
        } else if (key == "iflag") {
            input_flags = value;
            if (!all_flags_of(value, kInputFlags)) copy.exact = false;
        } else if (key == "oflag") {
            copy.appends = has_flag(value, "append");
            if (!all_flags_of(value, kOutputFlags)) copy.exact = false;
        } else if (key == "conv") {
            if (!all_flags_of(value, kConversions)) copy.exact = false;
            if (has_flag(value, "ucase")) copy.case_change = 'u';
            if (has_flag(value, "lcase")) copy.case_change = copy.case_change == 'u' ? '?' : 'l';
            if (copy.case_change == '?') copy.exact = false;
        } else if (key == "status" || key == "obs" || key == "cbs") {
            if (key != "status") size();
        } else {
            // "seek=" and "oseek=" move where it writes; any other word is
            // one dd refuses.
            copy.exact = false;
        }
    }
    copy.skip = has_flag(input_flags, "skip_bytes") ? skip : skip * block;
    if (count) copy.count = has_flag(input_flags, "count_bytes") ? *count : *count * block;
    return copy;
}

bool DdCopy::writes_standard_output() const { return !output || is_standard_output(*output); }

TextValue DdCopy::copied(const TextValue& read) const {
    TextValue out;
    if (!exact) {
        out.append(PartWord::unknown(true));
        return out;
    }
    for (const std::string_view reading : read.readings()) {
        const std::size_t start = static_cast<std::size_t>(reading.data() - read.text.data());
        TextValue part;
        if (skip == 0 && !count) {
            part = read.substr(start, reading.size());
        } else if (reading.find('\0') != std::string_view::npos) {
            // A NUL it writes is one byte, an unknown piece any number:
            // which bytes are cut is not worked out.
            part.append(PartWord::unknown(true));
        } else if (skip < reading.size()) {
            const std::uint64_t left = reading.size() - skip;
            part = read.substr(start + skip, static_cast<std::size_t>(count ? std::min(*count, left) : left));
        }
        for (char& c : part.text) {
            if (case_change == 'u') c = ascii::to_upper(c);
            if (case_change == 'l') c = ascii::to_lower(c);
        }
        if (!out.empty() && !part.empty()) out.apart.push_back(out.text.size());
        out.append(part);
    }
    return out;
}

XargsReading xargs_reading(std::span<const std::pair<std::string, std::string>> options) {
    XargsReading r;
    auto count = [](const std::string& value, std::size_t otherwise) {
        std::size_t n = 0;
        for (char c : value) {
            if (!ascii::is_digit(c) || n > 1000000) return otherwise;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        return value.empty() ? otherwise : n;
    };
    for (const auto& [name, value] : options) {
        if (name == "0" || name == "null") {
            r.delimiter = '\0';
        } else if (name == "d" || name == "delimiter") {
            // One character, or a C escape of one.
            std::string decoded;
            decode_escapes(value, EscapeForm::printf_format, decoded);
            if (value.size() > 1 && value[0] == '\\' && (value[1] == '0')) decoded = std::string(1, '\0');
            if (!decoded.empty()) r.delimiter = decoded[0];
        } else if (name == "n" || name == "max-args") {
            r.max_args = count(value, 0);
            r.max_lines = 0;
        } else if (name == "L" || name == "l" || name == "max-lines") {
            r.max_lines = count(value, 1);
            r.max_args = 0;
        } else if (name == "I" || name == "i" || name == "replace") {
            r.whole_lines = true;
        } else if (name == "E" || name == "e" || name == "eof") {
            r.eof = value;
        } else if (name == "a" || name == "arg-file") {
            r.from_file = true;
            r.file = value;
        }
    }
    return r;
}

std::vector<std::vector<TextValue>> xargs_runs(const TextValue& input, const XargsReading& reading) {
    // The items, and for each the number of the input line it ends.
    std::vector<TextValue> items;
    std::vector<std::size_t> line_of;
    const std::string& text = input.text;
    const std::size_t n = text.size();
    if (reading.delimiter) {
        for (std::size_t p = 0; p < n;) {
            // A mark of a piece not worked out is no delimiter: the item
            // keeps it.
            std::size_t end = PartWord::find_written(text, *reading.delimiter, p);
            if (end == std::string::npos) end = n;
            line_of.push_back(items.size());
            items.push_back(input.substr(p, end - p));
            p = end + PartWord::written_length(*reading.delimiter);
        }
    } else {
        TextValue item;
        bool open = false;
        bool blank_before = false;  // the line so far ends in a blank: the next one goes on with it
        std::size_t line = 0;
        bool ended = false;
        auto finish = [&] {
            if (!open) return;
            if (!reading.eof.empty() && item.text == reading.eof && !reading.whole_lines) {
                ended = true;
                return;
            }
            items.push_back(std::move(item));
            line_of.push_back(line);
            item = {};
            open = false;
        };
        for (std::size_t i = 0; i < n && !ended; ++i) {
            const char c = text[i];
            if (c == '\n') {
                finish();
                if (!blank_before || reading.whole_lines) ++line;
                blank_before = false;
                continue;
            }
            if ((c == ' ' || c == '\t') && !(reading.whole_lines && open)) {
                finish();
                blank_before = true;
                continue;
            }
            blank_before = false;
            open = true;
            if (c == '\'' || c == '"') {
                std::size_t close = text.find(c, i + 1);
                if (close == std::string::npos) close = n;
                item.append(input, i + 1, close - i - 1);
                i = close;
            } else if (c == '\\' && i + 1 < n) {
                item.append(input, ++i, 1);
            } else {
                item.append(input, i, 1);
            }
        }
        if (!ended) finish();
    }
    // An argument a program is given ends at a NUL it holds.
    for (TextValue& item : items) {
        const std::size_t kept = PartWord::before_nul(item.text).size();
        if (kept < item.text.size()) item = item.substr(0, kept);
    }
    std::vector<std::vector<TextValue>> runs;
    if (items.empty()) {
        runs.emplace_back();
        return runs;
    }
    if (reading.whole_lines) {
        for (TextValue& item : items) runs.push_back({std::move(item)});
        return runs;
    }
    for (std::size_t k = 0; k < items.size(); ++k) {
        bool start = k == 0;
        if (!start && reading.max_args > 0) start = runs.back().size() >= reading.max_args;
        if (!start && reading.max_lines > 0) {
            // A new command once the lines of the run reach the bound.
            const std::size_t first_line = line_of[k - runs.back().size()];
            start = line_of[k] != line_of[k - 1] && line_of[k] - first_line >= reading.max_lines;
        }
        if (start) runs.emplace_back();
        runs.back().push_back(std::move(items[k]));
    }
    return runs;
}

TextValue replaced(std::string_view word, std::string_view from, const TextValue& to) {
    TextValue out;
    std::size_t copied = 0;
    for (std::size_t at = word.find(from); !from.empty() && at != std::string_view::npos;
         at = word.find(from, copied)) {
        out.append(word.substr(copied, at - copied));
        out.append(to);
        copied = at + from.size();
    }
    out.append(word.substr(copied));
    return out;
}

std::optional<std::string_view> process_substitution(std::string_view word) {
    if (word.size() < 3 || (word[0] != '<' && word[0] != '>') || word[1] != '(' || word.back() != ')') {
        return std::nullopt;
    }
    return word.substr(2, word.size() - 3);
}

bool is_dash(std::string_view name) { return name == "sh" || name == "dash"; }

bool dash_reads_otherwise(std::string_view script) {
    return script.find("$'") != std::string_view::npos || script.find("$\"") != std::string_view::npos ||
           (script.find("echo") != std::string_view::npos && script.find('\\') != std::string_view::npos);
}

bool runs_by_dash(std::string_view script) {
    if (!script.starts_with("#!")) return false;
    std::string_view line = script.substr(2);
    line = line.substr(0, line.find('\n'));
    auto next_word = [&] {
        const std::size_t start = std::min(line.find_first_not_of(" \t"), line.size());
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        const std::string_view word = line.substr(start, end - start);
        line.remove_prefix(end);
        return program_name(word);
    };
    std::string_view interpreter = next_word();
    if (interpreter == "env") interpreter = next_word();
    return is_dash(interpreter);
}

bool TextMaker::charge_text(std::size_t n) { return !budget_.spent() && budget_.add_characters(n); }

// The input `reading`, a reading of `written` fed `input`, is fed: a
// here-string its values expand as they make it, in place of its text as
// written, which ends the input. None once the budget is spent.
std::optional<TextValue> TextMaker::reading_input(const ShellCommand& reading, const ShellCommand& written,
                                                  const TextValue& input) {
    if (reading.input_texts == written.input_texts) return input;
    TextValue written_end;
    for (const std::string& text : written.input_texts) written_end.append_lines(text);
    TextValue fed = input;
    if (input.text.ends_with(written_end.text)) fed = input.substr(0, input.text.size() - written_end.text.size());
    for (const std::string& text : reading.input_texts) {
        if (!charge_text(text.size())) return std::nullopt;
        fed.append_lines(text);
    }
    return fed;
}

TextValue TextMaker::output_of(const ShellCommand& command, const TextValue& input, int depth) {
    if (depth < MAX_NESTING_DEPTH) {
        // Read both with its command substitutions' text in place, a level
        // deeper, and as written: each is the text of a reading of its own.
        const std::vector<ShellCommand> made = with_outputs(command, depth);
        if (budget_.spent()) return {};
        if (!made.empty()) {
            // Each reading's text apart; lines and NUL-ended names stay
            // apart too.
            TextValue out;
            const auto add = [&out](const TextValue& more) {
                if (!out.empty() && !more.empty()) {
                    if (!out.text.ends_with('\n') && !PartWord::ends_with_nul(out.text)) out.append("\n");
                    out.apart.push_back(out.text.size());
                }
                out.append(more);
            };
            for (const ShellCommand& reading : made) {
                const std::optional<TextValue> fed = reading_input(reading, command, input);
                if (!fed) return {};
                add(output_of(reading, *fed, depth + 1));
                if (budget_.spent()) return {};
            }
            add(plain_output_of(command, input, depth));
            return out;
        }
    }
    return plain_output_of(command, input, depth);
}

TextValue TextMaker::plain_output_of(const ShellCommand& command, const TextValue& input, int depth) {
    std::span<const std::string> words(command.words);
    // Through the wrappers by their first reading; the words looked at are
    // counted, so a long chain of wrappers stops at the word bound.
    std::size_t looked_at = 0;
    while (!budget_.spent()) {
        words = words.subspan(program_index(words));
        if (words.empty()) return {};
        looked_at += words.size();
        if (looked_at > ReadBudget::max_words) return {};
        const std::string_view name = program_name(words.front());
        const std::span<const std::string> args = words.subspan(1);
        if (std::optional<TextValue> out = bound_output(command, words, input, depth)) return std::move(*out);
        if (std::optional<std::string> found = located_programs(name, args)) {
            if (!charge_text(found->size())) return {};
            return TextValue{std::move(*found), {}};
        }
        if (std::optional<Wrapped> inner = wrapped(name, args)) {
            if (name == "xargs") return xargs_output(command, words, *inner, input, depth);
            if (!inner->scripts.empty()) {
                TextValue out;
                for (const std::string& script : inner->scripts) out.append(script_output(script, input, depth + 1));
                return out;
            }
            if (inner->runs.empty()) {
                if (inner->commands.empty()) return {};
                ShellCommand run{inner->commands.front(), {}, {}};
                run.globs = command.globs;
                return output_of(run, input, depth);
            }
            words = words.subspan(1 + inner->runs.front().first);
            continue;
        }
        // A program that runs text (a shell, `eval`, `source` ...: the
        // table of text sinks) writes what the scripts it runs write.
        if (std::optional<SinkTexts> sink = sink_texts(name, args);
            sink && (!sink->scripts.empty() || !sink->files.empty() || sink->runs_input)) {
            TextValue out;
            for (const std::string& script : sink->scripts) out.append(shell_output(name, script, input, depth + 1));
            for (const std::string& file : sink->files) {
                if (reads_standard_input(file)) {
                    out.append(shell_output(name, input.text, {}, depth + 1));
                } else if (std::optional<std::string_view> inner = process_substitution(file)) {
                    const TextValue script = script_output(*inner, {}, depth + 1);
                    out.append(shell_output(name, script.text, input, depth + 1));
                } else if (std::optional<TextValue> script = written_text(file)) {
                    out.append(shell_output(name, script->text, input, depth + 1));
                }
            }
            if (sink->runs_input) out.append(shell_output(name, input.text, {}, depth + 1));
            return out;
        }
        // A file the call wrote, run by its path, writes what its script
        // writes, read by the shell its first line names.
        if (words.front().find('/') != std::string::npos) {
            if (std::optional<TextValue> script = written_text(words.front())) {
                return shell_output(runs_by_dash(script->text) ? "sh" : "bash", script->text, input, depth + 1);
            }
        }
        if (auto function = functions_.find(std::string(name));
            function != functions_.end() && !calling_.contains(function->first)) {
            // A function writes what its body writes (not what a call of
            // itself inside it writes); each call is a level deeper.
            if (depth >= MAX_NESTING_DEPTH) {
                budget_.too_deep = true;
                return {};
            }
            // Each call reads the body again: its words count as text read.
            const std::string called = function->first;
            const std::vector<ShellCommand> body = function->second;
            std::size_t size = 0;
            for (const ShellCommand& part : body) {
                for (const std::string& w : part.words) size += w.size() + 1;
            }
            if (!charge_text(size)) return {};
            calling_.insert(called);
            // Its commands are read with the values the text gave their
            // variables (a `local` among them), each reading's text apart.
            TextValue out = each_reading(readings_outputs(body, size, input, depth + 1));
            calling_.erase(called);
            return out;
        }
        if (name == "cat") {
            // `cat` writes what the process substitutions it is given write,
            // what the call wrote to the files it names (and its input for
            // "-"); other files are unknown.
            TextValue out;
            bool known = false;
            for (const std::string& w : args) {
                if (w == "-") {
                    if (!charge_text(input.text.size())) return {};
                    out.append(input);
                } else if (std::optional<TextValue> text = file_text(w, {}, false, depth)) {
                    out.append(*text);
                    known = true;
                }
            }
            if (known) return out;
        }
        if (name == "dd") {
            // `dd if=FILE` copies the file it names to its output, where it
            // writes there: what the call wrote to it, or its own input for
            // /dev/stdin.
            const DdCopy copy = dd_copy(args);
            if (copy.input && copy.writes_standard_output()) {
                if (std::optional<TextValue> text = file_text(*copy.input, input, true, depth)) {
                    return copy.copied(*text);
                }
            }
        }
        if (name == "cp" && args.size() >= 2 && is_standard_output(args.back()) &&
            std::ranges::none_of(args, [](const std::string& w) { return w.starts_with('-'); })) {
            // `cp FILE... /dev/stdout` writes each file there in turn.
            TextValue out;
            bool known = false;
            for (const std::string& w : args.first(args.size() - 1)) {
                if (std::optional<TextValue> text = file_text(w, input, false, depth)) {
                    if (!charge_text(text->text.size())) return {};
                    out.append(*text);
                    known = true;
                } else {
                    out.append(PartWord::unknown(true));
                }
            }
            if (known) return out;
        }
        std::unordered_map<std::string_view, std::string_view> patterns;
        for (const auto& [text, pattern] : command.globs) patterns.emplace(text, pattern);
        std::vector<TextValue> values;
        values.reserve(args.size());
        for (const std::string& w : args) {
            const auto pattern = patterns.find(w);
            values.push_back(pattern == patterns.end() ? TextValue{w, {}} : word_value(w, pattern->second));
        }
        // With xpg_echo `echo` decodes its escapes as "-e" makes it.
        if (name == "echo" && command.glob_options.xpg_echo) values.insert(values.begin(), TextValue{"-e", {}});
        ProgramOutput out = program_output(name, values, input, budget_.characters_left(), dash_);
        // `compgen -W` splits its list at IFS: what it prints is not known
        // where the text sets IFS, for the call or before it.
        const auto sets_ifs = [](const std::string& w) { return w.starts_with("IFS=") || w.starts_with("IFS+="); };
        if (name == "compgen" && (!splits_at_blanks() || std::any_of(command.words.data(), words.data(), sets_ifs))) {
            out = {TextValue{}, false, true};
        }
        // From a conversion the reader does not work out on, the text is
        // not known.
        if (out.unknown) out.text.append(PartWord::unknown(true));
        // The text is counted as read: a long pipeline that passes it on
        // («cat | cat | ...») stops at the character bound.
        if (out.too_long || !charge_text(out.text.text.size())) {
            budget_.exceeded = ReadBudget::Exceeded::characters;
            return {};
        }
        return std::move(out.text);
    }
    return {};
}

std::optional<TextValue> TextMaker::bound_output(const ShellCommand& command, std::span<const std::string> words,
                                                 const TextValue& input, int depth) {
    const std::string& name = words.front();
    const Bound bound = bound_to(name);
    if (!bound.alias && bound.programs.empty()) return std::nullopt;
    // An alias or a hashed name inside its own text is the name itself.
    const std::string key = "\n" + name;
    if (calling_.contains(key)) return std::nullopt;
    if (depth >= MAX_NESTING_DEPTH) {
        budget_.too_deep = true;
        return TextValue{};
    }
    calling_.insert(key);
    std::vector<TextValue> outputs;
    std::size_t size = 0;
    for (const std::string& w : words) size += w.size() + 1;
    if (bound.alias) {
        // The alias's text stands in the name's place, the words after it
        // following its last command.
        std::vector<ShellCommand> commands = commands_of(*bound.alias, depth + 1);
        if (!commands.empty() && charge_text(size)) {
            commands.back().words.insert(commands.back().words.end(), words.begin() + 1, words.end());
            outputs.push_back(
                each_reading(readings_outputs(std::move(commands), size + bound.alias->size(), input, depth + 1)));
        }
    }
    for (const std::string& program : bound.programs) {
        if (budget_.spent() || !charge_text(size + program.size())) break;
        ShellCommand run{{program}, {}, {}};
        run.words.insert(run.words.end(), words.begin() + 1, words.end());
        run.globs = command.globs;
        outputs.push_back(output_of(run, input, depth + 1));
    }
    calling_.erase(key);
    if (budget_.spent()) return TextValue{};
    return each_reading(std::move(outputs));
}

TextValue TextMaker::xargs_output(const ShellCommand& command, std::span<const std::string> words, const Wrapped& how,
                                  const TextValue& input, int depth) {
    std::vector<std::string> program{"echo"};
    if (!how.runs.empty()) {
        const auto [from, to] = how.runs.front();
        program.assign(words.begin() + 1 + static_cast<std::ptrdiff_t>(from),
                       words.begin() + 1 + static_cast<std::ptrdiff_t>(to));
    } else if (!how.commands.empty()) {
        program = how.commands.front();
    }
    const XargsReading reading = xargs_reading(how.options);
    TextValue out;
    if (reading.from_file) return out;
    // Input that holds several readings' texts is each of them alone: xargs
    // runs its commands on the items of one, and their output is kept apart.
    if (!input.apart.empty()) {
        std::size_t from = 0;
        for (std::size_t k = 0; k <= input.apart.size(); ++k) {
            const std::size_t to = k < input.apart.size() ? input.apart[k] : input.text.size();
            if (to <= from || to > input.text.size()) continue;
            const TextValue piece = input.substr(from, to - from);
            from = to;
            TextValue made = xargs_output(command, words, how, piece, depth);
            if (budget_.spent()) return {};
            if (!out.empty() && !made.empty()) out.apart.push_back(out.text.size());
            out.append(made);
        }
        return out;
    }
    for (const std::vector<TextValue>& items : xargs_runs(input, reading)) {
        if (budget_.spent()) return {};
        ShellCommand run{program, {}, {}};
        run.globs = command.globs;
        if (how.replace && !how.replace->empty() && reading.whole_lines) {
            for (std::string& w : run.words) {
                TextValue value = replaced(w, *how.replace, items.empty() ? TextValue{} : items.front());
                if (value.has_live()) run.globs.emplace_back(value.text, value.pattern_form());
                w = std::move(value.text);
            }
        } else {
            for (const TextValue& item : items) {
                run.words.push_back(item.text);
                if (item.has_live()) run.globs.emplace_back(item.text, item.pattern_form());
            }
        }
        std::size_t made = 0;
        for (const std::string& w : run.words) made += w.size();
        if (!charge_text(made)) return {};
        // The commands xargs starts read nothing of its input.
        out.append(output_of(run, {}, depth));
    }
    return out;
}

std::optional<TextValue> TextMaker::file_text(std::string_view file, const TextValue& input, bool fed, int depth) {
    if (reads_standard_input(file)) {
        if (!fed) return std::nullopt;
        return input;
    }
    if (auto inner = process_substitution(file); inner && file.starts_with('<')) {
        // What its script writes with any value the text gave its
        // variables, one reading after another, each reading's text apart.
        TextValue made;
        for (const TextValue& output : script_outputs(*inner, {}, depth + 1)) {
            if (budget_.spent()) break;
            // Lines and NUL-ended names stay apart, and so does each
            // reading's text.
            if (!made.empty() && !made.text.ends_with('\n') && !PartWord::ends_with_nul(made.text)) made.append("\n");
            if (!made.empty() && !output.empty()) made.apart.push_back(made.text.size());
            made.append(output);
        }
        if (budget_.spent()) return std::nullopt;
        return made;
    }
    return written_text(file);
}

TextValue TextMaker::script_output(std::string_view script, const TextValue& input, int depth) {
    if (depth > MAX_NESTING_DEPTH) {
        if (script.find_first_not_of(" \t\r\n") != std::string_view::npos) budget_.too_deep = true;
        return {};
    }
    std::vector<ShellCommand> commands = commands_of(script, depth);
    define_functions(commands);
    return each_reading(readings_outputs(std::move(commands), script.size(), input, depth));
}

TextValue TextMaker::each_reading(std::vector<TextValue>&& outputs) {
    TextValue out;
    for (TextValue& output : outputs) {
        if (budget_.spent()) return {};
        if (output.empty()) continue;
        if (!out.empty() && !out.text.ends_with('\n')) out.append("\n");
        if (!out.empty()) out.apart.push_back(out.text.size());
        out.append(output);
    }
    return out;
}

TextValue TextMaker::shell_output(std::string_view shell, std::string_view script, const TextValue& input, int depth) {
    TextValue out = script_output(script, input, depth);
    if (dash_ || !is_dash(shell) || !dash_reads_otherwise(script) || budget_.spent()) return out;
    // Both texts, one after the other: whoever reads it reads both.
    dash_ = true;
    TextValue read_by_dash = script_output(script, input, depth);
    dash_ = false;
    if (!out.empty() && !out.text.ends_with('\n')) out.append("\n");
    if (!out.empty() && !read_by_dash.empty()) out.apart.push_back(out.text.size());
    out.append(read_by_dash);
    return out;
}

std::vector<TextValue> TextMaker::script_outputs(std::string_view script, const TextValue& input, int depth) {
    if (depth > MAX_NESTING_DEPTH) {
        if (script.find_first_not_of(" \t\r\n") != std::string_view::npos) budget_.too_deep = true;
        return {};
    }
    std::vector<ShellCommand> commands = commands_of(script, depth);
    if (commands.size() == 1) {
        const ShellCommand& c = commands.front();
        if (c.words.empty() && c.inputs.size() == 1 && c.outputs.empty() && c.input_texts.empty() && !c.input_copy) {
            return {file_text(c.inputs.front(), {}, false, depth).value_or(TextValue{})};
        }
    }
    define_functions(commands);
    return readings_outputs(std::move(commands), script.size(), input, depth);
}

std::vector<TextValue> TextMaker::readings_outputs(std::vector<ShellCommand> commands, std::size_t size,
                                                   const TextValue& input, int depth, bool pass) {
    // A compound's redirection of standard input feeds the loops inside it.
    const std::vector<std::optional<std::size_t>> redirected_from = innermost_compounds(
        commands, [&](std::size_t end) { return !commands[end].inputs.empty() || !commands[end].input_texts.empty(); });
    // The loops whose passes are followed, by their heads; the commands
    // inside them are read in their passes.
    std::vector<std::optional<LoopTexts>> loops(commands.size());
    std::vector<bool> followed(commands.size(), false);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (followed[i]) continue;
        const bool fed = !input.empty() || commands[i].piped || redirected_from[i].has_value();
        loops[i] = loop_texts(commands, i, fed, depth);
        if (budget_.spent()) return {};
        if (!loops[i]) continue;
        for (std::size_t k = i; k <= loops[i]->end && k < commands.size(); ++k) followed[k] = true;
    }
    // Each command's readings, the one as written first (in a pass, not
    // where it expands the pass's variable).
    std::vector<std::vector<ShellCommand>> readings(commands.size());
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (loops[i]) {
            combinations *= loops[i]->texts.size();
        } else if (!followed[i]) {
            readings[i] = other_readings(commands[i]);
            if (budget_.spent()) return {};
            if (readings[i].empty()) continue;
            if (pass && reads_pass_variable(commands[i])) {
                commands[i] = readings[i].front();
                if (readings[i].size() == 1) readings[i].clear();
            } else {
                readings[i].insert(readings[i].begin(), commands[i]);
            }
            combinations *= std::max<std::size_t>(readings[i].size(), 1);
        }
        // Past the bound the texts its readings make together are not
        // worked out: one unknown piece stands for what it writes, as
        // what each command writes alone may hold any of them.
        if (combinations > MAX_READINGS) return {TextValue{PartWord::unknown(true), {}}};
    }
    std::vector<std::size_t> chosen(commands.size(), 0);
    std::vector<TextValue> outputs;
    outputs.push_back(commands_output(commands, input, depth, {}, loops, chosen));
    // Inside a loop, what a command's readings write one after another is
    // also what the loop writes.
    const std::vector<bool> in_loop = commands_in_loops(commands);
    std::vector<const std::vector<ShellCommand>*> passes(commands.size(), nullptr);
    bool repeats = false;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (!in_loop[i] || followed[i] || readings[i].size() <= 2) continue;
        passes[i] = &readings[i];
        repeats = true;
    }
    if (repeats) {
        if (!charge_text(size)) return {};
        outputs.push_back(commands_output(commands, input, depth, passes, loops, chosen));
    }
    // The other combinations, counted as an odometer over the commands
    // that have readings and the loops that write more than one text.
    for (std::size_t n = 1; n < combinations && !budget_.spent(); ++n) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const std::size_t ways = loops[i] ? loops[i]->texts.size() : readings[i].size();
            if (ways <= 1) continue;
            chosen[i] = (chosen[i] + 1) % ways;
            if (!loops[i]) commands[i] = readings[i][chosen[i]];
            if (chosen[i] != 0) break;
        }
        if (!charge_text(size)) return {};
        outputs.push_back(commands_output(commands, input, depth, {}, loops, chosen));
    }
    if (budget_.spent()) return {};
    return outputs;
}

namespace {

// The most passes a loop's text is followed in, and the most texts it is
// kept as; past them what it writes is not worked out.
constexpr std::size_t kMaxFollowedPasses = 64;
constexpr std::size_t kMaxLoopTexts = 64;

bool same_text(const TextValue& a, const TextValue& b) {
    return a.text == b.text && a.live == b.live && a.apart == b.apart;
}

// What a loop's variable holds in a pass over a name the pattern form
// `form` names (or over the pattern itself, where it names none): such a
// name starts with the plain characters before the pattern's first
// special one and ends with those after its last, and what lies between is
// not worked out; a name is one word. Where case may not count, no letter
// is plain.
std::string named_value(std::string_view form, const GlobOptions& options) {
    if (options.nocaseglob) return PartWord::unknown(false);
    const auto plain = [](char c) { return c != '\\' && !is_pattern_special(static_cast<unsigned char>(c)); };
    std::size_t first = 0;
    while (first < form.size() && plain(form[first])) ++first;
    std::size_t last = form.size();
    while (last > first && plain(form[last - 1])) --last;
    std::string value(form.substr(0, first));
    PartWord::add_unknown(value, false);
    value += form.substr(last);
    return value;
}

// What the passes over a pattern's names write one after another, any
// number of them but none, where `ways` is what one pass may write with
// its variable holding named_value(). One way holding an unknown piece
// stands for them all: its last piece takes in every pass after the first.
// Otherwise the text starts as a way does up to its first unknown piece
// and ends as a way does after its last (a way holding none ends anyhow);
// what lies between may split into words where a piece of a way may.
// None where a way holds the text of several readings.
std::optional<std::vector<TextValue>> passes_over_names(std::vector<TextValue>&& ways) {
    const auto in_part = [](const TextValue& t) { return PartWord::in_part(t.text); };
    if (std::ranges::any_of(ways, [](const TextValue& t) { return !t.apart.empty(); })) return std::nullopt;
    if (ways.size() == 1 && in_part(ways.front())) return std::move(ways);
    const bool splits = std::ranges::any_of(ways, [](const TextValue& t) { return PartWord(t.text).may_split(); });
    std::vector<TextValue> out;
    for (const TextValue& first : ways) {
        for (const TextValue& last : ways) {
            TextValue text = first.substr(0, PartWord::find_mark(first.text));
            text.append(PartWord::unknown(splits));
            if (in_part(last)) text.append(last, PartWord::after_last_mark(last.text));
            if (std::ranges::none_of(out, [&](const TextValue& t) { return same_text(t, text); })) {
                out.push_back(std::move(text));
            }
        }
    }
    return out;
}

// Whether every pattern character of `word` stands inside a "${...}" of
// it: such a word is a value kept as written ("${v1[1]}"), a word as it
// stands whose readings give what it names, and no pattern of its own.
bool patterns_only_in_expansions(std::string_view word) {
    bool expands = false;
    for (std::size_t p = 0; p < word.size(); ++p) {
        if (word[p] == '$' && p + 1 < word.size() && word[p + 1] == '{') {
            const std::size_t close = balanced_close(word, p + 2, '{', '}');
            if (close >= word.size()) return false;
            expands = true;
            p = close;
            continue;
        }
        if (std::string_view("*?[]()\\").find(word[p]) != std::string_view::npos) return false;
    }
    return expands;
}

}  // namespace

std::optional<TextMaker::LoopTexts> TextMaker::loop_texts(std::span<const ShellCommand> commands, std::size_t i,
                                                          bool fed, int depth) {
    const ShellCommand& head = commands[i];
    std::size_t f = 0;
    while (f < head.words.size() && head.words[f] != "for" && is_keyword(head.words[f])) ++f;
    if (f + 2 >= head.words.size() || head.words[f] != "for" || head.words[f + 2] != "in" ||
        !is_variable_name(head.words[f + 1])) {
        return std::nullopt;
    }
    const std::span<const std::string> list = std::span<const std::string>(head.words).subspan(f + 3);
    const bool expands =
        std::ranges::any_of(list, [](const std::string& w) { return w.find_first_of("$`") != std::string::npos; });
    // The body: from "do" to the "done" that closes it.
    std::optional<std::size_t> end;
    if (i + 1 < commands.size() && !commands[i + 1].words.empty() && commands[i + 1].words.front() == "do") {
        int open = 1;
        for (std::size_t k = i + 1; k < commands.size() && !end; ++k) {
            if (commands[k].defines_function) break;
            for (const std::string& w : commands[k].words) {
                if (!is_keyword(w)) break;
                if (w == "while" || w == "until" || w == "for" || w == "select") ++open;
                if (w == "done" && --open == 0) {
                    end = k;
                    break;
                }
            }
        }
    }
    if (!end) return std::nullopt;
    LoopTexts unknown{*end, {TextValue{PartWord::unknown(true), {}}}};
    // A list of words as written that is fed, or empty, keeps the readings
    // of the commands inside; one that names files never does: what its
    // names write one after another is followed here.
    const ShellCommand& done = commands[*end];
    fed = fed || !done.inputs.empty() || !done.input_texts.empty();
    if (!expands && head.globs.empty() && (fed || list.empty())) return std::nullopt;
    // A substitution's output is split as its quotes say, which is not
    // followed here; a fed body may read what an earlier pass left.
    if (fed || std::ranges::any_of(list, [](const std::string& w) {
            return w.find('`') != std::string::npos || w.find("$(") != std::string::npos;
        })) {
        return unknown;
    }
    // Each list the loop may take: the words of each reading of its head,
    // each with its pattern form where it names files. A value kept as
    // written is a word as it stands, as in any other reading.
    struct Word {
        std::string text;
        std::optional<std::string> pattern;
    };
    std::vector<std::vector<Word>> lists;
    std::vector<GlobOptions> options;
    const auto words_of = [&](const ShellCommand& reading) -> std::optional<std::vector<Word>> {
        std::vector<Word> words;
        for (std::size_t k = f + 3; k < reading.words.size(); ++k) {
            const std::string& w = reading.words[k];
            // A piece not worked out.
            if (PartWord::in_part(w)) return std::nullopt;
            const auto glob = std::ranges::find(reading.globs, w, &std::pair<std::string, std::string>::first);
            if (glob == reading.globs.end() || !has_glob(glob->second) || patterns_only_in_expansions(w)) {
                words.push_back({w, std::nullopt});
                continue;
            }
            // A pattern that may stop the loop where it names nothing.
            if (reading.glob_options.failglob || reading.glob_options.unfollowed) return std::nullopt;
            words.push_back({w, glob->second});
        }
        return words;
    };
    if (expands) {
        for (const ShellCommand& reading : other_readings(head)) {
            if (reading.words.size() < f + 3 || reading.words[f] != "for" || reading.words[f + 2] != "in") {
                return unknown;
            }
            std::optional<std::vector<Word>> words = words_of(reading);
            if (!words) return unknown;
            lists.push_back(std::move(*words));
            options.push_back(reading.glob_options);
        }
        if (budget_.spent()) return std::nullopt;
    }
    if (lists.empty()) {
        std::optional<std::vector<Word>> words = words_of(head);
        if (!words) return unknown;
        lists.push_back(std::move(*words));
        options.push_back(head.glob_options);
    }
    // The body is a script of its own: a compound inside it is told by its
    // place there.
    std::vector<ShellCommand> body;
    std::size_t size = 0;
    for (std::size_t k = i + 1; k < *end; ++k) {
        ShellCommand part = commands[k];
        if (part.compound) {
            part.compound = *part.compound > i ? std::optional(*part.compound - (i + 1)) : std::nullopt;
        }
        for (const std::string& w : part.words) size += w.size() + 1;
        body.push_back(std::move(part));
    }
    const std::string& name = head.words[f + 1];
    LoopTexts out{*end, {}};
    const bool patterns = std::ranges::any_of(lists, [](const std::vector<Word>& words) {
        return std::ranges::any_of(words, [](const Word& w) { return w.pattern.has_value(); });
    });
    for (std::size_t l = 0; l < lists.size(); ++l) {
        const std::vector<Word>& words = lists[l];
        if (words.size() > kMaxFollowedPasses) return unknown;
        std::vector<TextValue> made(1);
        for (const Word& word : words) {
            // A pattern takes a pass for each name it names, in an order of
            // the folder's own: those passes are read as one over any such
            // name.
            const std::string value = word.pattern ? named_value(*word.pattern, options[l]) : word.text;
            if (!begin_loop_pass(name, value)) return expands || patterns ? std::optional(unknown) : std::nullopt;
            std::vector<TextValue> pass = readings_outputs(body, size, {}, depth, true);
            end_loop_pass();
            if (budget_.spent()) return std::nullopt;
            std::vector<TextValue> ways;
            for (TextValue& text : pass) {
                if (std::ranges::none_of(ways, [&](const TextValue& w) { return same_text(w, text); })) {
                    ways.push_back(std::move(text));
                }
            }
            if (ways.empty()) continue;
            if (word.pattern) {
                std::optional<std::vector<TextValue>> named = passes_over_names(std::move(ways));
                if (!named) return unknown;
                ways = std::move(*named);
                // Under nullglob a pattern that names nothing takes no pass.
                if (options[l].nullglob) ways.emplace_back();
            }
            if (made.size() * ways.size() > kMaxLoopTexts) return unknown;
            std::vector<TextValue> next;
            for (const TextValue& before : made) {
                for (const TextValue& more : ways) {
                    if (!charge_text(before.text.size() + more.text.size())) return std::nullopt;
                    TextValue joined = before;
                    joined.append(more);
                    next.push_back(std::move(joined));
                }
            }
            made = std::move(next);
        }
        for (TextValue& text : made) {
            if (std::ranges::none_of(out.texts, [&](const TextValue& t) { return same_text(t, text); })) {
                out.texts.push_back(std::move(text));
            }
        }
        if (out.texts.size() > kMaxLoopTexts) return unknown;
    }
    return out;
}

std::vector<bool> commands_in_loops(std::span<const ShellCommand> commands) {
    std::vector<bool> in_loop(commands.size(), false);
    int loops = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        for (const std::string& w : commands[i].words) {
            if (!is_keyword(w)) break;
            if (w == "while" || w == "until" || w == "for" || w == "select") ++loops;
            if (w == "done" && loops > 0) --loops;
        }
        in_loop[i] = loops > 0;
    }
    return in_loop;
}

std::vector<std::optional<std::size_t>> innermost_compounds(std::span<const ShellCommand> commands,
                                                            const std::function<bool(std::size_t)>& counts) {
    std::vector<std::optional<std::size_t>> around(commands.size());
    std::vector<std::size_t> open;  // ends of compounds around the command, innermost last
    for (std::size_t i = commands.size(); i-- > 0;) {
        while (!open.empty() && *commands[open.back()].compound > i) open.pop_back();
        if (!open.empty()) around[i] = open.back();
        const ShellCommand& c = commands[i];
        if (!c.compound || *c.compound >= i || program_index(c.words) < c.words.size()) continue;
        if (counts(i)) open.push_back(i);
    }
    return around;
}

TextValue TextMaker::commands_output(std::span<const ShellCommand> commands, const TextValue& input, int depth,
                                     std::span<const std::vector<ShellCommand>* const> passes,
                                     std::span<const std::optional<LoopTexts>> loops,
                                     std::span<const std::size_t> chosen) {
    // Every command that no pipe feeds reads the script's input, and what
    // reaches no pipe is the script's output. A group, subshell or loop
    // that feeds a pipe passes on what its commands wrote.
    TextValue out;
    TextValue previous;
    std::vector<std::size_t> written_before(commands.size(), 0);  // the size of `out` before each command
    // The first command of the compound whose output feeds command `i`'s pipe.
    auto piped_from = [&](std::size_t i) -> std::optional<std::size_t> {
        std::optional<std::size_t> compound = commands[i].compound;
        if (!compound && i > 0 && program_index(commands[i - 1].words) == commands[i - 1].words.size()) {
            compound = commands[i - 1].compound;
        }
        if (!commands[i].piped || !compound || *compound >= i) return std::nullopt;
        return compound;
    };
    // A compound's redirection of standard input feeds the commands inside
    // it that no pipe feeds: by the command that ends it, what it reads.
    const std::vector<std::optional<std::size_t>> redirected_from = innermost_compounds(
        commands, [&](std::size_t end) { return !commands[end].inputs.empty() || !commands[end].input_texts.empty(); });
    std::unordered_map<std::size_t, TextValue> compound_inputs;
    for (std::size_t i = 0; i < commands.size() && !budget_.spent(); ++i) {
        const ShellCommand& c = commands[i];
        written_before[i] = out.text.size();
        if (i < loops.size() && loops[i]) {
            // A loop whose passes are followed writes the text chosen for
            // it, where a pipe after it finds it.
            const std::size_t end = std::min(loops[i]->end, commands.size() - 1);
            for (std::size_t k = i; k <= end; ++k) written_before[k] = out.text.size();
            const TextValue& text = loops[i]->texts[i < chosen.size() ? chosen[i] : 0];
            if (!charge_text(text.text.size())) return {};
            out.append(text);
            previous = text;
            i = end;
            continue;
        }
        // The input is copied only where it is made or added to, and every
        // copy counts as text made.
        TextValue own;
        const TextValue* fed = &input;
        if (c.piped) {
            if (const std::optional<std::size_t> compound = piped_from(i)) {
                const std::size_t from = written_before[*compound];
                if (!charge_text(out.text.size() - from)) return {};
                own = out.substr(from);
            } else {
                own = std::move(previous);
            }
            fed = &own;
        } else if (const std::optional<std::size_t> end = redirected_from[i]) {
            auto found = compound_inputs.find(*end);
            if (found == compound_inputs.end()) {
                found = compound_inputs.emplace(*end, redirected_input(commands[*end], depth)).first;
            }
            if (budget_.spent()) return {};
            fed = &found->second;
        }
        if (!c.input_texts.empty() || !c.inputs.empty()) {
            // Its own redirection of standard input takes the place of the
            // pipe's; one to another descriptor may be among them.
            if (c.descriptor_inputs && fed != &own) {
                if (!charge_text(fed->text.size())) return {};
                own = *fed;
            } else if (!c.descriptor_inputs) {
                own = {};
            }
            fed = &own;
            own.append(redirected_input(c, depth));
            if (budget_.spent()) return {};
        }
        if (i < passes.size() && passes[i] != nullptr) {
            // Its readings past the one as written, pass after pass.
            previous = {};
            for (std::size_t k = 1; k < passes[i]->size() && !budget_.spent(); ++k) {
                previous.append(output_of((*passes[i])[k], *fed, depth));
            }
        } else {
            previous = output_of(c, *fed, depth);
        }
        // What a command sends to a file is that file's text for the
        // commands after it, and no output of the script (a compound's
        // redirection is not followed here).
        if (program_index(c.words) < c.words.size()) {
            bool elsewhere = false;
            for (std::size_t k = 0; k < c.outputs.size(); ++k) {
                const bool standard = k < c.output_descriptors.size() && c.output_descriptors[k] == 1;
                elsewhere = elsewhere || standard;
                write_text(c.outputs[k], standard ? previous : TextValue{},
                           k < c.output_appends.size() && c.output_appends[k]);
                if (budget_.spent()) return {};
            }
            if (elsewhere) previous = {};
        }
        if (i + 1 == commands.size() || !commands[i + 1].piped || piped_from(i + 1)) {
            if (!charge_text(previous.text.size())) return {};
            out.append(previous);
        }
    }
    if (budget_.spent()) return {};
    return out;
}

TextValue TextMaker::redirected_input(const ShellCommand& command, int depth) {
    TextValue text;
    for (const std::string& file : command.inputs) {
        if (std::optional<TextValue> made = file_text(file, {}, false, depth)) text.append(*made);
        if (budget_.spent()) return {};
    }
    for (const std::string& lines : command.input_texts) text.append_lines(lines);
    return text;
}

const std::vector<ShellCommand>* TextMaker::function_body(const std::string& name) const {
    const auto found = functions_.find(name);
    return found == functions_.end() ? nullptr : &found->second;
}

std::optional<std::vector<std::string>> TextMaker::defined_function_names() const {
    if (unnamed_function_) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(functions_.size());
    for (const auto& [name, body] : functions_) names.push_back(name);
    return names;
}

bool TextMaker::holds_function_name(std::string_view text) const {
    return unnamed_function_ || holds_any_name(text, functions_, plain_function_names_);
}

bool TextMaker::may_be_function(const std::string& name) const {
    return unnamed_function_ || functions_.contains(name);
}

const std::string* defined_function(const ShellCommand& c) {
    // "NAME ()" ends its command; "function NAME {" goes on with the body.
    if (c.defines_function) return c.words.empty() ? nullptr : &c.words.back();
    return c.words.size() > 2 && c.words[0] == "function" ? &c.words[1] : nullptr;
}

std::optional<std::size_t> TextMaker::function_end(std::span<const ShellCommand> commands, std::size_t i) {
    const ShellCommand& c = commands[i];
    if (defined_function(c) == nullptr) return std::nullopt;
    int open = 0;
    for (std::size_t k = c.defines_function ? i + 1 : i; k < commands.size(); ++k) {
        for (std::size_t w = k == i ? 2 : 0; w < commands[k].words.size(); ++w) {
            const std::string& word = commands[k].words[w];
            if (!is_keyword(word)) break;
            open += word == "{" ? 1 : word == "}" ? -1 : 0;
        }
        // A body that is no group is one command.
        if (open <= 0) return k + 1;
    }
    return commands.size();
}

void TextMaker::define_functions(std::span<const ShellCommand> commands) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::optional<std::size_t> end = function_end(commands, i);
        if (!end) continue;
        const ShellCommand& c = commands[i];
        const std::string& name = *defined_function(c);
        if (PartWord::in_part(name)) unnamed_function_ = true;
        std::vector<ShellCommand> body;
        const std::size_t start = c.defines_function ? i + 1 : i;
        for (std::size_t k = start; k < *end; ++k) {
            ShellCommand part = commands[k];
            if (k == i) part.words.erase(part.words.begin(), part.words.begin() + 2);
            // The body is a script of its own: a compound inside it is
            // told by its place there.
            if (part.compound) {
                part.compound = *part.compound >= start ? std::optional(*part.compound - start) : std::nullopt;
            }
            // So is where a command that may not run, or a shell apart,
            // ends: at the body's end at the latest.
            for (std::optional<std::size_t>* until : {&part.may_skip_until, &part.apart_until}) {
                if (*until) *until = std::min(**until, *end) - start;
            }
            body.push_back(std::move(part));
        }
        if (!std::ranges::all_of(name, is_ascii_word_char)) plain_function_names_ = false;
        if (const auto before = functions_.find(name); before != functions_.end() && before->second != body) {
            redefined_.insert(name);
        }
        functions_.insert_or_assign(name, std::move(body));
    }
}

}  // namespace vorn
