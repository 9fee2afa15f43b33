// The reader of one call's scripts, whose parts several files define:
// shell_reader.cpp the command level (each command unwrapped through the
// wrappers and text sinks, and what it runs), shell_substitutions.cpp the
// words that command substitutions' output makes, and shell_flow.cpp a
// script read command by command with what feeds each one (pipes,
// here-strings, the input of compounds, loops and functions, descriptors),
// and command_reader.cpp the rest: the readings kept apart, history, the
// files the call writes, copies and links, aliases and the values read
// again as arithmetic or prompts. Only the reader's own files include it;
// its entry is shell_reader.h.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fnmatch.h>

#include "vorn-core/policy/command_words.h"
#include "vorn-core/policy/part_word.h"
#include "vorn-core/policy/shell_command.h"
#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/policy/shell_history.h"
#include "vorn-core/policy/shell_input.h"
#include "vorn-core/policy/shell_names.h"
#include "vorn-core/policy/shell_operations.h"
#include "vorn-core/policy/shell_parse.h"
#include "vorn-core/policy/shell_scan.h"
#include "vorn-core/policy/shell_state.h"
#include "vorn-core/policy/shell_text.h"
#include "vorn-core/policy/shell_wrappers.h"
#include "vorn-core/policy/text_sinks.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

// Puts `command` out when the budget allows it.
void emit(ShellCommand command, std::vector<ShellCommand>& out, ReadBudget& budget);

// A command `command` runs: `words`, with its redirections and the patterns
// its words name files by.
ShellCommand derived(const ShellCommand& command, std::vector<std::string> words);

// Whether `script` holds only words of letters, digits and "_-.,:+@"
// between blanks, newlines and ";": no quote, expansion, pattern,
// redirection, assignment, group or comment.
bool plain_script(std::string_view script);

// Reads one call's scripts: the commands go to `out`, the cost to `budget`,
// and the aliases the scripts define are kept for the commands that use
// them.
class CommandReader : public TextMaker {
public:
    CommandReader(std::vector<ShellCommand>& out, ReadBudget& budget) : TextMaker(budget), out_(out), state_(budget) {
        // A value assigned from a command substitution is also each text its
        // script may write, as the shell makes it.
        state_.substituted = [this](std::string_view value) {
            NamedPatterns patterns;
            std::vector<std::string> made = with_outputs(value, assigning_depth_, &patterns);
            for (const auto& [text, form] : patterns) state_.keep_pattern(text, form, glob_options_);
            return made;
        };
        state_.prints_unknown = [this](std::string_view value) { return prints_unknown(value, assigning_depth_); };
    }

    // Whether the state keeps "$_", which only a text that expands it needs.
    void keep_last_argument(bool keep) { state_.keeps_last_argument = keep; }

    // Reads `script`, any text, whose commands are fed `input` where no pipe
    // feeds them: invalid sequences read as U+FFFD, one per maximal subpart.
    // `runs` says how often it runs where it is read; the call's own script
    // runs once in a shell of its own.
    void collect(std::string_view script, int depth, const TextValue& input = {}, ScriptRuns runs = ScriptRuns::fresh);

    // Reads `script` again as in the C locale, where patterns and offsets
    // count bytes, when it holds characters past ASCII: the locale the call
    // runs in is not known, and each reading is judged.
    // Only commands that reading makes otherwise are added.
    void collect_as_bytes(std::string_view script, int depth);

    // Appends `command`, fed `input` on its standard input, and every command
    // it runs.
    void unwrap(ShellCommand command, int depth, const TextValue& input);

    // Gives the commands put out from `first` on the folders they may run
    // in: their own (`env -C`) below each folder the call may be in.
    void place_in_folders(std::size_t first);

    // The names of every function the scripts read so far define, those a
    // shell started below them is given (`env BASH_FUNC_f%%=...`) among
    // them; none when a name is not worked out, or when a script names
    // FUNCNAME otherwise than to expand it or the state holds a value
    // written to it.
    std::optional<std::vector<std::string>> function_names() const;
    // Gives FUNCNAME's elements `names` (ShellState::know_function_names()).
    void know_function_names(std::span<const std::string> names) { state_.know_function_names(names); }

    // Whether arithmetic was read with the values plain assignments just
    // gave its names (ArithmeticCommand::given), or a loop's body with the
    // values its list gave its variable (every_pass_loop()), in a call where what runs
    // between two commands may change them (a trap, PS4 where `set -x`
    // traces), or an alias or a history event may make the text read
    // otherwise than it was parsed (`alias f='true ||'` before a line that
    // assigns), or a program's name was not worked out (which may be
    // either). Such a call is read again without them.
    bool read_given_in_doubt() const {
        return (read_given_ || read_every_pass_) &&
               (given_in_doubt_ || tracing_ || history_expands_ || !state_.aliases.empty());
    }
    // Reads arithmetic and loops' bodies without those values from here on.
    void read_without_given() { use_given_ = false; }
    // Leaves out the commands that name nothing (see WordlessCommands).
    void drop_wordless() { drop_wordless_ = true; }

private:
    void collect_valid(std::string_view script, int depth, const TextValue& input, ScriptRuns runs);

    // `script` (read at `depth`, running as `runs` says) parsed, as
    // parse_script() parses it with the words left in the budget and the
    // glob options and quotes of the scripts read so far. A parse that
    // spent none of the budget's characters is kept, and the same script
    // parsed again with the same options takes a copy of it: an alias or
    // function read again and again is parsed once.
    Parsed parse(std::string_view script, int depth, ScriptRuns runs);

