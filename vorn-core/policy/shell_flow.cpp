// A script read command by command, and what flows between its commands:
// what a pipe, a here-document or here-string, a redirection onto a group,
// subshell or loop, and a call of a function fed an input give each
// command to read; the output a command or a compound passes on; the texts
// sent to descriptors; the values that `read`, `mapfile` and their kin
// take from their input.
#include <array>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <unordered_map>
#include <utility>

#include "vorn-core/policy/command_reader.h"
#include "vorn-core/policy/shell_names.h"
#include "vorn-core/util/ascii.h"

namespace vorn {

// What a command writes is the input of the next one when a pipe joins
// them; its here-documents and here-strings are its input too. How pipes
// and compounds feed each command of a script, by its index:
struct CommandReader::CommandFeeds {
    // A group, subshell or loop feeds a pipe with what its commands write,
    // one after another («{ echo -n git; echo ' push'; } | sh»): the first
    // command of the compound feeding each command, or none. So does one
    // whose end sends its output to a file or process substitution.
    std::vector<std::optional<std::size_t>> piped_from;
    std::vector<bool> writes_compound;  // it ends a compound and sends the compound's output on
    std::vector<int> in_made_compound;  // inside a compound whose output goes on
    // The input redirected onto a compound («{ sh; } <<< TEXT»), or piped
    // into it («echo x | { true; sh; }»), is that of every command inside
    // it: for each command, the command that ends the innermost such
    // compound around it.
    std::vector<std::optional<std::size_t>> redirected_from;
    std::vector<bool> starts_piped_compound;  // it is the first command of a compound a pipe feeds
    std::vector<bool> in_loop;                // it is inside a loop (or is its head), which may run it again
    // A coprocess whose body is a group or a subshell writes what the
    // body's commands write, one after another, to its reading
    // descriptor: for the last command of such a body, the command that
    // starts the coprocess; and whether each command starts one.
    std::vector<std::optional<std::size_t>> ends_coprocess;
    std::vector<bool> starts_coprocess;
};

// What the commands of a script read so far pass on to those after them.
struct CommandReader::ScriptFlow {
    const CommandFeeds& feeds;
    // A command no pipe feeds reads what the script is fed (or what `exec`
    // redirected its input to), and what a process substitution it reads
    // from writes.
    const TextValue* script_input;
    const TextValue* script_input_at_start = nullptr;  // what the script is fed
    TextValue exec_input;
    TextValue previous_output;                                   // what the command before it wrote
    std::unordered_map<std::size_t, TextValue> compound_inputs;  // by the command that ends the compound
    std::unordered_map<std::size_t, TextValue> piped_inputs;     // by the first command of a piped compound
    // What the commands inside a compound feeding a pipe write, kept only
    // where a compound does.
    std::vector<TextValue> made;
    // What each `for` loop whose output goes on writes, by its head.
    std::unordered_map<std::size_t, LoopTexts> loops;
};

namespace {

// Forgets, at the end of the scope, the names `commands` were read ahead to
// set.
struct ForgetSets {
    std::unordered_map<const ShellCommand*, std::vector<std::string>>& sets;
    std::span<const ShellCommand> commands;
    ~ForgetSets() {
        for (const ShellCommand& c : commands) sets.erase(&c);
    }
};

// Gives the state's `in_order` a value until the end of the scope.
struct InOrder {
    bool& flag;
    bool was;
    InOrder(bool& f, bool value) : flag(f), was(std::exchange(f, value)) {}
    InOrder(const InOrder&) = delete;
    InOrder& operator=(const InOrder&) = delete;
    ~InOrder() { flag = was; }
};

// Reads a command that runs once where it stands as one more way of that
// run (ShellState::begin_way()) until the end of the scope; one that may
// run again is read as it is.
class OnceWay {
public:
    OnceWay(ShellState& state, const ShellCommand& command, bool once)
        : state_(state), site_(once ? &command : nullptr) {
        if (site_ != nullptr) state_.begin_way(site_);
    }
    OnceWay(const OnceWay&) = delete;
    OnceWay& operator=(const OnceWay&) = delete;
    ~OnceWay() {
        if (site_ != nullptr) state_.end_way(site_);
    }

private:
    ShellState& state_;
    const ShellCommand* site_;
};

// Drops the ways kept for `commands` once they are read.
struct ForgetWays {
    ShellState& state;
    std::span<const ShellCommand> commands;
    ~ForgetWays() {
        for (const ShellCommand& c : commands) state.forget_ways(&c);
    }
};

// Whether a command among `commands` may set the positional parameters of
// the shell that runs them, or run a function with arguments of its own: a
// builtin that sets them or runs text in this shell, a function defined,
// or a program the text does not name.
bool may_set_arguments(std::span<const ShellCommand> commands) {
    static constexpr std::array<std::string_view, 8> kSetters{"set", "shift", "eval", "source",
                                                              ".",   "alias", "trap", "function"};
    return std::ranges::any_of(commands, [](const ShellCommand& c) {
        if (c.defines_function) return true;
        const std::size_t first = program_index(c.words);
        if (first < c.words.size() && c.words[first].find_first_of("$`") != std::string::npos) return true;
        return std::ranges::any_of(c.words, [](const std::string& w) {
            return std::ranges::find(kSetters, std::string_view(w)) != kSetters.end();
        });
    });
}

// The names that `local`, or `declare` and `typeset` without "-g", make
// local in `body`, a function's body: what it sets in them ends with the
// call.
std::vector<std::string> local_names(std::span<const ShellCommand> body) {
    std::vector<std::string> names;
    for (const ShellCommand& c : body) {
        const std::size_t at = program_index(c.words);
        if (at >= c.words.size()) continue;
        const std::string_view program = c.words[at];
        if (program != "local" && program != "declare" && program != "typeset") continue;
        const std::span<const std::string> args = std::span<const std::string>(c.words).subspan(at + 1);
        const auto global = [](const std::string& w) { return w.starts_with('-') && w.find('g') != std::string::npos; };
        if (program != "local" && std::ranges::any_of(args, global)) continue;
        for (const std::string& w : args) {
            if (w.starts_with('-') || w.starts_with('+')) continue;
            std::string name = w.substr(0, std::min(w.find('='), w.find('[')));
            if (name.ends_with('+')) name.pop_back();
            if (is_variable_name(name) && std::ranges::find(names, name) == names.end()) names.push_back(name);
        }
    }
    return names;
}

// Where a function's body read at a call ends, its local variables end
// with it: the marks its `local` gave names the caller had not set (see
// ShellState::note_set()) come off again, so that a use after the call
// still takes the name's value from before it, or none.
class LocalMarks {
public:
    LocalMarks(ShellState& state, std::span<const ShellCommand> body) : state_(state) {
        for (std::string& name : local_names(body)) {
            if (!state.marked_set(name)) ending_.push_back(std::move(name));
        }
    }
    LocalMarks(const LocalMarks&) = delete;
    LocalMarks& operator=(const LocalMarks&) = delete;
    ~LocalMarks() {
        for (const std::string& name : ending_) state_.forget_set(name);
    }

private:
    ShellState& state_;
    std::vector<std::string> ending_;
};

// Whether `rest`, what follows the name in "${NAME...}", starts with an
// operator that assigns nothing: "%", "#", "/", "^", ",", ":-", "-",
// "+", "?", ":" offsets; not "=" nor ":=", nor a subscript.
bool plain_operator(std::string_view rest) {
    if (rest.starts_with("=") || rest.starts_with(":=")) return false;
    return std::string_view("%#/^,:-+?").find(rest.front()) != std::string_view::npos;
}

// Where a function's call is read from the commands read in order (no
// other call's body read with its words around it), the positional
// parameters those commands have are taken out and put back as they were
// once the call is read: what its reading gave the body's own (its words,
// and the words its calls of itself joined to them) ends with the call, as
// the shell ends them where it returns.
class CallerPositionals {
public:
    CallerPositionals(ShellState& state, bool outermost) : state_(state) {
        if (outermost) taken_ = state.take_positionals();
    }
    CallerPositionals(const CallerPositionals&) = delete;
    CallerPositionals& operator=(const CallerPositionals&) = delete;
    ~CallerPositionals() {
        if (taken_) state_.put_back_positionals(std::move(*taken_), false);
    }

private:
    ShellState& state_;
    std::optional<ShellState::Scoped> taken_;
};

// Adds to `read` the names `text` expands as "$NAME" or "${NAME}"; false
// where it expands otherwise (a substitution, "${!x}", an operator's
// word), which may read any name. "$@", "$*", "$#" and the positional
// parameters read none.
bool plain_names_read(std::string_view text, std::vector<std::string>& read) {
    if (text.find('`') != std::string_view::npos) return false;
    const auto name_char = [](char c) { return ascii::is_alnum(c) || c == '_'; };
    for (std::size_t p = text.find('$'); p != std::string_view::npos; p = text.find('$', p + 1)) {
        if (p + 1 == text.size()) continue;
        const bool braced = text[p + 1] == '{';
        const std::size_t start = p + (braced ? 2 : 1);
        std::size_t end = start;
        while (end < text.size() && name_char(text[end])) ++end;
        if (end == start && end < text.size() && std::string_view("@*#").find(text[end]) != std::string_view::npos) {
            ++end;
        } else if (end == start) {
            return false;
        }
        // "${NAME%...}" and the other operators that assign nothing read
        // NAME, and the names their word expands, found in turn.
        if (braced && (end == text.size() || (text[end] != '}' && !plain_operator(text.substr(end))))) return false;
        const std::string_view name = text.substr(start, end - start);
        if (is_variable_name(name) && std::ranges::find(read, name) == read.end()) read.emplace_back(name);
    }
    return true;
}

// Whether `word` is "NAME=VALUE": given to `local`, it names no files,
// whatever patterns its value holds.
bool assignment_word(std::string_view word) {
    const std::size_t eq = word.find('=');
    return eq != std::string_view::npos && is_variable_name(word.substr(0, eq));
}

// The variables that a function's call surely makes local before its body
// can read or set them: the body starts with commands that run whenever
// it does, each a `local` without options or a `shift`, and a `local`
// gives the name a value that reads no value of it, nor was the name read
// or written before. A `local` that may not run, or one after the name was
// set or read in the body, leaves the caller's values readable there.
std::vector<std::string> call_locals(std::span<const ShellCommand> body) {
    std::vector<std::string> locals;
    std::vector<std::string> read;
    for (const ShellCommand& c : body) {
        const std::size_t at = program_index(c.words);
        const bool opens_group = std::ranges::all_of(c.words, [](const std::string& w) { return w == "{"; });
        if ((at >= c.words.size() && !opens_group) || c.may_skip_until || c.apart_until || c.piped ||
            c.defines_function || !c.inputs.empty() || !c.outputs.empty() || !c.input_texts.empty() || c.input_copy ||
            !c.descriptor_outputs.empty() || !c.unknown_parts.empty() ||
            !std::ranges::all_of(c.globs, [](const auto& glob) { return assignment_word(glob.first); })) {
            break;
        }
        if (at >= c.words.size()) continue;
        const std::string_view program = c.words[at];
        const std::span<const std::string> args = std::span<const std::string>(c.words).subspan(at + 1);
        if (program == "shift") {
            if (args.size() > 1 || (args.size() == 1 && !std::ranges::all_of(args[0], ascii::is_digit))) break;
            continue;
        }
        if (program != "local") break;
        for (const std::string& w : args) {
            const std::size_t eq = w.find('=');
            const std::string name = w.substr(0, eq);
            if (!is_variable_name(name) ||
                !plain_names_read(eq == std::string::npos ? std::string_view() : std::string_view(w).substr(eq + 1),
                                  read)) {
                return locals;
            }
            if (std::ranges::find(locals, name) != locals.end()) continue;
            // Without a value it may hold the caller's (`shopt -s
            // localvar_inherit`).
            if (eq == std::string::npos || std::ranges::find(read, name) != read.end()) {
                read.push_back(name);
                continue;
            }
            locals.push_back(name);
        }
    }
    return locals;
}

// A loop's commands are read again for what a later pass reads until its
// names gain no more values. From this many passes on, the values of each
// name its passes gave more than kGrowingValues are joined into one value
// known in part, which the later passes only widen (a value handed along
// names keeps its few values apart however many passes it takes); after
// kLoopPassesWiden, every name it gave values holds one that may be
// anything.
constexpr std::size_t kLoopPassesJoin = 3;
constexpr std::size_t kGrowingValues = 3;
constexpr std::size_t kLoopPassesWiden = 64;

// Where the loop whose head is command `head` of `commands` ends: the
// command of its "done"; none when `head` opens no loop.
std::optional<std::size_t> loop_end(std::span<const ShellCommand> commands, std::size_t head) {
    bool loop = false;
    for (const std::string& w : commands[head].words) {
        if (!is_keyword(w)) break;
        loop = loop || w == "for" || w == "while" || w == "until" || w == "select";
    }
    if (!loop) return std::nullopt;
    for (std::size_t k = head + 1; k < commands.size(); ++k) {
        if (commands[k].compound == head && !commands[k].words.empty() && commands[k].words.front() == "done") return k;
    }
    return std::nullopt;
}

// Whether `command` is the head of a loop that gives a name the words of a
// list in turn ("for NAME in ...", "select NAME", no "((...))").
bool takes_word_list(const ShellCommand& command) {
    const std::vector<std::string>& words = command.words;
    return words.size() >= 2 && (words[0] == "for" || words[0] == "select") && is_variable_name(words[1]);
}

// Whether `script` names FUNCNAME otherwise than to expand it ("$FUNCNAME",
// "${FUNCNAME...}"): it may assign, unset, declare or bind a name to it.
bool names_function_stack(std::string_view script) {
    static constexpr std::string_view kName = "FUNCNAME";
    for (std::size_t at = script.find(kName); at != std::string_view::npos; at = script.find(kName, at + 1)) {
        const bool expanded = (at >= 1 && script[at - 1] == '$') || (at >= 2 && script.substr(at - 2, 2) == "${");
        if (!expanded) return true;
    }
    return false;
}

// How many times the arithmetic `text` assigns each name, counted as the
// parser counts the assignments of a script's arithmetic.
std::unordered_map<std::string, std::size_t> arithmetic_assignments(std::string_view text) {
    ArithmeticNames names;
    std::vector<std::string> substitutions;
    Found found{&substitutions, false, &names};
    record_arithmetic(text, found, 0);
    std::unordered_map<std::string, std::size_t> counts = names.plain_assignments;
    for (const auto& [name, n] : names.other_assignments) counts[name] += n;
    return counts;
}

}  // namespace

std::optional<std::vector<std::string>> CommandReader::function_names() const {
    if (function_stack_unknown_ || !state_.own_function_stack()) return std::nullopt;
    std::optional<std::vector<std::string>> names = defined_function_names();
    if (names) names->insert(names->end(), env_function_names_.begin(), env_function_names_.end());
    return names;
}

void CommandReader::collect_valid(std::string_view script, int depth, const TextValue& fed, ScriptRuns runs) {
    if (budget_.spent() || !budget_.add_characters(utf8::character_count(script))) return;
    if (depth > 0 && !charge(ReadBudget::words_per_script)) return;
    if (names_function_stack(script)) function_stack_unknown_ = true;
    // Every word read ends up in `out` (or is a dropped keyword or
    // assignment), so reading stops once the words left are used up.
    Parsed parsed = parse(script, depth, runs);
    if (!take_parse(parsed)) return;
    // Bash's own parameters that the text alone gives: the call's own shell
    // runs with no arguments, and a script of one line is on line 1.
    std::unordered_map<std::string, std::string> parameters;
    if (depth == 0) {
        if (script.find('\n') == std::string_view::npos) parameters.emplace("LINENO", "1");
        if (!may_set_arguments(parsed.commands)) parameters.emplace("#", "0");
    }
    struct RestoreParameters {
        ShellState& state;
        std::unordered_map<std::string, std::string> saved;
        ~RestoreParameters() { state.shell_parameters = std::move(saved); }
    } restore_parameters{state_, std::exchange(state_.shell_parameters, std::move(parameters))};
    // The script's lines are the history its commands may run again.
    scripts_.push_back(script);
    struct Pop {
        std::vector<std::string_view>& scripts;
        ~Pop() { scripts.pop_back(); }
    } pop{scripts_};
    // What is read ahead of the commands is not read in their order.
    const InOrder ahead(state_.in_order, false);
    const ForgetSets forget_sets{set_ahead_, parsed.commands};
    const ForgetWays forget_ways{state_, parsed.commands};
    define_functions(parsed.commands);
    // Names the state may hold no value of are no names the text never
    // sets: those arithmetic assigns, descriptors' and coprocesses'.
    for (const std::string& name : parsed.arithmetic_names.assigned) state_.set_by_text(name);
    for (const std::string& name : parsed.descriptor_names) state_.set_by_text(name);
    for (const ShellCommand& c : parsed.commands) {
        const auto coproc = std::ranges::find(c.words, std::string_view("coproc"));
        if (coproc == c.words.end()) continue;
        state_.set_by_text(coproc + 2 < c.words.end() && *(coproc + 2) == "{" ? *(coproc + 1) : "COPROC");
    }
    // Arithmetic commands assign values worked out with those the other
    // assignments give, read before and after them. One that runs once is
    // run with each value its variables may hold: before the definitions
    // only where it reads no variable's value, which they may still give.
    // The names set for sure before each: by a command of assignments
    // alone, or by arithmetic before it that runs whenever the script gets
    // there and assigns them in each of its runs (all of one command's,
    // as `let` takes its arguments, until one may end at an error).
    std::vector<std::string> sure_arithmetic;
    std::vector<std::string> sure_before;
    const auto surely_set = [&](const ArithmeticCommand& c) {
        sure_before.assign(parsed.surely_set.begin(),
                           parsed.surely_set.begin() + static_cast<std::ptrdiff_t>(c.set_before));
        sure_before.insert(sure_before.end(), sure_arithmetic.begin(), sure_arithmetic.end());
        return std::span<const std::string>(sure_before);
    };
    // The assignments of each name in those that run once, and in those
    // that read only what names were just given.
    std::unordered_map<std::string, std::size_t> in_once;
    for (const ArithmeticCommand& c : parsed.arithmetic_commands) {
        if (!c.once) {
            if (state_.read_arithmetic_command(c.text).empty() && read_given_arithmetic(c)) {
                for (const auto& [name, n] : arithmetic_assignments(c.text)) in_once[name] += n;
            }
            continue;
        }
        state_.run_once_arithmetic(c.text, surely_set(c), false);
        for (const auto& [name, n] : arithmetic_assignments(c.text)) in_once[name] += n;
    }
    // A name arithmetic assigns otherwise ("i++", "i*=2", "let i/=2") where
    // it may run more than once holds a value the reader does not work out
    // before the definitions are read, so the values made of it there
    // (`set --`, an array's list, a loop's words, a function's arguments)
    // hold it too.
    const ArithmeticNames& found = parsed.arithmetic_names;
    for (const std::string& name : found.assigned_otherwise) {
        const auto plain = found.plain_assignments.find(name);
        const std::size_t all =
            found.other_assignments.at(name) + (plain == found.plain_assignments.end() ? 0 : plain->second);
        if (!in_once.contains(name) || in_once[name] < all) state_.make_unknown(name);
    }
    const SetLocals set_locals(*this, parsed.commands, false);
    if (!read_definitions(parsed.commands, depth, true)) return;
    const std::size_t defined = state_.gains();
    // How many assignments of each name were worked out.
    std::unordered_map<std::string, std::size_t> worked_out;
    std::optional<std::size_t> erred_in;  // the command whose arithmetic may have ended at an error
    std::vector<OnceArithmetic> once_arithmetic;
    std::vector<const ArithmeticCommand*> given_arithmetic;
    for (const ArithmeticCommand& c : parsed.arithmetic_commands) {
        if (!c.once) {
            if (std::string name = state_.read_arithmetic_command(c.text); !name.empty()) {
                ++worked_out[std::move(name)];
            } else if (read_given_arithmetic(c)) {
                for (const auto& [assigned, n] : arithmetic_assignments(c.text)) worked_out[assigned] += n;
                given_arithmetic.push_back(&c);
            }
            continue;
        }
        std::vector<std::string> every_run;
        bool errs = false;
        OnceArithmetic once{c.text, {}, {}, {}, 0};
        const std::span<const std::string> set = surely_set(c);
        once.set.assign(set.begin(), set.end());
        if (!state_.run_once_arithmetic(c.text, once.set, true, &every_run, &errs, &once.read)) {
            erred_in = c.command;
            continue;
        }
        for (const auto& [name, n] : arithmetic_assignments(c.text)) {
            worked_out[name] += n;
            once.assigned.push_back(name);
        }
        once_arithmetic.push_back(std::move(once));
        if (c.sure && erred_in != c.command) {
            for (std::string& name : every_run) {
                if (std::ranges::find(sure_arithmetic, name) == sure_arithmetic.end()) {
                    sure_arithmetic.push_back(std::move(name));
                }
            }
        }
        if (errs) erred_in = c.command;
    }
    // Each one took the values those before it gave; what those after it
    // give does not run before it.
    for (OnceArithmetic& once : once_arithmetic) once.mark = state_.gains();
    // The reader does not place where arithmetic assigns among the commands:
    // a name it assigns counts as set from the script's start, unless a
    // shell apart assigns it.
    for (const std::string& name : parsed.arithmetic_names.assigned) {
        if (std::ranges::none_of(parsed.arithmetic_apart,
                                 [&](const Parsed::ApartArithmetic& a) { return a.name == name; })) {
            state_.note_set(name);
        }
    }
    if (state_.exceeded()) {
        budget_.exceeded = ReadBudget::Exceeded::state;
        return;
    }
    // The variables its arithmetic names, and those with the integer
    // attribute, are evaluated as arithmetic with every value they may hold.
    read_arithmetic_values(parsed.arithmetic_names, depth, parsed.substitutions, worked_out);
    if (budget_.spent()) return;
    // Its substitutions run once where every command of it does.
    const bool once = runs != ScriptRuns::again &&
                      std::ranges::none_of(parsed.commands, [](const ShellCommand& c) { return c.may_repeat; });
    if (!read_substitutions(parsed.substitutions, depth, once ? ScriptRuns::in_place : ScriptRuns::again)) return;
    // What they set ends with them: a substitution reads none of it.
    const std::size_t substituted = state_.gains();
    // Arithmetic that may run more than once is read again where what it
    // reads gains values as the commands run; what runs once is run again.
    std::vector<std::string> repeated_texts;
    for (const ArithmeticCommand& c : parsed.arithmetic_commands) {
        if (!c.once) repeated_texts.push_back(c.text);
    }
    const std::span<const std::string> outer_texts = std::exchange(arithmetic_texts_, repeated_texts);
    const auto outer_apart = std::exchange(
        apart_arithmetic_, {parsed.commands.data(), std::span<const Parsed::ApartArithmetic>(parsed.arithmetic_apart)});
    struct RestoreOnce {
        std::vector<OnceArithmetic>& kept;
        std::vector<OnceArithmetic> saved;
        ~RestoreOnce() { kept = std::move(saved); }
    } restore_once{once_arithmetic_, std::exchange(once_arithmetic_, std::move(once_arithmetic))};
    read_commands(parsed.commands, feeds_of(parsed.commands), depth, fed, defined, substituted);
    rerun_once_arithmetic();
    // The commands may have bound a name it assigns to another, or made
    // it an array: then what it assigns is not worked out.
    for (const ArithmeticCommand* c : given_arithmetic) {
        if (read_given_arithmetic(*c)) continue;
        for (const auto& [name, n] : arithmetic_assignments(c->text)) state_.make_unknown(name);
    }
    arithmetic_texts_ = outer_texts;
    apart_arithmetic_ = outer_apart;
}

Parsed CommandReader::parse(std::string_view script, int depth, ScriptRuns runs) {
    const int levels = MAX_NESTING_DEPTH - depth;
    const std::size_t max_words = budget_.words_left();
    // A script is kept once it is parsed a second time, and only so many
    // scripts are followed.
    std::vector<KeptParse>* kept = nullptr;
    if (script.size() <= kKeptParseText) {
        if (const auto found = kept_parses_.find(script); found != kept_parses_.end()) {
            kept = &found->second;
        } else if (kept_parses_.size() < kKeptParseScripts) {
            kept_parses_.emplace(std::string(script), std::vector<KeptParse>{});
        }
    }
    if (kept != nullptr) {
        for (const KeptParse& k : *kept) {
            // The parse goes the same way while its words stay within the
            // bound: it is the same when all of them do.
            if (k.levels == levels && k.runs == runs && k.dash == dash_ && k.glob_options == glob_options_ &&
                k.parsed.words <= max_words) {
                return k.parsed;
            }
        }
    }
    const std::size_t characters = budget_.characters;
    Parsed parsed = parse_script(script, max_words, levels, budget_, glob_options_, dash_, runs);
    if (kept != nullptr && !parsed.overflowed && !budget_.spent() && budget_.characters == characters &&
        kept->size() < kKeptParsesPerScript) {
        kept->push_back({levels, runs, dash_, glob_options_, parsed});
    }
    return parsed;
}

// Takes what parsing a script told: the glob options it may set, and
// whether reading stopped or went too deep. False once the budget is
// spent.
bool CommandReader::take_parse(const Parsed& parsed) {
    // Scripts read after this one (its substitutions, the scripts its
    // commands run) are matched with any option it may have set on the
    // way.
    glob_options_ = either(glob_options_, parsed.any_glob_options);
    if (budget_.spent()) return false;
    if (parsed.overflowed) {
        budget_.exceeded = ReadBudget::Exceeded::words;
        return false;
    }
    if (parsed.too_deep) budget_.too_deep = true;
    if (parsed.braces_too_deep) budget_.braces_too_deep = true;
    return true;
}

// Aliases the script defines count from its start: a form the shell
// would not expand is read too, never one it would expand missed.
// False once the budget is spent.
bool CommandReader::read_definitions(std::span<const ShellCommand> commands, int depth, bool keep_sets) {
    const InOrder ahead(state_.in_order, false);
    // Reads command k ahead; with `keep_sets`, the names it gives values
    // are kept for read_commands(), which marks them set once past it.
    const auto read_one = [&](std::size_t k) {
        if (const std::string* name = defined_function(commands[k])) read_ahead_at_.try_emplace(*name, state_.gains());
        if (!keep_sets) return read_definition(commands, k, depth);
        std::vector<std::string> names;
        std::vector<std::string>* const outer = std::exchange(state_.gained_names, &names);
        const bool done = read_definition(commands, k, depth);
        state_.gained_names = outer;
        if (!names.empty()) {
            std::vector<std::string>& kept = set_ahead_[&commands[k]];
            for (const std::string& name : names) {
                if (std::ranges::find(kept, name) == kept.end()) kept.push_back(name);
                if (outer != nullptr && std::ranges::find(*outer, name) == outer->end()) outer->push_back(name);
            }
        }
        return done;
    };
    BodyLocals body_locals(*this, commands);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        body_locals.at(i);
        if (!read_one(i)) return false;
        // A loop over words the text gives is read pass by pass: in each,
        // its variable holds the one word of that pass.
        const std::optional<LoopPasses> loop = loop_passes(commands, i);
        if (!loop) continue;
        for (const std::string& word : loop->words) {
            state_.begin_pass(loop->name, word);
            bool read = true;
            for (std::size_t k = i + 1; k < loop->end && read; ++k) read = read_one(k);
            state_.end_pass();
            if (!read || state_.exceeded()) {
                if (state_.exceeded()) budget_.exceeded = ReadBudget::Exceeded::state;
                return false;
            }
        }
        i = loop->end - 1;
    }
    return true;
}

