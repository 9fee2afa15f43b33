// The state one call's text builds as the shell runs it: the folders its
// commands may run in, the values it gives its variables, and the names it
// binds to programs (aliases, hashed paths). The reader does not know which
// branch a script takes or whether a `cd` succeeds, so the state keeps every
// value the text allows, and each reading of a command is judged.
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
#include "vorn-core/policy/shell_input.h"

namespace vorn {

struct Expansion;
struct Spend;

class ShellState {
public:
    static constexpr std::size_t max_folders = 256;
    static constexpr std::size_t max_values = 256;  // per variable
    // Past this many values a variable's are joined into one value known
    // in part (PartWord::join), and reading goes on.
    static constexpr std::size_t max_values_apart = 64;
    static constexpr std::size_t max_readings = MAX_READINGS;  // per command
    // One command's readings make at most this share of the words left:
    // past it the values they take are joined.
    static constexpr std::size_t readings_share = 8;
    // Characters of folder names worked out by `cd`s, over the whole call.
    static constexpr std::size_t max_folder_work = 64u << 20;
    // Steps of matching the patterns that "${x#w}" and its kin take off
    // values, over the whole call.
    static constexpr std::size_t max_match_work = 16u << 20;

    // The characters of every value the state keeps or makes (values
    // assigned, readings rebuilt with them) count in `budget`; once it is
    // spent the state makes no more, and the budget says which bound.
    // Variables the shell fills from what runs (the function running, the
    // aliases and hashed names, the command itself) hold what the reader
    // does not work out.
    explicit ShellState(ReadBudget& budget) : budget_(budget) {
        for (const char* own : {"FUNCNAME", "BASH_ALIASES", "BASH_CMDS", "BASH_SOURCE", "BASH_LINENO", "BASH_ARGV",
                                "BASH_ARGC", "BASH_COMMAND", "BASH_EXECUTION_STRING", "DIRSTACK", "COMP_WORDS"}) {
            make_unknown(own);
            set_in_order_.insert(own);
        }
        own_filled_ = true;
    }

    // The folders the call's commands may run in, each written relative to
    // the call's own folder (".") or absolute, with "." and ".." taken out
    // as `cd` takes them out: every folder the call may be in at some point.
    // Its own folder is always among them, as a `cd` may fail.
    const std::vector<std::string>& folders() const { return folders_; }
    // The folders the call may be in after the text read so far, written
    // as folders() writes them; its own folder is always among them.
    const std::vector<std::string>& current_folders() const { return current_; }
    // Whether a command may also run in a folder the text does not name.
    bool somewhere() const { return somewhere_; }
    // Whether one of its own bounds was passed: the call cannot be judged.
    bool exceeded() const { return exceeded_; }

    // Reads a `cd` or `pushd` (its words after the program name) and adds
    // the folders it may lead to; `popd` and the stack moves of `pushd`
    // lead only to folders already known.
    void change_folder(std::string_view program, std::span<const std::string> args);

    // Adds `value` to the values `name` may hold, as its attributes (a case,
    // a name it stands for or that stands for it) make it.
    void assign(const std::string& name, std::string value);
    // Adds `args` as values of the positional parameters ("1", "2", ...,
    // "@", "*"), and `zero` as one of "0" when given. Those that a file
    // name pattern among the words of `given` (the command that passes
    // them) makes stand for the names it matches.
    void assign_positional(std::span<const std::string> args, const std::string* zero,
                           const ShellCommand* given = nullptr);
    // The same for the positional parameters of another scope than the
    // commands read in order (a function's call, a script a shell or
    // `source` runs with words of its own): they are not marked set there.
    void assign_call_positional(std::span<const std::string> args, const std::string* zero,
                                const ShellCommand* given = nullptr);
    // The same where a function's call starts, once its caller's were
    // taken out (take_positionals()): what a call gives its own scope is no
    // value the names gained, so a loop that calls the function with the
    // same words is not read again for it.
    void assign_own_positional(std::span<const std::string> args, const ShellCommand* given);
    // Gives `name` one value more, all one unknown piece (part_word.h): the
    // text gave it a value the reader does not work out. A name that stands
    // for it, or that it stands for, is given one too.
    void make_unknown(const std::string& name);
    // The values written to `name` in the text; none when it has none.
    const std::vector<std::string>* values(const std::string& name) const;
    // The names that hold values.
    std::vector<std::string> names() const;
    // The values of element `subscript` of the array `name` when the text
    // gives that element alone; none when any value of the array may be it.
    // An alias's or a hashed name's element of BASH_ALIASES and BASH_CMDS
    // holds what `alias`, `unalias` and `hash -p` give it, and a hashed
    // name also a path the shell may find for it ("…/NAME").
    const std::vector<std::string>* element_values(const std::string& name, const std::string& subscript) const;
    // The values arithmetic reads for `operand`: a variable's, or for an
    // element of an indexed array written "a[INDEX]" that element's own
    // (element_values()); none for an element of a map or of the shell's
    // tables, whose subscript is no arithmetic.
    const std::vector<std::string>* operand_values(std::string_view operand) const;

    // Gives each element of FUNCNAME read alone ("${FUNCNAME[1]}",
    // "$FUNCNAME") the values `names` (the functions the call's text
    // defines) and "main", "source" and none: the reader found that every
    // function the call may run is one its text defines with its name
    // written out. Once the text writes FUNCNAME itself, its elements hold
    // what the reader does not work out again.
    void know_function_names(std::span<const std::string> names);
    // Whether FUNCNAME holds only what the shell fills it with: the text
    // neither assigns it nor binds a name to it.
    bool own_function_stack() const;

    // The letters "${NAME@a}" may give NAME, in bash's order ("aAinrtxclu"),
    // one string for each way the text may leave its attributes: those
    // `declare` and its kin give it and take away, "a" where it may be an
    // array, "x" where allexport may be on, and "" (no attribute, or before
    // the text gives any). A name that stands for another ("declare -n")
    // gives the other's. None where the reader does not follow them: the
    // shell's own variables, a name given attributes through a name that
    // stands for it, an option the reader does not take, or more than
    // `max_attribute_ways` ways.
    std::optional<std::vector<std::string>> attribute_letters(const std::string& name) const;
    static constexpr std::size_t max_attribute_ways = 8;

