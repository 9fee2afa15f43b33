// One word of a command taken apart as the shell and its programs read it:
// whether it is a keyword, an assignment (and its parts), a declaration
// builtin or a program's name, and the one option scanner that reads a
// word as an option, both for the programs that read options as getopt
// does (shell_wrappers.h) and for a shell's own options (text_sinks.h).
// Which word of a command is its program, and what a wrapper runs, is
// shell_wrappers.h's.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The words joined with single spaces.
std::string join(std::span<const std::string> words);

// Whether `w` is a shell keyword that a command's program follows.
bool is_keyword(std::string_view w);

// An assignment word taken apart, each part a view into the word:
// "NAME=value", "NAME+=value", "NAME[subscript]=value" or
// "NAME[subscript]+=value".
struct Assignment {
    std::string_view name;
    std::optional<std::string_view> subscript;
    bool append = false;
    std::string_view value;
};

// The assignment `w` makes, read as bash reads a word before a command's
// program or a declaration's operand; none when `w` is no assignment. A
// subscript ends at the first "]" that "=" or "+=" follows, so a "]" that
// quotes hid inside it still leaves the word an assignment.
std::optional<Assignment> assignment_of(std::string_view w);

// Whether `w` is an assignment word (`assignment_of` reads one from it).
bool is_assignment(std::string_view w);

// Whether `program` is a builtin that declares the variables its operands
// name or assign: export, declare, typeset, local, readonly.
bool is_declaration(std::string_view program);

// The text after the last "/" of a program word ("/bin/rm" gives "rm").
std::string_view program_name(std::string_view word);

// Whether an option takes a value: `script`, required, and the value is a
// script the program runs.
enum class OptionValue { none, required, optional, script };

struct LongOption {
    std::string_view name;
    OptionValue value = OptionValue::none;
};

// How a program reads its option words. As getopt reads them: short
// letters cluster ("-ao"); a letter that takes a value takes the rest of
// its word or else the next word, one whose value is optional only the
// rest of its word; long options take "--name=value", and "--name value"
// when the value is required, and may be written as a prefix of their
// name. As a shell reads its own (`shell`): each letter of `required` in a
// cluster takes the next word in turn, a letter of `script_letters` takes
// its value as getopt does, "+" turns an option off and takes no value, a
// long option is known only by its full name, and one that holds no
// script may also be written with one dash.
struct OptionGrammar {
    std::string_view flags;                // short letters without a value
    std::string_view required;             // short letters that take a value
    std::string_view optional = {};        // short letters that take only an attached value
    std::string_view script_letters = {};  // short letters whose value is a script it runs
    std::span<const LongOption> longs = {};
    bool shell = false;
};

// One option given a value, as the option scanner reads it.
struct OptionGiven {
    std::string_view option;          // its letter, or its long name in full
    std::optional<std::string> text;  // none when the words end first, or a shell's "+" option takes none
    bool script = false;              // the value is a script the program runs
    bool attached = false;            // given in the option's own word ("-ofile", "--name=value")
    bool known = true;                // the grammar names the option
    std::size_t at = 0;               // the option's word
    std::size_t after = 0;            // where the words after its value start
};

// What the option scanner tells of the options it reads.
class OptionReader {
public:
    // An option that takes a value, with the value it was given.
    virtual void value(OptionGiven given) = 0;
    // An option given without a value, a letter or (`letter` false) a long
    // option; `known` when the grammar names it as one that takes none.
    // Returns whether the reader takes it as known: a letter it does not
    // may take the next word.
    virtual bool flag(std::string_view option, bool known, bool letter) = 0;

protected:
    ~OptionReader() = default;
};

// Reads the option word at `i` of `args` (not "--", starting with "-", or
// with "+" for a shell, and longer than that) by `grammar`; `next` gets
// every position where reading may go on, a word that may be an option's
// value or not giving both.
void read_option_word(const OptionGrammar& grammar, std::span<const std::string> args, std::size_t i,
                      OptionReader& reader, std::vector<std::size_t>& next);

}  // namespace vorn