namespace {

// Words a loop's body may hold that change its variable as the passes do
// not follow (unset, or set by text read later) or bind it to another.
constexpr std::array<std::string_view, 7> kUnfollowedInPasses{"unset",   "eval",    "source", ".",
                                                              "declare", "typeset", "local"};

// The most passes a loop is read in; a longer list is read in one pass
// with every value.
constexpr std::size_t kMaxPasses = 64;

// The variable that the head of a loop, `head`, sets before each pass of
// its body: NAME of "for NAME in WORDS", or the one name a `read` that is
// a `while` loop's whole condition reads into (which ends the loop where it
// reads nothing); none for another head.
const std::string* every_pass_variable(const ShellCommand& head) {
    const std::vector<std::string>& words = head.words;
    std::size_t f = 0;
    while (f < words.size() && words[f] != "for" && is_keyword(words[f])) ++f;
    if (f < words.size() && words[f] == "for") {
        return f + 2 < words.size() && words[f + 2] == "in" ? &words[f + 1] : nullptr;
    }
    // "while read", not "while ! read" nor "until read".
    if (f == 0 || words[f - 1] != "while") return nullptr;
    const std::size_t at = program_index(words);
    if (at >= words.size() || words[at] != "read") return nullptr;
    // The options that take a word, and -a, which reads into an array.
    static constexpr std::string_view kTakeWord = "dnNptui";
    const std::string* name = nullptr;
    for (std::size_t k = at + 1; k < words.size(); ++k) {
        const std::string& w = words[k];
        if (w.size() > 1 && w[0] == '-' && w != "--" && name == nullptr) {
            for (std::size_t c = 1; c < w.size(); ++c) {
                if (w[c] == 'a') return nullptr;
                if (kTakeWord.find(w[c]) != std::string_view::npos) {
                    if (c + 1 == w.size()) ++k;
                    break;
                }
            }
            continue;
        }
        if (w == "--" && name == nullptr) continue;
        if (name != nullptr) return nullptr;
        name = &w;
    }
    return name;
}

// Where the body of the loop whose head is command `i` ends (the command of
// its "done"), where every way the body may change the loop's variable is
// one a pass follows: it holds none of kUnfollowedInPasses and defines no
// function. None otherwise.
std::optional<std::size_t> followed_body_end(std::span<const ShellCommand> commands, std::size_t i) {
    // The body: from "do" to the "done" that closes it.
    if (i + 1 >= commands.size() || commands[i + 1].words.empty() || commands[i + 1].words.front() != "do") {
        return std::nullopt;
    }
    int open = 1;
    for (std::size_t k = i + 1; k < commands.size(); ++k) {
        for (const std::string& w : commands[k].words) {
            if (std::ranges::find(kUnfollowedInPasses, std::string_view(w)) != kUnfollowedInPasses.end()) {
                return std::nullopt;
            }
        }
        for (const std::string& w : commands[k].words) {
            if (!is_keyword(w)) break;
            if (w == "while" || w == "until" || w == "for" || w == "select") ++open;
            if (w == "done" && --open == 0) return k;
        }
        if (commands[k].defines_function) return std::nullopt;
    }
    return std::nullopt;
}

// `text` as a descriptor's text is kept, without the line break that ends
// it: descriptor_texts() ends each with one, as a here-string's is.
std::string kept_descriptor_text(std::string text) {
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

// Whether `command` adds to an array's list ("a+=(x)").
bool appends_list(const ShellCommand& command) {
    return std::ranges::any_of(command.words, [](const std::string& w) { return w.ends_with("+="); });
}

}  // namespace

std::optional<CommandReader::LoopPasses> CommandReader::loop_passes(std::span<const ShellCommand> commands,
                                                                    std::size_t i) const {
    const ShellCommand& head = commands[i];
    std::size_t f = 0;
    while (f < head.words.size() && head.words[f] != "for" && is_keyword(head.words[f])) ++f;
    if (f + 2 >= head.words.size() || head.words[f] != "for" || head.words[f + 2] != "in" ||
        !is_variable_name(head.words[f + 1]) || !state_.plain_variable(head.words[f + 1])) {
        return std::nullopt;
    }
    // Words written as they stand: no expansion, substitution or pattern;
    // or "${a[@]}" alone of an array whose one list of elements the text
    // gives.
    std::vector<std::string> words(head.words.begin() + static_cast<std::ptrdiff_t>(f + 3), head.words.end());
    if (words.size() == 1 && head.params.size() == 1 && head.globs.empty()) {
        std::optional<std::vector<std::string>> listed = state_.listed_elements(head, f + 3);
        if (!listed) return std::nullopt;
        words = std::move(*listed);
    } else if (!head.params.empty() || !head.globs.empty() || std::ranges::any_of(words, [](const std::string& w) {
                   return w.find_first_of("$`") != std::string::npos;
               })) {
        return std::nullopt;
    }
    if (words.empty() || words.size() > kMaxPasses) return std::nullopt;
    const std::optional<std::size_t> end = followed_body_end(commands, i);
    if (!end) return std::nullopt;
    return LoopPasses{head.words[f + 1], std::move(words), *end};
}

std::optional<CommandReader::EveryPass> CommandReader::every_pass_loop(std::span<const ShellCommand> commands,
                                                                       std::size_t i) const {
    // Not where what runs between two commands (a trap, a traced prompt)
    // or an alias may give the variable values the body does not show, nor
    // where the name is one arithmetic assigns, which the state places at
    // the script's start.
    if (!use_given_ || given_in_doubt_ || tracing_ || history_expands_ || !state_.aliases.empty()) return std::nullopt;
    const std::string* name = every_pass_variable(commands[i]);
    if (name == nullptr || !is_variable_name(*name) || !state_.plain_variable(*name) || state_.set_unkept(*name)) {
        return std::nullopt;
    }
    // Nor for a name the shell may set itself as commands run ("$_",
    // REPLY, OPTARG, MAPFILE, PWD ...): its own names hold no lower-case
    // letter.
    if (std::ranges::none_of(*name, [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
    const std::optional<std::size_t> end = followed_body_end(commands, i);
    if (!end) return std::nullopt;
    // Nor where the body calls a function, or a program it does not name:
    // the call's own reading (its locals, its calls of itself) takes the
    // variable's values as they stand outside the pass.
    for (std::size_t k = i + 1; k < *end; ++k) {
        const std::size_t at = program_index(commands[k].words);
        if (at < commands[k].words.size() && (may_be_function(commands[k].words[at]) ||
                                              commands[k].words[at].find_first_of("$`") != std::string::npos)) {
            return std::nullopt;
        }
    }
    return EveryPass{*name, *end};
}

bool CommandReader::read_assignments_each_way(const ShellCommand& command, std::span<const ShellCommand> readings,
                                              bool written, int depth) {
    ShellState::Ways ways(state_);
    if (written) read_assignments(command, nullptr, depth);
    for (const ShellCommand& reading : readings) {
        ways.next();
        read_assignments(reading, nullptr, depth, &command);
    }
    if (!state_.exceeded()) return true;
    budget_.exceeded = ReadBudget::Exceeded::state;
    return false;
}

bool CommandReader::read_definition(std::span<const ShellCommand> commands, std::size_t i, int depth) {
    const ShellCommand& command = commands[i];
    const OnceWay once(state_, command, runs_once(command, depth));
    // So do its variables and the names it binds.
    const std::size_t first = program_index(command.words);
    if (first < command.words.size() && std::string_view(command.words[first]) == "alias") {
        define_aliases(std::span<const std::string>(command.words).subspan(first + 1), depth, false);
    }
    const ShellCommand* elements = nullptr;
    if (command.opens_array && i + 1 < commands.size() && commands[i + 1].array_elements) {
        elements = &commands[i + 1];
    }
    // In a pass of a loop its variable holds the pass's word: the
    // command as written, which stands for it unset, is no reading.
    const bool written = !state_.reads_pass_variable(command) &&
                         (elements == nullptr || !state_.reads_pass_variable(*elements)) &&
                         !(elements == nullptr && state_.reads_set_names_alone(command));
    // Each reading, and the command as written, is one way it may run.
    ShellState::Ways ways(state_);
    if (written) read_assignments(command, elements, depth);
    const std::vector<ShellCommand> readings = state_.readings(command, budget_.words_left());
    for (const ShellCommand& reading : readings) {
        if (!charge(word_count(reading))) return false;
        ways.next();
        read_assignments(reading, elements, depth, &command);
    }
    // Without readings "$_" is its last word as written.
    if (written && readings.empty() && !state_.exceeded()) state_.assign_written_last_argument(command);
    // An array's list is read with the values its elements expand too
    // ("a=("${a[@]}" x)").
    if (elements != nullptr) {
        for (const ShellCommand& list : state_.readings(*elements, budget_.words_left())) {
            if (!charge(word_count(list))) return false;
            ways.next();
            read_assignments(command, &list, depth);
        }
    }
    if (state_.exceeded()) {
        budget_.exceeded = ReadBudget::Exceeded::state;
        return false;
    }
    if (budget_.spent()) return false;
    return true;
}

// Reads the command substitutions of a script read at `depth`, a level
// deeper, each running as `runs` says. False once the budget is spent.
bool CommandReader::read_substitutions(const std::vector<std::string>& substitutions, int depth, ScriptRuns runs) {
    if (depth < MAX_NESTING_DEPTH) {
        // Substitution texts are cut from valid text at ASCII characters,
        // or have only backslashes taken out: valid UTF-8 as well.
        for (const std::string& text : substitutions) {
            // A substitution runs apart: what it sets ends with it.
            const std::size_t mark = state_.set_mark();
            collect_valid(text, depth + 1, {}, runs);
            state_.forget_set_since(mark);
            if (budget_.spent()) return false;
        }
    } else if (std::ranges::any_of(substitutions, [](const std::string& text) { return has_content(text); })) {
        budget_.too_deep = true;
    }
    return true;
}

namespace {

// The last command of the body of the coprocess that command `i` of
// `commands` starts, where that body is a group (its "}") or a subshell
// (the last command inside its parentheses, which the parser puts after a
// command of "coproc" and the name alone).
std::optional<std::size_t> coprocess_body_last(std::span<const ShellCommand> commands, std::size_t i) {
    const std::vector<std::string>& words = commands[i].words;
    const auto coproc = std::ranges::find(words, std::string_view("coproc"));
    if (coproc == words.end()) return std::nullopt;
    const auto at = static_cast<std::size_t>(coproc - words.begin());
    if ((at + 1 < words.size() && words[at + 1] == "{") || (at + 2 < words.size() && words[at + 2] == "{")) {
        for (std::size_t k = i + 1; k < commands.size(); ++k) {
            if (commands[k].compound == i && !commands[k].words.empty() && commands[k].words.front() == "}") return k;
        }
        return std::nullopt;
    }
    if (at + 2 < words.size() || i + 1 >= commands.size()) return std::nullopt;
    const std::optional<std::size_t> until = commands[i + 1].apart_until;
    if (!until || *until <= i + 1 || *until > commands.size()) return std::nullopt;
    return *until - 1;
}

}  // namespace

// How pipes and compounds feed each of `commands`, the commands of a
// script.
CommandReader::CommandFeeds CommandReader::feeds_of(const std::vector<ShellCommand>& commands) {
    const std::size_t n = commands.size();
    auto only_keywords = [](const ShellCommand& c) { return program_index(c.words) == c.words.size(); };
    CommandFeeds feeds{std::vector<std::optional<std::size_t>>(n), std::vector<bool>(n, false),
                       std::vector<int>(n + 1, 0)};
    for (std::size_t i = 0; i < n; ++i) {
        const ShellCommand& c = commands[i];
        if (c.compound && *c.compound < i && only_keywords(c) && !c.outputs.empty()) {
            feeds.writes_compound[i] = true;
            ++feeds.in_made_compound[*c.compound];
            --feeds.in_made_compound[i];
        }
        if (!c.piped) continue;
        if (c.compound) {
            feeds.piped_from[i] = c.compound;
        } else if (i > 0 && only_keywords(commands[i - 1]) && commands[i - 1].compound) {
            feeds.piped_from[i] = commands[i - 1].compound;
        }
        if (feeds.piped_from[i] && *feeds.piped_from[i] < i) {
            ++feeds.in_made_compound[*feeds.piped_from[i]];
            --feeds.in_made_compound[i];
        }
    }
    feeds.ends_coprocess.assign(n, std::nullopt);
    feeds.starts_coprocess.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<std::size_t> last = coprocess_body_last(commands, i);
        if (!last) continue;
        feeds.ends_coprocess[*last] = i;
        feeds.starts_coprocess[i] = true;
        ++feeds.in_made_compound[i + 1];
        --feeds.in_made_compound[*last + 1];
    }
    for (std::size_t i = 1; i < n; ++i) feeds.in_made_compound[i] += feeds.in_made_compound[i - 1];
    feeds.in_loop = commands_in_loops(commands);
    feeds.starts_piped_compound = std::vector<bool>(n, false);
    feeds.redirected_from = innermost_compounds(commands, [&](std::size_t end) {
        const ShellCommand& c = commands[end];
        if (redirects_input(c)) return true;
        if (!commands[*c.compound].piped) return false;
        feeds.starts_piped_compound[*c.compound] = true;
        return true;
    });
    return feeds;
}

// Reads each of `commands`, those of a script fed `fed`, as `feeds` says
// pipes and compounds feed them: unwraps it, and each other reading of
// it, with its input. `defined` is the state's mark (ShellState::gains())
// once their definitions were read, `substituted` once their script's
// command substitutions were.
void CommandReader::read_commands(std::vector<ShellCommand>& commands, const CommandFeeds& feeds, int depth,
                                  const TextValue& fed, std::size_t defined, std::size_t substituted) {
    ScriptFlow flow{feeds, &fed};
    const InOrder in_order(state_.in_order, true);
    // A function this script defines on every way through it, inside
    // another script (a function's body), is sure for the commands after
    // its definition there alone.
    struct SureHere {
        std::unordered_set<std::string>& sure;
        std::vector<std::pair<std::string, std::size_t>> added;  // each with the command where it ends
        // Takes out those that end by `i`, or all of them.
        void end_at(std::size_t i) {
            std::erase_if(added, [&](const auto& a) {
                if (a.second > i) return false;
                sure.erase(a.first);
                return true;
            });
        }
        ~SureHere() { end_at(std::string::npos); }
    } sure_here{sure_functions_, {}};
    // A name a command sets is set for the commands after it; one a
    // function's body sets, only where the function runs. What the commands
    // are is taken before they are read, which may move their words.
    struct NoteSets {
        CommandReader& reader;
        std::span<const ShellCommand> commands;
        std::vector<std::size_t> body_of;  // the function definition each is in the body of, or none
        std::vector<std::string> called;   // the program each runs
        std::size_t noted = 0;
        // The names a body's commands set for the commands after them in
        // it, which it forgets where the body ends.
        std::vector<std::string> body_sets;
        // The shells apart open where the commands are read (see
        // ShellCommand::apart_until), innermost last: the index where each
        // ends, and the state's mark (ShellState::set_mark()) at its
        // start. What is set in one is forgotten where it ends.
        std::vector<std::pair<std::size_t, std::size_t>> apart;
        void start() {
            body_of.assign(commands.size(), std::string::npos);
            called.resize(commands.size());
            std::size_t body_end = 0;
            std::size_t definition = std::string::npos;
            for (std::size_t k = 0; k < commands.size(); ++k) {
                const ShellCommand& c = commands[k];
                if (k >= body_end) {
                    definition = std::string::npos;
                    if (const std::optional<std::size_t> body = function_end(commands, k)) {
                        body_end = *body;
                        definition = k;
                        // What its body sets, kept for where it is called.
                        std::vector<std::string>& sets =
                            reader.function_sets_[c.defines_function ? c.words.back() : c.words[1]];
                        const std::vector<std::string> locals =
                            local_names(commands.subspan(k, std::min(body_end, commands.size()) - k));
                        for (std::size_t b = k; b < body_end; ++b) {
                            // Not what a shell apart in it sets.
                            if (commands[b].apart_until && *commands[b].apart_until <= body_end) continue;
                            // Nor what a command that may not run sets.
                            if (commands[b].may_skip_until && *commands[b].may_skip_until <= body_end) continue;
                            auto found = reader.set_ahead_.find(&commands[b]);
                            if (found == reader.set_ahead_.end()) continue;
                            for (const std::string& name : found->second) {
                                // A call's positional parameters end with it,
                                // and so do its local variables.
                                if (is_positional_name(name) || std::ranges::find(locals, name) != locals.end()) {
                                    continue;
                                }
                                if (std::ranges::find(sets, name) == sets.end()) sets.push_back(name);
                            }
                        }
                    }
                }
                body_of[k] = definition;
                if (const std::size_t at = program_index(c.words); at < c.words.size()) called[k] = c.words[at];
            }
        }
        void note(const std::string& name, bool in_body) {
            // A body may hold functions of its own, whose calls' positional
            // parameters end with them.
            if (in_body && is_positional_name(name)) return;
            if (reader.state_.note_set(name) && in_body) body_sets.push_back(name);
        }
        // Where a shell apart starts, the names arithmetic assigns in it
        // count as set.
        std::span<const Parsed::ApartArithmetic> arithmetic;
        // Ends the shells apart, and the commands that may not run, that
        // end at or before command `k`, and starts those command `k` is
        // in: what they set is forgotten where they end, as for a shell
        // apart.
        void enter(std::size_t k) {
            while (!apart.empty() && (k >= commands.size() || apart.back().first <= k)) {
                reader.state_.forget_set_since(apart.back().second);
                apart.pop_back();
            }
            if (k >= commands.size()) return;
            const std::optional<std::size_t> apart_until = commands[k].apart_until;
            std::array<std::optional<std::size_t>, 2> ends{apart_until, commands[k].may_skip_until};
            if (ends[0] && ends[1] && *ends[1] > *ends[0]) std::swap(ends[0], ends[1]);
            for (const std::optional<std::size_t>& until : ends) {
                if (!until || (!apart.empty() && apart.back().first <= *until)) continue;
                apart.emplace_back(*until, reader.state_.set_mark());
                if (until != apart_until) continue;
                for (const Parsed::ApartArithmetic& a : arithmetic) {
                    if (a.until == *until && a.command >= k && a.command < *until) reader.state_.note_set(a.name);
                }
            }
        }
        void upto(std::size_t end) {
            for (; noted < end && noted < commands.size(); ++noted) {
                const bool in_body = body_of[noted] != std::string::npos;
                if (noted > 0 && body_of[noted] != body_of[noted - 1]) forget_body();
                if (auto found = reader.set_ahead_.find(&commands[noted]); found != reader.set_ahead_.end()) {
                    for (const std::string& name : found->second) note(name, in_body);
                }
                if (auto sets = reader.function_sets_.find(called[noted]); sets != reader.function_sets_.end()) {
                    for (const std::string& name : sets->second) note(name, in_body);
                }
                enter(noted + 1);
            }
            if (noted >= commands.size() || (noted > 0 && body_of[noted] != body_of[noted - 1])) forget_body();
            // A body runs with its call's positional parameters.
            if (noted < commands.size() && body_of[noted] != std::string::npos && !outer_positional) {
                outer_positional = reader.state_.take_positional_marks();
            }
        }
        // The marks of the positional parameters where the body being
        // read started, put back where it ends.
        std::optional<std::vector<std::string>> outer_positional;
        void forget_body() {
            for (const std::string& name : body_sets) reader.state_.forget_set(name);
            body_sets.clear();
            if (outer_positional) {
                reader.state_.restore_positional_marks(*outer_positional);
                outer_positional.reset();
            }
        }
        ~NoteSets() { upto(commands.size()); }
    } note_sets{*this, commands};
    if (apart_arithmetic_.first == commands.data()) note_sets.arithmetic = apart_arithmetic_.second;
    note_sets.start();
    note_sets.enter(0);
    if (std::ranges::any_of(feeds.in_made_compound, [](int inside) { return inside > 0; })) {
        flow.made.resize(commands.size());
    }
    // The places read up to in the inputs this script makes, and in its
    // own unless a caller reads it too, end with it.
    struct ForgetPlaces {
        std::unordered_map<const void*, InputPlace>& places;
        ScriptFlow& flow;
        bool own_fed;
        ~ForgetPlaces() {
            if (own_fed) places.erase(flow.script_input_at_start);
            places.erase(&flow.exec_input);
            for (const auto& [end, text] : flow.compound_inputs) places.erase(&text);
        }
    } forget{input_places_, flow, input_places_.try_emplace(&fed).second};
    flow.script_input_at_start = &fed;
    // The values the commands give as they run (`read`) reach the
    // arithmetic commands worked out before them.
    std::size_t arithmetic_mark = state_.gains();
    // The scripts each command runs run as often as it may.
    struct RestoreRepeats {
        bool& repeats;
        bool value;
        ~RestoreRepeats() { repeats = value; }
    } restore_repeats{repeats_, repeats_};
    // A file a command that may not run writes may still hold what it held.
    struct RestoreSkips {
        bool& may_skip;
        bool value;
        ~RestoreSkips() { may_skip = value; }
    } restore_skips{may_skip_, may_skip_};
    // A loop's later passes read what its commands after them gave in the
    // pass before: its commands, kept as written before they are read, are
    // read again from its head where one of them reads a name that gained
    // values after it was read, until none does; the values its passes
    // give are joined past kLoopPassesJoin passes.
    struct KeptLoop {
        std::size_t end;  // the command of its "done"
        std::vector<ShellCommand> written;
        std::size_t again = 0;
        std::size_t mark = 0;     // the state's gains() where it was first read
        std::size_t reads = 0;    // file_reads() where its pass started
        std::size_t appends = 0;  // appends() where its pass started
        // What the call wrote to files where its pass started: a pass
        // that changed them (an append) is followed by another, which
        // adds to what it made.
        std::unordered_map<std::string, TextValue> files;
        // What its last pass added to each file it added lines to.
        std::unordered_map<std::string, std::vector<std::string>> added;
    };
    std::vector<std::pair<std::size_t, KeptLoop>> kept_loops;  // by head
    // What the first command of each coprocess's body writes, by the
    // command that starts it, until the body ends.
    std::unordered_map<std::size_t, std::vector<TextValue>> coprocess_heads;
    // Where the body of the function defined at `body` ends.
    const auto body_end = [&](std::size_t body) {
        std::size_t k = body + 1;
        while (k < commands.size() && note_sets.body_of[k] == body) ++k;
        return k;
    };
    std::vector<std::size_t> read_until(commands.size(), 0);  // the state's mark where each was read last
    // The state's mark where each started to be read last: a function it
    // calls may give its own body's names values as it runs.
    std::vector<std::size_t> read_from(commands.size(), 0);
    // The commands of a loop whose passes were read one by one with its
    // words: they appended once for each pass already.
    std::vector<bool> in_passes(commands.size(), false);
    for (std::size_t k = 0; k < commands.size(); ++k) {
        if (const std::optional<LoopPasses> loop = loop_passes(commands, k)) {
            for (std::size_t b = k + 1; b < loop->end && b < commands.size(); ++b) in_passes[b] = true;
        }
    }
    // Whether command `k` adds to a name's values in a loop whose passes
    // are read again and again here: each pass adds to what the one before
    // made.
    const auto appends_in_loop = [&](std::size_t k) {
        return feeds.in_loop[k] && !in_passes[k] && appends_list(commands[k]);
    };
    BodyLocals body_locals(*this, commands);
    // The `for` loop whose body is read as every pass of it
    // (every_pass_loop()): there its variable holds what the loop's list
    // gives and what the body assigns, never a value given after the
    // loop, which could reach the body only where the loop runs again, and
    // then its list gives the variable its values afresh.
    struct InPass {
        ShellState& state;
        bool open = false;
        std::size_t end = 0;  // where the loop being read ends, while open
        void finish() {
            if (open) state.end_pass();
            open = false;
        }
        ~InPass() { finish(); }
    } in_pass{state_};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (in_pass.open && i >= in_pass.end) in_pass.finish();
        for (auto& [head, loop] : kept_loops) {
            if (loop.end != i) continue;
            bool again = false;
            for (std::size_t k = head; k < i && !again; ++k) {
                // A list of words a loop takes its name's values from is
                // expanded once, as the loop starts: a pass never reads it.
                if (k == head && takes_word_list(loop.written.front())) continue;
                // An append reads what it made itself on the pass before.
                again = state_.gained_since(loop.written[k - head], nullptr, read_until[k]) ||
                        body_gained_since(loop.written[k - head], read_until[k], 0) ||
                        sets_gained_since(loop.written[k - head], read_from[k]) ||
                        state_.appends_gained_since(loop.written[k - head], read_from[k]) ||
                        body_appends_gained_since(loop.written[k - head], read_from[k], 0);
            }
            again = again || read_files_changed_since(loop.reads);
            const std::vector<std::string> grown = files_grown(loop.files, loop.added, loop.appends);
            if (!again && grown.empty()) continue;
            if (loop.again >= kLoopPassesJoin) {
                state_.join_gained_since(loop.mark, loop.again >= kLoopPassesWiden ? 0 : kGrowingValues + 1);
                if (!join_files_since(loop.files, grown)) return;
                // A pass that left each file it joined as it held it settles.
                if (!again && std::ranges::all_of(grown, [&](const std::string& key) {
                        const auto was = loop.files.find(key);
                        return was != loop.files.end() && was->second == written_[key];
                    })) {
                    continue;
                }
            }
            if (loop.again > kLoopPassesWiden + 1) {
                budget_.exceeded = ReadBudget::Exceeded::state;
                return;
            }
            for (std::size_t k = head; k < i; ++k) {
                if (!charge(word_count(loop.written[k - head]))) return;
                commands[k] = loop.written[k - head];
            }
            ++loop.again;
            loop.reads = file_reads();
            loop.appends = appends();
            if (!keep_files(loop.files)) return;
            i = head;
            break;
        }
        if (std::ranges::none_of(kept_loops, [&](const auto& kept) { return kept.first == i; })) {
            if (const std::optional<std::size_t> end = loop_end(commands, i)) {
                kept_loops.emplace_back(i, KeptLoop{*end,
                                                    {commands.begin() + static_cast<std::ptrdiff_t>(i),
                                                     commands.begin() + static_cast<std::ptrdiff_t>(*end)},
                                                    0,
                                                    state_.gains(),
                                                    file_reads(),
                                                    appends(),
                                                    {}});
                if (!keep_files(kept_loops.back().second.files)) return;
            }
        }
        body_locals.at(i);
        repeats_ = restore_repeats.value || commands[i].may_repeat;
        may_skip_ = restore_skips.value || commands[i].may_skip_until || note_sets.body_of[i] != std::string::npos;
        note_sets.upto(i);
        state_.read_arithmetic_again(arithmetic_texts_, arithmetic_mark);
        arithmetic_mark = state_.gains();
        // What the commands before it set as they ran reaches the
        // arithmetic that runs once.
        rerun_once_arithmetic();
        sure_here.end_at(i);
        ShellCommand& command = commands[i];
        const OnceWay once(state_, command, !feeds.in_loop[i] && runs_once(command, depth));
        read_from[i] = state_.gains();
        // What a loop whose output goes on writes, from its commands as
        // written, before they are read.
        if (!flow.made.empty()) {
            const bool fed = command.piped || (flow.script_input != nullptr && !flow.script_input->empty());
            if (std::optional<LoopTexts> loop = loop_texts(commands, i, fed, depth)) {
                flow.loops.insert_or_assign(i, std::move(*loop));
            }
            if (budget_.spent()) return;
        }
        // A function's body is read from here on as it stands, with the
        // values it was read ahead with: those given after it ahead reach
        // it where it is called.
        if (const std::string* defined = defined_function(command)) {
            const auto ahead = read_ahead_at_.find(*defined);
            body_read_at_[*defined] = ahead == read_ahead_at_.end() ? state_.gains() : ahead->second;
            // The call's own script reaches it on every way through it.
            // A script inside another (a function's body read at its call)
            // and a function's body read where it is defined may run
            // again and again: what they define is sure for the commands
            // after it there alone, up to their end.
            const std::size_t body = note_sets.body_of[i];
            const bool own_level = body == std::string::npos || body == i;
            const std::size_t ends = own_level ? commands.size() : body_end(body);
            const bool every_way = !command.may_skip_until || *command.may_skip_until >= ends;
            if (own_level && depth == 0) {
                if (!command.apart_until && !command.may_skip_until && !command.may_repeat) {
                    sure_functions_.insert(*defined);
                }
            } else if (!command.apart_until && every_way && sure_functions_.insert(*defined).second) {
                sure_here.added.emplace_back(*defined, ends);
            }
        }
        // The input is copied only where it is made or added to, and every
        // copy counts as text made.
        TextValue own;
        const TextValue* input = input_of(commands, i, depth, flow, own);
        if (input == nullptr) return;
        const std::size_t first = program_index(command.words);
        if (first + 1 == command.words.size() && command.words[first] == "exec") {
            if (!keep_exec_input(command, *input, depth, flow)) return;
        }
        // Decoded escapes may leave bytes that are no UTF-8; words read from
        // the input are text like every other word.
        if (input == &own && !utf8::is_valid(own.text)) own = TextValue{utf8::lossy(own.text), {}};
        // Each value its variables may hold gives another reading of it.
        std::vector<ShellCommand> readings = state_.readings(command, budget_.words_left());
        if (state_.exceeded()) {
            budget_.exceeded = ReadBudget::Exceeded::state;
            return;
        }
        if (budget_.spent()) return;
        if (!in_pass.open) {
            const std::optional<EveryPass> loop = every_pass_loop(commands, i);
            if (loop && state_.begin_every_pass(loop->name)) {
                in_pass.open = true;
                in_pass.end = loop->end;
                read_every_pass_ = true;
                if (!read_assignments_each_way(command, readings, true, depth)) return;
            }
        }
        // Once a reader took values from its input as the call ran, or a
        // name a command substitution reads gained values since the
        // substitutions were read, the substitution read with them is
        // read again where it stands, with the values those give it by now
        // (the arguments it gives a function or a shell among them).
        if (!reread_substitutions(command, depth, substituted)) return;
        // So is "$_", the last word of each reading by now.
        if (read_as_it_runs_ && state_.keeps_last_argument && first < command.words.size()) {
            for (const ShellCommand& reading : readings) {
                if (program_index(reading.words) < reading.words.size()) state_.assign_last_argument(reading);
            }
            if (readings.empty()) state_.assign_written_last_argument(command);
        }
        // A copy ("y=$x", "y=$(...)") also takes what the commands before
        // it set as they ran (`read`, `eval`, the commands of its own
        // substitution): it and its readings by now are assigned again.
        // A declaration's assignments ("export y=$(...)") are copies too.
        const bool declares_copy = first < command.words.size() && is_declaration(command.words[first]) &&
                                   std::ranges::any_of(command.words, could_expand);
        // In a loop's body read as every pass of it, a command that may
        // assign the pass's variable is read again: the variable holds what
        // such commands give it there alone.
        const std::string* pass_name = state_.every_pass_name();
        // An assignment to it, or a loop's head that names it.
        const auto assigns_pass = [&](const ShellCommand& c) {
            return pass_name != nullptr && std::ranges::any_of(c.words, [&](const std::string& w) {
                       return w == *pass_name ||
                              (w.starts_with(*pass_name) && w.size() > pass_name->size() &&
                               std::string_view("=+[").find(w[pass_name->size()]) != std::string_view::npos);
                   });
        };
        const bool every_pass = pass_name != nullptr && std::ranges::any_of(command.words, [&](const std::string& w) {
                                    return w.find(*pass_name) != std::string::npos;
                                });
        if (first == command.words.size() && !command.opens_array) {
            // In a loop, "s+=x" appends again to what the passes before made.
            const bool written =
                std::ranges::any_of(command.words, could_expand) || appends_in_loop(i) || assigns_pass(command);
            if (!read_assignments_each_way(command, readings, written, depth)) return;
        } else if (command.opens_array && i + 1 < commands.size() && commands[i + 1].array_elements &&
                   (first == command.words.size() || sets_from_its_words(command)) &&
                   ((command.may_repeat && (!appends_list(command) || appends_in_loop(i))) || assigns_pass(command) ||
                    state_.gained_since(command, &commands[i + 1], defined) ||
                    state_.reads_unset_here(commands[i + 1]))) {
            // An array's list takes the values its elements expand by now,
            // where they gained any since the definitions were read, or it
            // may run again after the commands that give them (in a loop or
            // a function): read again with none new, a list added to
            // ("a+=(x)") would only grow, but for the passes of a loop read
            // again and again here, each of which adds to what the one
            // before made. A list whose words substitute is read again as
            // written too, as a copy is: the substitution may read what it
            // does not name (the variables a function it calls reads).
            ShellState::Ways ways(state_);
            if (std::ranges::any_of(commands[i + 1].words, could_expand) || appends_in_loop(i) ||
                assigns_pass(command)) {
                read_assignments(command, &commands[i + 1], depth);
            }
            for (const ShellCommand& list : state_.readings(commands[i + 1], budget_.words_left())) {
                if (!charge(word_count(list))) return;
                ways.next();
                read_assignments(command, &list, depth);
            }
            if (state_.exceeded()) {
                budget_.exceeded = ReadBudget::Exceeded::state;
                return;
            }
        } else if (!command.opens_array && sets_again(command) &&
                   (command.may_repeat || declares_copy || every_pass ||
                    state_.gained_since(command, nullptr, defined) || state_.reads_unset_here(command))) {
            // So does every other command whose words set something, where
            // they gained values since the definitions were read: a builtin
            // that sets variables from its words or its here-string
            // (`printf -v`, `declare`, `set --`, `getopts`, `read <<<`),
            // a match (BASH_REMATCH), "$_", a default ("${x:=...}") and a
            // function's arguments: what those take by now is set again,
            // from the command as written too where its words substitute
            // (`export y=$(f)` after `let i/=2` that f's offset reads): a
            // substitution's output is made where the command is read, as
            // for a copy.
            const bool written =
                std::ranges::any_of(command.words, could_expand) || every_pass ||
                (sets_from_its_words(command) && std::ranges::any_of(command.input_texts, could_expand));
            if (!read_assignments_each_way(command, readings, written, depth)) return;
        }
        if (!read_prompt_values(command, depth)) return;
        if (!keep_descriptors(command, first, readings, *input, depth,
                              feeds.starts_coprocess[i] ? &coprocess_heads[i] : nullptr)) {
            return;
        }
        if (!pass_output(commands, i, readings, *input, first, depth, flow)) return;
        if (const std::optional<std::size_t> head = feeds.ends_coprocess[i]) {
            if (!keep_coprocess_output(flow, *head, i, coprocess_heads[*head])) return;
        }
        // The readers inside it (a function's body) go on where it is in
        // its input; a command's own input starts afresh.
        input_places_.try_emplace(input);
        const bool in_loop = in_loop_ || feeds.in_loop[i];
        read_fed_values(command, readings, *input, input == &own, in_loop, depth);
        // Copies follow each reading's names.
        const std::size_t own_readings = readings.size();
        if (!add_copies(command, readings)) return;
        if (first < command.words.size()) {
            follow_copy(std::span<const std::string>(command.words).subspan(first), *input, depth, own_readings == 0);
            for (std::size_t k = 0; k < own_readings && !budget_.spent(); ++k) {
                const std::size_t at = program_index(readings[k].words);
                if (at < readings[k].words.size()) {
                    follow_copy(std::span<const std::string>(readings[k].words).subspan(at), *input, depth);
                }
            }
        }
        command.params.clear();
        const bool was_in_loop = std::exchange(in_loop_, in_loop);
        const std::vector<std::string> written_texts = command.input_texts;
        const bool valued = std::ranges::any_of(
            readings, [&](const ShellCommand& reading) { return reading.input_texts != written_texts; });
        const bool was_valued = std::exchange(valued_readings_follow_, valued);
        // The command as written and each reading are ways it may run: a
        // function it calls is read in each from what the call held.
        ShellState::Ways ways(state_);
        // Each of them writes files instead of the others.
        FileWays file_ways(*this, !readings.empty());
        unwrap(std::move(command), depth, *input);
        valued_readings_follow_ = was_valued;
        for (ShellCommand& reading : readings) {
            file_ways.next();
            if (budget_.spent() || !charge(word_count(reading))) break;
            ways.next();
            if (reading.input_texts == written_texts) {
                unwrap(std::move(reading), depth, *input);
                continue;
            }
            // A here-string its values expand is fed as they make it, in
            // place of its text as written, which ends the input.
            ShellCommand written_command;
            written_command.input_texts = written_texts;
            std::optional<TextValue> fed_reading = reading_input(reading, written_command, *input);
            if (!fed_reading) return;
            std::vector<std::string> was_texts = std::exchange(valued_texts_, reading.input_texts);
            const int was_depth = std::exchange(valued_depth_, depth);
            unwrap(std::move(reading), depth, *fed_reading);
            valued_texts_ = std::move(was_texts);
            valued_depth_ = was_depth;
        }
        in_loop_ = was_in_loop;
        input_places_.erase(&own);
        if (budget_.spent()) return;
        read_until[i] = state_.gains();
    }
}

bool CommandReader::read_given_arithmetic(const ArithmeticCommand& c) {
    if (!use_given_ || !c.follows_list || !state_.run_given_arithmetic(c.text, c.given)) return false;
    read_given_ = true;
    return true;
}

void CommandReader::rerun_once_arithmetic() {
    for (OnceArithmetic& once : once_arithmetic_) {
        if (!state_.any_gained_since(once.read, once.mark)) continue;
        std::vector<std::string> read;
        if (!state_.run_once_arithmetic(once.text, once.set, true, nullptr, nullptr, &read)) {
            for (const std::string& name : once.assigned) state_.make_unknown(name);
        }
        for (std::string& name : read) {
            if (std::ranges::find(once.read, name) == once.read.end()) once.read.push_back(std::move(name));
        }
        once.mark = state_.gains();
    }
}

// Reads the command substitutions in the words of `command`, read at
// `depth`, again, a level deeper: each, once a reader took values from
// its input as the call ran, or where a name it reads gained values past
// the state's mark `defined`. False once the budget is spent.
bool CommandReader::reread_substitutions(const ShellCommand& command, int depth, std::size_t defined) {
    if (depth + 1 >= MAX_NESTING_DEPTH || (!read_as_it_runs_ && state_.gains() <= defined)) return true;
    std::vector<std::string> substitutions;
    Found found{&substitutions};
    // A process substitution's script is read as a substitution's is.
    const auto record = [&](const std::string& w) {
        if (const std::optional<std::string_view> inner = process_substitution(w)) {
            substitutions.emplace_back(*inner);
        } else if (could_expand(w)) {
            record_expansions(w, 0, found, MAX_NESTING_DEPTH - depth, Brackets::all);
        }
    };
    std::ranges::for_each(command.words, record);
    std::ranges::for_each(command.inputs, record);
    std::ranges::for_each(command.outputs, record);
    for (const std::string& inner : substitutions) {
        if (!read_as_it_runs_ && !state_.names_gained_since(inner, defined) && !may_call_function(inner)) continue;
        const std::size_t mark = state_.set_mark();
        nested(inner, depth, {}, false, ScriptRuns::in_place);
        state_.forget_set_since(mark);
        if (budget_.spent()) return false;
    }
    return true;
}

// Whether `script` may call a function the text defines, or an alias
// that may: the names its body reads are not written in `script`. A name
// counts wherever `script` holds it, in a brace or an operator's word too
// ("{f,}", "${u:-f}").
bool CommandReader::may_call_function(std::string_view script) const {
    return holds_function_name(script) || holds_any_name(script, state_.aliases, state_.plain_alias_names());
}

// Whether `command` is a builtin that sets variables from its own words
// or here-strings, each time alike (none that moves what it set before,
// `shift`), the head of a `for` or `select` loop, or a "[[ ... =~ ... ]]".
bool CommandReader::sets_from_its_words(const ShellCommand& command) {
    // The head of a loop over words sets its name to each; "[[ WORD =~ RE ]]"
    // sets BASH_REMATCH from its words.
    if (!command.words.empty() &&
        (std::string_view(command.words.front()) == "for" || std::string_view(command.words.front()) == "select")) {
        return true;
    }
    if (std::ranges::find(command.words, "=~") != command.words.end()) return true;
    const std::size_t at = reading_program_index(command.words);
    if (at >= command.words.size()) return false;
    const std::string_view program = command.words[at];
    if (program == "read" || program == "mapfile" || program == "readarray") return !command.input_texts.empty();
    return is_declaration(program) || program == "set" || program == "printf" || program == "getopts";
}

// Whether what `command` sets is set alike when it is read again with the
// values its words hold by now: every command but `shift`, which moves
// what it set before once more.
bool CommandReader::sets_again(const ShellCommand& command) {
    const std::size_t at = reading_program_index(command.words);
    return at >= command.words.size() || command.words[at] != "shift";
}

// `command` with the here-strings its readings make in place of those
// written, one after another, when the values of their expansions make
// any: a compound is read once, fed all of them.
ShellCommand CommandReader::with_valued_texts(const ShellCommand& command) {
    ShellCommand valued = command;
    if (std::ranges::none_of(command.params,
                             [](const ParamSite& site) { return site.list == ParamSite::List::input_texts; })) {
        return valued;
    }
    const std::vector<ShellCommand> readings = state_.readings(command, budget_.words_left());
    if (readings.empty()) return valued;
    valued.input_texts.clear();
    for (const ShellCommand& reading : readings) {
        if (!charge(word_count(reading))) break;
        valued.input_texts.insert(valued.input_texts.end(), reading.input_texts.begin(), reading.input_texts.end());
    }
    return valued;
}

// Appends to `to` what the redirections of `command` give its standard
// input, as add_redirected_input() says, with its here-strings as the values
// of their expansions make them where they make any: each reading's text
// apart. False once the budget is spent.
bool CommandReader::valued_input(const ShellCommand& command, int depth, TextValue& to) {
    if (std::ranges::none_of(command.params,
                             [](const ParamSite& site) { return site.list == ParamSite::List::input_texts; })) {
        return add_redirected_input(command, depth, to);
    }
    const std::vector<ShellCommand> readings = state_.readings(command, budget_.words_left());
    if (readings.empty()) return add_redirected_input(command, depth, to);
    for (const ShellCommand& reading : readings) {
        TextValue one;
        if (!charge(word_count(reading)) || !add_redirected_input(reading, depth, one)) return false;
        if (!one.empty()) to.add_reading(one);
    }
    return true;
}

// What the command `i` of `commands` reads on its standard input: what a
// pipe or the compound around it gives, what the script is fed, and what
// its redirections add, copied into `own` where it is made or added to.
// None once the budget is spent.
const TextValue* CommandReader::input_of(std::span<const ShellCommand> commands, std::size_t i, int depth,
                                         ScriptFlow& flow, TextValue& own) {
    const ShellCommand& command = commands[i];
    const CommandFeeds& feeds = flow.feeds;
    const TextValue* input = flow.script_input;
    if (command.piped && feeds.piped_from[i]) {
        if (!compound_output(flow, *feeds.piped_from[i], i, own)) return nullptr;
        input = &own;
    } else if (command.piped) {
        own = std::move(flow.previous_output);
        input = &own;
    } else if (const std::optional<std::size_t> end = feeds.redirected_from[i]) {
        auto found = flow.compound_inputs.find(*end);
        if (found == flow.compound_inputs.end()) {
            TextValue text;
            bool alternatives = false;
            if (!redirects_input(commands[*end])) {
                text = std::move(flow.piped_inputs[*commands[*end].compound]);
            } else if (!valued_input(commands[*end], depth, text)) {
                return nullptr;
            } else {
                alternatives = !text.apart.empty();
            }
            found = flow.compound_inputs.emplace(*end, std::move(text)).first;
            // Here-strings its values make are each the input of one
            // reading: a reader in it may start at any of them.
            if (alternatives) input_places_[&found->second].onward = true;
        }
        input = &found->second;
    }
    if (feeds.starts_piped_compound[i]) {
        if (!charge_text(input->text.size())) return nullptr;
        flow.piped_inputs.insert_or_assign(i, *input);
    }
    if (redirects_input(command)) {
        // Its own redirection of standard input takes the place of what a
        // pipe or its compound gives; one to another descriptor may be
        // among them.
        if (!command.descriptor_inputs) {
            own = {};
        } else if (input != &own) {
            if (!charge_text(input->text.size())) return nullptr;
            own = *input;
        }
        input = &own;
        if (!add_redirected_input(command, depth, own)) return nullptr;
    }
    return input;
}

// What the commands of a compound from `first` up to `end` wrote, one
// after another; false once the budget is spent. Added to `out`, from
// what `made` keeps.
bool CommandReader::compound_output(const ScriptFlow& flow, std::size_t first, std::size_t end, TextValue& out) {
    for (std::size_t k = first; k < end && k < flow.made.size(); ++k) {
        if (!charge_text(flow.made[k].text.size())) return false;
        out.append(flow.made[k]);
    }
    // A `for` loop writes its passes one after another in its list's
    // order: each way they may go is the text of one reading.
    const auto loop = flow.loops.find(first);
    if (loop == flow.loops.end() || loop->second.end > end || loop->second.end + 1 < end) return true;
    for (const TextValue& text : loop->second.texts) {
        if (!charge_text(text.text.size())) return false;
        out.add_reading(text);
    }
    return true;
}

// `exec N<<<TEXT` gives the text to a descriptor of the shell
// itself, for later commands to read; without N, the commands
// after it read it as their input. `input` is what it reads; false once
// the budget is spent.
bool CommandReader::keep_exec_input(const ShellCommand& command, const TextValue& input, int depth, ScriptFlow& flow) {
    // A here-string its values expand gives the text they make, in place of
    // its text as written; where they make several, a reader of the
    // descriptor may read any of them.
    const ShellCommand valued = with_valued_texts(command);
    if (valued.input_texts.size() > command.input_texts.size()) descriptor_readings_ = true;
    descriptor_texts_.insert(descriptor_texts_.end(), valued.input_texts.begin(), valued.input_texts.end());
    // So does one its command substitutions write.
    for (const std::string& text : command.input_texts) {
        if (text.find_first_of("$`") == std::string::npos) continue;
        for (std::string& made : with_outputs(text, depth)) {
            descriptor_texts_.push_back(std::move(made));
            descriptor_readings_ = true;
        }
        if (budget_.spent()) return false;
    }
    // "exec 3< FILE", "exec 3< <(...)": what the file or the script gives.
    if (command.descriptor_inputs && !command.inputs.empty()) {
        TextValue opened;
        ShellCommand files;
        files.inputs = command.inputs;
        if (!add_redirected_input(files, depth, opened)) return false;
        // A text that holds several readings' texts gives the descriptor
        // each of them: a reader of it may read any.
        std::size_t from = 0;
        for (std::size_t k = 0; k <= opened.apart.size(); ++k) {
            const std::size_t to = k < opened.apart.size() ? opened.apart[k] : opened.text.size();
            if (to <= from || to > opened.text.size()) continue;
            descriptor_texts_.push_back(kept_descriptor_text(opened.text.substr(from, to - from)));
            from = to;
        }
        if (!opened.apart.empty()) descriptor_readings_ = true;
    }
    if (redirects_input(command) && !command.descriptor_inputs) {
        if (!charge_text(input.text.size())) return false;
        input_places_.erase(&flow.exec_input);
        flow.exec_input = input;
        flow.script_input = &flow.exec_input;
    }
    return true;
}

// "${x@P}" expands each value of x as a prompt. False once the budget is
// spent.
bool CommandReader::read_prompt_values(const ShellCommand& command, int depth) {
    for (const std::string& value : state_.prompt_values(command)) {
        if (!charge_text(value.size())) return false;
        if (values_read_.insert("@P" + value).second) read_as_prompt(value, depth);
        if (budget_.spent()) return false;
    }
    return true;
}

// Keeps what the command `i` of `commands` (its program at `first`, with
// its other `readings`, fed `input`) writes where a pipe or its
// compound's output takes it, and gives it to the process substitutions
// and files it writes to. False once the budget is spent.
bool CommandReader::pass_output(std::span<const ShellCommand> commands, std::size_t i,
                                std::span<const ShellCommand> readings, const TextValue& input, std::size_t first,
                                int depth, ScriptFlow& flow) {
    const ShellCommand& command = commands[i];
    const CommandFeeds& feeds = flow.feeds;
    // What it writes is what any of its readings writes.
    const auto output_of_every_reading = [&] {
        TextValue out;
        if (feeds.writes_compound[i]) {
            compound_output(flow, *command.compound, i, out);
            return out;
        }
        out = output_of(command, input, depth);
        // Inside a loop, what its readings write one after another is also
        // what the loop writes.
        const bool repeats = feeds.in_made_compound[i] > 0 && readings.size() > 1;
        TextValue after_another;
        for (const ShellCommand& reading : readings) {
            if (budget_.spent()) break;
            // Each reading writes what it is fed: its own here-strings.
            const std::optional<TextValue> fed = reading_input(reading, command, input);
            if (!fed) break;
            TextValue more = output_of(reading, *fed, depth);
            if (more.empty()) continue;
            if (repeats && charge_text(more.text.size())) after_another.append(more);
            // Each reading's text is one the command may write; lines and
            // NUL-ended names stay apart.
            out.add_reading(more, true);
        }
        if (!after_another.empty()) {
            if (!out.empty()) out.append("\n");
            if (!out.empty()) out.apart.push_back(out.text.size());
            out.append(after_another);
        }
        return out;
    };
    flow.previous_output = {};
    const bool feeds_pipe = i + 1 < commands.size() && commands[i + 1].piped && !feeds.piped_from[i + 1];
    if (feeds_pipe || feeds.in_made_compound[i] > 0) {
        flow.previous_output = output_of_every_reading();
        if (budget_.spent()) return false;
        // Inside a compound, what reaches no pipe of its own is the
        // compound's output (also where it is redirected: which
        // descriptor a redirection names is not told apart here).
        if (!feeds_pipe && feeds.in_made_compound[i] > 0) flow.made[i] = std::move(flow.previous_output);
    }
    // What a command writes into a process substitution is its script's
    // input, and what it writes to a file is that file's text.
    // What reaches a file through descriptor 2 is what the commands write to
    // their standard error (messages, the lines `set -x` and `set -v`
    // print), which is not worked out.
    const auto write_to = [&](const ShellCommand& written, std::size_t k) {
        const bool errors = k < written.output_descriptors.size() && written.output_descriptors[k] == 2;
        TextValue text;
        if (errors) {
            text.append(PartWord::unknown(true));
        } else if (first < command.words.size() || feeds.writes_compound[i]) {
            text = output_of_every_reading();
        }
        write_file(written.outputs[k], text, k < written.output_appends.size() && written.output_appends[k],
                   written.glob_options.noclobber);
        // bash writes the one file a target's pattern matches.
        for (const auto& [target, form] : written.globs) {
            if (target == written.outputs[k] && has_glob(form)) {
                keep_unplaced_write(names_part(form, written.glob_options), text);
            }
        }
    };
    for (std::size_t k = 0; k < command.outputs.size(); ++k) {
        const std::string& target = command.outputs[k];
        if (auto inner = process_substitution(target); inner && target.starts_with('>')) {
            nested(*inner, depth, output_of_every_reading(), false, ScriptRuns::in_place);
        } else if (!target.starts_with("/dev/") && !inner) {
            write_to(command, k);
        }
        if (budget_.spent()) return false;
    }
    if (!send_to_descriptors(command, depth, output_of_every_reading)) return false;
    // A file named by a value ("> $f") is written by each name the value
    // may give it.
    std::vector<std::string_view> named;
    for (const ShellCommand& reading : readings) {
        for (std::size_t k = 0; k < reading.outputs.size(); ++k) {
            const std::string& target = reading.outputs[k];
            if (target.starts_with("/dev/") || process_substitution(target) ||
                std::ranges::find(command.outputs, target) != command.outputs.end() ||
                std::ranges::find(named, target) != named.end()) {
                continue;
            }
            named.push_back(target);
            write_to(reading, k);
            if (budget_.spent()) return false;
        }
    }
    // Each reading names its files with the values the text gave; the
    // command as written stands alone only where it has no other reading.
    // A file the reader cannot place keeps what was written to it.
    const auto keep_unplaced = [&](const ShellCommand& written) {
        for (std::size_t k = 0; k < written.outputs.size() && !budget_.spent(); ++k) {
            if (!unplaced(written.outputs[k])) continue;
            keep_unplaced_write(written.outputs[k], first < command.words.size() || feeds.writes_compound[i]
                                                        ? output_of_every_reading()
                                                        : TextValue{});
        }
    };
    if (readings.empty()) keep_unplaced(command);
    for (const ShellCommand& reading : readings) keep_unplaced(reading);
    return !budget_.spent();
}

template <typename Output>
bool CommandReader::send_to_descriptors(const ShellCommand& command, int depth, const Output& output) {
    for (std::string target : command.descriptor_outputs) {
        while (target.ends_with('-')) target.pop_back();
        if (target.empty() || target == "1" || target == "2") continue;
        const bool number = std::ranges::all_of(target, ascii::is_digit);
        if (const auto file = number ? descriptor_files_.find(target) : descriptor_files_.end();
            file != descriptor_files_.end()) {
            // A descriptor `exec N> FILE` opened: the text adds to the file.
            write_file(file->second, output(), true);
        } else {
            // Any other descriptor may be a coprocess's input ("${COPROC[1]}"),
            // and one a value names ("$fd") any file `exec` opened.
            const TextValue text = output();
            if (!number && target.starts_with('$')) {
                const std::map<std::string, std::string> opened(descriptor_files_.begin(), descriptor_files_.end());
                for (const auto& [descriptor, file] : opened) write_file(file, text, true);
            }
            const std::vector<ShellCommand> started = coprocesses_;
            for (const ShellCommand& coprocess : started) {
                if (!charge(word_count(coprocess))) return false;
                unwrap(coprocess, depth, text);
                if (budget_.spent()) return false;
            }
            // ">&WORD" where WORD is no number writes the file it names.
            if (!number && target.find_first_of("$`") == std::string::npos) write_file(target, text, false);
            // A descriptor the reader cannot place may be a file's.
            if (!number && coprocesses_.empty() && unplaced(target))
                keep_unplaced_write(PartWord::unknown(false), text);
        }
        if (budget_.spent()) return false;
    }
    return true;
}

// Keeps what `command` (its program at `first`, with its other `readings`,
// fed `input`) starts that a later command may write to or read from: the
// files `exec N> FILE` opens on descriptor N, and the command a coprocess
// runs, whose output its reading descriptor ("${COPROC[0]}") gives. False
// once the budget is spent.
bool CommandReader::keep_descriptors(const ShellCommand& command, std::size_t first,
                                     std::span<const ShellCommand> readings, const TextValue& input, int depth,
                                     std::vector<TextValue>* held) {
    const std::vector<std::string>& words = command.words;
    if (first + 1 == words.size() && std::string_view(words[first]) == "exec") {
        auto open_files = [&](const ShellCommand& c) {
            for (std::size_t k = 0; k < c.outputs.size() && k < c.output_descriptors.size(); ++k) {
                if (c.output_descriptors[k] > 2 && !process_substitution(c.outputs[k])) {
                    descriptor_files_.insert_or_assign(std::to_string(c.output_descriptors[k]), c.outputs[k]);
                }
            }
        };
        open_files(command);
        for (const ShellCommand& reading : readings) open_files(reading);
    }
    // "coproc NAME { ...": the body's first command follows the name.
    const auto coproc = std::ranges::find(words, std::string_view("coproc"));
    if (coproc != words.end() && coproc + 2 < words.end() && *(coproc + 2) == "{") {
        first = std::max<std::size_t>(first, static_cast<std::size_t>(coproc - words.begin()) + 3);
    }
    if (first >= words.size() || std::ranges::find(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first),
                                                   "coproc") == words.begin() + static_cast<std::ptrdiff_t>(first)) {
        return true;
    }
    if (!charge(words.size() - first)) return false;
    coprocesses_.push_back(derived(command, {words.begin() + static_cast<std::ptrdiff_t>(first), words.end()}));
    // What it writes is what its reading descriptor gives: each reading's
    // text, the command as written where it has no other reading. A reader
    // of several such texts may start at any of them. The first command of
    // a body holds its texts for the others to add to (`held`).
    std::size_t kept = 0;
    const auto keep_output = [&](const ShellCommand& started) {
        TextValue out = output_of(started, input, depth);
        if (out.empty()) return;
        if (held != nullptr) {
            held->push_back(std::move(out));
            return;
        }
        descriptor_texts_.push_back(kept_descriptor_text(out.text));
        ++kept;
    };
    if (readings.empty()) keep_output(coprocesses_.back());
    for (const ShellCommand& reading : readings) {
        const std::size_t at = std::min(first, reading.words.size());
        if (budget_.spent() || !charge(reading.words.size() - at)) return false;
        keep_output(derived(reading, {reading.words.begin() + static_cast<std::ptrdiff_t>(at), reading.words.end()}));
    }
    if (kept > 1) input_places_[&descriptor_texts_].onward = true;
    return !budget_.spent();
}

// What the coprocess that command `head` starts writes, once its body
// ends at command `last`: each text its first command writes (`heads`),
// or none, followed by what the body's other commands write. False once
// the budget is spent.
bool CommandReader::keep_coprocess_output(const ScriptFlow& flow, std::size_t head, std::size_t last,
                                          std::vector<TextValue>& heads) {
    TextValue rest;
    if (!compound_output(flow, head + 1, last + 1, rest)) return false;
    if (heads.empty()) heads.emplace_back();
    std::size_t kept = 0;
    for (TextValue& text : heads) {
        if (!charge_text(rest.text.size())) return false;
        text.append(rest);
        if (text.empty()) continue;
        // Text that holds several readings' texts is each of them too.
        if (!text.apart.empty()) {
            for (const std::string_view reading : text.readings()) {
                if (!charge_text(reading.size())) return false;
                descriptor_texts_.push_back(kept_descriptor_text(std::string(reading)));
                ++kept;
            }
        }
        descriptor_texts_.push_back(kept_descriptor_text(std::move(text.text)));
        ++kept;
    }
    heads.clear();
    if (kept > 1) input_places_[&descriptor_texts_].onward = true;
    return !budget_.spent();
}

// `read`, `mapfile` or `readarray` fed by a pipe («echo x | while read
// f»), or by the input of its script or compound, takes its values from it
// (`input`, which only it reads when `fresh`), each of its `readings` too;
// "-u FD" reads the texts the call gave its descriptors instead. It reads
// from where the readers before it stopped, or, `in_loop`, from anywhere
// after that.
void CommandReader::read_fed_values(const ShellCommand& command, std::span<const ShellCommand> readings,
                                    const TextValue& input, bool fresh, bool in_loop, int depth) {
    const std::size_t first = program_index(command.words);
    if (!command.input_texts.empty() || first >= command.words.size()) return;
    const std::vector<std::string>& words = command.words;
    const std::size_t at = reading_program_index(words);
    if (at >= words.size()) return;
    const std::string_view program = words[at];
    const std::span<const std::string> args = std::span<const std::string>(command.words).subspan(at + 1);
    std::optional<std::string> descriptor;
    if (program == "read") {
        descriptor = read_options(args).descriptor;
    } else if (program == "mapfile" || program == "readarray") {
        descriptor = mapfile_options(args).descriptor;
    } else {
        return;
    }
    const void* key = &input;
    std::string_view text = input.text;
    std::string texts;
    if (descriptor && *descriptor != "0") {
        // Which descriptor a redirection onto its compound names is not
        // told apart: that input may be the descriptor's too.
        texts = descriptor_texts() + input.text;
        if (!charge_text(texts.size())) return;
        text = texts;
        if (!descriptor_texts_.empty()) {
            key = &descriptor_texts_;
            fresh = false;
        }
    } else if (command.input_copy && *command.input_copy != 0 && !descriptor_texts_.empty()) {
        // "<&FD": its input starts with the descriptors' texts, which it
        // reads on from where the readers of them stopped.
        key = &descriptor_texts_;
        fresh = false;
    }
    // At the end of its input a reader sets its names empty: where it reads
    // nothing the text gives, and where it may read again (in a loop), its
    // last read.
    const auto at_end = [&] {
        assigning_depth_ = depth;
        state_.read_input(command, {}, {});
        for (const ShellCommand& reading : readings) state_.read_input(reading, {}, {});
    };
    if (text.empty()) {
        at_end();
        return;
    }
    // A word of the input that a file name pattern wrote (`echo .e* > f`)
    // stands for the names it matches, as the shell wrote them.
    if (input.has_live()) {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= input.text.size(); ++i) {
            const bool blank =
                i == input.text.size() || input.text[i] == ' ' || input.text[i] == '\t' || input.text[i] == '\n';
            if (!blank) continue;
            if (i > start) {
                const TextValue word = input.substr(start, i - start);
                if (word.has_live()) state_.keep_pattern(word.text, word.pattern_form(), glob_options_);
            }
            start = i + 1;
        }
    }
    InputPlace place = fresh ? InputPlace{} : input_places_[key];
    place.onward = place.onward || in_loop || (key == &descriptor_texts_ && descriptor_readings_);
    assigning_depth_ = depth;
    read_as_it_runs_ = true;
    InputPlace next = state_.read_input(command, text, place);
    for (const ShellCommand& reading : readings) state_.read_input(reading, text, place);
    // Text that holds the texts of several readings one after another is
    // each reading's text alone: it is read as each of them too, from where
    // the readers before it stopped in the whole, or, past the start,
    // anywhere in it.
    if (!input.apart.empty() && text.data() == input.text.data()) {
        InputPlace in_piece{0, place.onward || place.offset > 0};
        std::size_t from = 0;
        for (std::size_t k = 0; k <= input.apart.size() && !budget_.spent(); ++k) {
            const std::size_t to = k < input.apart.size() ? input.apart[k] : input.text.size();
            if (to <= from || to > input.text.size()) continue;
            const std::string_view piece = text.substr(from, to - from);
            from = to;
            state_.read_input(command, piece, in_piece);
            for (const ShellCommand& reading : readings) state_.read_input(reading, piece, in_piece);
        }
    }
    next.onward = next.onward || in_loop;
    if (!fresh) input_places_[key] = next;
    if (place.onward) at_end();
}