    // The values the "${x@P}" expansions of `command` read as prompts.
    std::vector<std::string> prompt_values(const ShellCommand& command) const;
    // The values the "${x@P}" expansions written in `text` (a prompt's
    // text, which expands them in turn) read as prompts.
    std::vector<std::string> prompt_values(std::string_view text) const;
    // Assigns what the "${x=w}" and "${x:=w}" expansions of `text`, a
    // prompt's text as it is expanded, may assign: the word where it is
    // plain text, else a value not worked out.
    void prompt_assignments(std::string_view text);

    // Reads the variables `command` (one reading of it) sets: assignments
    // before its program, `declare` and its kin (with `-n`, a name for
    // another variable), `read` and `mapfile` from a here-string or
    // here-document, `printf -v`, `getopts`, the list of `for NAME in` and
    // `select NAME in`, `set --` and `shift`,
    // "${x:=w}", the groups of "[[ ... =~ ... ]]", the elements of an array
    // whose list `elements` holds ("a=(x y)", "a+=(z)"), and "$_" when
    // `keeps_last_argument`. Names bound to programs by BASH_ALIASES go to
    // `aliases`, by `hash -p` and BASH_CMDS to `programs`, and names given
    // the integer attribute to `integers`. A value holding a command
    // substitution also takes the text `substituted` makes of it.
    // `written` is the command as written when `command` is a reading of it.
    void read_assignments(const ShellCommand& command, const ShellCommand* elements,
                          const ShellCommand* written = nullptr);

    // Reads the variables that `read`, `mapfile` or `readarray` (`command`,
    // one reading of it) sets from `input`, the text fed to it, reading
    // from `place` on; gives where the next reader of that input starts.
    InputPlace read_input(const ShellCommand& command, std::string_view input, InputPlace place);

    // The other readings of `command` with the values its parameters may
    // have: each variable takes one of its values (or stays unknown, its
    // text as written) in each reading, and an unquoted value splits into
    // words. The reading with every variable unknown is `command` itself and
    // is not among them. Past their bound (at most `max_readings`) the
    // values are joined, never refused; past `max_match_work` the state is
    // exceeded; past `max_words` words made in all of them, or past
    // the budget's characters, the budget is, and none are given. Words and
    // characters count as they are made: a value that splits into too many
    // words stops the splitting where it passes the bound.
    // A command word made of expansions alone whose parameters the text
    // never sets (the call's shell has no arguments) may be no word: then
    // the words after it are the command, and that command, with its own
    // readings, is among them too.
    std::vector<ShellCommand> readings(const ShellCommand& command, std::size_t max_words);

    // Takes every relative `cd` of the call once more from each folder the
    // call may be in by then: a function or loop may run it after a later
    // one in the text.
    void replay_folder_changes();

    // The readings of one command are ways it may run, not commands run one
    // after another: while a `Ways` lives, with `next()` before each
    // reading, what "a+=(x)" or "s+=x" adds goes after each value the name
    // held before the command, or was given by the same reading first,
    // never after what another reading added. Commands read inside one
    // reading (a substitution's, a function's body) are read way by way in
    // turn, from what that reading held.
    class Ways {
    public:
        explicit Ways(ShellState& state);
        ~Ways();
        Ways(const Ways&) = delete;
        Ways& operator=(const Ways&) = delete;
        void next();

    private:
        ShellState& state_;
    };
    // A command that runs once where it stands may still be read more than
    // once (ahead of the others, then in order, once for each reading of
    // the call around it): each read is a way of that one run. `begin_way`
    // takes up the ways kept under `site` (a new way of them) and
    // `end_way` keeps them there again; `forget_ways` drops what is kept.
    void begin_way(const void* site);
    void end_way(const void* site);
    void forget_ways(const void* site) { kept_ways_.erase(site); }

    // `alias NAME=VALUE...` and `unalias NAME...` (`program`, its words
    // after the name): the elements of BASH_ALIASES they set and take out.
    void alias_elements(std::string_view program, std::span<const std::string> args);

