// Terminal output shared by the text-mode commands: colour, status and type
// styles, box-drawn tables, and the
// welcome screen and init banner. Nothing here prints except `print_welcome`
// and `print_init_banner`; JSON output never passes through these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-cli/lifecycle/progress.h"

namespace vorn {
enum class CapabilityType : std::uint8_t;
}

namespace vorn::cli {

// True when standard output is a terminal and NO_COLOR is not set (an empty
// value counts as set). Asked anew on every call.
bool colour_wanted();

// `text` in the SGR colour `code` and a reset when colour is wanted, else `text`.
std::string paint(std::string_view text, std::string_view code);

// "✓ clean", "● modified", ... painted by status; any other text unchanged.
std::string style_drift_status(std::string_view status);
// "✓ up to date", "● outdated", ... painted by status; any other text unchanged.
std::string style_outdated_status(std::string_view status);
// The type's name painted in its colour.
std::string style_capability_type(CapabilityType type);

// The number of code points of `text` once escape sequences are taken out.
std::size_t visible_width(std::string_view text);

// A table framed with box-drawing characters, columns as wide as their
// widest visible text; no newline after the last line.
std::string render_table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);

// One horizontal rule of a table: `left`, then per column (width + 2) "─"
// joined by `middle`, then `right`.
std::string border(std::string_view left, std::string_view middle, std::string_view right,
                   const std::vector<std::size_t>& widths);

// The colours of the welcome screen; all empty when colour is off.
struct Palette {
    std::string accent;
    std::string text;
    std::string command;
    std::string description;
    std::string border;
    std::string background;
    std::string reset;

    static Palette coloured();
    static Palette plain();
};

// The ribbon "Vorn manages and governs agent capabilities." filled with
// spaces to `width` characters, without a line end.
std::string render_ribbon(const Palette& palette, std::size_t width);
// The visible width of the Quick Start box (68).
std::size_t quick_start_width();
// The whole welcome screen as `print_welcome` writes it.
std::string render_welcome(const Palette& palette);
// The init banner as `print_init_banner` writes it.
std::string render_init_banner(const Palette& palette);

void print_welcome();
void print_init_banner();

// One line on standard output.
void out_line(std::string_view line);
// One line on standard error, standard output flushed first so that the two
// streams keep their order on a shared terminal.
void err_line(std::string_view line);
// Ends the process with status 1 after flushing both streams: for a command
// whose report is already printed and whose failure is in it (a failed check,
// an unreachable server), so no further error line is written.
[[noreturn]] void exit_failed();

// `text` as a terminal line may show it: unchanged unless it holds a control
// character (C0, DEL, C1), in which case the escaped display form.
std::string printable(std::string_view text);

// The sink that shows the install engine's lines on standard output and its
// notes on standard error.
ProgressSink& terminal_progress();

}  // namespace vorn::cli