    // The folders a command runs in (relative to the call's own folder, or
    // absolute; none for the call's own folder), and whether it may also run
    // in one the text does not name.
    struct Place {
        std::vector<std::string> folders;
        bool somewhere = false;
    };
    // Puts the commands read from `first` on in `where`, each one's own
    // folders below those: what a command runs in a folder runs there too.
    void run_in(std::size_t first, const Place& where);

    // How pipes and compounds feed the commands of a script, and what they
    // pass on to those after them; see collect_valid().
    struct CommandFeeds;
    struct ScriptFlow;

    // The steps of collect_valid(), each told where it is defined.
    bool take_parse(const Parsed& parsed);
    bool read_definitions(std::span<const ShellCommand> commands, int depth, bool keep_sets = false);
    // A loop whose body is read pass by pass: its variable, the words it
    // takes in turn, and the index of the command that closes it ("done").
    struct LoopPasses {
        std::string name;
        std::vector<std::string> words;
        std::size_t end = 0;
    };
    std::optional<LoopPasses> loop_passes(std::span<const ShellCommand> commands, std::size_t i) const;
    // A `for` loop whose body is read in order with its variable holding
    // what the loop's list gives it and what the body assigns it alone
    // (ShellState::begin_every_pass()): its variable and the index of the
    // command that closes it.
    struct EveryPass {
        std::string name;
        std::size_t end = 0;
    };
    std::optional<EveryPass> every_pass_loop(std::span<const ShellCommand> commands, std::size_t i) const;
    bool read_definition(std::span<const ShellCommand> commands, std::size_t i, int depth);
    // Reads the assignments of `command` in each of its `readings`, and as
    // written too where `written`, each one way it may run; false once the
    // state is past its bounds.
    bool read_assignments_each_way(const ShellCommand& command, std::span<const ShellCommand> readings, bool written,
                                   int depth);
    bool read_substitutions(const std::vector<std::string>& substitutions, int depth, ScriptRuns runs);
    static CommandFeeds feeds_of(const std::vector<ShellCommand>& commands);
    void read_commands(std::vector<ShellCommand>& commands, const CommandFeeds& feeds, int depth, const TextValue& fed,
                       std::size_t defined, std::size_t substituted);
    // Arithmetic of the script being read that runs once and was worked
    // out: the variables set for sure before it, those its runs read, the
    // names it assigns and the state's mark (gains()) once it was.
    struct OnceArithmetic {
        std::string text;
        std::vector<std::string> set;
        std::vector<std::string> read;
        std::vector<std::string> assigned;
        std::size_t mark = 0;
    };
    std::vector<OnceArithmetic> once_arithmetic_;
    // Works each of those out again where a variable it read gained
    // values since (as the commands ran), or makes what it assigns unknown
    // where it no longer can be.
    void rerun_once_arithmetic();
    // Reads the arithmetic `c`, which may run more than once, with the
    // values its names were just given; whether it was worked out so.
    bool read_given_arithmetic(const ArithmeticCommand& c);
    ShellCommand with_valued_texts(const ShellCommand& command);
    bool valued_input(const ShellCommand& command, int depth, TextValue& to);
    static bool sets_from_its_words(const ShellCommand& command);
    static bool sets_again(const ShellCommand& command);
    bool reread_substitutions(const ShellCommand& command, int depth, std::size_t defined);
    bool may_call_function(std::string_view script) const;
    // Whether `command`, of the script read at `depth`, runs once where it
    // stands: in the call's own script, in no loop, no function's body and
    // no wrapper that runs it again.
    bool runs_once(const ShellCommand& command, int depth) const {
        return depth == 0 && !command.may_repeat && !in_loop_ && !repeats_;
    }
    const TextValue* input_of(std::span<const ShellCommand> commands, std::size_t i, int depth, ScriptFlow& flow,
                              TextValue& own);
    bool compound_output(const ScriptFlow& flow, std::size_t first, std::size_t end, TextValue& out);
    bool keep_coprocess_output(const ScriptFlow& flow, std::size_t head, std::size_t last,
                               std::vector<TextValue>& heads);
    bool keep_exec_input(const ShellCommand& command, const TextValue& input, int depth, ScriptFlow& flow);
    bool read_prompt_values(const ShellCommand& command, int depth);
    bool pass_output(std::span<const ShellCommand> commands, std::size_t i, std::span<const ShellCommand> readings,
                     const TextValue& input, std::size_t first, int depth, ScriptFlow& flow);
    void read_fed_values(const ShellCommand& command, std::span<const ShellCommand> readings, const TextValue& input,
                         bool fresh, bool in_loop, int depth);
    bool keep_descriptors(const ShellCommand& command, std::size_t first, std::span<const ShellCommand> readings,
                          const TextValue& input, int depth, std::vector<TextValue>* held = nullptr);
    template <typename Output>
    bool send_to_descriptors(const ShellCommand& command, int depth, const Output& output);
    bool add_copies(const ShellCommand& command, std::vector<ShellCommand>& readings);

    // Commands for unwrap() to read, each with whether it is fed its input.
    using Pending = std::vector<std::pair<ShellCommand, bool>>;
    // Words that name files by a pattern, each with its pattern form.
    using NamedPatterns = std::vector<std::pair<std::string, std::string>>;