    // Names bound to programs: aliases (the text read in their place) and
    // hashed paths (the programs run for them). Aliases are defined through
    // `define_alias`.
    std::unordered_map<std::string, std::string> aliases;
    void define_alias(const std::string& name, std::string value);
    // Whether every alias name is of letters, digits and "_" alone.
    bool plain_alias_names() const { return plain_alias_names_; }
    std::unordered_map<std::string, std::vector<std::string>> programs;
    // Names declared with the integer attribute: every value assigned to
    // them is evaluated as arithmetic.
    std::unordered_set<std::string> integers;
    // What bash's own parameters "#" and "LINENO" hold in the script being
    // read, where its text alone gives it (set by the reader for each
    // script it reads): none elsewhere.
    std::unordered_map<std::string, std::string> shell_parameters;
    // The value of the shell's own parameter `name` there; none when the
    // text does not give one ("#" once the text sets the positional
    // parameters, "LINENO" once it assigns the name).
    std::optional<std::string> shell_parameter(std::string_view name) const;
    // Joins the values of each plain variable that gained one past the mark
    // `since` (gains()) and holds `most` values or more, growing longer,
    // or twelve values, into one value known in part, which takes every
    // value it gains from here on; with `most` 0, each such variable into
    // one that may be anything. A loop read again and again ends so: each
    // pass then either leaves the joined values as they were or makes them
    // hold more.
    void join_gained_since(std::size_t since, std::size_t most);
    // A pass of a loop's body: until end_pass(), `name` holds `value` and
    // what the pass assigns it, and every reading gives it one of those;
    // after it, `name` holds every value it held before and those. A
    // variable with attributes of its own is no `plain_variable` for it.
    void begin_pass(const std::string& name, const std::string& value);
    // A pass that stands for every pass of a loop read in order: until
    // end_pass(), `name` holds what is assigned to it from here on alone
    // (the loop's list first), and after it every value it held before and
    // those. False, with no pass begun, inside a pass or where `name` is no
    // `plain_variable`.
    bool begin_every_pass(const std::string& name);
    bool in_every_pass() const { return pass_ && every_pass_; }
    // The variable of that pass; none outside one.
    const std::string* every_pass_name() const { return in_every_pass() ? &pass_->first : nullptr; }
    void end_pass();
    // Whether the text sets `name` in a way the state may keep no value of
    // (set_by_text()).
    bool set_unkept(const std::string& name) const { return set_by_text_.contains(name); }
    // A pass read for the text it writes alone: until end_output_pass(),
    // `name` holds `value` and every reading gives it that, and once it ends
    // the state is as it was. False, with no pass begun, inside a pass or
    // where `name` is no `plain_variable`.
    bool begin_output_pass(const std::string& name, const std::string& value);
    void end_output_pass();
    // Whether `name` holds its values as plain text: no array, no
    // attribute of case or integer, no name for another. A plain variable
    // is one outside a loop's pass.
    bool plain_values(const std::string& name) const;
    bool plain_variable(const std::string& name) const { return !pass_ && plain_values(name); }
    // Whether `name` is the variable of the loop's pass being read.
    bool pass_variable(const std::string& name) const { return pass_ && pass_->first == name; }
    // The words that word `k` of `command`, "${a[@]}" alone in double
    // quotes, makes: where the text gives the indexed array one list of
    // elements alone, each a value worked out that names no files; none
    // otherwise.
    std::optional<std::vector<std::string>> listed_elements(const ShellCommand& command, std::size_t k) const;
    // Whether `command` expands the variable of the pass being read.
    bool reads_pass_variable(const ShellCommand& command) const;
    // How many times a variable gained a value or an array a list of
    // elements so far: a mark for gained_since().
    std::size_t gains() const { return gains_; }
    // Whether a variable that `command` (or `elements`, its array's list)
    // expands gained a value past the mark `since`; any gain counts where
    // the text does not say which variable a word reads (a substitution,
    // "${!x}", a default word that expands another). In a function's body
    // (`in_body`) its positional parameters and its `own` local names are
    // what the call gives and the body sets: their gains are the call's,
    // not the body's.
    bool gained_since(const ShellCommand& command, const ShellCommand* elements, std::size_t since,
                      bool in_body = false, std::span<const std::string> own = {}) const;
    // Whether a name `command` appends to ("a+=(x)", "s+=x") gained a value
    // past the mark `since`, its own among them: a loop that runs it again
    // appends to what it made.
    bool appends_gained_since(const ShellCommand& command, std::size_t since) const;
    // Whether `command`, read in order, expands a variable (or reads one in
    // an offset or a length) that may still be unset where it stands,
    // which the values read ahead of the commands did not take.
    bool reads_unset_here(const ShellCommand& command) const;
    // Whether `text` (a script) may read a name that gained a value past
    // the mark `since`: one it writes as a word of its own ("$x",
    // "${x...}", "${#x}", an arithmetic "i"), or any where it reads names
    // through values ("${!x}", `eval`, `source`, a nameref, an escaped
    // "$").
    bool names_gained_since(std::string_view text, std::size_t since) const;

    // Reads the arithmetic command "((NAME=EXPRESSION))" (`text`, the
    // inside of its outer parentheses): NAME is given the value, when the
    // expression has one. Returns NAME then, and "" otherwise.
    std::string read_arithmetic_command(std::string_view text);
    // Reads again each arithmetic command "((NAME=EXPRESSION))" among
    // `texts` whose expression reads a name that gained a value past the
    // mark `since` (gains()): NAME is given the value the expression has
    // now, or holds what the reader does not work out when it has none.
    void read_arithmetic_again(std::span<const std::string> texts, std::size_t since);
    // Reads the arithmetic command `text` that runs at most once where it
    // stands: runs it with each value the variables it reads may hold (a
    // variable not among `set`, those surely set before it, may also be
    // unset there) and adds to each variable it assigns every value a run
    // leaves it. With `reads_values` false it reads no variable's values
    // (only those it assigns itself). False, assigning nothing, where it
    // reads what the text does not give (a variable the text never sets,
    // a value known in part), assigns what is not followed, or takes more
    // than `max_runs` runs or gives a name more than `max_run_values`.
    // `every_run`, when given, gets the names each run assigned before any
    // error, `errs` whether a run ended at an error, and `read` the
    // variables the runs read.
    bool run_once_arithmetic(std::string_view text, std::span<const std::string> set, bool reads_values,
                             std::vector<std::string>* every_run = nullptr, bool* errs = nullptr,
                             std::vector<std::string>* read = nullptr);
    // Reads the arithmetic command `text` where, on every run, each
    // variable it reads holds the value `given` pairs with it (names plain
    // assignments just set, see ArithmeticCommand::given): adds to each
    // variable it assigns the value it leaves, wherever it stands. False,
    // assigning nothing, where it reads another variable or assigns what
    // is not followed.
    bool run_given_arithmetic(std::string_view text, std::span<const std::pair<std::string, std::string>> given);
    // Whether one of the variables `names` gained a value past the mark
    // `since` (gains()).
    bool any_gained_since(std::span<const std::string> names, std::size_t since) const;
    static constexpr std::size_t max_runs = 256;
    static constexpr std::size_t max_run_values = 32;
    // The value of `text` as shell arithmetic, when it has no side effect
    // and each variable it reads has one value in the text; none otherwise.
    std::optional<long long> integer_value(std::string_view text);

    // Marks `name` as set by the text in a way the state may keep no value
    // of (a name arithmetic assigns, "{NAME}<", "coproc NAME"): it is no
    // name the text never sets.
    void set_by_text(const std::string& name) { set_by_text_.insert(name); }

