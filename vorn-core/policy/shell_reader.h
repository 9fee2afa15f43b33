// The shell command reader: turns one shell script into the simple commands
// that policy rules are compared with. It runs nothing; it expands braces,
// and the variables the script itself sets (each value another reading of
// the command, see shell_state.h); file name patterns are kept with each
// command, to be matched by the evaluator where a path is judged, in each
// folder the command may run in; wrappers
// (`sudo`, `timeout`, `env` ...) are reported both as themselves and as the
// command they wrap, and nested scripts (`sh -c`, `eval`, command
// substitutions, also inside arithmetic and in the body of a here-document
// whose delimiter is unquoted) are read too, down to a fixed depth.
//
// Its parts: shell_scan.h reads words, quotes and substitutions;
// shell_parse.h cuts a script into commands, redirections and
// here-documents; shell_reader.cpp is the command level, which unwraps each
// command through the wrappers (shell_wrappers.h) and the text sinks
// (text_sinks.h), whose words and options command_words.h reads, carries
// the call's state (shell_state.h, with the value model and operators of
// its readings in shell_operators.h and shell_readings.cpp), works out the
// text one command makes for another (shell_text.h) and runs history again
// (shell_history.h); shell_substitutions.cpp makes the words that command
// substitutions' output gives, and shell_flow.cpp reads a script command by
// command with what feeds each one. command_reader.h holds the one reader
// those files define.
#pragma once

#include <string_view>
#include <vector>

#include "vorn-core/policy/shell_command.h"

namespace vorn {

// What becomes of a command that names nothing: no word and no redirection
// target (as assignments alone leave): put out as every other command, or
// left out by a caller that judges what commands name and would find
// nothing in it. Either way it costs the budget the same.
enum class WordlessCommands { keep, drop };

// Appends the commands of `script` (read at nesting `depth`) to `out`:
// first those of its substitutions, then each command unwrapped. Never
// fails; stops early once `budget` is spent.
void collect_commands(std::string_view script, int depth, std::vector<ShellCommand>& out, ReadBudget& budget,
                      WordlessCommands wordless = WordlessCommands::keep);

}  // namespace vorn