    // The steps of unwrap(), each told where it is defined.
    bool keep_sink_values(const ShellCommand& command, int depth);
    bool drop_head(ShellCommand& c, bool fed, Pending& pending);
    bool unwrap_outputs(const ShellCommand& c, int depth, const TextValue& input, bool fed);
    bool expand_alias(const std::string& word, std::span<const std::string> args, int depth);
    // An alias's reading kept to be put out again (see kept_expansions_).
    struct KeptExpansion {
        std::string alias;                   // the alias expanded
        int depth = 0;                       // the depth it was expanded at
        std::vector<std::string> expanding;  // the aliases being expanded around it
        std::string flags;                   // the reader's flags it was read with (expansion_flags())
        GlobOptions glob_options;            // the options its patterns were matched with
        // Each name its reading looked up as an alias or ran, with the
        // alias's value then (none where it was no alias).
        std::vector<std::pair<std::string, std::optional<std::string>>> names;
        // The commands it put out: `count` of them from `first` in out_,
        // while out_changes_ is `changes`.
        std::size_t first = 0;
        std::size_t count = 0;
        std::size_t changes = 0;
        std::size_t words = 0;  // the words and characters it counted
        std::size_t characters = 0;
        bool too_deep = false;  // it left text unread at the nesting limit
        bool braces_too_deep = false;
    };
    // The reader's flags that an alias's reading may depend on, as text.
    std::string expansion_flags() const;
    // Notes the command `c` read while an alias's reading is being kept:
    // its name, and whether reading it may change more than the commands
    // put out.
    void note_kept_command(const ShellCommand& c);
    // The value of the alias `name`, if it is one.
    std::optional<std::string> alias_value(const std::string& name) const;
    // Puts out again the kept reading of `script`, the expansion of
    // `alias` at `depth`, when one fits the budget; whether it did.
    bool put_out_kept(const std::string& script, const std::string& alias, int depth);
    void follow_folders_and_positionals(const ShellCommand& c, std::string_view name,
                                        std::span<const std::string> args);
    bool add_hashed_programs(const ShellCommand& c, bool fed, Pending& pending);
    bool unwrap_wrapper(const ShellCommand& c, std::string_view name, std::span<const std::string> args, Wrapped& inner,
                        int depth, const TextValue& input, bool fed, Pending& pending);
    bool read_env_functions(std::span<const std::string> args, const Wrapped& inner, int depth);
    // `once`: it runs its command at most once.
    bool add_xargs_items(bool takes_input, const Wrapped& inner, int depth, const TextValue& input, bool fed,
                         std::vector<std::vector<std::string>>& readings, std::vector<NamedPatterns>& patterns,
                         bool& once);
    bool add_replaced_items(const std::vector<std::string>& words, const TextValue& items, const XargsReading& how,
                            const std::string& replace, std::vector<std::vector<std::string>>& with_input,
                            std::vector<NamedPatterns>& patterns);
    bool feed_function(std::string_view name, int depth, const TextValue& input, bool fed);
    // Where a function's call started to be read: the size of
    // `own_calls_` and `joined_calls_`, and the state's gains().
    struct OwnCallMarks {
        std::size_t own_calls = 0;
        std::size_t joined = 0;
        std::size_t gains = 0;
    };
    // Reads the body of the function `called` again, within its call, for
    // the calls of it inside it since `marks`, until a reading gains no
    // value; true, with those calls taken out of `own_calls_`, once one
    // gained none. False where it did not settle, or where another call of
    // a function being read was made since `marks`.
    bool settle_own_calls(const std::string& called, const std::vector<ShellCommand>& body, OwnCallMarks marks,
                          int depth);
    bool call_function(const ShellCommand& c, std::string_view name, int depth, const TextValue& input, bool fed,
                       bool& read_fed);
    // Charges the budget for reading `parts`, a function's body, once
    // more; false once it is spent.
    bool charge_body(std::span<const ShellCommand> parts);
    // Reads `parts`, a copy of a function's body, as its call runs it, fed
    // `input`: what it sets stands before its commands are read, and the
    // marks its positional parameters and local variables make end with it.
    void read_body(std::vector<ShellCommand>& parts, int depth, const TextValue& input);
    // The key of a call of `name` with `args` among the calls read before.
    static std::string call_key(std::string_view name, std::span<const std::string> args);
    // A function's body read with a call's words alone: the caller's
    // positional parameters, and whether a body being read so around it
    // ran one among them.
    struct OwnCall {
        ShellState::Scoped outer;
        bool recursion_around = false;
        std::size_t positionals_around = 0;
    };
    // Takes the caller's positional parameters out and gives the body of
    // `name` the call's `args` (those of `command`).
    OwnCall enter_call(const std::string& name, std::span<const std::string> args, const ShellCommand& command);
    // Where that body ends: puts the caller's back, with what the body made
    // beside them when it ran a function being read with its own words
    // (which it says).
    bool leave_call(OwnCall own);
    // Whether `c` calls a function whose body (or the body of one it calls,
    // `depth` calls deep) expands a name that gained a value past the mark
    // `since`: a loop that calls it is read again for it.
    bool body_gained_since(const ShellCommand& c, std::size_t since, int depth) const;
    // Whether `c` calls a function whose body (or the body of one it calls)
    // appends to a name that gained a value past the mark `since`.
    bool body_appends_gained_since(const ShellCommand& c, std::size_t since, int depth) const;
    // Whether `c` calls a function whose body sets a name (not its own
    // local one) that gained a value past the mark `since`: where `c`
    // itself gave it, a loop that calls it again reads what it set.
    bool sets_gained_since(const ShellCommand& c, std::size_t since) const;
    // Whether the body of the function `name` is being read for a call.
    bool in_own_call(const std::string& name) const;
    // Reads the body of the function `called` for the call `c`, with its
    // words alone as its positional parameters; `recursed` says whether
    // it ran a function being read so (whose parameters it then kept).
    bool read_call(const ShellCommand& c, const std::string& called, const std::vector<ShellCommand>& body, int depth,
                   const TextValue& input, bool fed, bool& recursed);
    // The variables a call of the function whose body is `body` makes
    // local before the body reads or sets them, each a plain variable:
    // the body is read with their values of its own alone.
    std::vector<std::string> scoped_locals(std::span<const ShellCommand> body) const;
    // Those of them that stay set wherever the body's commands run: none
    // where a command there may unset a variable (`unset`, `eval`, a
    // function's call, a program the text does not say).
    std::vector<std::string> set_locals(std::span<const ShellCommand> body) const;
    // Whether a command of `body` may set the positional parameters of the
    // call that runs it.
    bool may_set_positionals(std::span<const ShellCommand> body) const;
    // Whether `local` and `shift` are surely the builtins.
    bool builtin_local() const;
    // While it lives, each command of `commands` (a function's body when
    // `body`, else a script that may define functions) is read with the
    // set_locals() of the body it stands in (ShellState::set_in_body): a
    // body read for a call holds its own set while all of it is read.
    class SetLocals {
    public:
        SetLocals(CommandReader& reader, std::span<const ShellCommand> commands, bool body);
        SetLocals(const SetLocals&) = delete;
        SetLocals& operator=(const SetLocals&) = delete;
        ~SetLocals();