// A file copied or renamed keeps what it is: a command that names
// the new name is read with the old one too. Those readings are added to
// `readings`, the other readings of `command`; false once the budget is
// spent.
bool CommandReader::add_copies(const ShellCommand& command, std::vector<ShellCommand>& readings) {
    for (std::size_t k = 0, total = readings.size(); k <= total; ++k) {
        for (ShellCommand& copied : with_copies(k == total ? command : readings[k])) {
            readings.push_back(std::move(copied));
        }
        if (budget_.spent()) return false;
    }
    return true;
}

// A function fed an input gives it to the commands of its body, which
// are read as a script fed that input. False once the budget is spent.
bool CommandReader::feed_function(std::string_view name, int depth, const TextValue& input, bool fed) {
    if (!fed || feeding_.contains(std::string(name))) return true;
    if (const std::vector<ShellCommand>* body = function_body(std::string(name));
        body != nullptr && depth < MAX_NESTING_DEPTH) {
        const std::string called(name);
        std::vector<ShellCommand> parts = *body;
        if (!charge_body(parts)) return false;
        feeding_.insert(called);
        read_body(parts, depth, input);
        feeding_.erase(called);
    }
    return !budget_.spent();
}

bool CommandReader::charge_body(std::span<const ShellCommand> parts) {
    return std::ranges::all_of(parts, [&](const ShellCommand& part) { return charge(word_count(part)); });
}

