// Text that one command makes for another: what `echo`, `printf`, `cat`
// and `tee` write, and how `xargs` splits what it is fed into the
// arguments of the commands it runs. The text keeps what its words were:
// a file name pattern printed unquoted («echo .e*») stays a pattern, as the
// shell would have put the names it matches in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vorn-core/policy/shell_command.h"
#include "vorn-core/policy/shell_wrappers.h"

namespace vorn {

// A text and, for each of its characters, whether it is a pattern character
// ("*", "?", "[" ...) that was written unquoted in a word naming files.
struct TextValue {
    std::string text;
    std::vector<bool> live;  // as long as `text`, or empty when no character is live
    // Where the text of another reading starts: text that may be read more
    // than one way (by bash and by dash, escapes decoded or not) holds
    // each reading's text one after another. A reader of its lines reads
    // them all; a value made of it is each reading's text alone.
    std::vector<std::size_t> apart;
    // Where a line break stands that was put between two readings, after
    // one that did not end in one: no reading's own text.
    std::vector<std::size_t> breaks;

    bool empty() const { return text.empty(); }
    bool is_live(std::size_t i) const { return i < live.size() && live[i]; }
    bool has_live() const;
    void append(std::string_view plain);
    void append(const TextValue& other, std::size_t pos = 0, std::size_t n = std::string::npos);
    // Appends `lines` as lines of their own, as a here-document or
    // here-string feeds them: after a line break, and ending in one.
    void append_lines(std::string_view lines);
    TextValue substr(std::size_t pos, std::size_t n = std::string::npos) const;
    // Leaves out every NUL the text writes, as `$( )` does with what it
    // reads.
    void drop_nuls();
    // The text of each reading alone (the whole text when it holds one).
    std::vector<std::string_view> readings() const;
    // Each reading as it was added, an empty one too, without the line
    // break put after it.
    std::vector<TextValue> each_reading() const;
    // Adds `one` as another reading: after a line break where the text
    // does not end in one (nor, with `nul_ends`, in a NUL), so that a
    // reader of lines reads each reading's lines apart.
    void add_reading(const TextValue& one, bool nul_ends = false);
    // The text whose readings are `readings`, in order, an empty one too.
    static TextValue of_readings(std::span<const TextValue> readings);
    // The pattern form (see shell_expand.h) of the text: every pattern
    // character that is not live written after a backslash.
    std::string pattern_form() const;

    bool operator==(const TextValue&) const = default;
};

// `word` as text, written as the pattern form `pattern` (see
// shell_expand.h): its unquoted pattern characters are live.
TextValue word_value(const std::string& word, std::string_view pattern);

// What a program writes to its standard output, for the programs whose
// output their arguments and input say: `echo` (with "-e", or read by dash
// (`by_dash`), both with and without its escapes decoded, where they
// differ), `printf`, the folder `pwd` names, and `cat`, `tee` and `dd`
// (copying, with no file or conversion) fed `input`. Empty for any other
// program; `too_long` once it would pass
// `limit` bytes.
struct ProgramOutput {
    TextValue text;
    bool too_long = false;
    bool unknown = false;  // it applies what the reader does not work out (shell_operations.h)
};
ProgramOutput program_output(std::string_view name, std::span<const TextValue> args, const TextValue& input,
                             std::size_t limit, bool by_dash = false);

// What `dd` does, as its operands (the words after its name) say: the
// file it copies (the last "if="; none for its standard input), where it
// writes (the last "of="; none for its standard output), and which bytes of
// what it reads it writes: from "skip=" (or "iseek=") on, "count=" of them,
// each counted in blocks of "ibs=" or "bs=" bytes (512 by default), or in
// bytes with "iflag=skip_bytes" or "count_bytes", and in the case
// "conv=ucase" or "lcase" gives. `exact` is false where an operand is one
// that is not worked out here (another conversion, "seek=", a size not
// read, a word dd refuses): what it writes is then not known.
struct DdCopy {
    std::optional<std::string_view> input;
    std::optional<std::string_view> output;
    // Every file an "if=" or an "of=" names, in order: the last of each is
    // the one it opens.
    std::vector<std::string_view> inputs_named;
    std::vector<std::string_view> outputs_named;
    bool appends = false;  // "oflag=append"
    bool exact = true;
    std::uint64_t skip = 0;
    std::optional<std::uint64_t> count;
    char case_change = 0;  // 'u' for "conv=ucase", 'l' for "conv=lcase"