    // Whether the commands are being read in the order they run, rather
    // than read ahead for every value the text gives: a variable the text
    // has not set by then may also be unset where it is read.
    bool in_order = false;
    // The local variables of the function body that the command being read
    // stands in, each declared with a value before anything there reads or
    // sets it, where nothing there may unset it: wherever that command
    // runs, each is set, so "+=" only adds to the values it holds, and
    // holds none from outside the text, so no reading leaves it unknown.
    std::span<const std::string> set_in_body;
    // Whether `name` surely holds one of the values the reader holds
    // wherever the command being read runs: the variable of a loop's pass,
    // a local the body set first (set_in_body), a positional parameter the
    // call's words set.
    bool surely_set(const std::string& name) const;
    // Whether every expansion of `command` reads such a name: the command
    // as written, which stands for a name unset, is then no way it runs.
    bool reads_set_names_alone(const ShellCommand& command) const;
    // Inside a function's call: how many of its positional parameters the
    // call's words surely set, each to values the reader holds all of.
    std::size_t call_sets_positionals = 0;
    // Whether `name`, a variable the text sets, may still be unset where
    // the command being read in order runs: no command read in order
    // before it set the name, or the text may have unset it again.
    bool unset_here(const std::string& name) const;
    // Marks the variable or array `name` set for the commands read in order
    // from here on; a value given while `in_order` marks its name too.
    // Whether it was not marked before.
    bool note_set(const std::string& name);
    // Takes the mark off again (where a function's body ends).
    void forget_set(const std::string& name) { set_in_order_.erase(name); }
    // Whether `name` is marked set (note_set()).
    bool marked_set(const std::string& name) const { return set_in_order_.contains(name); }
    // The values of some variables and which of them may be unset (and,
    // for a function's local variables, which were marked set), taken out
    // of the state while a function's call runs with values of its own.
    struct Scoped {
        std::vector<std::pair<std::string, std::vector<std::string>>> values;
        std::vector<std::string> unset_later;
        std::vector<std::string> marked;
        // When each of them last gained a value (gains()), put back with
        // the values: what the call gave names of its own is no gain where
        // it returns.
        std::vector<std::pair<std::string, std::size_t>> gained;
        std::vector<std::string> joined;  // those whose values were joined
    };
    // Those of the positional parameters ("1", "2", ..., "@", "*", "#"): a
    // function's call runs its body with its own words alone.
    Scoped take_positionals();
    // Where that body ends: `taken` is put back in place of what its
    // reading gave them, or with `keep_made` beside it.
    void put_back_positionals(Scoped taken, bool keep_made);
    // Those of the variables `names`, which a function's call makes local
    // before its body reads or sets them: the body reads its own values
    // alone, kept apart as any name's are however many values the caller
    // held, and the shell gives the caller's back where it returns.
    Scoped take_locals(std::span<const std::string> names);
    // Where that body ends: `taken` is put back in place of what its
    // reading gave `names`, or with `keep_made` beside it; the marks of
    // which are set are the caller's again either way.
    void put_back_locals(Scoped taken, std::span<const std::string> names, bool keep_made);
    // Takes the marks off the positional parameters and gives them: a
    // function's body runs with its call's, which may be none.
    std::vector<std::string> take_positional_marks();
    // Where that body ends: the marks `taken` are put back, in place of
    // those its commands made.
    void restore_positional_marks(std::span<const std::string> taken);
    // A mark of the names marked set so far, for forget_set_since().
    std::size_t set_mark() const { return set_log_.size(); }
    // Takes the mark off every name marked set past `mark` (where a
    // subshell ends).
    void forget_set_since(std::size_t mark);
    // Where set, the name of each variable or array given a value is added
    // to it, once.
    std::vector<std::string>* gained_names = nullptr;

    // Keeps `text`, a value a file name pattern made (`$(echo .e*)`), as one
    // that stands for the names its pattern form `form` matched under the
    // glob options `options`, wherever it is read later.
    void keep_pattern(const std::string& text, const std::string& form, const GlobOptions& options);
    // For each byte of `text`, whether it is pattern syntax of a value kept
    // by keep_pattern() that `text` holds, and one of `separators`: the
    // names the pattern matched hold other characters there, so splitting
    // the text at it would split no name. Empty where there is none. Each
    // value looked for is a step of `spend`.
    std::vector<bool> kept_pattern_separators(std::string_view text, std::string_view separators, Spend& spend) const;
    // The words that quoted "$@" or "${a[@]}" makes of `value`, a value of
    // the positional parameters or of an array's elements joined at
    // blanks: the words it was joined from; one unknown piece where
    // different words make the same value; none where no words were kept
    // for it (it splits at blanks).
    std::optional<std::vector<std::string>> words_joined(const std::string& value) const;