void CommandReader::read_body(std::vector<ShellCommand>& parts, int depth, const TextValue& input) {
    const ForgetSets forget_sets{set_ahead_, parts};
    const PositionalMarks own_arguments{state_};
    const LocalMarks own_locals{state_, parts};
    const SetLocals set_locals(*this, parts, true);
    // What the body sets stands before its commands run, as in any script.
    if (read_definitions(parts, depth + 1, true)) {
        read_commands(parts, feeds_of(parts), depth + 1, input, state_.gains(), state_.gains());
    }
}

// A function called as the call runs runs its body with what the state
// holds by now: its words as its positional parameters, and the values the
// commands before the call gained (a `read`, a file written and read, a
// function's own). One called with words is read at the call with those
// words alone (read_call()). Otherwise, where any name its body expands
// gained values since it was last read, or it calls a function, its body
// is read again at the call, fed its input. `read_fed` says whether it was
// read with its input. False once the budget is spent.
bool CommandReader::call_function(const ShellCommand& c, std::string_view name, int depth, const TextValue& input,
                                  bool fed, bool& read_fed) {
    read_fed = false;
    auto read_at = body_read_at_.find(std::string(name));
    if (c.defines_function) return true;
    if (read_at == body_read_at_.end()) {
        // Called before the commands reach its definition in order (in a
        // substitution read ahead of them): its body was read ahead.
        const auto ahead = read_ahead_at_.find(std::string(name));
        if (ahead == read_ahead_at_.end()) return true;
        read_at = body_read_at_.emplace(ahead->first, ahead->second).first;
    }
    const std::vector<ShellCommand>* body = function_body(read_at->first);
    if (body == nullptr) return true;
    const std::string called = read_at->first;
    const bool reads_call = c.words.size() > 1 && !in_own_call(read_at->first) && depth < MAX_NESTING_DEPTH;
    const CallerPositionals caller{state_, reads_call && scoped_calls_.empty()};
    if (c.words.size() > 1) {
        if (reads_call) {
            bool recursed = false;
            if (!read_call(c, read_at->first, *body, depth, input, fed, recursed)) return false;
            read_fed = fed;
            // A body that runs a function being read with its own words
            // is read once more as any other, with the parameters it made.
            if (!recursed) return true;
        } else if (!scoped_calls_.empty()) {
            // Its words join the parameters of the body being read, and
            // each body read with its own words around it keeps what it
            // made.
            scoped_recursion_ = true;
            joined_calls_.push_back(called);
        }
        state_.assign_call_positional(std::span<const std::string>(c.words).subspan(1), nullptr);
    }
    if (state_.exceeded()) {
        budget_.exceeded = ReadBudget::Exceeded::state;
        return false;
    }
    const std::size_t since = std::exchange(body_read_at_[called], state_.gains());
    // In a loop's body read as every pass of it, what the body assigns the
    // pass's variable is given again.
    const bool every_pass = state_.in_every_pass();
    // One fed its input is read with it by feed_function().
    if ((state_.gains() <= since && !every_pass &&
         std::ranges::none_of(*body, [&](const ShellCommand& part) { return writes_files(part); })) ||
        (fed && !feeding_.contains(called)) || rereading_.contains(called) || depth >= MAX_NESTING_DEPTH) {
        return true;
    }
    // A body that writes files writes them again at each call.
    const bool gained = std::ranges::any_of(*body, [&](const ShellCommand& part) {
        const std::size_t at = program_index(part.words);
        return (at < part.words.size() && body_read_at_.contains(part.words[at])) ||
               state_.gained_since(part, nullptr, since) || writes_files(part);
    });
    if (!gained && !every_pass) return true;
    std::vector<ShellCommand> parts = *body;
    if (!charge_body(parts)) return false;
    rereading_.insert(called);
    read_body(parts, depth, fed ? input : TextValue{});
    rereading_.erase(called);
    return !budget_.spent();
}

