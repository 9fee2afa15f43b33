/*
 * Turns statuses, tables and the welcome text into terminal strings and writes lines to the
 * standard streams. Colour is decided in one place, `colour_wanted`, which `paint` asks for each
 * string and `current_palette` asks once for each welcome screen or banner. Styled text can
 * therefore carry escape sequences before it is laid out, and `render_table` measures its row
 * cells with `visible_width` to keep those bytes out of the columns. The welcome renderers take a
 * `Palette` instead, so their result depends on their arguments and the fixed texts, not on the
 * terminal.
 */
#include "vorn-cli/display.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include <unistd.h>

#include "vorn-core/model/manifest.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn::cli {

namespace {

constexpr std::string_view kHorizontal = "─";

// Pads by code points, not bytes, so a multi-byte character takes one column. Text already at or
// over `width` comes back whole and is not cut.
std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    std::size_t w = utf8::character_count(text);
    if (w < width) out.append(width - w, ' ');
    return out;
}

struct StatusStyle {
    std::string_view status;
    std::string_view icon;
    std::string_view code;
};

// The match is exact, including case and spaces. Icon and word are painted separately, which
// leaves the space between them uncoloured and resets the colour before it; an unknown status gets
// neither icon nor colour.
std::string style_status(std::string_view status, std::span<const StatusStyle> styles) {
    for (const auto& s : styles) {
        if (s.status == status) {
            return paint(s.icon, s.code) + " " + paint(s.status, s.code);
        }
    }
    return std::string(status);
}

// The status texts are lookup keys as well as the words shown, so they must stay equal to what
// callers pass to `style_drift_status`. A changed spelling would silently lose its icon and
// colour.
constexpr std::array kDriftStyles = {
    StatusStyle{"clean", "✓", "32"}, StatusStyle{"modified", "●", "33"},   StatusStyle{"missing", "✗", "31"},
    StatusStyle{"error", "✗", "31"}, StatusStyle{"not checked", "?", "2"},
};

constexpr std::array kOutdatedStyles = {
    StatusStyle{"up to date", "✓", "32"},  StatusStyle{"outdated", "●", "33"}, StatusStyle{"repointed", "✗", "31"},
    StatusStyle{"tag missing", "✗", "31"}, StatusStyle{"error", "✗", "31"},
};

}  // namespace

bool colour_wanted() { return ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr; }

// The closing sequence resets every attribute, not just this colour. Painting a string that
// already holds painted text would therefore end the outer colour at the inner reset.
std::string paint(std::string_view text, std::string_view code) {
    if (!colour_wanted()) return std::string(text);
    std::string out = "\x1b[";
    out += code;
    out += 'm';
    out += text;
    out += "\x1b[0m";
    return out;
}

std::string style_drift_status(std::string_view status) { return style_status(status, kDriftStyles); }

std::string style_outdated_status(std::string_view status) { return style_status(status, kOutdatedStyles); }

std::string style_capability_type(CapabilityType type) {
    // The starting value also covers an enum value that matches no case, so `paint` gets a usable
    // code either way.
    std::string_view code = "36";
    switch (type) {
        case CapabilityType::skill:
            code = "36";
            break;
        case CapabilityType::tool:
            code = "35";
            break;
        case CapabilityType::hook:
            code = "33";
            break;
        case CapabilityType::policy:
            code = "31";
            break;
        case CapabilityType::mcp_server:
            code = "96";
            break;
    }
    return paint(type_name(type), code);
}

// Walks the bytes once, skipping escape sequences and counting the first byte of each UTF-8
// character. It counts code points, not terminal cells, so a double-width character counts as one.
std::size_t visible_width(std::string_view text) {
    std::size_t width = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0x1b) {
            ++i;
            // Only an escape followed by '[' opens a sequence to skip. Any other escape drops just
            // its own byte, and the text after it is counted as usual.
            if (i < text.size() && text[i] == '[') {
                ++i;
                // A sequence runs up to and including its first ASCII letter: in "\x1b[31mx" the
                // 'm' ends it and x is counted. Without such a letter the rest of the text is
                // consumed, and the bounds check ends the loop.
                while (i < text.size()) {
                    char d = text[i++];
                    if (ascii::is_alpha(d)) break;
                }
            }
            continue;
        }
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. "✓" is E2 9C 93, so
        // E2 adds one and the other two add nothing.
        if ((c & 0xC0) != 0x80) ++width;
        ++i;
    }
    return width;
}

std::string border(std::string_view left, std::string_view middle, std::string_view right,
                   const std::vector<std::size_t>& widths) {
    std::string out(left);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // The two extra dashes match the space that `render_table` puts on either side of a cell;
        // changing one without the other would misalign the frame.
        for (std::size_t k = 0; k < widths[i] + 2; ++k) out += kHorizontal;
        // `right` is added after the last column, so an empty `widths` gives `left` alone.
        out += i + 1 < widths.size() ? middle : right;
    }
    return out;
}

std::string render_table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    widths.reserve(headers.size());
    for (const auto& h : headers) widths.push_back(h.size());
    for (const auto& row : rows) {
        // The headers fix the number of columns. Cells beyond them neither widen a column nor get
        // printed, as `line` has the same bound.
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], visible_width(row[i]));
        }
    }
    // A row with fewer cells than headers ends after its own last cell; no blank cells are filled
    // in.
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out = "│";
        for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            out += ' ';
            out += cells[i];
            std::size_t w = visible_width(cells[i]);
            // Padding is worked out from the visible width but appended after the whole cell, so a
            // coloured cell keeps its escape bytes and the spaces fall outside its colour.
            if (w < widths[i]) out.append(widths[i] - w, ' ');
            out += " │";
        }
        return out;
    };
    std::string out = border("┌", "┬", "┐", widths) + "\n";
    out += line(headers) + "\n";
    out += border("├", "┼", "┤", widths) + "\n";
    for (const auto& row : rows) out += line(row) + "\n";
    out += border("└", "┴", "┘", widths);
    return out;
}