    // Whether "$_" (the last word of the command before) is kept: only when
    // the call's text expands it.
    bool keeps_last_argument = false;
    // Assigns "$_" the last word of `command` (a reading of a command that
    // runs a program), which stands for the names it matches where it is a
    // file name pattern.
    void assign_last_argument(const ShellCommand& command);
    // The same for `command` as written, whose values make no reading
    // (`: $OLDPWD/.env`): its last word as written is what is judged. A
    // last word that expands "$_" itself is passed over.
    void assign_written_last_argument(const ShellCommand& command);
    // Whether the text is being read as in the C locale, where patterns and
    // offsets count bytes (else characters, as in a UTF-8 locale).
    bool bytes = false;
    // Whether the script being read runs with arguments the reader does not
    // give (a `mapfile -C` callback): every name it assigns is unknown.
    bool assigns_unknown = false;
    // Whether the program of the command being read runs text with the
    // assignments before it in force (`eval`, `.`, `source`, a function) or
    // may keep them once it ends (a special builtin in POSIX mode): IFS
    // given to it then splits what is read there and after it too, while
    // the value it had stays one it may hold.
    bool program_keeps_assignments = false;
    // The value with its command substitutions' text in their place, once
    // for each text they may write, or none when they make none; set by the
    // reader, which works it out.
    std::function<std::vector<std::string>(std::string_view)> substituted;
    // Whether a command substitution in the value prints what the reader
    // does not work out; set by the reader. Such a value is unknown.
    std::function<bool(std::string_view)> prints_unknown;

private:
    bool plain_alias_names_ = true;
    // Takes the values of the names `taken_name` takes, which of them may
    // be unset, and when they gained last, out of the state.
    Scoped take_values(const std::function<bool(const std::string&)>& taken_name);
    // Puts `taken` back, and `own` (what a function's call made of the
    // same names `taken_name` takes, taken out) beside it with
    // `keep_made`; without it, those names gained nothing since they were
    // taken.
    void put_back_values(Scoped taken, Scoped own, bool keep_made,
                         const std::function<bool(const std::string&)>& taken_name);
    // run_once_arithmetic(), with the values of `given` alone where given
    // (run_given_arithmetic()).
    bool run_arithmetic_runs(std::string_view text, std::span<const std::string> set, bool reads_values,
                             const std::span<const std::pair<std::string, std::string>>* given,
                             std::vector<std::string>* every_run, bool* errs, std::vector<std::string>* read);
    // Adds the values of `name` that "${name@P}" reads as a prompt to `out`.
    void add_prompt_values(const std::string& name, std::vector<std::string>& out) const;
    // The readings of `readings` that values make.
    std::vector<ShellCommand> value_readings(const ShellCommand& command, std::size_t max_words);
    // `command` without its command word, when that is one unquoted
    // variable the text never sets.
    std::optional<ShellCommand> without_unset_program(const ShellCommand& command) const;
    // Whether `name` is a variable that nothing in the text gives a value,
    // nor one bash gives itself as it starts: it is unset in a shell
    // started with nothing in its environment.
    bool never_set(const std::string& name) const;
    // The names the text sets where the state may hold no value of them:
    // those arithmetic assigns, a "{NAME}<" redirection's, a coprocess's.
    std::unordered_set<std::string> set_by_text_;
    // `command` without its program word where that is a file name pattern
    // and nullglob may be on: the reading where it names no file.
    std::optional<ShellCommand> without_unmatched_program(const ShellCommand& command) const;
    // Whether `name` may be unset where it is read: the text never sets it,
    // or only to expansions of names that may be unset (`depth` deep).
    bool may_be_unset(const std::string& name, int depth) const;
    void add_folder(std::string folder);
    // `target` reached from `folder`, counted against `max_folder_work`;
    // none once that is passed.
    std::optional<std::string> moved(std::string_view folder, std::string_view target);
    void add_program(const std::string& name, const std::string& path);
    // Makes `name` stand for the variable `target` ("declare -n name=target").
    void bind_reference(const std::string& name, const std::string& target);
    // Adds `value` to `name`'s values alone.
    void keep(const std::string& name, std::string value);
    // `value` as a value known in part: the names it stands for where a
    // pattern gave it (names_part()), else itself.
    std::string as_names(const std::string& value) const;
    // The names whose values are joined into one (keep()).
    std::unordered_set<std::string> joined_;
    // The arrays whose lists of elements are joined into one (add_list()).
    std::unordered_set<std::string> joined_lists_;
    bool quiet_gains_ = false;  // values kept now count as no gain (assign_own_positional())
    // Assigns `value` and each text its substitutions may make; gives the
    // first of those texts (`element_text`), none when they make none.
    // With `globbed` (a word that is matched against files: a loop's word,
    // an array's element), the fields of the output that are file name
    // patterns stand for the names they match. (Words hold no quotes: the
    // output of a substitution in double quotes is taken so too, as it is
    // in a command's words.)
    std::optional<std::string> assign_made(const std::string& name, const std::string& value, bool globbed = false);
    // `value` in the case the attributes of `name` give its values.
    std::string in_case(const std::string& name, std::string value) const;
    // The texts the substitutions of `value` may make, one for each way the
    // reader reads them; none when it makes nothing of them.
    std::vector<std::string> made_texts(const std::string& value) const;
    std::vector<std::vector<std::string>> made_arguments(std::span<const std::string> args, bool& unknown);
    // The steps of matching work left before `max_match_work`.
    std::size_t match_work_left() const;
    // Counts what `spend`, given `steps` steps, spent as matching work:
    // past the bound, the state is exceeded.
    void count_match_work(const Spend& spend, std::size_t steps);
    // kept_pattern_separators(), its steps counted as matching work.
    std::vector<bool> kept_pattern_separators(std::string_view text, std::string_view separators);
    // The characters words split at: blanks, and what IFS may be set to.
    std::string field_separators() const;
    // The fields the output `text` of an unquoted substitution splits into.
    std::vector<std::string> output_fields(std::string_view text) const;
    // Keeps each of `fields` that is a file name pattern as standing for
    // the names it matches (under the options of the command being read):
    // bash matches an unquoted substitution's output against the files.
    void keep_output_patterns(std::span<const std::string> fields);
    bool printf_value(const std::string& name, std::span<const std::string> args,
                      const std::vector<std::pair<std::string, std::string>>& globs, const GlobOptions& options);
    // The text an element `value` holds: the first text its substitutions
    // make, or the value as written when the reader makes nothing of them.
    std::string element_text(const std::string& value) const;
    // The indexes the subscript `subscript` of an indexed array may be: a
    // number, or the values of a variable it names when each is a number
    // (and 0, the variable unset); none when the text does not give them.
    std::optional<std::vector<std::size_t>> indexes_of(std::string_view subscript) const;
    // The places the subscript `subscript` of the array `name` may be: for
    // an associative array, the place of each key it may be (a key written
    // plainly, or each value of a variable whose values the text gives),
    // new keys given the places after those known; else indexes_of().
    std::optional<std::vector<std::size_t>> places_of(const std::string& name, std::string_view subscript);
    // The keys of the associative array `name` by place; none when it is
    // no associative array.
    const std::vector<std::string>* associative_keys(const std::string& name) const;
    // Keeps `value` as the element `subscript` of the array `name`, or, when
    // the text does not give its index, takes the array's elements as
    // placed where the text does not say.
    void place_element(const std::string& name, std::string_view subscript, std::string value);