    private:
        CommandReader& reader_;
        std::span<const ShellCommand> commands_;
        std::vector<std::string> locals_;     // a body's, which its reading holds set
        std::span<const std::string> outer_;  // what the state held before
    };
    // While commands of a script are read one after another (`at` each
    // before it is read), a function's body among them is read with the
    // set_locals() of that body holding only what the body gives them, and,
    // where it sets none of its own, with no positional parameters but
    // those its calls give it: the values they held before come back where
    // the body ends, as where a call returns.
    class BodyLocals {
    public:
        BodyLocals(CommandReader& reader, std::span<const ShellCommand> commands)
            : reader_(reader), commands_(commands) {}
        BodyLocals(const BodyLocals&) = delete;
        BodyLocals& operator=(const BodyLocals&) = delete;
        ~BodyLocals() { close(commands_.size()); }
        void at(std::size_t i);

    private:
        void close(std::size_t i);
        struct Open {
            std::size_t end;
            std::vector<std::string> locals;
            ShellState::Scoped outer;
            // Those of the commands around a body that sets none of its own.
            std::optional<ShellState::Scoped> positionals;
        };
        CommandReader& reader_;
        std::span<const ShellCommand> commands_;
        std::vector<Open> open_;  // innermost last
    };
    // A function called with words (`command`, read at `depth`) runs its
    // body with them as its positional parameters: they are assigned, and
    // what the body sets is read again with them.
    void bind_arguments(const ShellCommand& command, int depth);
    bool read_name_list(const ShellCommand& c, std::string_view name, std::span<const std::string> args, int depth,
                        const TextValue& input, bool fed);
    bool read_script_files(const ShellCommand& c, std::string_view name, std::span<const std::string> args, int depth,
                           const TextValue& input, bool fed);
    bool emit_with_sinks(ShellCommand&& c, std::string_view name, std::span<const std::string> args, int depth,
                         const TextValue& input, bool fed);
    // Puts `command` out (see emit()), but for one that names nothing
    // where such are left out.
    void put_out(ShellCommand&& command);

    std::vector<ShellCommand> commands_of(std::string_view script, int depth) override;

    // Calls `literal` and `made` with the pieces of `text` in order: its
    // command substitutions as the texts their scripts may write, one for
    // each reading of their commands (see script_outputs()), each without
    // the line breaks that end it, and the substitution as written when
    // what it prints is not worked out (empty otherwise). Whether any made
    // text or a blank one (which writes nothing) was taken out.
    template <typename Literal, typename Made>
    bool each_piece(std::string_view text, int depth, Literal literal, Made made);

    // Whether a command substitution in `text` runs a builtin whose printed
    // output the reader does not work out (shell_operations.h), read at
    // `depth`.
    bool prints_unknown(std::string_view text, int depth);
    // Whether the script of a command substitution runs such a builtin.
    bool substitution_prints_unknown(std::string_view script, int depth);
    // Whether every command of the script of a command substitution is a
    // builtin whose output the reader works out, with no substitution of
    // its own: what it writes is all the text there is ("$(printf '')" is
    // surely empty, "$(find nope)" writes what the reader does not know).
    bool writes_only_known_text(std::string_view script, int depth);

    // `script` with each command substitution in it replaced by the text
    // its script writes, once for each combination of the texts they may
    // write; none when none made any text. Those in which the text names
    // files by a pattern (`$(echo .e*)`) go to `patterns` too, with their
    // pattern forms.
    std::vector<std::string> with_outputs(std::string_view script, int depth, NamedPatterns* patterns = nullptr);