bool CommandReader::settle_own_calls(const std::string& called, const std::vector<ShellCommand>& body,
                                     OwnCallMarks marks, int depth) {
    // Only a body whose every call of a function being read is a call of
    // itself; calls that go round through other functions keep their words.
    if (own_calls_.size() == marks.own_calls ||
        !std::ranges::all_of(joined_calls_ | std::views::drop(marks.joined),
                             [&](const std::string& name) { return name == called; })) {
        return false;
    }
    // The calls' words joined the parameters: the body is read again with
    // them until a reading gains no value, which the calls inside it then
    // gave the body already. Its values are joined as a loop's passes'.
    const std::vector<ShellCommand> written = body;
    bool settled = false;
    rereading_.insert(called);
    for (std::size_t pass = 0; pass <= kLoopPassesWiden && !settled; ++pass) {
        if (pass >= kLoopPassesJoin) {
            state_.join_gained_since(marks.gains, pass >= kLoopPassesWiden ? 0 : kGrowingValues + 1);
        }
        const std::size_t before = state_.gains();
        std::vector<ShellCommand> parts = written;
        if (!charge_body(parts)) break;
        read_body(parts, depth, {});
        if (budget_.spent() || state_.exceeded()) break;
        settled = state_.gains() == before;
    }
    rereading_.erase(called);
    if (!settled) return false;
    own_calls_.resize(marks.own_calls);
    return true;
}