    // One list of elements an array may hold, in index order, each with its
    // index; once an element went in at a place the text does not give, the
    // indexes are no longer known (`placed` false), though the order is.
    struct Elements {
        std::vector<std::pair<std::size_t, std::string>> items;
        bool placed = true;
        std::size_t last = 0;  // the position after the element set last, where one without a subscript goes
        bool operator==(const Elements&) const = default;
    };
    // One list that stands for every list of `lists`: not placed, its one
    // element a value known in part that each of their elements is a
    // filling of, and that may be several words.
    Elements joined_list(std::span<const Elements> lists) const;
    // The lists of elements `name` may hold so far: those the text built,
    // or, before it built any, none at all and each value as element 0.
    std::vector<Elements>& element_lists(const std::string& name);
    // Adds to `out` the lists `list` becomes with `value` at `index`, or,
    // when the index is not known, at every place it may go: over each
    // element or between any two. `followed` when an element without a
    // subscript may come after it, so that where it went matters.
    static void set_element(const Elements& list, std::optional<std::size_t> index, const std::string& value,
                            bool followed, std::vector<Elements>& out);
    // Adds to `out` the lists `list` becomes with `value` after the element
    // set last, as an element of a list without a subscript goes.
    static void follow_element(const Elements& list, const std::string& value, std::vector<Elements>& out);
    // Adds the lists `made` to those `name` may hold (the ones before stay:
    // the text may not run what made them) and assigns each, its elements
    // joined, as a value of `name`. Every list made counts its characters
    // in the budget; past `max_values` lists the state is exceeded.
    void keep_lists(const std::string& name, std::vector<Elements> made);
    // Whether the budget has characters left for `copies` lists the size
    // of `list`; once it has not, it is spent.
    bool can_make(const Elements& list, std::size_t copies);
    // Adds `list` to `name`'s lists; false when it is among them already,
    // past the bound or once the budget is spent.
    bool add_list(const std::string& name, Elements list);
    // Counts `n` more characters kept; false once the budget is spent.
    bool charge(std::size_t n);

    // Keeps the patterns among the words of `command` (and of its array's
    // list `elements`) as values that stand for the names they match.
    void keep_patterns(const ShellCommand& command, const ShellCommand* elements);
    // `args`, words of `command`, without its file name patterns, which
    // nullglob drops where they name nothing; none where nullglob is off or
    // no word of `args` is a pattern.
    std::optional<std::vector<std::string>> without_patterns(const ShellCommand& command,
                                                             std::span<const std::string> args) const;

    // The steps of `read_assignments`.
    // Binds `key` to `value` when `table` is BASH_ALIASES (an alias) or
    // BASH_CMDS (a hashed program).
    void bind_table(const std::string& table, const std::string& key, const std::string& value);
    // Reads the assignment `word` ("x=v", "x+=v", "a[k]=v"); `last` when it
    // ends the command and its array's list `elements` follows it.
    void apply_assignment(const std::string& word, bool last, const ShellCommand* elements);
    // Assigns the list "a=(x [k]=y ...)" to the array `name`, after its
    // elements when `append` ("a+=(...)").
    void assign_list(const std::string& name, bool append, std::span<const std::string> elements);
    // Assigns the default word of each "${x:=w}" among the command's words.
    void assign_defaults(const ShellCommand& command);
    // Assigns BASH_REMATCH what "[[ WORD =~ PATTERN ]]" may match.
    void assign_rematch(const ShellCommand& command);
    // Assigns BASH_REMATCH the groups the pattern (the words after "=~" at
    // `k`, up to `end`) matches in the word before it, when the text gives
    // both; false when it does not.
    bool assign_exact_rematch(const ShellCommand& command, std::size_t k, std::size_t end);
    // Reads the keywords and assignments before the program (the list of
    // `for NAME in`, which ends the command); the index of the program word
    // after `builtin` and `command`, the word count when there is none.
    // `as_written`: `command` is the command as written, not a reading.
    std::size_t read_leading_words(const ShellCommand& command, const ShellCommand* elements,
                                   std::size_t assignments_end, bool as_written);
    // Whether word `k` of `command` is "${a[@]}" or "${!a[@]}" alone, in
    // double quotes, of an array whose elements the text builds.
    bool lists_array(const ShellCommand& command, std::size_t k) const;
    // `declare` and its kin: the names its words assign and the attributes
    // its options give them.
    void declare_names(std::string_view program, std::span<const std::string> args, bool opens_array,
                       const ShellCommand* elements);
    // The attribute letters `declare` and its kin (`program`, its words
    // `args`) give and take away, added to each way the names they name may
    // hold them (see attribute_letters()).
    void declare_attributes(std::string_view program, std::span<const std::string> args);
    std::optional<std::vector<std::string>> attribute_letters(const std::string& name, int depth) const;
    // `unset`: the names it unsets, and the arrays whose elements it takes out.
    void unset_names(std::span<const std::string> args);
    // `unset 'a[1]'`: the element `subscript` taken out of the array `name`.
    void unset_element(const std::string& name, std::string_view subscript);
    // "declare -n name=a[1]": `name` stands for the element `target`.
    void reference_element(const std::string& name, std::string_view target);
    // `set -- WORD...`: the positional parameters it sets; gives how many.
    std::size_t set_positional(std::span<const std::string> args);
    // `shift N`: the positional parameters moved down by N.
    void shift_positional(std::span<const std::string> args);
    // `read` (its words after the name) from `input` at `place`: the
    // fields of the record it reads there, split at every value IFS may
    // hold; where the next reader starts.
    // `ifs`: the value an assignment before `read` gives IFS for it alone.
    InputPlace read_fields(std::span<const std::string> args, std::string_view input, InputPlace place,
                           const std::optional<std::string>& ifs);
    // `mapfile` and `readarray` (their words after the name) from `input`
    // at `place`: the records as elements of the array.
    InputPlace mapfile_lines(std::span<const std::string> args, std::string_view input, InputPlace place);
    // Past `max_values` fields or records, the last kept is any value.
    static void keep_first_values(std::vector<std::string>& values);
    // A `read` or `mapfile` (its words after the name) with an option the
    // reader does not take: every name among its words may hold a value
    // the reader does not work out.
    void set_any(std::span<const std::string> args);
    // Sets the element or variable `target` ("a", "a[1]") to `value` as
    // an assignment would, without reading `value` again as shell text.
    void assign_target(const std::string& target, std::string value);
    // `printf -v NAME FORMAT ...`: the text printf makes, assigned to NAME;
    // where a word of `globs` (the command's file name patterns) makes it,
    // the value stands for the names the pattern matches.
    void printf_to_variable(std::span<const std::string> args,
                            const std::vector<std::pair<std::string, std::string>>& globs, const GlobOptions& options);
    // `getopts OPTSTRING NAME [ARG...]`: each option letter to NAME and
    // each option's value to OPTARG, as a loop over it takes them; with
    // `once` (it runs once, and OPTIND is not set) the first option alone.
    void getopts_values(std::span<const std::string> args, bool once);
    // `hash -p PATH NAME...`: the names bound to the program at PATH.
    void hash_programs(std::span<const std::string> args);
    // Keeps `value` as the element `key` of BASH_ALIASES or BASH_CMDS
    // (`table`).
    void keep_table_element(const std::string& table, const std::string& key, std::string value);