    // `command` with each command substitution in its words replaced by the
    // text its script writes, split into words, once for each combination
    // of the texts they may write, and with each input redirection's
    // target made so; none when none made any.
    std::vector<ShellCommand> with_outputs(const ShellCommand& command, int depth) override;

    // Used by the with_outputs() above: see where they are defined.
    std::vector<ShellCommand> words_with_outputs(const ShellCommand& command, int depth);
    template <typename Made, typename Size, typename Take>
    bool combine(std::vector<Made>& made, std::vector<TextValue>&& outputs, Size size, Take take);

    std::vector<ShellCommand> other_readings(const ShellCommand& command) override;
    bool begin_loop_pass(const std::string& name, const std::string& word) override {
        return state_.begin_output_pass(name, word);
    }
    void end_loop_pass() override { state_.end_output_pass(); }
    bool reads_pass_variable(const ShellCommand& command) const override { return state_.reads_pass_variable(command); }

    // Reads a script that a command read at `depth` runs, fed `input`;
    // `by_dash` when dash runs it, which reads "$'...'" and "$\"...\"" as
    // a "$" before a quoted string: a script holding one is read that way
    // too. `runs` says how often the command runs it each time it runs
    // itself; it runs at most once only where that command does too.
    void nested(std::string_view script, int depth, const TextValue& input = {}, bool by_dash = false,
                ScriptRuns runs = ScriptRuns::again);

    // How often the text sink `name` (its words after the name `args`) runs
    // the scripts it is given each time it runs itself.
    static ScriptRuns sink_runs(std::string_view name, std::span<const std::string> args);

    // Reads what a text sink runs: `sink` of the command `name` read at
    // `depth`, fed `input` when `fed`, which runs its scripts as `runs`
    // says (sink_runs()); for `mapfile`, `calls` are the commands its
    // callback runs where they are worked out.
    void run_sink(const SinkTexts& sink, std::string_view name, int depth, const TextValue& input, bool fed,
                  ScriptRuns runs, const std::vector<std::string>* calls = nullptr);

    // The commands the callback of `c`, a `mapfile` or `readarray` (its
    // words after the name `args`) fed `input`, runs: its text, the index of
    // the element about to be assigned and the record, every "-c" records.
    // None where the records it reads are not worked out: not its own
    // here-string or here-document, one known in part, or one that expands
    // as written. `c` is read at `depth`.
    std::optional<std::vector<std::string>> callback_calls(const ShellCommand& c, std::span<const std::string> args,
                                                           const TextValue& input, int depth);

    // The texts given to descriptors other than standard input (by
    // `exec N<<<TEXT` and its kin) so far, one after another.
    std::string descriptor_texts() const;

    // The lines of the script being read, where history is taken from;
    // each look at them is counted as reading them again.
    std::vector<std::string_view> history_lines();

    // Reads a line from history again as it runs now.
    void history_reading(std::string_view line, int depth);

    // `fc -s OLD=NEW`: an earlier line runs again with each OLD made NEW;
    // which line is not known here, so every line that changes is read.
    void rerun_history(const std::vector<std::pair<std::string, std::string>>& replacements, int depth);

    // With history expansion on, a command with a history event ("!!",
    // "!-1", "!git", "!?x?", "^old^new") runs with an earlier line in its
    // place: each line is read there, with the event's word choice and its
    // ":s/old/new/" replacements made.
    void expand_history(const std::vector<std::string>& words, int depth);

    // Reads the variables that `command` (a reading of `written`, when
    // given), read at `depth`, sets.
    void read_assignments(const ShellCommand& command, const ShellCommand* elements, int depth,
                          const ShellCommand* written = nullptr);

    // Reads the substitutions of a text that the shell expands as it
    // expands a prompt: "$(", "$((" and backquotes run wherever they stand.
    void read_as_prompt(std::string_view text, int depth);

    // Reads the values of `found` (and of the names with the integer
    // attribute) as the shell evaluates a variable that arithmetic names: as
    // arithmetic again, whose subscripts expand, and whose names are read
    // so in turn. Each value of a name is read once, and a substitution
    // among `read` (read already) not again. What arithmetic assigns is not
    // worked out, but for a name each of whose assignments was
    // (`worked_out`, counted by name: "((i=2))", "((i++))" that runs once).
    void read_arithmetic_values(const ArithmeticNames& found, int depth, const std::vector<std::string>& read,
                                const std::unordered_map<std::string, std::size_t>& worked_out = {});

    // Reads the values kept for a shell that starts (or, `traced_only`,
    // for `set -x`, which reads PS4).
    void read_sink_values(int depth, bool traced_only);

    // Scripts read from here on are matched with the glob options `names`
    // (as `shopt` names them) on as well.
    void start_with_options(std::span<const std::string> names) {
        for (const std::string& n : names) turn_on_glob_options(glob_options_, n);
    }

    // Scripts read from here on are matched with the glob options that a
    // shell started by `words` (program first) turns on as well.
    void shell_options_of(std::span<const std::string> words) {
        if (words.empty() || !is_shell(program_name(words.front()))) return;
        start_with_options(shell_texts(program_name(words.front()), words.subspan(1)).shell_options);
    }

    // Whether `set ARGS` turns on the option of short name `letter` and
    // long name `name` ("x"/"xtrace", "H"/"histexpand").
    static bool sets_option(std::span<const std::string> args, char letter, std::string_view name);

    // Reads the script that a process substitution word's script writes,
    // when `word` is one, or that the call wrote to the file `word` names,
    // run as `runs` says; `by_dash` when dash runs it.
    void substituted_script(std::string_view word, int depth, ScriptRuns runs, bool by_dash = false);

