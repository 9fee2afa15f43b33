// What a command runs: which of its words is the program (past keywords,
// assignments, `builtin`, `command`, `time`, "coproc NAME"), and, for the
// programs that run a command from their arguments (wrappers such as
// `sudo`, `find -exec`, `flock`), the command they run, its options read
// as getopt reads them. A wrapper's one row also says which of its options
// hold a script and whether it starts a shell when given no command; the
// options of a few programs that run nothing but whose operands are not all
// files (`sed`, `perl`) are here too. Taking one word apart is
// command_words.h's; what the other programs run as text is in
// text_sinks.h, and what the programs that print their arguments write is
// in shell_text.h.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

// The index of the first word of `words` after the shell keywords and
// assignments, with "function NAME" passed over whole; `coproc_name` says
// where the words after "coproc NAME" start, when there are such.
std::size_t program_index(std::span<const std::string> words, std::optional<std::size_t>* coproc_name = nullptr);

// The program a command runs as a builtin reads it: past `program_index`,
// `builtin`, `command`, `time [-p]` and the name and brace of
// "coproc NAME { ...".
std::size_t reading_program_index(std::span<const std::string> words);

// What a program that runs commands from its arguments runs: inner
// commands, each a run of its arguments or words gathered from them, and
// scripts. Where its options may be read more than one way, every reading
// is here.
struct Wrapped {
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // [first, last) of the arguments
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> scripts;
    std::optional<std::string> replace;  // `xargs`: the text its input replaces in the command's words
    // The folders it runs them in (`env -C`), relative to its own; and
    // whether that may be a folder its words do not name (`find -execdir`).
    std::vector<std::string> folders;
    bool somewhere = false;
    // The options read, by letter or long name, each with its value (empty
    // for a flag), in the order read.
    std::vector<std::pair<std::string, std::string>> options;
};

// What the program `name` runs from `args`, the words after its name, read
// as its options are read: letters cluster, a letter or long option takes
// its value attached or from the next word, an optional value only when
// attached. None when `name` runs no command from its arguments.
std::optional<Wrapped> wrapped(std::string_view name, std::span<const std::string> args);

// Whether the program `name` runs a command from its arguments (`wrapped`
// gives something for it).
bool is_wrapper(std::string_view name);

// Whether the program `name`, when its options leave no command, starts a
// shell that reads its script from standard input (`su`, `unshare`,
// `script FILE`).
bool starts_shell_when_bare(std::string_view name);

// Whether the program `name` may run the command it wraps, or the scripts
// of its options, more than once (`xargs`, `find -exec`, `watch`).
bool runs_again(std::string_view name);

// The options and operands of a program that runs no command but reads its
// options as the wrappers do (`sed`, `perl`): each option by letter or full
// long name with its value (empty for a flag), in the order read, and the
// words left as operands, in order. None for a program not known here.
struct ProgramArguments {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;
};
std::optional<ProgramArguments> program_arguments(std::string_view name, std::span<const std::string> args);

// The letters of a short-option cluster ("-rf" gives "rf"), or none.
std::optional<std::string_view> short_cluster(std::string_view word);

}  // namespace vorn