    // The steps of `readings`.
    // What the readings of one command are built from.
    struct ReadingPlan;
    // Works out what the expansion at each parameter site of the command
    // reads; false once the words copied with the expansions pass the
    // budget's characters, or the different default words they give (each
    // `words_per_default` words) its words.
    bool parse_expansions(ReadingPlan& plan);
    static constexpr std::size_t words_per_default = 16;
    enum class Join { none, values, wholly };
    // Gives each variable the expansions read its options, each element of
    // an array apart from the others when `apart`, and, when `operands`,
    // each variable an offset or a length reads that has several values;
    // the number of readings, or none past `most` (`max_readings` at most).
    // Past it, joining values joins those of a variable into one value
    // known in part, the one with the most first; joining wholly then gives
    // a variable any value, until the readings fit.
    std::optional<std::size_t> choose_options(ReadingPlan& plan, bool apart, bool operands, Join joining,
                                              std::size_t most) const;
    // The variables (and elements, and "#") the offsets and lengths of the
    // plan's expansions read, none of them read otherwise, each with its
    // values (and the empty value where it may still be unset) when it has
    // several; at most `max_operands` are looked at.
    void add_operands(ReadingPlan& plan) const;
    static constexpr std::size_t max_operands = 16;
    // The most keys of a map whose every order "${!m[@]}" is read in.
    static constexpr std::size_t max_ordered_keys = 4;
    // Adds to the plan the variables that the values a "${x@P}" of the
    // command reads as prompts expand, where they hold several values or
    // may be unset there, the elements of arrays they expand ("a[1]",
    // "m[key]") and the variables their offsets and lengths read where
    // those hold several values, each with its values as its options, while the
    // readings (`count`, which grows with them) stay well within the bound.
    void add_prompt_names(ReadingPlan& plan, std::size_t& count) const;
    // Adds to `options` the letters "${x@a}" (the plan's expansion `e`, of
    // each element when `each`) may give, or a value not worked out.
    void add_attribute_letters(ReadingPlan& plan, const Expansion& e, bool each,
                               std::vector<const std::string*>& options) const;
    // Adds to `options` the values of each variable `targets` name ("${!x}"
    // of x's values), each once: an element's for a name "a[i]", and a
    // value not worked out for a name the reader does not work out.
    void add_named_values(std::span<const std::string> targets, std::vector<const std::string*>& options) const;
    // Adds to `options` the values that the slice of an array's elements
    // at the plan's expansion `site` may have, kept in the plan.
    void add_slices(ReadingPlan& plan, std::size_t site, std::vector<const std::string*>& options) const;
    // Adds to `options` the values "${a[*]}" or "$*" of `name` may have
    // where IFS may hold a value that does not start with a blank: the
    // elements joined with its first character, or with nothing.
    void add_joins(ReadingPlan& plan, const std::string& name, std::vector<const std::string*>& options) const;
    // `items` joined as "${a[*]}" joins its elements at IFS's first
    // character, other than a blank: once at each such character a value
    // of IFS may start with, and once with nothing where IFS may be empty.
    // None while IFS is unset.
    std::vector<std::string> joined_at_ifs(std::span<const std::string> items) const;
    // Builds every reading the options make but the one with every variable
    // unknown; what they spend is counted however they end.
    std::vector<ShellCommand> build_readings(ReadingPlan& plan, std::size_t max_words);
    // Rebuilds the words, inputs and outputs of `reading` with the options
    // the plan picks; false once its spend is passed.
    static bool rebuild_reading(ReadingPlan& plan, ShellCommand& reading);
    // Rebuilds `word` with its expansions (`word_sites`, indexes into the
    // command's sites), adding its words to `rebuilt` and their patterns to
    // `reading`; false once the spend is passed.
    static bool rebuild_word(ReadingPlan& plan, const std::string& word, std::span<const std::size_t> word_sites,
                             ShellCommand& reading, std::vector<std::string>& rebuilt);

