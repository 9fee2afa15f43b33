/*
 * Checks colour choice, width counting, table layout and the welcome screen against exact strings.
 * Colour depends on the process's standard output and on NO_COLOR, so the paint and style tests
 * set the variable themselves, and the coloured one swaps in a pseudo-terminal through
 * `StdoutOnTerminal`. The table and welcome tests need neither, as their renderers take finished
 * cells or an explicit palette.
 */
#include "vorn-cli/display.h"

#include <cstdio>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "tests/support/scoped_env.h"
#include "vorn-core/model/manifest.h"

namespace vorn::cli {
namespace {

// Points standard output at a pseudo-terminal for one scope, so that the
// colour test sees a terminal.
class StdoutOnTerminal {
public:
    StdoutOnTerminal() {
        // Text still buffered belongs to the old output and must leave before the descriptor is
        // switched.
        std::fflush(stdout);
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(slave_, STDOUT_FILENO);
        // Set last, so that after a failed `openpty` the destructor leaves standard output alone.
        ok_ = true;
    }
    ~StdoutOnTerminal() {
        if (!ok_) return;
        // The order matters: buffered text goes to the pseudo-terminal while it is still in place,
        // then the saved descriptor returns, and only then are the extra ones closed.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        ::close(slave_);
        ::close(master_);
    }
    bool ok() const { return ok_; }

private:
    int master_ = -1, slave_ = -1, saved_ = -1;
    bool ok_ = false;
};

// Removes just the sequences that end in 'm', which are the kind `paint` and the palettes produce.
std::string strip_sgr(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

TEST(Paint, PlainWhenStdoutIsNotATerminal) {
    test::ScopedEnv env;
    env.unset("NO_COLOR");
    // Run by hand in a terminal, the condition under test does not hold, so the test is skipped
    // instead of failing.
    if (::isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output of the test is a terminal";
    EXPECT_FALSE(colour_wanted());
    EXPECT_EQ(paint("x", "31"), "x");
    EXPECT_EQ(style_drift_status("clean"), "✓ clean");
}

TEST(Paint, ColouredOnATerminalUnlessNoColor) {
    test::ScopedEnv env;
    env.unset("NO_COLOR");
    StdoutOnTerminal tty;
    ASSERT_TRUE(tty.ok());
    EXPECT_TRUE(colour_wanted());
    std::string x = paint("x", "31");
    EXPECT_EQ(x, "\x1b[31mx\x1b[0m");
    // Five bytes of opening sequence, one of text and four of reset, of which just the x is
    // visible.
    EXPECT_EQ(x.size(), 10u);
    EXPECT_EQ(visible_width(x), 1u);
    EXPECT_EQ(style_outdated_status("outdated"), "\x1b[33m●\x1b[0m \x1b[33moutdated\x1b[0m");
    EXPECT_EQ(style_capability_type(CapabilityType::mcp_server), "\x1b[96mmcp-server\x1b[0m");
    // An empty value still turns colour off, because `getenv` returns a non-null pointer for it.
    // The terminal is still in place, so the variable alone makes the difference.
    env.set("NO_COLOR", "");
    EXPECT_FALSE(colour_wanted());
    EXPECT_EQ(paint("x", "31"), "x");
}

TEST(Styles, StatusWordsAndOtherTexts) {
    test::ScopedEnv env;
    env.set("NO_COLOR", "1");
    EXPECT_EQ(style_drift_status("clean"), "✓ clean");
    EXPECT_EQ(style_drift_status("modified"), "● modified");
    EXPECT_EQ(style_drift_status("missing"), "✗ missing");
    EXPECT_EQ(style_drift_status("not checked"), "? not checked");
    EXPECT_EQ(style_drift_status("error"), style_outdated_status("error"));
    // Near misses in case or spacing, and the empty text, must come back unchanged.
    for (auto other : {"Clean", "clean ", ""}) EXPECT_EQ(style_drift_status(other), other);
    EXPECT_EQ(style_outdated_status("up to date"), "✓ up to date");
    EXPECT_EQ(style_outdated_status("tag missing"), "✗ tag missing");
    // "clean" is a drift status and has no entry among the outdated ones, so it passes through
    // plain.
    EXPECT_EQ(style_outdated_status("clean"), "clean");
    EXPECT_EQ(style_capability_type(CapabilityType::policy), "policy");
}

TEST(VisibleWidth, EscapeSequences) {
    EXPECT_EQ(visible_width("✓ ok"), 4u);
    EXPECT_EQ(visible_width("\x1b[1;38;2;1;2;3mab\x1b[0m"), 2u);
    EXPECT_EQ(visible_width("\x1bxy"), 2u);    // a lone escape loses only itself
    EXPECT_EQ(visible_width("a\x1b[31"), 1u);  // an unterminated sequence takes the rest
    // The first escape is followed by another escape, not '[', so it is dropped alone; the second
    // opens a normal sequence and z remains.
    EXPECT_EQ(visible_width("\x1b\x1b[0mz"), 1u);
}

TEST(RenderTable, ExampleLayout) {
    EXPECT_EQ(render_table({"ID", "TYPE"}, {{"a", "skill"}}),
              "┌────┬───────┐\n"
              "│ ID │ TYPE  │\n"
              "├────┼───────┤\n"
              "│ a  │ skill │\n"
              "└────┴───────┘");
}

TEST(RenderTable, WidthsIgnoreColourAndEdgeShapes) {
    std::string coloured = "\x1b[32m✓\x1b[0m \x1b[32mclean\x1b[0m";
    std::string t = render_table({"STATUS", "N"}, {{coloured, "1"}, {"x", "22"}});
    std::istringstream lines(t);
    std::string line;
    std::size_t width = 0;
    while (std::getline(lines, line)) {
        // The first line, the top border, sets the width that every later line must match.
        if (width == 0) width = visible_width(line);
        EXPECT_EQ(visible_width(line), width) << line;
    }
    EXPECT_EQ(render_table({"ID"}, {}), "┌────┐\n│ ID │\n├────┤\n└────┘");
    // Without columns each border is its left corner and each row its opening bar.
    EXPECT_EQ(render_table({}, {}), "┌\n│\n├\n└");
    // The short row ends after x, and "extra" is dropped without widening a column.
    EXPECT_EQ(render_table({"A", "B"}, {{"x"}, {"y", "z", "extra"}}),
              "┌───┬───┐\n│ A │ B │\n├───┼───┤\n│ x │\n│ y │ z │\n└───┴───┘");
    // Widths 1 and 0 give three and two dashes, as each column includes its two padding spaces.
    EXPECT_EQ(border("<", "+", ">", {1, 0}), "<───+──>");
}

TEST(Welcome, PlainLayout) {
    const std::string expected =
        "\n"
        "Vorn manages and governs agent capabilities.                        \n"
        "\n"
        "+──────────────────────────────────────────────────────────────────+\n"
        "| Quick Start                                                      |\n"
        "+──────────────────────────────────────────────────────────────────+\n"
        "| vorn init                    | Initialize Vorn state             |\n"
        "| vorn add skill <path> [name] | Install a capability              |\n"
        "| vorn list                    | Show installed capabilities       |\n"
        "| vorn diff <id>               | Compare local changes to baseline |\n"
        "| vorn harness list            | Show configured harnesses         |\n"
        "| vorn --help                  | Show command reference            |\n"
        "+──────────────────────────────────────────────────────────────────+\n";
    EXPECT_EQ(render_welcome(Palette::plain()), expected);
    EXPECT_EQ(quick_start_width(), 68u);
    EXPECT_EQ(render_init_banner(Palette::plain()),
              "\nVorn manages and governs agent capabilities.                        \n");
}

TEST(Welcome, ColouredStripsToPlain) {
    std::string coloured = render_welcome(Palette::coloured());
    // Colour may add escape sequences but must not change text or spacing.
    EXPECT_EQ(strip_sgr(coloured), render_welcome(Palette::plain()));
    std::istringstream lines(coloured);
    std::string line;
    std::getline(lines, line);  // the empty first line
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            EXPECT_EQ(visible_width(line), 68u) << line;
        }
    }
    // The ribbon's fill spaces carry its background: the reset follows them.
    std::string ribbon = render_ribbon(Palette::coloured(), 68);
    EXPECT_TRUE(ribbon.starts_with("\x1b[48;2;54;56;62m\x1b[1;38;2;232;93;42mVorn\x1b[38;2;241;246;248m manages"));
    // 68 less the 44 characters of the sentence leaves 24 spaces.
    EXPECT_TRUE(ribbon.ends_with(std::string(24, ' ') + "\x1b[0m"));
    // A width below the sentence's length does not cut it.
    EXPECT_EQ(visible_width(render_ribbon(Palette::plain(), 10)), 44u);
}

}  // namespace
}  // namespace vorn::cli
