// Command rules and command files: whether a policy's command rule matches
// one simple command's words, and which files a command reads and writes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/policy/shell_command.h"

namespace vorn {

// Whether the rule words (program first, literal) match the command words:
// the program by base name, a subcommand past the program's global options,
// short-option clusters in any order.
bool command_matches(std::span<const std::string> rule, std::span<const std::string> command);

// A command's words as the rules judge them: each known in part where the
// reader did not work out a piece of it (part_word.h), with the parts of
// the command's text those pieces came from, as written.
struct JudgedWords {
    std::vector<std::string> words;
    std::vector<std::string> unknown_parts;
    // Per word (or none past its end): the pattern form of a word that
    // names files by a pattern, empty for any other; and the glob options
    // it is matched with.
    std::vector<std::string> patterns;
    GlobOptions glob_options;
};

// Whether the rule words match some command the words may be: some filling
// of each word's unknown pieces makes a command that matches, and a word
// that names files by a pattern may be any name it matches (or, under
// "nullglob", no word). A word with
// a piece that may split stands for the rule's words from any place on
// (after one word of its own, or none); so does a program whose name is not
// known, which may be any command.
bool command_matches(std::span<const std::string> rule, const JudgedWords& command);

// Whether the remaining rule words occur in the remaining command words.
bool words_follow(std::span<const std::string> rule, std::span<const std::string> command);

// The files a command reads and writes, as written in it. A program not
// known to read its operands, nor to leave them unread, may read each of
// them: those are `maybe_reads`, read unless they name a folder (a folder
// given to a program is not a read of what it holds).
struct CommandFiles {
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    std::vector<std::string> maybe_reads;
};
CommandFiles command_files(const ShellCommand& command);

// The file a program reads the names of the files it works on from, one a
// line (tar's -T and --files-from, zip's -@), as written: "-" for its
// standard input. None for a program given no such list.
std::optional<std::string> name_list_file(std::string_view program, std::span<const std::string> args);

}  // namespace vorn