// ---------------------------------------------------------------------------
// Welcome screen and banner.

namespace {

constexpr std::string_view kRibbonFirstWord = "Vorn";
constexpr std::string_view kRibbonRest = " manages and governs agent capabilities.";
constexpr std::string_view kBoxTitle = "Quick Start";

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kQuickStart = {{
    {"vorn init", "Initialize Vorn state"},
    {"vorn add skill <path> [name]", "Install a capability"},
    {"vorn list", "Show installed capabilities"},
    {"vorn diff <id>", "Compare local changes to baseline"},
    {"vorn harness list", "Show configured harnesses"},
    {"vorn --help", "Show command reference"},
}};

// Finds the widest command and the widest description, so the box grows with `kQuickStart`. The
// present entries give 28 and 33.
std::pair<std::size_t, std::size_t> quick_start_columns() {
    std::size_t cw = 0, dw = 0;
    for (const auto& [c, d] : kQuickStart) {
        cw = std::max(cw, utf8::character_count(c));
        dw = std::max(dw, utf8::character_count(d));
    }
    return {cw, dw};
}

Palette current_palette() { return colour_wanted() ? Palette::coloured() : Palette::plain(); }

}  // namespace

// The values are positional and must follow the field order in `Palette`: accent, text, command,
// description, border, background, reset. Reordering the fields would swap colours without a
// compile error, since all are strings.
Palette Palette::coloured() {
    return Palette{
        "\x1b[1;38;2;232;93;42m",
        "\x1b[38;2;241;246;248m",
        "\x1b[38;2;90;220;210m",
        "\x1b[38;2;190;201;207m",
        "\x1b[38;2;143;153;166m",
        "\x1b[48;2;54;56;62m",
        "\x1b[0m",
    };
}

Palette Palette::plain() { return Palette{}; }

std::size_t quick_start_width() {
    auto [cw, dw] = quick_start_columns();
    // The seven are three bars and the four spaces beside the two columns: 28 + 33 + 7 = 68.
    return cw + dw + 7;
}

std::string render_ribbon(const Palette& p, std::size_t width) {
    const std::size_t sentence = utf8::character_count(kRibbonFirstWord) + utf8::character_count(kRibbonRest);
    // The comparison comes first because the subtraction is unsigned and would wrap for a narrow
    // `width`. The sentence has 44 characters, so 68 gives 24 spaces, and 10 gives none and leaves
    // the sentence whole.
    const std::size_t fill = width > sentence ? width - sentence : 0;
    std::string out = p.background + p.accent + std::string(kRibbonFirstWord) + p.text + std::string(kRibbonRest);
    out.append(fill, ' ');
    out += p.reset;
    return out;
}

std::string render_welcome(const Palette& p) {
    auto [cw, dw] = quick_start_columns();
    std::string rule;
    // The rule leaves out the two corner signs: 28 + 33 + 5 = 66 dashes, and 68 with a "+" at each
    // end.
    for (std::size_t i = 0; i < cw + dw + 5; ++i) rule += kHorizontal;
    const std::string edge = p.border + "+" + rule + "+" + p.reset;
    const std::string bar = p.border + "|" + p.reset;

    std::string out = "\n" + render_ribbon(p, quick_start_width()) + "\n\n";
    out += edge + "\n";
    // The title row has no middle bar, so its text spans both columns and the three characters
    // between them: 64, plus two spaces and two bars, is 68 again.
    out += bar + " " + p.text + pad_right(kBoxTitle, cw + dw + 3) + p.reset + " " + bar + "\n";
    out += edge + "\n";
    for (const auto& [command, description] : kQuickStart) {
        // Each text is padded before the reset is added. Padding afterwards would count the escape
        // bytes as characters and pull the bars out of line.
        out += bar + " " + p.command + pad_right(command, cw) + p.reset + " " + bar + " " + p.description +
               pad_right(description, dw) + p.reset + " " + bar + "\n";
    }
    out += edge;
    out += "\n";
    return out;
}

std::string render_init_banner(const Palette& p) { return "\n" + render_ribbon(p, quick_start_width()) + "\n"; }

void print_welcome() {
    std::string text = render_welcome(current_palette());
    // Written by length, without a format string, so a percent sign in the text needs no care.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void print_init_banner() {
    std::string text = render_init_banner(current_palette());
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void out_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void err_line(std::string_view line) {
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

void exit_failed() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(1);
}

std::string printable(std::string_view text) {
    bool control = false;
    for (std::size_t i = 0; i < text.size() && !control; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        control = c < 0x20 || c == 0x7f ||
                  (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f);
    }
    // Tab and newline are below 0x20 and so also trigger escaping, which keeps the result on one
    // line.
    return control ? utf8::escape_debug(text, false) : std::string(text);
}

ProgressSink& terminal_progress() {
    struct Terminal final : ProgressSink {
        void line(std::string_view text) override { out_line(text); }
        void note(std::string_view text) override { err_line(text); }
    };
    // Created on the first call and shared from then on, so callers may keep the reference; the
    // sink itself holds no state.
    static Terminal sink;
    return sink;
}

}  // namespace vorn::cli