    // Whether an output's `target` names a file the reader cannot place:
    // one a value it did not work out or a substitution names.
    static bool unplaced(std::string_view target);

    // `path` as reached from each folder the call may be in by now: the
    // keys of what it wrote and copied there. None once the budget is spent.
    // `path` without a start that names the folder the call is in: "$PWD/s",
    // "$(pwd)/s" and "~+/s" are "s" there.
    static std::string_view in_own_folder(std::string_view path);

    std::vector<std::string> file_keys(std::string_view path);

    // `key` with each link the call made on its way taken to where the
    // link leads, a few links deep (a loop of links leads nowhere further).
    std::string through_links(std::string key);

    // What the call wrote to the file `path` so far, a copy counted as text
    // made; none for a file it did not write. Where the call may be in
    // several folders, it is what it wrote to the file in any of them; so
    // is what it wrote to a file it could not place that may be this one.
    // A file name pattern names each file the call wrote that it matches.
    std::optional<TextValue> written_text(std::string_view path) override;

    // Whether a file read by the commands since `reads` (a count of
    // `file_reads()`) now holds other text than they read: a loop's later
    // passes read what its commands wrote after it was read.
    bool read_files_changed_since(std::size_t reads);
    std::size_t file_reads() const { return file_reads_.size(); }
    std::size_t appends() const { return appends_; }

    // The target of a write the reader could not place, known in part:
    // each expansion and substitution in it an unknown piece, but for
    // `$(mktemp)` (no template), which names a new file in /tmp.
    static std::string unplaced_target(std::string_view target);

    // Whether a write to `target` (from `unplaced_target`) may have written
    // the file `path` names: some filling of its unknown pieces names it,
    // as written or from a folder an unknown piece before it leads to.
    static bool may_name(std::string_view target, std::string_view path);

    // Keeps a write of `text` to `target`, a file the reader could not
    // place.
    void keep_unplaced_write(std::string_view target, const TextValue& text);

    Bound bound_to(std::string_view name) const override;

    bool splits_at_blanks() const override { return state_.values("IFS") == nullptr; }

    void write_text(std::string_view path, const TextValue& text, bool append) override {
        write_file(path, text, append);
    }

    // Keeps `text` as what the file `path` holds from now on (added to what
    // it held with `append`, to each reading of it), in each folder the call
    // may be in; where the command may not run, what it held stays another
    // reading. Devices and process substitutions are no files.
    // `kept` (noclobber may be on) leaves what a file holds already as
    // another reading of its text.
    void write_file(std::string_view path, const TextValue& text, bool append, bool kept = false);

    // What a file holding `held` holds once `text` is appended: each of
    // its readings followed by each reading of `text`, a reading apiece,
    // or past ShellState::max_values_apart of them one text known in part
    // that each is a filling of. None once the budget is spent.
    std::optional<TextValue> appended_to_each(const TextValue& held, const TextValue& text);

    // The text whose readings are `readings` (repeated ones once), or past
    // ShellState::max_values_apart of them one text known in part that each
    // is a filling of. None once the budget is spent.
    std::optional<TextValue> as_readings(std::vector<TextValue> readings);

    // The one text known in part that each of `readings` is a filling of
    // (PartWord::join), each of its characters a pattern's where one of
    // them held a pattern. None once the budget is spent.
    std::optional<TextValue> joined_text(std::span<const TextValue> readings);

    // Whether `c` may write a file: a redirection of its output to one (not
    // a device, nor standard output or error), or a program that writes or
    // copies files.
    bool writes_files(const ShellCommand& c) const;

    // Keeps a copy of what the call wrote to files so far in `to`; false
    // once the budget is spent.
    bool keep_files(std::unordered_map<std::string, TextValue>& to);

    // Each of the files `keys` holds one text known in part that its text
    // where it held what `before` says and each reading now is a filling
    // of, so that a loop that adds to it again and again settles. False
    // once the budget is spent.
    bool join_files_since(const std::unordered_map<std::string, TextValue>& before, std::span<const std::string> keys);

    // The files that hold other text than `before` says they held where a
    // loop's pass started and that were added to since `appends` (a count
    // of appends()), but for one to which the pass added the same whole
    // lines as the pass before it (`added`, what each pass added, by
    // file): the passes after it add those lines again.
    std::vector<std::string> files_grown(const std::unordered_map<std::string, TextValue>& before,
                                         std::unordered_map<std::string, std::vector<std::string>>& added,
                                         std::size_t appends);

    // Follows `mv`, `cp`, `ln` and `install` of one file or folder to
    // another name, and `dd of=FILE` (`words` from the program on, fed
    // `input`): the new name holds what the old one did, and names what it
    // named, in each folder the call may be in; a link leads to what it
    // links to. A copy of standard input holds the input. A new name the
    // reader cannot place is a write it could not place, unless `alone` is
    // false: `words` are then a command as written that has other readings.
    void follow_copy(std::span<const std::string> words, const TextValue& input, int depth, bool alone = true);

    // `dd [if=FILE] of=FILE`: the file it writes holds its input, or what
    // the call wrote to the file it reads.
    void follow_dd(std::span<const std::string> args, const TextValue& input, int depth);

    // `command` with each word and input that names a file the call copied
    // or renamed put back as the name it came from (from the call's own
    // folder), once for each folder the call may be in where it names one.
    std::vector<ShellCommand> with_copies(const ShellCommand& command);

