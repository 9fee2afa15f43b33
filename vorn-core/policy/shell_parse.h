// The parser of the shell command reader: one pass over a script's text
// that cuts it into simple commands (words, redirections, here-documents
// and here-strings, pipes, lists, subshells and groups) with the scanner of
// shell_scan.h, expands braces, keeps the file name patterns of each
// command with the glob options in force where it stands, and records the
// words the shell evaluates again (arithmetic, array subscripts).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vorn-core/policy/shell_command.h"
#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/policy/shell_scan.h"

namespace vorn {

// An arithmetic command ("((...))", "for ((...))", an argument of `let`, a
// `declare -i NAME=EXPR`, a "$((...))" in a command's words that may
// assign): its text, the inside of its outer parentheses,
// whether it runs at most once where it stands (not in a loop, its head, a
// function's body or a script the text runs), whether it also runs
// whenever the script gets there (as a command of `surely_set` does), the
// command it is part of (arithmetic of one command shares the number), and
// how many of the script's `surely_set` names a command before it set.
// `given`: the names a command of plain assignments just before it in the
// same list set to a number, with nothing between that may change them
// (`i=1; ((i++))`), each with that number: on every run, wherever it
// stands, it reads them so. `follows_list`: whether it runs in that list's
// order (not `for ((...))`'s, not a declaration's).
struct ArithmeticCommand {
    std::string text;
    bool once = false;
    bool sure = false;
    std::size_t command = 0;
    std::size_t set_before = 0;
    std::vector<std::pair<std::string, std::string>> given;
    bool follows_list = false;
};

// How often a script runs where it is read, in the state it reads: again
// and again (a loop or a function's body around it, a trap on a signal), at
// most once in the shell that reads the text around it (`eval`, `source`,
// a command substitution where the command holding it runs once), or at
// most once in a shell of its own that starts from a fresh state (the
// call's own script, `bash -c`).
enum class ScriptRuns { again, in_place, fresh };

// The commands of one script, without empty ones, and the texts of its
// command substitutions, both in order of appearance.
struct Parsed {
    std::vector<ShellCommand> commands;
    std::vector<std::string> substitutions;
    // The names its arithmetic reads: the shell evaluates their values as
    // arithmetic again.
    ArithmeticNames arithmetic_names;
    bool too_deep = false;         // arithmetic nested past the depth left holds text that was not read
    bool braces_too_deep = false;  // a word's braces nested past their bound left text unread
    // Each arithmetic command, each argument of `let`, which bash evaluates
    // as one, and each "$((...))" of a command's words that may assign.
    std::vector<ArithmeticCommand> arithmetic_commands;
    // The variables that a command of assignments alone sets, in order:
    // one that runs in the script's own shell whenever the script gets
    // there (outside compounds and function bodies, not after "&&" or
    // "||", not piped or in the background).
    std::vector<std::string> surely_set;
    // Each name of `arithmetic_names.assigned` that arithmetic assigns in
    // a shell apart (see ShellCommand::apart_until), which keeps it: the
    // command it does so in (or the next one, for an arithmetic command
    // of its own) and the end of that shell.
    struct ApartArithmetic {
        std::size_t command = 0;
        std::size_t until = 0;
        std::string name;
        bool operator==(const ApartArithmetic&) const = default;
    };
    std::vector<ApartArithmetic> arithmetic_apart;
    // The names "{NAME}<" and "{NAME}>" redirections put a descriptor's
    // number in.
    std::vector<std::string> descriptor_names;
    bool overflowed = false;       // reading stopped: the script holds more than the words it may put out
    std::size_t words = 0;         // the words counted against `max_words` (see parse_script)
    GlobOptions any_glob_options;  // what any of the glob settings the script makes matches
};

// Parses `script`, putting out at most `max_words` words; arithmetic in it
// may nest `levels` levels, braces are expanded within `budget`, and its
// patterns start from `glob_options`. With `dash`, its quotes are read as
// dash reads them (see `Found`). `runs` says how often the script runs
// where it stands, which its commands' `may_repeat` start from.
Parsed parse_script(std::string_view script, std::size_t max_words, int levels, ReadBudget& budget,
                    const GlobOptions& glob_options = {}, bool dash = false, ScriptRuns runs = ScriptRuns::again);

// The number of words of `command`: its words and redirection targets.
std::size_t word_count(const ShellCommand& command);

}  // namespace vorn