    // Whether it writes to its standard output: no "of=", or one naming it.
    bool writes_standard_output() const;
    // What it writes of `read`, the text it reads: each reading's bytes it
    // copies, one unknown piece where which bytes those are is not known.
    TextValue copied(const TextValue& read) const;
};
DdCopy dd_copy(std::span<const std::string> args);

// Whether `path` names the command's own standard output ("/dev/stdout",
// "/dev/fd/1").
bool is_standard_output(std::string_view path);

// What `command -v`, `type -p` or `-P` and `which` print for `args` (the
// words after the program's name): each name looked up, on a line of its
// own, as the path found runs that program. None for any other command.
std::optional<std::string> located_programs(std::string_view name, std::span<const std::string> args);

// The text `printf FORMAT ARGS...` (`args` from the format on) makes, every
// flag, width and precision applied; the format is used again while
// arguments are left. False once the text passes `limit` bytes. `unknown`,
// when given, turns true at a conversion the reader does not work out.
bool printf_text(std::span<const TextValue> args, std::size_t limit, TextValue& out, bool* unknown = nullptr);

// How `xargs` reads its input, from its options (letter or long name, and
// value).
struct XargsReading {
    std::optional<char> delimiter;  // "-0", "-d": items end at this byte, quotes are plain
    std::size_t max_args = 0;       // "-n": at most this many items per command (0: all)
    std::size_t max_lines = 0;      // "-L", "-l": at most this many lines per command (0: all)
    bool whole_lines = false;       // "-I": each line is one item, one command each
    std::string eof;                // "-E", "-e": input ends at an item equal to this
    bool from_file = false;         // "-a": the items come from a file, not from the input
    std::string file;               // ... the file named
};
XargsReading xargs_reading(std::span<const std::pair<std::string, std::string>> options);

// The items of each command `xargs` runs when fed `input`: split at blanks
// and line breaks (where quotes and a backslash keep blanks in an item), or
// at the delimiter, and grouped as its options say.
std::vector<std::vector<TextValue>> xargs_runs(const TextValue& input, const XargsReading& reading);

// `word` with every `from` in it replaced by `to`, as `xargs -I` puts an
// item in its command's words.
TextValue replaced(std::string_view word, std::string_view from, const TextValue& to);

// The script of a process substitution word ("<(...)" or ">(...)"), or
// none for any other word.
std::optional<std::string_view> process_substitution(std::string_view word);

// Whether the shell `name` is dash, as "sh" is here.
bool is_dash(std::string_view name);

// Whether dash reads `script` otherwise than bash does: it holds "$'...'"
// or "$\"...\"", which dash reads as a "$" before a quoted string, or an
// `echo` and a backslash, which dash's echo decodes unasked.
bool dash_reads_otherwise(std::string_view script);

// Whether `script` starts with a "#!" line that runs dash ("#!/bin/sh",
// "#!/usr/bin/env dash").
bool runs_by_dash(std::string_view script);

// Works out what commands and scripts write to their standard output: the
// programs whose output their arguments say, and those that run a script
// (a shell's `-c` or script file, `env -S`, `eval`, `source`, a shell fed
// its script, a function, `xargs`), from that script; `cat` given process
// substitutions; a command also with its command substitutions' text in
// place. Down to MAX_NESTING_DEPTH; every text made is counted in the
// budget's characters, and past its bound the budget is spent and the text
// is empty.
// For each of `commands`, one script's in order, whether it is inside a
// loop (or is its head), which may run it again.
std::vector<bool> commands_in_loops(std::span<const ShellCommand> commands);

// The name of the function `command` defines ("NAME ()", "function NAME
// {"), or none.
const std::string* defined_function(const ShellCommand& command);

// For each of `commands`, one script's in order, the command that ends
// the innermost compound around it among those whose end `counts` (given
// the end's index), or none. The end itself is not inside its compound.
std::vector<std::optional<std::size_t>> innermost_compounds(std::span<const ShellCommand> commands,
                                                            const std::function<bool(std::size_t)>& counts);

class TextMaker {
public:
    explicit TextMaker(ReadBudget& budget) : budget_(budget) {}
    virtual ~TextMaker() = default;
    TextMaker(const TextMaker&) = delete;
    TextMaker& operator=(const TextMaker&) = delete;

