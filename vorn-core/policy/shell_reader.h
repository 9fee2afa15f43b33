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
// (text_sinks.h), carries the call's state (shell_state.h), works out the
// text one command makes for another (shell_text.h) and runs history again
// (shell_history.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/policy/shell_state.h"
#include "vorn-core/policy/shell_wrappers.h"

namespace vorn {

// One simple command: its words (program first, quotes and escapes removed,
// command substitutions kept as written, braces expanded), its redirection
// targets, and where its standard input comes from.
struct ShellCommand {
    std::vector<std::string> words;
    std::vector<std::string> inputs;       // targets of "<", "<>", "<|"
    std::vector<std::string> outputs;      // targets of ">", ">>", ">|", "&>", "&>>"
    std::vector<std::string> input_texts;  // bodies of its here-documents and its here-strings
    bool piped = false;                    // its standard input is the output of the command before it
    std::optional<int> input_copy;         // "<&N": its standard input is a copy of descriptor N
    bool defines_function = false;         // it is "NAME ()": the commands after it are the function's body
    // The words (of any list) that name files by a pattern: each one's text
    // and its pattern form (see shell_expand.h), each pattern once.
    std::vector<std::pair<std::string, std::string>> globs;
    // Where its words expand a parameter, until a reading puts values in.
    std::vector<ParamSite> params;
    // The folders it may run in: written relative to the call's own folder
    // or absolute; empty for the call's own folder alone. `somewhere`: also
    // in a folder the text does not name.
    std::vector<std::string> folders;
    bool somewhere = false;
    // "a=(x y)": its last word assigns the list in the parentheses after
    // it, and the command those parentheses hold is marked as that list.
    bool opens_array = false;
    bool array_elements = false;
    GlobOptions glob_options;          // the options its patterns are matched with
    std::vector<bool> output_appends;  // per output: written with ">>" or "&>>", which adds to the file
    // A group, subshell or loop that ends right before this command's own
    // words (at its "}", "done", "fi" or "esac", or at a ")" before it):
    // the index of its first command in the script. Redirections of a
    // command that has no words of its own, and the pipe that feeds it, are
    // that compound's.
    std::optional<std::size_t> compound;
    bool descriptor_inputs = false;  // an input redirection of it is to another descriptor ("3<<<TEXT", "4<FILE")
    bool operator==(const ShellCommand&) const = default;
};

// Substitutions and nested scripts are read at most this many levels below
// an action's script.
inline constexpr int MAX_NESTING_DEPTH = 8;

// What reading one call's scripts may cost. Wrapper chains copy words,
// nested scripts re-read text and braces make words and text, so all are
// counted (braces also by MAX_BRACE_WORDS per word); once a bound is passed
// reading stops and `exceeded` says which bound it was. Text left unread at
// the nesting limit does not stop reading; `too_deep` records it.
struct ReadBudget {
    static constexpr std::size_t max_words = 100000;
    static constexpr std::size_t max_characters = 16u << 20;

    enum class Exceeded { none, words, characters, braces, state };

    std::size_t words = 0;       // words of the commands put out so far
    std::size_t characters = 0;  // characters of every script read so far
    Exceeded exceeded = Exceeded::none;
    bool too_deep = false;  // a substitution or nested script holding more than blanks was not read

    bool spent() const { return exceeded != Exceeded::none; }

    // Counts `n` more words put out or copied for another reading; false,
    // with `exceeded` saying so and nothing counted, when that would pass
    // `max_words`.
    bool add_words(std::size_t n);
    // Counts `n` more characters read or made; false, with `exceeded`
    // saying so and nothing counted, when that would pass `max_characters`.
    bool add_characters(std::size_t n);

    std::size_t words_left() const { return max_words - std::min(words, max_words); }
    std::size_t characters_left() const { return max_characters - std::min(characters, max_characters); }
};

// Appends the commands of `script` (read at nesting `depth`) to `out`:
// first those of its substitutions, then each command unwrapped. Never
// fails; stops early once `budget` is spent.
void collect_commands(std::string_view script, int depth, std::vector<ShellCommand>& out, ReadBudget& budget);

// The index of the first word of `words` after the shell keywords and
// assignments, with "function NAME" passed over whole; `coproc_name` says
// where the words after "coproc NAME" start, when there are such.
std::size_t program_index(std::span<const std::string> words, std::optional<std::size_t>* coproc_name = nullptr);

}  // namespace vorn
