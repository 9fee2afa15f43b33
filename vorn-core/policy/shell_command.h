// A simple command as the shell command reader puts it out, and the bounds
// on what reading one call's scripts may cost. The reader's parts
// (shell_parse.h, shell_state.h, shell_text.h ...) and the rules that judge
// its commands (command_rules.h) share these; shell_reader.h is the entry
// that reads a script into them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorn-core/policy/shell_expand.h"

namespace vorn {

// Where a word of a command expands a parameter ("$x", "${x:-w}"): which
// list the word is in (a here-string's text among `input_texts`), its place
// there, the offset of the "$" in its text, whether the expansion was
// written inside double quotes (then its value is not split into words),
// and for "$NAME" the length of the name as written (0 for "${...}").
struct ParamSite {
    enum class List : std::uint8_t { words, inputs, outputs, input_texts };
    List list = List::words;
    std::uint32_t index = 0;
    std::uint32_t offset = 0;
    bool quoted = false;
    std::uint32_t length = 0;
    bool operator==(const ParamSite&) const = default;
};

// One simple command: its words (program first, quotes and escapes removed,
// command substitutions kept as written, braces expanded), its redirection
// targets, and where its standard input comes from.
struct ShellCommand {
    std::vector<std::string> words;
    std::vector<std::string> inputs;       // targets of "<", "<>", "<|"
    std::vector<std::string> outputs;      // targets of ">", ">>", ">|", "&>", "&>>"
    std::vector<std::string> input_texts;  // bodies of its here-documents and its here-strings
    bool piped = false;                    // its standard input is the output of the command before it
    std::optional<int> input_copy;  // "<&N": its standard input is a copy of descriptor N (-1: one a value names)
    bool defines_function = false;  // it is "NAME ()": the commands after it are the function's body
    // The words (of any list) that name files by a pattern: each one's text
    // and its pattern form (see shell_expand.h), each pattern once.
    std::vector<std::pair<std::string, std::string>> globs;
    // Its words (of any list) hold the pieces the reader did not work out
    // as unknown pieces (part_word.h). These are the parts of its text
    // they came from, as written ("${x@P}"), which a deny resting on one
    // names.
    std::vector<std::string> unknown_parts;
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
    // Per output: the descriptor it opens ("3> FILE"), 1 for standard output
    // (">", "1>", "&>").
    std::vector<int> output_descriptors;
    // Where it sends its output to another descriptor: the text after
    // ">&" or "1>&" ("3", "${COPROC[1]}"), quotes taken out.
    std::vector<std::string> descriptor_outputs;
    // A group, subshell or loop that ends right before this command's own
    // words (at its "}", "done", "fi" or "esac", or at a ")" before it):
    // the index of its first command in the script. Redirections of a
    // command that has no words of its own, and the pipe that feeds it, are
    // that compound's.
    std::optional<std::size_t> compound;
    bool descriptor_inputs = false;  // an input redirection of it is to another descriptor ("3<<<TEXT", "4<FILE")
    bool regex_quoted = false;       // the pattern after "=~" quotes or escapes characters, which match themselves
    // Its words go on with a "[[ ... ]]" that an "&&", "||" or parenthesis
    // inside it split before them.
    bool continues_test = false;
    // It may run more than once in the state it reads: it stands in a loop
    // or a function's body, or in a script that may run more than once
    // where it stands; or it is a `getopts` beside another, or one in a
    // script that a `getopts` of the shell around it may have gone before.
    bool may_repeat = false;
    // It runs in a shell apart (a subshell, an element of a pipeline, a
    // list run in the background, a coprocess), which ends before the
    // command at this index of the script: what it sets ends there. The
    // innermost one, where they nest.
    std::optional<std::size_t> apart_until;
    // It may not run where it stands (after "&&" or "||", in a branch of
    // an `if` or a `case`, in a loop's body), and the commands from this
    // index of the script on run whether it did or not: a name it sets
    // may still be unset there. The innermost one, where they nest.
    std::optional<std::size_t> may_skip_until;
    bool operator==(const ShellCommand&) const = default;
};

// Makes room in `commands` for one more command, when at most `most` can
// follow in all. A list that grows past a few thousand commands is one a
// large text may take to its bound: it gets room for `most` at once, so
// that its commands are not moved again at each doubling (the room
// reserved costs memory only as commands fill it).
void make_room_for_one(std::vector<ShellCommand>& commands, std::size_t most);

// Substitutions and nested scripts are read at most this many levels below
// an action's script.
inline constexpr int MAX_NESTING_DEPTH = 8;

// A command is read at most this many ways with the values the text gives
// its variables, and a substitution's script at most this many ways with
// its commands' readings combined.
inline constexpr std::size_t MAX_READINGS = 1024;

// What reading one call's scripts may cost. Wrapper chains copy words,
// nested scripts re-read text and braces make words and text, so all are
// counted (braces also by MAX_BRACE_WORDS per word); once a bound is passed
// reading stops and `exceeded` says which bound it was. Text left unread at
// the nesting limit does not stop reading; `too_deep` records it. A
// harness's tool call holds a few hundred words at most; 50,000 leaves room
// for a large script read every way its variables allow (ten variables give
// a command 1,024 readings), and stops a text that makes words without end
// (alias chains, values split at IFS, assignments by the hundred thousand)
// early.
struct ReadBudget {
    static constexpr std::size_t max_words = 50000;
    static constexpr std::size_t max_characters = 16u << 20;
    // Reading a script inside another (a substitution, an alias's value, an
    // `eval`'s text) costs about what putting out this many words does,
    // however few words it holds: each one read is counted so, and a text
    // of many small scripts (an alias chain) stops at the bound as early as
    // one of words.
    static constexpr std::size_t words_per_script = 2;

    enum class Exceeded { none, words, characters, braces, state };

    std::size_t words = 0;       // words of the commands put out so far
    std::size_t characters = 0;  // characters of every script read so far
    Exceeded exceeded = Exceeded::none;
    bool too_deep = false;         // a substitution or nested script holding more than blanks was not read
    bool braces_too_deep = false;  // of that, text after braces nested past MAX_BRACE_NESTING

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

}  // namespace vorn