    // Appends to `to` what the redirections of `command` give its standard
    // input: what process substitutions write, what the call wrote to a
    // file it reads, its here-documents and here-strings, and a copy of a
    // descriptor. False once the budget is spent.
    bool add_redirected_input(const ShellCommand& command, int depth, TextValue& to);

    static bool redirects_input(const ShellCommand& command) {
        return !command.inputs.empty() || !command.input_texts.empty() ||
               (command.input_copy && *command.input_copy != 0);
    }

    // Counts `n` words copied for another reading of a command.
    bool charge(std::size_t n) { return !budget_.spent() && budget_.add_words(n); }

    // Keeps the aliases that `alias NAME=VALUE ...` (its words after the
    // name) defines; each value is a script too.
    void define_aliases(std::span<const std::string> args, int depth, bool read_values);

    std::vector<ShellCommand>& out_;
    ShellState state_;
    // The functions a shell started below the call is given by name in its
    // environment, and whether a script names FUNCNAME otherwise than to
    // expand it or a function's name is not worked out.
    std::vector<std::string> env_function_names_;
    bool function_stack_unknown_ = false;
    // The aliases whose value is being read, innermost last: as many as
    // scripts are nested at most.
    std::vector<std::string> expanding_;
    int defining_ = 0;                           // an alias's value is being read where it is defined
    std::vector<std::string> descriptor_texts_;  // see descriptor_texts()
    bool descriptor_readings_ = false;           // one of them is one of several readings of its text
    bool read_as_it_runs_ = false;               // a reader took values from the input it was fed
    std::vector<std::string_view> scripts_;      // the scripts being read, innermost last
    bool startup_reads_input_ = false;           // BASH_ENV or ENV names standard input
    std::vector<SinkValue> sink_values_;         // values of PS0, PS4, PROMPT_COMMAND ... not yet read
    bool history_expands_ = false;               // `set -H` was read
    bool tracing_ = false;                       // `set -x` was read
    bool given_in_doubt_ = false;                // a command that may set a trap or an alias was read
    bool use_given_ = true;                      // see read_without_given()
    bool drop_wordless_ = false;                 // see drop_wordless()
    bool read_given_ = false;                    // arithmetic was read with values names were just given
    bool read_every_pass_ = false;               // a loop's body was read with what its list gave (every_pass_loop())
    bool in_history_ = false;                    // a line from history is being read
    GlobOptions glob_options_;                   // what scripts read so far may have set
    int unknown_assign_depth_ = -1;              // the depth of a script whose assignments are unknown
    // The scripts parse() was given, at most kKeptParseScripts of them and
    // none longer than kKeptParseText, each with the parses kept of it,
    // each with the options it was parsed with.
    struct KeptParse {
        int levels = 0;
        ScriptRuns runs = ScriptRuns::again;
        bool dash = false;
        GlobOptions glob_options;
        Parsed parsed;
    };
    static constexpr std::size_t kKeptParseText = 4096;
    static constexpr std::size_t kKeptParseScripts = 4096;
    static constexpr std::size_t kKeptParsesPerScript = 4;
    // Looked up by a script's text, without making a string of it.
    struct ScriptHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::vector<KeptParse>, ScriptHash, std::equal_to<>> kept_parses_;
    // The readings of aliases that changed nothing but the commands they
    // put out (no assignment, definition, option, redirection, folder,
    // function or program that runs text), by the text expanded: the same
    // text expanded again with the same aliases and flags is put out again
    // and counted as it was, so that the budget stops it at the same word.
    std::unordered_map<std::string, std::vector<KeptExpansion>, ScriptHash, std::equal_to<>> kept_expansions_;
    static constexpr std::size_t kKeptExpansionTexts = 4096;
    static constexpr std::size_t kKeptExpansionsPerText = 4;
    // Changes to commands already put out (run_in()), which leave the
    // commands of a kept reading no longer as it put them out.
    std::size_t out_changes_ = 0;
    int keeping_ = 0;  // readings of aliases being kept, nested
    // Reads that may change more than the commands put out, counted while
    // an alias's reading is kept, and the names its commands looked up.
    std::size_t unkept_reads_ = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_names_;
    // Set while a command is read as written whose here-strings its other
    // readings make with the values of their expansions: those readings
    // feed a `mapfile` callback the records.
    bool valued_readings_follow_ = false;
    // Set while such a reading is read (at `valued_depth_`): its
    // here-strings as its values made them, whose "$" and backquotes are
    // text the shell does not expand again.
    std::vector<std::string> valued_texts_;
    int valued_depth_ = -1;
    // What the call wrote to files so far, by path from its own folder.
    std::unordered_map<std::string, TextValue> written_;
    // The appends to files so far, and the count where each file was last
    // added to.
    std::size_t appends_ = 0;
    std::unordered_map<std::string, std::size_t> appended_at_;
    // Each read of a file the call may have written, with what it held.
    struct FileRead {
        std::string path;
        std::optional<TextValue> held;
    };
    std::vector<FileRead> file_reads_;
    // The files as the readings of one command leave them: each reading
    // runs instead of the others, so each starts from the files as they
    // were before it (next()), and a file's text at the end is each
    // reading's text, one reading of it apiece.
    class FileWays {
    public:
        FileWays(CommandReader& reader, bool apart);
        FileWays(const FileWays&) = delete;
        FileWays& operator=(const FileWays&) = delete;
        ~FileWays();
        void next();