bool CommandReader::body_gained_since(const ShellCommand& c, std::size_t since, int depth) const {
    const std::size_t at = program_index(c.words);
    if (at >= c.words.size() || depth > 2) return false;
    const std::vector<ShellCommand>* body = function_body(c.words[at]);
    if (body == nullptr) return false;
    const std::vector<std::string> locals = local_names(*body);
    return std::ranges::any_of(*body, [&](const ShellCommand& part) {
        return state_.gained_since(part, nullptr, since, true, locals) || body_gained_since(part, since, depth + 1);
    });
}

bool CommandReader::body_appends_gained_since(const ShellCommand& c, std::size_t since, int depth) const {
    const std::size_t at = program_index(c.words);
    if (at >= c.words.size() || depth > 2) return false;
    const std::vector<ShellCommand>* body = function_body(c.words[at]);
    if (body == nullptr) return false;
    return std::ranges::any_of(*body, [&](const ShellCommand& part) {
        return state_.appends_gained_since(part, since) || body_appends_gained_since(part, since, depth + 1);
    });
}

bool CommandReader::sets_gained_since(const ShellCommand& c, std::size_t since) const {
    const std::size_t at = program_index(c.words);
    if (at >= c.words.size()) return false;
    const auto sets = function_sets_.find(c.words[at]);
    return sets != function_sets_.end() && state_.any_gained_since(sets->second, since);
}