    ReadBudget& budget_;
    std::vector<std::string> folders_{"."};
    std::vector<std::string> current_{"."};    // where the call may be after the text read so far
    std::vector<std::string> relative_moves_;  // the relative targets of `cd` and `pushd`, in order
    std::unordered_set<std::string> moves_seen_;
    std::unordered_set<std::string> known_folders_;
    std::size_t folder_work_ = 0;
    std::size_t match_work_ = 0;
    bool somewhere_ = false;
    bool exceeded_ = false;
    // The shell's own variables are filled: from here on a whole value
    // written to BASH_ALIASES or BASH_CMDS leaves their elements unknown.
    bool own_filled_ = false;
    std::unordered_map<std::string, std::vector<std::string>> values_;
    // Values that are one command substitution, as written, by name, where
    // the name holds its output instead: quoted, such a value is its text,
    // which a prompt expansion runs.
    std::unordered_map<std::string, std::vector<std::string>> written_substitutions_;
    // Attributes of names: a case their values take, the names a name
    // stands for or that stand for it (`declare -n`), and arrays whose
    // elements' places the text does not give ("a+=(x)", "a[$i]=x").
    std::unordered_set<std::string> lowered_;
    std::unordered_set<std::string> raised_;
    std::unordered_set<std::string> capitalized_;
    // Values that a file name pattern gave (`for f in .e*`, `a=(.e*)`,
    // `set -- .e*`, `printf -v v %s .e*`, OPTARG, "$_"), with their pattern
    // forms and the glob options they were matched with (those of every
    // place that made the same text): they stand for the names the pattern
    // matched there.
    struct KeptPattern {
        std::string form;
        GlobOptions options;
    };
    std::unordered_map<std::string, KeptPattern> pattern_values_;
    // Each value of the positional parameters or of an array's elements
    // with the lists of words it was joined from (words_joined()).
    std::unordered_map<std::string, std::vector<std::vector<std::string>>> joined_words_;
    // Keeps `words` as a list `joined` (their join) was made from.
    void keep_joined_words(const std::string& joined, std::span<const std::string> words);
    // The glob options of the command read_assignments() reads.
    GlobOptions reading_glob_options_;
    // The variables and positional parameters the text may leave unset
    // after giving them a value (`unset x`, `shift`, a `set --` with fewer
    // words): read anywhere, they may be unset.
    std::unordered_set<std::string> unset_later_;
    // Gives the positional parameter `name` the empty value and marks it
    // unset_later_: the text may have taken it away.
    void unset_positional(const std::string& name);
    // The variables and arrays given a value by commands read in order.
    std::unordered_set<std::string> set_in_order_;
    // The names of `set_in_order_` in the order they were marked.
    std::vector<std::string> set_log_;
    // Marks `name` as note_set() and gained_names say.
    void note_gain(const std::string& name);
    // An assignment before a program is being read: it gives the name a
    // value for that program, and marks it set for no command after it.
    bool for_program_ = false;
    std::unordered_map<std::string, std::vector<std::string>> references_;
    std::unordered_set<std::string> unbound_references_;  // "declare -n r": the next name assigned binds it
    std::unordered_set<std::string> loose_arrays_;
    // The attribute letters each name may hold, apart from "" and those
    // attribute_letters() adds; the names whose letters are not followed
    // (all of them once `every_attribute_unknown_`); the names each name
    // declared with "-n" stands for; whether allexport may be on.
    std::unordered_map<std::string, std::vector<std::string>> attribute_ways_;
    std::unordered_set<std::string> attributes_unknown_;
    bool every_attribute_unknown_ = false;
    std::unordered_map<std::string, std::vector<std::string>> attribute_targets_;
    bool allexport_ = false;
    // The values each element of FUNCNAME may hold (know_function_names()),
    // or none when they are not known.
    std::optional<std::vector<std::string>> function_names_;
    // Arrays declared associative ("declare -A"), each with its keys in the
    // order the text first gives them: a key's place in its lists. The
    // shell lists them in an order of its own.
    std::unordered_map<std::string, std::vector<std::string>> associative_;
    std::unordered_map<std::string, std::vector<Elements>> element_lists_;
    // A command read way by way (`Ways`): what each name an append reads
    // held before it, and what the way being read gave those names so far.
    struct WayFrame {
        std::unordered_map<std::string, std::vector<std::string>> values_before;
        std::unordered_map<std::string, std::vector<std::string>> values_this_way;
        std::unordered_map<std::string, std::vector<Elements>> lists_before;
        std::unordered_map<std::string, std::vector<Elements>> lists_this_way;
    };
    // Innermost last.
    std::vector<WayFrame> ways_;
    // The ways of each command read once more (begin_way()).
    std::unordered_map<const void*, WayFrame> kept_ways_;
    // The values, or the lists of elements, an append to `name` adds to.
    std::vector<std::string> values_appended_to(const std::string& name);
    std::vector<Elements> lists_appended_to(const std::string& name);
    std::unordered_map<std::string, std::unordered_set<std::string>>
        list_keys_;  // each list of `element_lists_`, written out
    // Names whose assignment is being passed on, innermost last: a few at
    // most, as deep as a chain of names that stand for each other.
    std::vector<std::string> assigning_;
    bool placing_ = false;  // an array's elements are being assigned at their places
    // The variable of the loop pass being read, and the values it held
    // before the pass.
    std::optional<std::pair<std::string, std::vector<std::string>>> pass_;
    // The word of the pass being read, and when its variable gained a value
    // last before the pass (none when it never did).
    std::string pass_word_;
    bool every_pass_ = false;  // the pass stands for all of them (begin_every_pass())
    // How many function calls took the pass's variable out as a local of
    // their own (take_locals()): its values then are the call's, not the
    // pass's.
    std::size_t pass_taken_ = 0;
    std::optional<std::size_t> pass_gained_before_;
    bool output_pass_ = false;       // the pass is read for its text alone
    bool output_pass_held_ = false;  // ... and its variable held values before it
    // See gains(): how many so far, and the last one of each name.
    std::size_t gains_ = 0;
    std::unordered_map<std::string, std::size_t> gained_at_;
};

// Takes the marks off the positional parameters until the end of the
// scope, where a function's body or another shell's script runs: those
// are its call's, which may give none.
struct PositionalMarks {
    ShellState& state;
    std::vector<std::string> taken;
    explicit PositionalMarks(ShellState& s) : state(s), taken(s.take_positional_marks()) {}
    PositionalMarks(const PositionalMarks&) = delete;
    PositionalMarks& operator=(const PositionalMarks&) = delete;
    ~PositionalMarks() { state.restore_positional_marks(taken); }
};

}  // namespace vorn