    // What `command`, fed `input`, writes; `depth` is the nesting of the
    // script it stands in.
    TextValue output_of(const ShellCommand& command, const TextValue& input, int depth);

    // What `script`, fed `input`, writes when read at `depth`: the text of
    // each of its readings (see script_outputs()), each apart.
    TextValue script_output(std::string_view script, const TextValue& input, int depth);

    // What `script` writes as `script_output` says, run by the shell
    // `shell`: when dash reads it otherwise, what it writes read so follows.
    TextValue shell_output(std::string_view shell, std::string_view script, const TextValue& input, int depth);

    // What the script of a command substitution, fed `input`, writes when
    // read at `depth`, once for each way of reading its commands with the
    // values the text gave their variables (see other_readings()): first as
    // written, then each combination of their other readings. Past
    // MAX_READINGS combinations the budget is spent and none is
    // given; every combination past the first counts the script's text
    // again. One input redirection alone ("$(< FILE)") writes the file's
    // text, as the shell reads it.
    std::vector<TextValue> script_outputs(std::string_view script, const TextValue& input, int depth);

protected:
    // The commands of `script` as the reader parses them (not unwrapped),
    // its characters counted in the budget.
    virtual std::vector<ShellCommand> commands_of(std::string_view script, int depth) = 0;

    // `command` with the text its command substitutions write in their
    // place, once for each text they may write; none when they write none.
    virtual std::vector<ShellCommand> with_outputs(const ShellCommand& command, int depth) = 0;

    // The other readings of `command` with the values the text gave its
    // variables so far (the one as written not among them); none once the
    // budget is spent.
    virtual std::vector<ShellCommand> other_readings(const ShellCommand& command) = 0;

    // What the call wrote to the file `path` so far, or none.
    virtual std::optional<TextValue> written_text(std::string_view path) = 0;

    // A pass of a loop's body read for the text it writes: until
    // end_loop_pass(), its variable `name` holds `word` in every reading of
    // the body's commands (see ShellState::begin_output_pass). False, with
    // no pass begun, where the passes of `name` cannot be followed.
    virtual bool begin_loop_pass(const std::string& name, const std::string& word) = 0;
    virtual void end_loop_pass() = 0;
    // Whether `command` expands the variable of the pass being read.
    virtual bool reads_pass_variable(const ShellCommand& command) const = 0;

    // What the name `name` is bound to so far in a command's place: the
    // text of the alias it names, and the programs `hash -p` bound it to.
    struct Bound {
        std::optional<std::string> alias;
        std::vector<std::string> programs;
    };
    virtual Bound bound_to(std::string_view name) const = 0;

    // Whether IFS splits at blanks alone wherever the text may be: it never
    // sets IFS.
    virtual bool splits_at_blanks() const = 0;

    // Keeps `text` as what the file `path` holds from now on (added to what
    // it held with `append`); devices and process substitutions are no
    // files.
    virtual void write_text(std::string_view path, const TextValue& text, bool append) = 0;

    // The text a program reads from the file `file`: its standard input
    // (`input`, when `fed`), what a process substitution's script writes,
    // or what the call wrote there. None when the text does not say.
    std::optional<TextValue> file_text(std::string_view file, const TextValue& input, bool fed, int depth);

    // What a `for` loop over a list writes: each reading of its list gives
    // its words, and the loop writes its passes' text one after another in
    // their order, each pass's body read with the variable holding that
    // word. `end` is the index of its "done".
    struct LoopTexts {
        std::size_t end = 0;
        std::vector<TextValue> texts;
    };
    // The texts of the loop whose head is commands[i] (`fed`: something
    // feeds its input), one for each way its passes may go; one unknown
    // piece where a list it may take is not worked out or its passes are
    // not followed. None where commands[i] heads no `for` loop over a list,
    // or one of words as written that the passes of its readings stand for
    // (see readings_outputs()).
    std::optional<LoopTexts> loop_texts(std::span<const ShellCommand> commands, std::size_t i, bool fed, int depth);