bool CommandReader::in_own_call(const std::string& name) const {
    return std::ranges::find(scoped_calls_, name) != scoped_calls_.end() || binding_.contains(name) ||
           rereading_.contains(name) || feeding_.contains(name);
}

// The shell gives a function's call positional parameters of its own and
// puts the caller's back where it returns: the body is read with the call's
// words alone, so that what it makes of them (`shift`, "$@", a local
// variable's value) is not combined with any other call's. A call with the
// same words read before, with nothing gained since, is not read again,
// unless its body writes files: it adds to them again.
bool CommandReader::read_call(const ShellCommand& c, const std::string& called, const std::vector<ShellCommand>& body,
                              int depth, const TextValue& input, bool fed, bool& recursed) {
    const std::span<const std::string> args = std::span<const std::string>(c.words).subspan(1);
    std::string key = call_key(called, args);
    // In a loop's body read as every pass of it, what the body assigns the
    // pass's variable is given again.
    if (const auto seen = call_read_at_.find(key);
        seen != call_read_at_.end() && seen->second == state_.gains() && !fed && !state_.in_every_pass() &&
        std::ranges::none_of(body, [&](const ShellCommand& part) { return writes_files(part); })) {
        return true;
    }
    if (!charge_text(key.size())) return false;
    std::vector<ShellCommand> parts = body;
    if (!charge_body(parts)) return false;
    // The variables it makes local hold the call's values alone.
    const std::vector<std::string> locals = scoped_locals(body);
    ShellState::Scoped outer_locals = state_.take_locals(locals);
    const OwnCallMarks marks{own_calls_.size(), joined_calls_.size(), state_.gains()};
    OwnCall own = enter_call(called, args, c);
    if (fed) feeding_.insert(called);
    if (!state_.exceeded()) read_body(parts, depth, fed ? input : TextValue{});
    if (fed) feeding_.erase(called);
    // A body that calls itself is read until it settles with the words of
    // those calls, within the call: what they made ends with it.
    if (!fed && !state_.exceeded() && settle_own_calls(called, body, marks, depth)) scoped_recursion_ = false;
    recursed = leave_call(std::move(own));
    // One given attributes in the body may not have held its values alone.
    const bool kept_apart =
        std::ranges::all_of(locals, [&](const std::string& name) { return state_.plain_values(name); });
    state_.put_back_locals(std::move(outer_locals), locals, recursed || !kept_apart);
    if (state_.exceeded()) {
        budget_.exceeded = ReadBudget::Exceeded::state;
        return false;
    }
    call_read_at_[std::move(key)] = state_.gains();
    return !budget_.spent();
}

