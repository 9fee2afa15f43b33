// The command-line shell as a user meets it: parsing, help, usage errors,
// error reports and exit statuses, and the welcome screen.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run.h"

namespace vorn::test {
namespace {

// Runs the built vorn binary in a fresh Sandbox for each test and compares exit status, stdout and
// stderr with literal text. The parse table and the two usage-error tests pin status 2 for bad
// command lines, while a vanished working directory must give status 1. The welcome tests share
// this constant: piped output and NO_COLOR output must equal it byte for byte, and coloured output
// must equal it once the colour codes are stripped. A change to the welcome text or its padding
// therefore has to be made here too.
const char* const kPlainWelcome =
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

// Drops only sequences of ESC, "[", digits or semicolons, and "m", so "\x1b[38;2;143;153;166m+"
// becomes "+". Other escape sequences stay in the text and would make a comparison with plain text
// fail.
std::string strip_sgr(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

// Runs vorn under a pseudo-terminal (script), without NO_COLOR unless given;
// returns what the terminal showed, line ends as "\n".
CommandResult vorn_on_terminal(const Sandbox& sb, const std::string& args, const std::string& no_color = "unset") {
    // script -c takes one shell command string, so the binary's path is quoted, while args goes in
    // unquoted and is split by that shell.
    std::string command = sh_quoted(vorn_binary()) + (args.empty() ? "" : " " + args);
    // A NO_COLOR inherited from the caller's environment would switch colours off, so env removes
    // it first.
    std::vector<std::string> env_args = {"-u", "NO_COLOR"};
    // The word "unset" is a marker, not a value: an empty string still adds "NO_COLOR=", which
    // defines the variable as empty.
    if (no_color != "unset") env_args.push_back("NO_COLOR=" + no_color);
    // env needs its options and assignments before the command. With -e, script returns the exit
    // status of the command it ran, and /dev/null discards the typescript.
    env_args.insert(env_args.end(), {"script", "-qec", command, "/dev/null"});
    auto r = sb.run("env", env_args);
    // The terminal layer turns each "\n" into "\r\n"; undoing that lets the output be compared
    // with kPlainWelcome.
    r.out = std::regex_replace(r.out, std::regex("\r\n"), "\n");
    return r;
}

// One command line: its exit status, what must appear on stdout and on
// stderr, and whether stdout must stay empty.
struct Case {
    std::vector<std::string> args;
    int status;
    // An empty out_has or err_has matches any output, because find("") returns 0.
    std::string out_has;
    std::string err_has;
};

TEST(Shell, ParseTable) {
    Sandbox sb;
    const std::vector<Case> cases = {
        {{"--version"}, 0, "vorn 0.14.0\n", ""},
        {{"--help"}, 0, "Usage: vorn [COMMAND]", ""},
        {{"help", "diff"}, 0, "[possible values: unified, json]", ""},
        {{"list", "--version"}, 2, "", "unexpected argument '--version' found"},
        {{"hooks"}, 2, "", "Usage: vorn hooks <COMMAND>"},
        {{"console", "key"}, 2, "", "Usage: vorn console key <COMMAND>"},
        {{"lisst"}, 2, "", "tip: a similar subcommand exists: 'list'"},
        {{"check", "-g"}, 2, "", "unexpected argument '-g' found"},
        {{"diff", "x", "--json", "--format", "unified"}, 2, "", "cannot be used with"},
        {{"diff", "x", "--format", "yaml"}, 2, "", "[possible values: unified, json]"},
        {{"diff", "x", "-a", "claude", "-a", "codex"}, 2, "", "cannot be used multiple times"},
        {{"policy", "evaluate", "--harness", "claude", "--json"}, 2, "", "unexpected argument '--json'"},
        {{"policy", "evaluate", "--harness", "claude"}, 2, "", "--policy <ID>"},
        {{"mcp", "doctor", "--timeout=-1"}, 2, "", "invalid value '-1'"},
        {{"console", "serve", "--addr", "localhost:7474"}, 2, "", "invalid socket address syntax"},
        {{"console", "serve", "--data", "d", "--demo"}, 2, "", "cannot be used with"},
        {{"cache", "clear", "--json"}, 2, "", "unexpected argument '--json' found"},
        // A word in a subcommand's place is the one named, not the path after it.
        {{"add", "policy", "./policies/guard"}, 2, "", "error: unrecognized subcommand 'policy'\n"},
        {{"add", "skils", "./drafts/notes"}, 2, "", "tip: a similar subcommand exists: 'skill'"},
        {{"add", "./drafts/notes", "./drafts/other"}, 2, "", "error: unrecognized subcommand './drafts/other'\n"},
    };
    // The checks are EXPECTs, so one failing row does not hide the later ones; the joined
    // arguments name the row in the message.
    for (const auto& c : cases) {
        auto r = sb.vorn(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(r.exit_code, c.status) << line << "\n" << r.err;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << line << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << line << "\n" << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << line;
            EXPECT_FALSE(r.err.starts_with("{")) << "parser errors are never JSON: " << line;
            // Status 2 comes in two accepted shapes: an error line closed by the --help pointer,
            // or a command group's help, recognised by "Commands:".
            const bool usage_error =
                r.err.starts_with("error: ") && r.err.ends_with("For more information, try '--help'.\n");
            const bool group_help = r.err.find("Commands:") != std::string::npos;
            EXPECT_TRUE(usage_error || group_help) << line << "\n" << r.err;
        } else {
            EXPECT_EQ(r.err, "") << line;
        }
    }
}

TEST(Shell, TypedAddWithParentOptionsIsAUsageError) {
    Sandbox sb;
    auto r = sb.vorn({"add", "--harness", "claude", "skill", "./dir"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: for typed 'vorn add' commands, put --harness and --global after the "
              "capability source\n");

    r = sb.vorn({"add", "--accept-unenforced", "--runtime-hook", "pack", "./p.vornpack"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "error: --accept-unenforced applies to 'vorn add <path>' of a policy, not to typed "
              "'vorn add' commands\n");
}

TEST(Shell, JsonErrorReportWhenAnyArgumentIsJson) {
    Sandbox sb;
    // "--json" as a source after "--" is still seen by the error report.
    auto r = sb.vorn({"add", "-g", "skill", "--", "--json"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "{\"error\":{\"kind\":\"usage\",\"message\":\"for typed 'vorn add' commands, put "
              "--harness and --global "
              "after the capability source\"}}\n");
}

TEST(Shell, DeletedCurrentDirectoryIsAnIoError) {
    Sandbox sb;
    // The first element spells out its type so that the bare brace lists after it convert to the
    // same vector type; it also covers vorn with no arguments.
    for (auto args : {std::vector<std::string>{}, {"cache", "clear"}, {"hooks", "spec", "--json"}}) {
        // Made anew on each pass, since the script removes it.
        std::filesystem::create_directories(sb.project() / "gone");
        // The shell enters the folder, deletes it from under itself and then execs vorn, so the
        // exit status is vorn's own. The relative cd relies on the run starting in the project
        // folder.
        std::string script = "cd gone && rmdir ../gone && exec \"$0\" \"$@\"";
        // The first operand after the script becomes $0, here the binary, and the rest become
        // "$@".
        std::vector<std::string> sh_args = {"-c", script, vorn_binary()};
        sh_args.insert(sh_args.end(), args.begin(), args.end());
        auto r = sb.run("sh", sh_args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        // The empty check must come first, as back() on an empty vector is undefined.
        bool json = !args.empty() && args.back() == "--json";
        if (json) {
            EXPECT_TRUE(r.err.starts_with("{\"error\":{\"kind\":\"io\",\"message\":\"No such file or directory\"}}"))
                << r.err;
        } else {
            EXPECT_EQ(r.err, "error: No such file or directory\n");
        }
    }
}

TEST(Welcome, PlainWhenNotATerminal) {
    Sandbox sb;
    auto r = sb.vorn({});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kPlainWelcome);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(Welcome, ColouredOnATerminal) {
    Sandbox sb;
    auto r = vorn_on_terminal(sb, "");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // In these sequences 48;2 sets a 24-bit background and 38;2 a 24-bit foreground, so exact
    // colours and their order are pinned.
    EXPECT_NE(r.out.find("\x1b[48;2;54;56;62m\x1b[1;38;2;232;93;42mVorn\x1b[38;2;241;246;248m manages"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\x1b[38;2;143;153;166m+"), std::string::npos);
    // Colouring may add codes but must not alter the text, the padding or the line ends.
    EXPECT_EQ(strip_sgr(r.out), kPlainWelcome);
}

TEST(Welcome, NoColorOnATerminal) {
    Sandbox sb;
    // The second empty string defines NO_COLOR with no value, and that alone must turn colours off
    // on a terminal.
    auto r = vorn_on_terminal(sb, "", "");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, kPlainWelcome);
}

}  // namespace
}  // namespace vorn::test
