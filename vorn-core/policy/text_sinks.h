// The text sinks: every way a command runs text it is given as a script.
// One table holds them, a row per program: the options whose value is a
// script, the operands that are one, and, for the shells, their own
// options as the shells read them. A second table holds the variables
// whose value a shell runs or expands later. A program that runs a command
// from its arguments (`su`, `flock -c`, `watch`) has its one row among the
// wrappers instead (shell_wrappers.h): its getopt form says which of its
// options hold a script and whether it starts a shell when given no
// command.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// What one command runs as text.
struct SinkTexts {
    std::vector<std::string> scripts;        // texts it runs as scripts
    std::vector<std::string> files;          // files it runs as scripts ("/dev/stdin", "/dev/fd/3", ...)
    std::vector<std::string> startup_files;  // files a shell runs first when it is interactive (`--rcfile`)
    bool runs_input = false;                 // it runs the script on its standard input
    std::vector<std::string> written_files;  // files it writes its standard input to (`tee`)
    std::vector<std::string> shell_options;  // options a shell starts with ("-O dotglob"), as `shopt` names them
    // The replacements of `fc -s OLD=NEW`: the earlier lines are run again
    // with each one made.
    std::vector<std::pair<std::string, std::string>> history_replacements;
    bool reruns_history = false;
};

// Whether `name` is a shell program.
bool is_shell(std::string_view name);

// What the program `name` runs as text from `args`, the words after its
// name, where that is decided by its operands and its options as it reads
// them (shells, `eval`, `trap`, `mapfile -C`, `source`, `fc -s`, ...); none
// for a program that runs no text this way.
std::optional<SinkTexts> sink_texts(std::string_view name, std::span<const std::string> args);

// What a shell given `args` (the words after its name) runs: its `-c`
// script, found as the shell reads its own options, else the script file
// it names or its standard input. Where a word may be read more than one
// way, every reading is here.
SinkTexts shell_texts(std::string_view name, std::span<const std::string> args);

// How a shell uses the value of a variable: a shell started later, or
// `set -x` for PS4, reads it.
enum class VariableUse {
    script,       // runs it as a command (PROMPT_COMMAND)
    quoted_text,  // expands it as double-quoted text, so its substitutions run (PS0, PS1, PS2, PS4)
    script_file,  // reads the file it names as a script when it starts (BASH_ENV, ENV)
    options,      // turns on the options it names, colon-separated, when it starts (BASHOPTS)
};

// The values given, in `words` (a command's words with its leading
// assignments), to the variables a shell runs or expands later: those
// assigned before the program, and those assigned by `export`, `declare`
// and their kin and by `env`.
struct SinkValue {
    std::string name;
    VariableUse use;
    std::string value;
};
std::vector<SinkValue> variable_sink_values(std::span<const std::string> words);

// Whether the file `file` is the standard input of the program that opens it.
bool reads_standard_input(std::string_view file);

// The descriptor a file name opens again ("/dev/fd/3", "/proc/self/fd/3"
// give 3), or none.
std::optional<int> descriptor_file(std::string_view file);

}  // namespace vorn