void CommandReader::bind_arguments(const ShellCommand& command, int depth) {
    const std::size_t i = program_index(command.words);
    if (i + 1 >= command.words.size()) return;
    const std::string& name = command.words[i];
    const std::vector<ShellCommand>* body = function_body(name);
    if (body == nullptr) return;
    const std::span<const std::string> args = std::span<const std::string>(command.words).subspan(i + 1);
    // What the body sets (its `shift`, `set`, `getopts`) is read once more
    // with those, once for each list of words, with the call's positional
    // parameters alone; a body that calls itself is not read again inside:
    // the words join the parameters of the body being read.
    if (depth >= MAX_NESTING_DEPTH || in_own_call(name)) {
        if (!scoped_calls_.empty()) {
            scoped_recursion_ = true;
            joined_calls_.push_back(name);
        }
        state_.assign_call_positional(args, nullptr, &command);
        return;
    }
    std::string called = call_key(name, args);
    if (!charge_text(called.size()) || !bound_calls_.insert(std::move(called)).second) return;
    const std::vector<ShellCommand> parts = *body;
    if (!charge_body(parts)) return;
    const CallerPositionals caller{state_, scoped_calls_.empty()};
    OwnCall own = enter_call(name, args, command);
    // Its local variables hold this call's values alone, and the caller's
    // come back where it returns.
    std::vector<std::string> locals = builtin_local() ? call_locals(parts) : std::vector<std::string>();
    std::erase_if(locals,
                  [&](const std::string& local) { return !state_.plain_values(local) || state_.pass_variable(local); });
    ShellState::Scoped outer_locals = state_.take_locals(locals);
    binding_.insert(name);
    {
        const SetLocals set_locals(*this, parts, true);
        read_definitions(parts, depth + 1);
    }
    binding_.erase(name);
    leave_call(std::move(own));
    state_.put_back_locals(std::move(outer_locals), locals, true);
}

std::string CommandReader::call_key(std::string_view name, std::span<const std::string> args) {
    std::string key(name);
    for (const std::string& word : args) (key += '\0') += word;
    return key;
}

namespace {

// How many of `args`, words of `command` from the first on, each surely
// make one word: no expansion or substitution outside double quotes, none
// that makes a word of each element ("$@", "${a[@]}"), no pattern.
std::size_t one_word_each(const ShellCommand& command, std::span<const std::string> args) {
    if (args.empty() || args.data() < command.words.data() ||
        args.data() + args.size() > command.words.data() + command.words.size()) {
        return 0;
    }
    const auto first = static_cast<std::size_t>(args.data() - command.words.data());
    std::size_t n = 0;
    for (; n < args.size(); ++n) {
        const std::string& word = args[n];
        const std::size_t index = first + n;
        if (word.find('`') != std::string::npos || word.find("$(") != std::string::npos ||
            word.find('@') != std::string::npos || word.find("$*") != std::string::npos ||
            word.find("[*]") != std::string::npos ||
            std::ranges::any_of(command.globs, [&](const auto& glob) { return glob.first == word; }) ||
            std::ranges::any_of(command.params, [&](const ParamSite& site) {
                return site.list == ParamSite::List::words && site.index == index && !site.quoted;
            })) {
            break;
        }
    }
    return n;
}

}  // namespace

CommandReader::OwnCall CommandReader::enter_call(const std::string& name, std::span<const std::string> args,
                                                 const ShellCommand& command) {
    OwnCall own{state_.take_positionals(), false};
    state_.assign_own_positional(args, &command);
    own.positionals_around = std::exchange(state_.call_sets_positionals, one_word_each(command, args));
    own.recursion_around = std::exchange(scoped_recursion_, false);
    scoped_calls_.push_back(name);
    return own;
}

bool CommandReader::leave_call(OwnCall own) {
    scoped_calls_.pop_back();
    state_.call_sets_positionals = own.positionals_around;
    const bool recursed = scoped_recursion_;
    scoped_recursion_ = own.recursion_around || recursed;
    state_.put_back_positionals(std::move(own.outer), recursed);
    return recursed;
}

bool CommandReader::builtin_local() const {
    // `local` and `shift` must be the builtins.
    if (builtins_may_change_) return false;
    return std::ranges::none_of(std::array<std::string, 2>{"local", "shift"}, [&](const std::string& name) {
        return function_body(name) != nullptr || state_.aliases.contains(name);
    });
}

bool CommandReader::may_set_positionals(std::span<const ShellCommand> body) const {
    // `set` and `shift`, and what may run either: a text run as commands,
    // a trap, a program not worked out or an alias.
    static constexpr std::array<std::string_view, 9> kSetting = {"set",     "shift",   "eval", "source", ".",
                                                                 "builtin", "command", "exec", "trap"};
    return std::ranges::any_of(body, [&](const ShellCommand& c) {
        const std::size_t at = program_index(c.words);
        if (at >= c.words.size()) return false;
        const std::string& program = c.words[at];
        return std::ranges::find(kSetting, std::string_view(program)) != kSetting.end() ||
               program.find_first_of("$`") != std::string::npos || PartWord::in_part(program) ||
               state_.aliases.contains(program);
    });
}

std::vector<std::string> CommandReader::set_locals(std::span<const ShellCommand> body) const {
    // Programs that may unset a variable, or run what may.
    static constexpr std::array<std::string_view, 8> kUnsetting = {"unset", "eval",    "source",  ".",
                                                                   "trap",  "builtin", "command", "exec"};
    const auto unsetting = [](std::string_view w) { return std::ranges::find(kUnsetting, w) != kUnsetting.end(); };
    for (const ShellCommand& c : body) {
        const std::size_t at = program_index(c.words);
        if (at < c.words.size() &&
            (unsetting(c.words[at]) || c.words[at].find_first_of("$`") != std::string::npos ||
             PartWord::in_part(c.words[at]) || may_be_function(c.words[at]) || state_.aliases.contains(c.words[at]))) {
            return {};
        }
        if (std::ranges::any_of(c.words, [](const std::string& w) { return w == "unset" || w == "eval"; })) return {};
    }
    if (!builtin_local()) return {};
    std::vector<std::string> locals = call_locals(body);
    std::erase_if(locals,
                  [&](const std::string& name) { return !state_.plain_values(name) || state_.pass_variable(name); });
    return locals;
}

CommandReader::SetLocals::SetLocals(CommandReader& reader, std::span<const ShellCommand> commands, bool body)
    : reader_(reader), commands_(commands), outer_(reader.state_.set_in_body) {
    if (body) {
        locals_ = reader.set_locals(commands);
        reader.state_.set_in_body = locals_;
        for (const ShellCommand& c : commands) {
            if (locals_.empty()) {
                reader.set_locals_.erase(&c);
            } else {
                reader.set_locals_.insert_or_assign(&c, locals_);
            }
        }
    }
    // A function defined in the script or the body: its body's commands,
    // the innermost body's where one holds another.
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const std::optional<std::size_t> end = function_end(commands, k);
        if (!end) continue;
        const std::size_t start = commands[k].defines_function ? k + 1 : k;
        std::vector<ShellCommand> own(commands.begin() + static_cast<std::ptrdiff_t>(start),
                                      commands.begin() + static_cast<std::ptrdiff_t>(std::max(start, *end)));
        // "function NAME {" opens the body with its first command.
        if (start == k && !own.empty())
            own.front().words.erase(own.front().words.begin(), own.front().words.begin() + 2);
        const std::vector<std::string> locals = reader.set_locals(own);
        for (std::size_t b = start; b < *end; ++b) {
            if (locals.empty()) {
                reader.set_locals_.erase(&commands[b]);
            } else {
                reader.set_locals_.insert_or_assign(&commands[b], locals);
            }
        }
    }
}

void CommandReader::BodyLocals::at(std::size_t i) {
    close(i);
    if (defined_function(commands_[i]) == nullptr) return;
    const std::optional<std::size_t> end = function_end(commands_, i);
    const std::size_t start = commands_[i].defines_function ? i + 1 : i;
    if (!end || *end <= start) return;
    // The body is read again (a loop's pass): it opens once.
    if (std::ranges::any_of(open_, [&](const Open& o) { return o.end == *end; })) return;
    const auto found = reader_.set_locals_.find(&commands_[start]);
    std::vector<std::string> locals;
    if (found != reader_.set_locals_.end()) locals = found->second;
    ShellState::Scoped outer = locals.empty() ? ShellState::Scoped{} : reader_.state_.take_locals(locals);
    // A body runs with the positional parameters its calls give it, never
    // with those of the commands around it; one that may set its own is
    // read with those around it, which its own join.
    std::optional<ShellState::Scoped> positionals;
    if (!reader_.may_set_positionals(commands_.subspan(start, *end - start))) {
        positionals = reader_.state_.take_positionals();
    }
    open_.push_back({*end, std::move(locals), std::move(outer), std::move(positionals)});
}

void CommandReader::BodyLocals::close(std::size_t i) {
    while (!open_.empty() && open_.back().end <= i) {
        Open& open = open_.back();
        if (!open.locals.empty()) reader_.state_.put_back_locals(std::move(open.outer), open.locals, true);
        if (open.positionals) reader_.state_.put_back_positionals(std::move(*open.positionals), false);
        open_.pop_back();
    }
}

CommandReader::SetLocals::~SetLocals() {
    for (const ShellCommand& c : commands_) reader_.set_locals_.erase(&c);
    reader_.state_.set_in_body = outer_;
}

std::vector<std::string> CommandReader::scoped_locals(std::span<const ShellCommand> body) const {
    if (!builtin_local()) return {};
    std::vector<std::string> locals = call_locals(body);
    std::erase_if(locals,
                  [&](const std::string& name) { return !state_.plain_values(name) || state_.pass_variable(name); });
    return locals;
}

}  // namespace vorn