    // Counts `n` characters of text made; false once past the bound.
    bool charge_text(std::size_t n);

    // The input `reading`, a reading of `written` fed `input`, is fed: the
    // here-strings and here-documents its values or substitutions make, in
    // place of their text as written, which ends the input. None once the
    // budget is spent.
    std::optional<TextValue> reading_input(const ShellCommand& reading, const ShellCommand& written,
                                           const TextValue& input);

    // Keeps the functions that `commands`, one script's, define: each
    // name's body is the commands up to the "}" that closes its group.
    void define_functions(std::span<const ShellCommand> commands);
    // Where the body of the function that commands[i] defines ends (the
    // index past its last command), or none when it defines none.
    static std::optional<std::size_t> function_end(std::span<const ShellCommand> commands, std::size_t i);

    // Whether the function `name` was defined with more than one body, or
    // a function by a name not worked out.
    bool may_be_redefined(const std::string& name) const { return unnamed_function_ || redefined_.contains(name); }
    // The body of the function `name` defined so far, or none.
    const std::vector<ShellCommand>* function_body(const std::string& name) const;
    // The names of the functions defined so far, or none once one was
    // defined by a name the reader does not work out.
    std::optional<std::vector<std::string>> defined_function_names() const;
    // Whether `name` may be a function defined so far: one defined by that
    // name, or any name once one was defined by a name not worked out.
    bool may_be_function(const std::string& name) const;
    // Whether `text` holds the name of a function defined so far
    // (`holds_name`), or may: one was defined by a name not worked out.
    bool holds_function_name(std::string_view text) const;

    ReadBudget& budget_;
    bool dash_ = false;  // scripts are read as dash reads them

private:
    // What `command` writes, its words taken as written.
    TextValue plain_output_of(const ShellCommand& command, const TextValue& input, int depth);

    // What `commands` (of `size` characters), one script's in order, write
    // when fed `input`: as written first, then each combination of their
    // other readings, as script_outputs() says. In a loop's `pass` a
    // command that expands the pass's variable is never read as written.
    std::vector<TextValue> readings_outputs(std::vector<ShellCommand> commands, std::size_t size,
                                            const TextValue& input, int depth, bool pass = false);

    // `outputs`, the texts of several readings, one after another, each
    // reading's text apart (see TextValue::apart).
    TextValue each_reading(std::vector<TextValue>&& outputs);

    // What the command `words` (program first), whose program is the name
    // `bound` says, writes fed `input`; none when the name is bound to
    // nothing or is being worked out already.
    std::optional<TextValue> bound_output(const ShellCommand& command, std::span<const std::string> words,
                                          const TextValue& input, int depth);

    // What `commands`, one script's in order, write when fed `input`; a
    // command given its `passes` (the readings of a loop's passes) writes
    // what they write one after another.
    // A loop given its text in `loops` (by its head's index, the text
    // `loops[i]->texts[chosen[i]]`) writes that text.
    TextValue commands_output(std::span<const ShellCommand> commands, const TextValue& input, int depth,
                              std::span<const std::vector<ShellCommand>* const> passes = {},
                              std::span<const std::optional<LoopTexts>> loops = {},
                              std::span<const std::size_t> chosen = {});

    // What the redirections of `command`'s standard input give it, one
    // after another.
    TextValue redirected_input(const ShellCommand& command, int depth);

    TextValue xargs_output(const ShellCommand& command, std::span<const std::string> words, const Wrapped& how,
                           const TextValue& input, int depth);

    std::unordered_map<std::string, std::vector<ShellCommand>> functions_;
    std::unordered_set<std::string> redefined_;  // functions defined with more than one body
    bool unnamed_function_ = false;              // a function was defined by a name known in part
    bool plain_function_names_ = true;           // every function name is of letters, digits and "_" alone
    std::unordered_set<std::string> calling_;    // functions whose body is being worked out
};

}  // namespace vorn
