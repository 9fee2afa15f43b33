#include "vorn-core/policy/shell_reader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "vorn-core/policy/command_reader.h"
#include "vorn-core/policy/command_rules.h"
#include "vorn-core/policy/part_word.h"
#include "vorn-core/policy/shell_names.h"
#include "vorn-core/policy/shell_operations.h"
#include "vorn-core/util/ascii.h"

namespace vorn {

void emit(ShellCommand command, std::vector<ShellCommand>& out, ReadBudget& budget) {
    if (budget.spent() || !budget.add_words(word_count(command))) return;
    // After a shell option the reader does not follow, the command may be
    // anything: each of its words is all one unknown piece.
    if (command.glob_options.unfollowed) {
        for (std::string& w : command.words) {
            if (PartWord::in_part(w)) continue;
            if (std::ranges::find(command.unknown_parts, w) == command.unknown_parts.end()) {
                command.unknown_parts.push_back(w);
            }
            w = PartWord::unknown(true);
        }
    }
    make_room_for_one(out, out.size() + budget.words_left() + 1);
    out.push_back(std::move(command));
}

void CommandReader::put_out(ShellCommand&& command) {
    // It would count no word: leaving it out costs the budget nothing.
    if (drop_wordless_ && word_count(command) == 0) return;
    emit(std::move(command), out_, budget_);
}

ShellCommand derived(const ShellCommand& command, std::vector<std::string> words) {
    ShellCommand inner{std::move(words), command.inputs, command.outputs};
    inner.globs = command.globs;
    inner.unknown_parts = command.unknown_parts;
    inner.folders = command.folders;
    inner.somewhere = command.somewhere;
    inner.glob_options = command.glob_options;
    return inner;
}

namespace {

// Items of at most this many bytes fit on one command line of `xargs`
// wherever it runs: a system's bound on one is far longer.
constexpr std::size_t kOneCommandLine = 1024;

// Whether `script` holds "$_" or "${_...}" (not a longer name that starts
// with "_").
bool expands_last_argument(std::string_view script) {
    for (std::size_t at = script.find('$'); at != std::string_view::npos; at = script.find('$', at + 1)) {
        const std::size_t name = at + 1 < script.size() && script[at + 1] == '{' ? at + 2 : at + 1;
        if (name < script.size() && script[name] == '_' &&
            (name + 1 == script.size() || !is_ascii_word_char(script[name + 1]))) {
            return true;
        }
    }
    return false;
}

// `command`'s folders with `below` (relative to each of them, or absolute)
// as the folders it moves to.
void move_into(ShellCommand& command, std::span<const std::string> below) {
    if (below.empty()) return;
    std::vector<std::string> from = std::move(command.folders);
    if (from.empty()) from.emplace_back(".");
    command.folders.clear();
    for (const std::string& f : from) {
        for (const std::string& b : below) command.folders.push_back(join_folder(f, b));
    }
}

// Whether a shell given `args` (the words after its name) may start
// tracing its commands: an option word that holds "x", or `-o xtrace`.
bool may_trace(std::span<const std::string> args) {
    return std::ranges::any_of(args, [](const std::string& a) {
        return ((a.starts_with('-') || a.starts_with('+')) && a.find('x') != std::string::npos) || a == "xtrace";
    });
}

// Whether the `trap` command whose words after its name are `args` may
// set a trap that runs between two commands: one for any condition but
// the shell's exit, or one not worked out.
bool traps_between_commands(std::span<const std::string> args) {
    if (std::ranges::any_of(args, [](const std::string& a) { return PartWord::in_part(a); })) return true;
    if (!args.empty() && args.front() == "--") args = args.subspan(1);
    // A single word resets its condition; none, or options alone, print.
    if (args.size() < 2) return false;
    return std::ranges::any_of(args.subspan(1), [](const std::string& condition) {
        return condition != "0" && !ascii::iequals(condition, "exit");
    });
}

}  // namespace

void CommandReader::unwrap(ShellCommand command, int depth, const TextValue& input) {
    // An array's list of elements ("a=(x y)") runs nothing: its words are
    // values, and the substitutions among them were read already.
    if (command.array_elements) return;
    // Commands still to read, each with whether it is fed `input`; the last
    // is read first.
    Pending pending;
    // SHELLOPTS given to a shell may start it tracing.
    if (std::ranges::any_of(command.words, [](const std::string& w) { return w.find("SHELLOPTS") != w.npos; })) {
        given_in_doubt_ = true;
    }
    // A wrapper among its commands that runs what it runs again and again
    // says so for the rest of them.
    struct RestoreRepeats {
        bool& repeats;
        bool value;
        ~RestoreRepeats() { repeats = value; }
    } restore_repeats{repeats_, repeats_};
    expand_history(command.words, depth);
    if (!keep_sink_values(command, depth)) return;
    pending.emplace_back(std::move(command), !input.empty());
    // The first command is the one the shell runs; those after it come
    // from wrappers, which run programs, never the shell's functions.
    bool as_the_shell_runs = true;
    while (!pending.empty() && !budget_.spent()) {
        const bool direct = std::exchange(as_the_shell_runs, false);
        ShellCommand c = std::move(pending.back().first);
        const bool fed = pending.back().second;
        pending.pop_back();
        if (keeping_ > 0) note_kept_command(c);

        if (!drop_head(c, fed, pending)) return;
        // A redirection's target names the file its substitutions write,
        // a command of no words too ("$(< $(f))", a loop's "< $(f)").
        if (!unwrap_outputs(c, depth, input, fed)) return;
        if (c.words.empty()) {
            put_out(std::move(c));
            continue;
        }
        const std::string_view name = program_name(c.words.front());
        const std::span<const std::string> args = std::span<const std::string>(c.words).subspan(1);
        if ((name == "trap" && traps_between_commands(args)) || name == "alias" || PartWord::in_part(name) ||
            (is_shell(name) && may_trace(args)) ||
            std::ranges::any_of(c.words, [](const std::string& w) { return w.find("BASH_ALIASES") != w.npos; })) {
            given_in_doubt_ = true;
        }
        if (!expand_alias(c.words.front(), args, depth)) return;
        follow_folders_and_positionals(c, name, args);
        if (!add_hashed_programs(c, fed, pending)) return;
        if (std::optional<Wrapped> inner = wrapped(name, args)) {
            if (!unwrap_wrapper(c, name, args, *inner, depth, input, fed, pending)) return;
            continue;
        }
        if (name == "unset") {
            for (const std::string& a : args) {
                unset_unknown_ = unset_unknown_ || PartWord::in_part(a);
                unset_names_.insert(a);
            }
        }
        // A function whose body is followed with the call's words is judged
        // by that body: its words are files only where the body hands them
        // to a program that reads them.
        const bool by_body = direct && judged_by_body(c, name, depth);
        // A call inside the function's own body is judged by that body too,
        // once the body was read with its words (call_function()).
        if (by_body && in_own_call(std::string(name))) {
            if (!charge(word_count(c))) return;
            own_calls_.emplace_back(std::string(name), c);
        }
        // A definition runs nothing: its body is fed input only where the
        // function is called.
        bool read_fed = false;
        if (!call_function(c, name, depth, input, fed, read_fed) ||
            !feed_function(name, depth, input, fed && !read_fed && !c.defines_function)) {
            return;
        }
        // A program the shell may not find runs the text's
        // command_not_found_handle, given the command's words.
        if (static constexpr std::string_view kHandler = "command_not_found_handle";
            name != kHandler && c.words.front().find('/') == std::string::npos &&
            function_body(std::string(kHandler)) != nullptr && function_body(std::string(name)) == nullptr &&
            !has_row(OperationKind::builtin, name)) {
            std::vector<std::string> words{std::string(kHandler)};
            words.insert(words.end(), c.words.begin(), c.words.end());
            if (!charge(words.size())) return;
            pending.emplace_back(derived(c, std::move(words)), fed);
        }
        if (!read_name_list(c, name, args, depth, input, fed)) return;
        if (!read_script_files(c, name, args, depth, input, fed)) return;
        // A script the call wrote, run by its path.
        if (c.words.front().find('/') != std::string::npos) {
            substituted_script(c.words.front(), depth, ScriptRuns::fresh);
        }
        if (budget_.spent()) return;
        if (by_body) {
            ShellCommand call = c;
            c.words.resize(1);
            std::erase_if(c.globs, [&](const auto& g) { return g.first != c.words.front(); });
            body_calls_.emplace_back(std::string(name), std::move(call));
            put_out(std::move(c));
            continue;
        }
        if (!emit_with_sinks(std::move(c), name, args, depth, input, fed)) return;
    }
}

bool CommandReader::judged_by_body(const ShellCommand& c, std::string_view name, int depth) const {
    // POSIX mode finds its special builtins before functions.
    static constexpr std::array<std::string_view, 15> kSpecial{"break", ":",     ".",      "continue", "eval",
                                                               "exec",  "exit",  "export", "readonly", "return",
                                                               "set",   "shift", "times",  "trap",     "unset"};
    const std::string called(name);
    return c.words.size() > 1 && !c.defines_function && c.words.front() == name &&
           std::ranges::find(kSpecial, name) == kSpecial.end() && sure_functions_.contains(called) &&
           depth + 1 < MAX_NESTING_DEPTH && function_body(called) != nullptr && !state_.aliases.contains(called);
}

void CommandReader::put_out_unsure_calls() {
    for (auto& [name, call] : body_calls_) {
        if (!may_be_redefined(name) && !unset_unknown_ && !unset_names_.contains(name)) continue;
        call.somewhere = true;
        put_out(std::move(call));
    }
    body_calls_.clear();
    // A call of a function inside its own body whose words the body was
    // never read with is judged as any program's.
    for (auto& [name, call] : own_calls_) put_out(std::move(call));
    own_calls_.clear();
}

// Values of the variables a shell runs or expands later: kept until
// a shell starts, or `set -x` traces with PS4. Keeps those that the words
// of `command` set, and puts out the reading of a start-up file they name;
// false once the budget is spent.
bool CommandReader::keep_sink_values(const ShellCommand& command, int depth) {
    bool traced_value = false;
    for (SinkValue& v : variable_sink_values(command.words)) {
        if (v.use == VariableUse::script_file) {
            const bool input_file = reads_standard_input(v.value) || descriptor_file(v.value).has_value();
            startup_reads_input_ = startup_reads_input_ || input_file;
            // The shell reads a start-up file it is given by name, as
            // `source` would.
            if (!input_file && !process_substitution(v.value) && !v.value.empty()) {
                if (!charge(2)) return false;
                put_out(derived(command, {"source", v.value}));
            }
            // A start-up file the text makes is run as the shell starts.
            if (std::optional<TextValue> text = file_text(v.value, {}, false, depth); text && !text->empty()) {
                sink_values_.push_back({std::move(v.name), VariableUse::script, std::move(text->text)});
            }
            if (budget_.spent()) return false;
        } else if (v.use == VariableUse::options) {
            // Scripts read from here on may run in a shell started with them.
            turn_on_glob_options(glob_options_, v.value);
        } else {
            traced_value = traced_value || v.name == "PS4";
            sink_values_.push_back(std::move(v));
        }
    }
    // Once `set -x` traces, every command after it expands PS4.
    if (traced_value && tracing_) read_sink_values(depth, true);
    return true;
}

// Takes off the words of `c` before its program: the keywords and
// assignments, the name of a coprocess (whose command, `fed` or not, goes
// to `pending`), or the whole head of a loop or `case`. False once the
// budget is spent.
bool CommandReader::drop_head(ShellCommand& c, bool fed, Pending& pending) {
    std::optional<std::size_t> coproc_name;
    const std::size_t first = program_index(c.words, &coproc_name);
    if (coproc_name) {
        // The words after a coprocess's name are read as well.
        const std::size_t n = c.words.size() - *coproc_name;
        if (!charge(n)) return false;
        pending.emplace_back(derived(c, {c.words.begin() + static_cast<std::ptrdiff_t>(*coproc_name), c.words.end()}),
                             fed);
    }
    // The head of "for NAME in WORDS", "select NAME in WORDS" or "case
    // WORD in" runs nothing: its words are a name and values.
    const bool head =
        first > 0 && (c.words[first - 1] == "for" || c.words[first - 1] == "select" || c.words[first - 1] == "case");
    c.words.erase(c.words.begin(), head ? c.words.end() : c.words.begin() + static_cast<std::ptrdiff_t>(first));
    return true;
}

// A command is also read with the text its command substitutions write in
// their place, a level deeper. False once the budget is spent.
bool CommandReader::unwrap_outputs(const ShellCommand& c, int depth, const TextValue& input, bool fed) {
    if (depth < MAX_NESTING_DEPTH) {
        for (ShellCommand& made : with_outputs(c, depth)) {
            unwrap(std::move(made), depth + 1, fed ? input : TextValue{});
            if (budget_.spent()) return false;
        }
        if (budget_.spent()) return false;
    }
    return true;
}

// A command that starts with an alias is also read with the alias's
// value in its place (not inside that alias's own value); an alias
// whose value ends in a blank makes the word after it an alias too; none
// is expanded in an alias's value read where it is defined. `word` is its
// first word, `args` those after it; false once the budget is spent.
bool CommandReader::expand_alias(const std::string& word, std::span<const std::string> args, int depth) {
    if (defining_ > 0) return true;
    auto alias = state_.aliases.find(word);
    if (alias == state_.aliases.end() || std::ranges::find(expanding_, alias->first) != expanding_.end()) return true;
    const std::string alias_name = alias->first;
    std::string script = alias->second;
    const std::size_t names_from = kept_names_.size();
    std::size_t k = 0;
    while (k < args.size() && !script.empty() && (script.back() == ' ' || script.back() == '\t')) {
        auto next = state_.aliases.find(args[k]);
        kept_names_.emplace_back(args[k], alias_value(args[k]));
        if (next == state_.aliases.end() || next->first == alias_name) break;
        script += next->second;
        ++k;
    }
    for (; k < args.size(); ++k) (script += ' ') += args[k];
    if (put_out_kept(script, alias_name, depth)) {
        if (keeping_ == 0) kept_names_.clear();
        return !budget_.spent();
    }
    // The reading is kept when it changed nothing but the commands it put
    // out: whether it leaves text unread at the nesting limit is told apart
    // from what was read before it.
    const std::size_t first = out_.size();
    const std::size_t words = budget_.words;
    const std::size_t characters = budget_.characters;
    const bool too_deep = std::exchange(budget_.too_deep, false);
    const bool braces_too_deep = std::exchange(budget_.braces_too_deep, false);
    const std::size_t unkept = unkept_reads_;
    const std::size_t gains = state_.gains();
    const std::string flags = expansion_flags();
    const GlobOptions options = glob_options_;
    std::vector<std::string> around = expanding_;
    ++keeping_;
    expanding_.push_back(alias_name);
    nested(script, depth);
    expanding_.pop_back();
    --keeping_;
    const bool sets_too_deep = budget_.too_deep;
    const bool sets_braces_too_deep = budget_.braces_too_deep;
    budget_.too_deep = too_deep || sets_too_deep;
    budget_.braces_too_deep = braces_too_deep || sets_braces_too_deep;
    const std::size_t made = out_.size() - first;
    if (!budget_.spent() && unkept_reads_ == unkept && flags.front() == 'f' && state_.gains() == gains &&
        !state_.exceeded() && glob_options_ == options && expansion_flags() == flags &&
        kept_expansions_.size() < kKeptExpansionTexts) {
        std::vector<KeptExpansion>& kept = kept_expansions_[script];
        if (kept.size() < kKeptExpansionsPerText) {
            KeptExpansion e;
            e.alias = alias_name;
            e.depth = depth;
            e.expanding = std::move(around);
            e.flags = flags;
            e.glob_options = options;
            e.names.assign(kept_names_.begin() + static_cast<std::ptrdiff_t>(names_from), kept_names_.end());
            e.first = first;
            e.count = made;
            e.changes = out_changes_;
            e.words = budget_.words - words;
            e.characters = budget_.characters - characters;
            e.too_deep = sets_too_deep;
            e.braces_too_deep = sets_braces_too_deep;
            kept.push_back(std::move(e));
        }
    }
    if (keeping_ == 0) kept_names_.clear();
    return !budget_.spent();
}

std::optional<std::string> CommandReader::alias_value(const std::string& name) const {
    const auto alias = state_.aliases.find(name);
    if (alias == state_.aliases.end()) return std::nullopt;
    return alias->second;
}

std::string CommandReader::expansion_flags() const {
    // What the call did to files so far (written, copied, linked, opened)
    // changes what commands that name them read: a reading is kept only
    // before it did any.
    const bool files_untouched = written_.empty() && copies_.empty() && links_.empty() && descriptor_files_.empty() &&
                                 descriptor_texts_.empty() && coprocesses_.empty() && unplaced_writes_.empty() &&
                                 sink_values_.empty();
    std::string flags;
    flags += files_untouched ? 'f' : 'F';
    for (const bool flag : {dash_, in_loop_, tracing_, history_expands_, in_history_, valued_readings_follow_,
                            state_.bytes, state_.keeps_last_argument, state_.in_order, function_stack_unknown_,
                            startup_reads_input_, read_as_it_runs_, descriptor_readings_}) {
        flags += flag ? '1' : '0';
    }
    for (const int n : {unknown_assign_depth_, valued_depth_, assigning_depth_}) (flags += ' ') += std::to_string(n);
    return flags;
}

bool plain_script(std::string_view script) {
    return std::ranges::all_of(script, [](char c) {
        return ascii::is_alnum(c) || std::string_view(" \t\n;_-.,:+@").find(c) != std::string_view::npos;
    });
}

void CommandReader::note_kept_command(const ShellCommand& c) {
    if (c.words.empty()) {
        ++unkept_reads_;
        return;
    }
    const std::string& name = c.words.front();
    kept_names_.emplace_back(name, alias_value(name));
    const std::span<const std::string> args = std::span<const std::string>(c.words).subspan(1);
    // A program alone, given no word, no input and no redirection: it
    // names no file and sets nothing.
    const bool words_only = c.words.size() == 1 && c.inputs.empty() && c.outputs.empty() && c.input_texts.empty() &&
                            !c.piped && !c.input_copy && !c.defines_function && c.globs.empty() &&
                            c.unknown_parts.empty() && c.params.empty() && c.folders.empty() && !c.somewhere &&
                            !c.opens_array && !c.array_elements && c.descriptor_outputs.empty() && !c.compound &&
                            !c.descriptor_inputs && !c.apart_until &&
                            std::ranges::all_of(c.words, [](const std::string& w) { return plain_script(w); });
    // A program that runs nothing the reader follows, and no function or
    // path bound to its name.
    const bool runs_itself = name.find('/') == std::string::npos && !is_keyword(name) &&
                             !has_row(OperationKind::builtin, name) && !is_shell(name) && !wrapped(name, args) &&
                             !sink_texts(name, args) && !name_list_file(name, args) && name != "sed" &&
                             function_body(name) == nullptr && !body_read_at_.contains(name) &&
                             !function_sets_.contains(name) && !state_.programs.contains(name);
    if (!words_only || !runs_itself || tracing_ || history_expands_) ++unkept_reads_;
}

bool CommandReader::put_out_kept(const std::string& script, const std::string& alias, int depth) {
    const auto found = kept_expansions_.find(script);
    if (found == kept_expansions_.end()) return false;
    const std::string flags = expansion_flags();
    for (const KeptExpansion& kept : found->second) {
        if (kept.alias != alias || kept.depth != depth || kept.expanding != expanding_ || kept.flags != flags ||
            !(kept.glob_options == glob_options_) || kept.changes != out_changes_ ||
            kept.first + kept.count > out_.size()) {
            continue;
        }
        // Read again, it would count past the budget on the way: it is
        // read again, to stop where reading stops.
        if (kept.words > budget_.words_left() || kept.characters > budget_.characters_left()) continue;
        const bool same_names = std::ranges::all_of(kept.names, [&](const auto& named) {
            const std::string& name = named.first;
            return alias_value(name) == named.second && function_body(name) == nullptr &&
                   !body_read_at_.contains(name) && !function_sets_.contains(name) && !state_.programs.contains(name);
        });
        if (!same_names) continue;
        if (!budget_.add_words(kept.words) || !budget_.add_characters(kept.characters)) return true;
        budget_.too_deep = budget_.too_deep || kept.too_deep;
        budget_.braces_too_deep = budget_.braces_too_deep || kept.braces_too_deep;
        make_room_for_one(out_, out_.size() + kept.count + budget_.words_left() + 1);
        out_.reserve(out_.size() + kept.count);
        for (std::size_t k = kept.first; k < kept.first + kept.count; ++k) out_.push_back(out_[k]);
        // A reading kept around this one rests on the same names.
        if (keeping_ > 0) kept_names_.insert(kept_names_.end(), kept.names.begin(), kept.names.end());
        return true;
    }
    return false;
}

// The folders a cd leads to, and the positional parameters of a shell's
// script: the words after it are its "$0", "$1", ...; after a script file
// a shell runs, they are its "$1", ..., and so are the words after the
// file of a `source` or `.` given any.
void CommandReader::follow_folders_and_positionals(const ShellCommand& c, std::string_view name,
                                                   std::span<const std::string> args) {
    if (name == "cd" || name == "pushd" || name == "popd") state_.change_folder(name, args);
    if ((name == "source" || name == ".") && !args.empty()) {
        const std::size_t file = args.front() == "--" ? 1 : 0;
        if (file + 1 < args.size()) state_.assign_call_positional(args.subspan(file + 1), nullptr, &c);
        return;
    }
    if (!is_shell(name)) return;
    const SinkTexts texts = shell_texts(name, args);
    for (const std::string& script : texts.scripts) {
        for (std::size_t k = 1; k + 1 < args.size(); ++k) {
            if (args[k] != script) continue;
            state_.assign_call_positional(args.subspan(k + 2), &args[k + 1], &c);
            break;
        }
    }
    for (const std::string& file : texts.files) {
        for (std::size_t k = 0; k + 1 < args.size(); ++k) {
            if (args[k] != file) continue;
            state_.assign_call_positional(args.subspan(k + 1), &args[k], &c);
            break;
        }
    }
}

// A name hashed to a program's path runs that program. `c` with each path
// in its place goes to `pending`; false once the budget is spent.
bool CommandReader::add_hashed_programs(const ShellCommand& c, bool fed, Pending& pending) {
    auto hashed = state_.programs.find(c.words.front());
    if (hashed == state_.programs.end()) return true;
    for (const std::string& path : hashed->second) {
        if (path == c.words.front() || !charge(c.words.size())) continue;
        std::vector<std::string> words = c.words;
        words.front() = path;
        pending.emplace_back(derived(c, std::move(words)), fed);
    }
    return !budget_.spent();
}

// Reads the wrapper `c` (the program `name`, before `args`), which runs
// `inner`: the commands it runs go to `pending`. False once the budget is
// spent.
bool CommandReader::unwrap_wrapper(const ShellCommand& c, std::string_view name, std::span<const std::string> args,
                                   Wrapped& inner, int depth, const TextValue& input, bool fed, Pending& pending) {
    // The wrapper as a command of its own (words only), then what it
    // runs, every reading of it, with the command's redirections.
    if (!charge(c.words.size())) return false;
    ShellCommand own = derived(c, c.words);
    own.inputs.clear();
    own.outputs.clear();
    put_out(std::move(own));
    if (name == "env" && !read_env_functions(args, inner, depth)) return false;
    // What it runs may run again and again (`xargs`, `find -exec`), each
    // time in a shell of its own, but what one run writes the next reads.
    const bool takes_input = name == "xargs";
    const bool again = runs_again(name);
    if (again && !takes_input) repeats_ = true;
    // Its scripts run in the folders it moves to.
    ShellCommand moved = derived(c, {});
    move_into(moved, inner.folders);
    const std::size_t first = out_.size();
    for (const std::string& script : inner.scripts) {
        nested(script, depth, fed ? input : TextValue{}, false, ScriptRuns::fresh);
        if (budget_.spent()) return false;
    }
    run_in(first, Place{moved.folders, moved.somewhere || inner.somewhere});
    std::vector<std::vector<std::string>> readings = std::move(inner.commands);
    for (auto [from, to] : inner.runs) {
        // The variables `env NAME=VALUE` gives the command it runs hold
        // those values there, as assignments before a command do.
        for (std::size_t k = 0; name == "env" && k < from; ++k) {
            if (args[k].starts_with("BASH_FUNC_")) continue;
            if (const std::optional<Assignment> a = assignment_of(args[k]); a && !a->subscript && !a->append) {
                state_.assign(std::string(a->name), std::string(a->value));
            }
        }
        if (!charge(to - from)) return false;
        readings.emplace_back(args.begin() + static_cast<std::ptrdiff_t>(from),
                              args.begin() + static_cast<std::ptrdiff_t>(to));
    }
    std::vector<NamedPatterns> patterns;
    bool once = false;
    if (!add_xargs_items(takes_input, inner, depth, input, fed, readings, patterns, once)) return false;
    if (again && !once) repeats_ = true;
    if (readings.empty()) {
        // Its redirections stay, also when it runs only scripts.
        if (inner.scripts.empty() || !c.inputs.empty() || !c.outputs.empty()) put_out(derived(c, {}));
        if (starts_shell_when_bare(name)) read_sink_values(depth, false);
        // Given no command, it starts a shell that reads its input.
        if (inner.scripts.empty() && fed && starts_shell_when_bare(name)) {
            nested(input.text, depth, {}, false, ScriptRuns::fresh);
            if (budget_.spent()) return false;
        }
        return true;
    }
    for (std::size_t k = readings.size(); k-- > 0;) {
        ShellCommand next = derived(c, std::move(readings[k]));
        for (auto& named : patterns[k]) next.globs.push_back(std::move(named));
        move_into(next, inner.folders);
        next.somewhere = next.somewhere || inner.somewhere;
        pending.emplace_back(std::move(next), fed && !takes_input);
    }
    return true;
}

// Reads the functions that `env ARGS` (which runs `inner`) passes to a
// shell it starts. False once the budget is spent.
bool CommandReader::read_env_functions(std::span<const std::string> args, const Wrapped& inner, int depth) {
    // A variable named BASH_FUNC_f%% whose value starts with
    // "()" gives a shell started below the function f, which
    // runs with that shell's options.
    if (std::ranges::any_of(args, [](const std::string& w) { return w.starts_with("BASH_FUNC_"); })) {
        for (const std::vector<std::string>& words : inner.commands) shell_options_of(words);
        for (auto [from, to] : inner.runs) shell_options_of(args.subspan(from, to - from));
    }
    for (const std::string& w : args) {
        const std::size_t eq = w.find('=');
        if (!w.starts_with("BASH_FUNC_") || eq == std::string::npos) continue;
        const std::string_view value = std::string_view(w).substr(eq + 1);
        if (value.starts_with("()")) {
            // The shell names the function after the variable.
            std::string_view name = std::string_view(w).substr(10, eq - 10);
            if (name.ends_with("%%")) name.remove_suffix(2);
            if (PartWord::in_part(name)) function_stack_unknown_ = true;
            env_function_names_.emplace_back(name);
            nested(value.substr(2), depth);
        }
        if (budget_.spent()) return false;
    }
    return true;
}

// `xargs` (whose command is `echo` when none is given) adds the
// items of its input to its command, split and grouped as its
// options say, or puts each one where the replace text stands.
// An item printed from a file name pattern names files by it.
// Makes `readings` (the commands of the wrapper, which runs `inner`, that
// `takes_input` when it is `xargs`) the commands it runs, and `patterns`
// the patterns each names files by. False once the budget is spent.
bool CommandReader::add_xargs_items(bool takes_input, const Wrapped& inner, int depth, const TextValue& input, bool fed,
                                    std::vector<std::vector<std::string>>& readings,
                                    std::vector<NamedPatterns>& patterns, bool& once) {
    if (takes_input && readings.empty()) readings.push_back({"echo"});
    patterns.resize(readings.size());
    const XargsReading how = xargs_reading(inner.options);
    // Its items come from its input, or from the file "-a" names.
    std::optional<TextValue> listed;
    if (takes_input && how.from_file) listed = file_text(how.file, input, fed, depth);
    if (budget_.spent()) return false;
    const bool has_items = how.from_file ? listed.has_value() : fed;
    const TextValue& items = listed ? *listed : input;
    if (!takes_input || !has_items) return true;
    std::vector<std::vector<TextValue>> runs = xargs_runs(items, how);
    // Items all known, few enough for one command line however long the
    // system allows one to be, that make one command run it once.
    const auto known = [](const std::vector<TextValue>& run) {
        return std::ranges::none_of(run, [](const TextValue& item) { return PartWord::in_part(item.text); });
    };
    once = runs.size() <= 1 && items.text.size() <= kOneCommandLine && std::ranges::all_of(runs, known) &&
           std::ranges::none_of(inner.options, [](const auto& o) { return o.first == "s" || o.first == "max-chars"; });
    // Input that holds the texts of several readings is also each of them
    // alone: the command runs with one.
    if (!items.apart.empty()) {
        std::size_t from = 0;
        for (std::size_t k = 0; k <= items.apart.size(); ++k) {
            const std::size_t to = k < items.apart.size() ? items.apart[k] : items.text.size();
            if (to <= from || to > items.text.size()) continue;
            std::vector<std::vector<TextValue>> apart = xargs_runs(items.substr(from, to - from), how);
            if (apart.size() > 1) once = false;
            for (std::vector<TextValue>& run : apart) runs.push_back(std::move(run));
            from = to;
        }
    }
    std::vector<std::vector<std::string>> with_input;
    patterns.clear();
    for (const std::vector<std::string>& words : readings) {
        for (const std::vector<TextValue>& added : runs) {
            if (!charge(words.size() + added.size())) return false;
            std::vector<std::string> appended = words;
            NamedPatterns named;
            for (const TextValue& item : added) {
                appended.push_back(item.text);
                if (item.has_live()) named.emplace_back(item.text, item.pattern_form());
            }
            with_input.push_back(std::move(appended));
            patterns.push_back(std::move(named));
        }
        if (!inner.replace || inner.replace->empty()) continue;
        if (!add_replaced_items(words, items, how, *inner.replace, with_input, patterns)) return false;
    }
    readings = std::move(with_input);
    return true;
}

// `xargs -I TEXT`: each line of `items` (as `how` cuts them) runs `words`
// with the line in the place of each TEXT; each command goes to
// `with_input`, the patterns it names files by to `patterns`. False once
// the budget is spent.
bool CommandReader::add_replaced_items(const std::vector<std::string>& words, const TextValue& items,
                                       const XargsReading& how, const std::string& replace,
                                       std::vector<std::vector<std::string>>& with_input,
                                       std::vector<NamedPatterns>& patterns) {
    for (const std::vector<TextValue>& run : xargs_runs(items, XargsReading{how.delimiter, 0, 0, true})) {
        if (run.empty() || run.front().empty()) continue;
        if (!charge(words.size())) return false;
        // The words made are counted in characters before
        // they are built.
        const std::size_t line_characters = utf8::character_count(run.front().text);
        std::size_t made = 0;
        for (const std::string& w : words) {
            made += utf8::character_count(w);
            for (std::size_t at = w.find(replace); at != std::string::npos; at = w.find(replace, at + replace.size())) {
                made += line_characters;
            }
        }
        if (!budget_.add_characters(made)) return false;
        std::vector<std::string> replaced = words;
        NamedPatterns named;
        for (std::string& w : replaced) {
            TextValue value = vorn::replaced(w, replace, run.front());
            if (value.has_live()) named.emplace_back(value.text, value.pattern_form());
            w = std::move(value.text);
        }
        with_input.push_back(std::move(replaced));
        patterns.push_back(std::move(named));
    }
    return true;
}

// A list of file names read from a file the text makes (tar's -T -,
// zip's -@) names files as operands would. False once the budget is spent.
bool CommandReader::read_name_list(const ShellCommand& c, std::string_view name, std::span<const std::string> args,
                                   int depth, const TextValue& input, bool fed) {
    std::optional<std::string> list = name_list_file(name, args);
    if (!list) return true;
    if (std::optional<TextValue> names = file_text(*list, input, fed, depth)) {
        std::vector<std::string> words = c.words;
        // `tar --null` reads names that end at a NUL byte.
        const char end = name == "tar" && std::ranges::find(args, "--null") != args.end() ? '\0' : '\n';
        // A name that is a pattern's (`printf '%s\0' .e* | tar --null -T -`)
        // names the files the pattern matches, as an operand would.
        NamedPatterns named;
        for (const std::vector<TextValue>& run : xargs_runs(*names, XargsReading{end})) {
            for (const TextValue& item : run) {
                if (item.empty()) continue;
                words.push_back(item.text);
                if (item.has_live()) named.emplace_back(item.text, item.pattern_form());
            }
        }
        if (!charge(words.size())) return false;
        ShellCommand next = derived(c, std::move(words));
        for (auto& pattern : named) next.globs.push_back(std::move(pattern));
        put_out(std::move(next));
    }
    return !budget_.spent();
}

// A sed script file the text makes (written by the call, a process
// substitution, its input) is read as the script it holds: `c` is put out
// once more with the script given by -e. False once the budget is spent.
bool CommandReader::read_script_files(const ShellCommand& c, std::string_view name, std::span<const std::string> args,
                                      int depth, const TextValue& input, bool fed) {
    if (name != "sed") return true;
    const std::optional<ProgramArguments> read = program_arguments(name, args);
    if (!read) return true;
    std::vector<std::string> words{c.words.front()};
    bool made = false;
    for (const auto& [option, value] : read->options) {
        std::optional<TextValue> script;
        if (option == "f" || option == "file") {
            script = file_text(value, input, fed, depth);
        }
        if (budget_.spent()) return false;
        if (!script) {
            words.push_back(option.size() == 1 ? "-" + option : "--" + option);
            if (!value.empty()) words.push_back(value);
            continue;
        }
        made = true;
        words.emplace_back("-e");
        words.push_back(std::move(script->text));
    }
    if (!made) return true;
    words.insert(words.end(), read->operands.begin(), read->operands.end());
    if (!charge(words.size())) return false;
    put_out(derived(c, std::move(words)));
    return !budget_.spent();
}

// Puts out `c` (the program `name`, before `args`) and reads the text it
// runs, by the table of text sinks. False once the budget is spent.
bool CommandReader::emit_with_sinks(ShellCommand&& c, std::string_view name, std::span<const std::string> args,
                                    int depth, const TextValue& input, bool fed) {
    // The text the command runs, by the table of text sinks.
    if (name == "alias") define_aliases(args, depth, true);
    if (name == "set" && sets_option(args, 'H', "histexpand")) history_expands_ = true;
    if (name == "set" && sets_option(args, 'x', "xtrace")) {
        tracing_ = true;
        read_sink_values(depth, true);
    }
    if (is_shell(name)) read_sink_values(depth, false);
    std::optional<SinkTexts> sink = sink_texts(name, args);
    // What it runs runs in the folders it runs in.
    const Place where{c.folders, c.somewhere};
    if (sink) {
        start_with_options(sink->shell_options);
        // A script file that is a process substitution («bash <(...)»,
        // «source <(...)») runs what its script writes.
        const std::size_t first = out_.size();
        for (const std::string& file : sink->files) {
            substituted_script(file, depth, sink_runs(name, args), is_dash(name));
            if (budget_.spent()) return false;
        }
        for (const std::string& file : sink->startup_files) {
            substituted_script(file, depth, ScriptRuns::fresh);
            if (budget_.spent()) return false;
        }
        run_in(first, where);
    }
    const std::string program(name);
    // A `mapfile` callback's calls, where its records are worked out.
    std::optional<std::vector<std::string>> calls;
    if (sink && (name == "mapfile" || name == "readarray")) calls = callback_calls(c, args, input, depth);
    const ScriptRuns runs = sink_runs(name, args);
    put_out(std::move(c));
    if (sink) {
        const std::size_t first = out_.size();
        run_sink(*sink, program, depth, input, fed, runs, calls ? &*calls : nullptr);
        if (budget_.spent()) return false;
        run_in(first, where);
    }
    return true;
}

void CommandReader::run_in(std::size_t first, const Place& where) {
    if (where.folders.empty() && !where.somewhere) return;
    ++out_changes_;
    // Each folder of `where` below each of `own`, each once.
    auto joined_below = [&](std::span<const std::string> own) {
        std::vector<std::string> folders;
        for (const std::string& folder : where.folders) {
            for (const std::string& below : own) {
                std::string joined = join_folder(folder, below);
                if (std::ranges::find(folders, joined) == folders.end()) folders.push_back(std::move(joined));
            }
        }
        return folders;
    };
    // Most commands name no folder of their own: they all get the same.
    static const std::string kOwn = ".";
    const std::vector<std::string> at_own = joined_below(std::span<const std::string>(&kOwn, 1));
    for (std::size_t k = first; k < out_.size(); ++k) {
        ShellCommand& made = out_[k];
        made.somewhere = made.somewhere || where.somewhere;
        if (where.folders.empty()) continue;
        made.folders = made.folders.empty() ? at_own : joined_below(made.folders);
    }
}

void collect_commands(std::string_view script, int depth, std::vector<ShellCommand>& out, ReadBudget& budget,
                      WordlessCommands wordless) {
    const std::size_t first = out.size();
    // A text that expands FUNCNAME is read once first for the functions it
    // defines, every script it runs with it: each of FUNCNAME's elements is
    // one of their names where every function the call may run is among
    // them.
    std::optional<std::vector<std::string>> function_names;
    if (script.find("FUNCNAME") != std::string_view::npos) {
        std::vector<ShellCommand> ahead;
        ReadBudget ahead_budget;
        CommandReader scout(ahead, ahead_budget);
        scout.keep_last_argument(expands_last_argument(script));
        scout.collect(script, depth);
        scout.collect_as_bytes(script, depth);
        if (!ahead_budget.spent() && !ahead_budget.too_deep) function_names = scout.function_names();
    }
    const ReadBudget before = budget;
    const auto read = [&](bool given) {
        CommandReader reader(out, budget);
        if (wordless == WordlessCommands::drop) reader.drop_wordless();
        reader.keep_last_argument(expands_last_argument(script));
        if (function_names) reader.know_function_names(*function_names);
        if (!given) reader.read_without_given();
        reader.collect(script, depth);
        reader.collect_as_bytes(script, depth);
        if (given && reader.read_given_in_doubt()) return false;
        reader.place_in_folders(first);
        return true;
    };
    if (read(true)) return;
    // Read again without the values names were just given.
    out.resize(first);
    budget = before;
    read(false);
}

}  // namespace vorn