    private:
        void keep_way();
        struct Texts {
            std::vector<TextValue> texts;
            std::size_t ways = 0;  // the ways that changed the file
        };
        CommandReader& reader_;
        bool apart_;
        std::unordered_map<std::string, TextValue> before_;
        std::unordered_map<std::string, Texts> ways_;
        std::size_t ways_seen_ = 0;
    };
    std::optional<TextValue> text_written_to(std::string_view path);
    // The files it copied, renamed or linked: the name each came from.
    std::unordered_map<std::string, std::string> copies_;
    // The links it made: where each leads, by path from its own folder.
    std::unordered_map<std::string, std::string> links_;
    // The names each command read ahead gives values (read_definitions()),
    // until its script is read in order.
    std::unordered_map<const ShellCommand*, std::vector<std::string>> set_ahead_;
    // The arithmetic commands of the script being read, worked out again
    // as the names they read gain values while its commands are read.
    std::span<const std::string> arithmetic_texts_;
    // The names arithmetic assigns in the shells apart of the script whose
    // commands (the first one) are being read, which they count as set.
    std::pair<const ShellCommand*, std::span<const Parsed::ApartArithmetic>> apart_arithmetic_;
    // The names the body of each function read so far sets.
    std::unordered_map<std::string, std::vector<std::string>> function_sets_;
    std::unordered_set<std::string> feeding_;      // functions whose body is being read with an input
    std::unordered_set<std::string> binding_;      // functions whose body is being read with arguments
    std::unordered_set<std::string> bound_calls_;  // each function and the words it was read with
    std::unordered_set<std::string> rereading_;    // functions whose body is being read again at a call
    // Functions whose body is being read with a call's words alone,
    // innermost last, and whether one of them ran a function among them.
    std::vector<std::string> scoped_calls_;
    // The set_locals() each command being read is read with, by the command.
    std::unordered_map<const ShellCommand*, std::vector<std::string>> set_locals_;
    bool scoped_recursion_ = false;
    // Whether the text may take builtins away or load others (`enable`):
    // then a `local` may not be the builtin.
    bool builtins_may_change_ = false;
    // Each function and the words it was read with at a call, with the
    // state's mark (ShellState::gains()) once it was.
    std::unordered_map<std::string, std::size_t> call_read_at_;
    // The state's mark (ShellState::gains()) where each function's body was
    // last read as the call runs: where it is defined, or at a call.
    std::unordered_map<std::string, std::size_t> body_read_at_;
    // The state's mark where each function's definition was first read
    // ahead, before its body: the values the commands after it give ahead
    // reach its body only where it is called.
    std::unordered_map<std::string, std::size_t> read_ahead_at_;
    // Where the next `read` of each input being read starts, by the input
    // (or by `descriptor_texts_` for the descriptors the text opened).
    std::unordered_map<const void*, InputPlace> input_places_;
    bool in_loop_ = false;  // the command being unwrapped may run again and again in a loop
    // The command being read may not run (a branch, after "&&" or "||", a
    // function's body): what it writes to a file may not be there.
    bool may_skip_ = false;
    // The command being read may run more than once in the state it reads
    // (ShellCommand::may_repeat), or a wrapper around it runs what it runs
    // again and again (`xargs`, `find -exec`, `watch`).
    bool repeats_ = false;
    // The files `exec N> FILE` opened, by descriptor, and the commands of
    // the coprocesses started so far.
    std::unordered_map<std::string, std::string> descriptor_files_;
    std::vector<ShellCommand> coprocesses_;
    // The writes to files the reader could not place: the target, known
    // in part (`unplaced_target`), and the text written there.
    struct UnplacedWrite {
        std::string target;
        TextValue text;
    };
    std::vector<UnplacedWrite> unplaced_writes_;
    // The depth of the command whose variables are being read, and the
    // values read as arithmetic or as prompts so far, each with its use.
    int assigning_depth_ = 0;
    std::unordered_set<std::string> values_read_;
    // Functions the call's own script surely defines before the commands
    // read in order from here on: a definition it reaches on every way
    // through it (not in a shell apart, a branch, a loop or another
    // function's body).
    std::unordered_set<std::string> sure_functions_;
    // Names the text may have unset (`unset`, with or without "-f"), and
    // whether it may have unset a name not worked out.
    std::unordered_set<std::string> unset_names_;
    bool unset_unknown_ = false;
    // A call of a function whose body the reader follows is judged by its
    // body: it is put out with its program word alone. Each such call as
    // it stood, put out too once the reading ends where the function may
    // not be the one the body read was (defined again, unset).
    std::vector<std::pair<std::string, ShellCommand>> body_calls_;
    // The calls of a function inside its own body judged by the body, each
    // as it stood, put out with their words where no reading of the body
    // settled with them (read_call()).
    std::vector<std::pair<std::string, ShellCommand>> own_calls_;
    // The function of each call whose words joined the parameters of a
    // body being read (a call of a function being read, or one past the
    // reader's depth), in the order they were read.
    std::vector<std::string> joined_calls_;
    // Whether the call `c` (read at `depth`, as the shell reads it, not
    // through a wrapper) runs the function `name`, whose body is followed
    // with its words.
    bool judged_by_body(const ShellCommand& c, std::string_view name, int depth) const;
    // Puts out each call of `body_calls_` whose function may not be the one
    // its body was read as.
    void put_out_unsure_calls();
};

}  // namespace vorn
