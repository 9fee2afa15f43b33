// The reader's own steps that no other part of it defines: see
// command_reader.h.
#include "vorn-core/policy/command_reader.h"

#include "vorn-core/policy/part_word.h"
#include "vorn-core/policy/shell_escapes.h"
#include "vorn-core/policy/shell_operators.h"

namespace vorn {

// Repairs the input first and then starts over, so that the script still gets its own check. What
// reaches collect_valid is therefore either valid UTF-8 or what utf8::lossy made of the text.
void CommandReader::collect(std::string_view script, int depth, const TextValue& input, ScriptRuns runs) {
    // Words read from the input are text like every other word.
    if (!utf8::is_valid(input.text)) {
        collect(script, depth, TextValue{utf8::lossy(input.text), {}}, runs);
    } else if (utf8::is_valid(script)) {
        collect_valid(script, depth, input, runs);
    } else {
        collect_valid(utf8::lossy(script), depth, input, runs);
    }
}

// Reads the script once more with state_.bytes set and keeps just the commands that were not put
// out before this pass. ASCII text has one byte for each character, so counting bytes instead of
// characters changes nothing there, and a script without "${" is left out too.
void CommandReader::collect_as_bytes(std::string_view script, int depth) {
    if (budget_.spent() || script.find("${") == std::string_view::npos ||
        std::ranges::all_of(script, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return;
    }
    // Commands below this index come from before the pass. They are compared against but never
    // moved, so the indexes stored in the map below stay right while the tail is compacted.
    const std::size_t first = out_.size();
    state_.bytes = true;
    collect(script, depth);
    state_.bytes = false;
    // Each command as its words key it, to find the same one put out before.
    auto key = [](const ShellCommand& c) {
        // A null byte ends each word and '\1' each list, so the words "a" and "b" do not give the
        // key of the one word "ab". The key narrows the search; the full comparison of the
        // commands decides.
        std::string k;
        for (const auto* list : {&c.words, &c.inputs, &c.outputs}) {
            for (const std::string& w : *list) (k += w) += '\0';
            k += '\1';
        }
        return k;
    };
    std::unordered_multimap<std::string, std::size_t> before;
    // The map holds earlier commands alone, so two equal commands that both come from this pass
    // are both kept.
    for (std::size_t k = 0; k < first; ++k) before.emplace(key(out_[k]), k);
    std::size_t kept = first;
    for (std::size_t k = first; k < out_.size(); ++k) {
        const auto [from, to] = before.equal_range(key(out_[k]));
        const bool seen = std::any_of(from, to, [&](const auto& found) { return out_[found.second] == out_[k]; });
        if (seen) continue;
        // Compacts in place. With first 3 and new commands at 3, 4 and 5, of which 4 was seen
        // before, 5 moves to 4 and the list is cut to 5 entries. The test avoids moving a command
        // onto itself.
        if (kept != k) out_[kept] = std::move(out_[k]);
        ++kept;
    }
    out_.resize(kept);
    ++out_changes_;
}

// Sets the place of the commands from first on. Unsure calls are put out and folder changes
// replayed before the folders are asked for, since run_in is given the folders as they stand after
// both. When the state runs past its bound, that is noted in the budget and the commands get no
// place here.
void CommandReader::place_in_folders(std::size_t first) {
    put_out_unsure_calls();
    state_.replay_folder_changes();
    if (state_.exceeded()) {
        budget_.exceeded = ReadBudget::Exceeded::state;
        return;
    }
    run_in(first, Place{state_.folders(), state_.somewhere()});
}

// Gives the further readings of a command that the state works out, within the words the budget
// has left.
std::vector<ShellCommand> CommandReader::other_readings(const ShellCommand& command) {
    std::vector<ShellCommand> readings = state_.readings(command, budget_.words_left());
    if (state_.exceeded()) budget_.exceeded = ReadBudget::Exceeded::state;
    for (const ShellCommand& reading : readings) {
        // A reading that cannot be paid for empties the whole result, so a caller never gets part
        // of the list.
        if (!charge(word_count(reading))) return {};
    }
    return readings;
}

// Reads a script found inside a command, one level deeper than the command. At the nesting bound
// it reads nothing, and marks the budget as too deep only if the script holds something.
void CommandReader::nested(std::string_view script, int depth, const TextValue& input, bool by_dash, ScriptRuns runs) {
    if (depth >= MAX_NESTING_DEPTH) {
        if (has_content(script)) budget_.too_deep = true;
        return;
    }
    // While keeping_ is set, this counts the reads that depend on more than a plain script: those
    // with input of their own, and those made for dash.
    if (keeping_ > 0 && (!plain_script(script) || !input.empty() || by_dash)) ++unkept_reads_;
    // A command that may run more than once runs its script as often. A
    // shell of its own starts afresh each time, but what one run writes to
    // a file the next may read: it runs once only where the command does.
    if (repeats_) runs = ScriptRuns::again;
    collect(script, depth + 1, input, runs);
    // A script that dash reads differently is read a second time with dash_ set. The flag is also
    // the guard: nested calls made during that second reading see it and do not start another one.
    if (!by_dash || dash_ || budget_.spent() || !dash_reads_otherwise(script)) return;
    dash_ = true;
    collect(script, depth + 1, input, runs);
    dash_ = false;
}

// Tells how the text given to a program runs: in a shell of its own, once in the current one, or
// possibly again and again. A name that is not listed gets the last, which assumes the least.
ScriptRuns CommandReader::sink_runs(std::string_view name, std::span<const std::string> args) {
    // A shell, and `at` and `batch`, which give theirs to a shell later.
    if (is_shell(name) || name == "at" || name == "batch") return ScriptRuns::fresh;
    // `tee` writes to a process substitution, which runs its script once.
    if (name == "eval" || name == "source" || name == "." || name == "tee") return ScriptRuns::in_place;
    if (name != "trap") return ScriptRuns::again;
    // A trap's action runs once, at exit, when every signal it is set for
    // is EXIT (or 0); another signal may come again and again.
    std::size_t i = 0;
    while (i < args.size() && args[i].size() > 1 && args[i][0] == '-' && args[i] != "--") ++i;
    // After the options and an optional "--", i stands on the action. A lone "-" is too short to
    // count as an option, so it is taken as the action itself.
    if (i < args.size() && args[i] == "--") ++i;
    // The signals follow the action. For "trap x EXIT 0" i is 0 and the signals are EXIT and 0,
    // which gives in_place. For "trap x" the bound keeps subspan within the list, the signals are
    // empty and the result is again.
    const std::span<const std::string> signals = args.subspan(std::min(i + 1, args.size()));
    const bool at_exit = !signals.empty() && std::ranges::all_of(signals, [](const std::string& s) {
        return ascii::iequals(s, "EXIT") || (!s.empty() && s.find_first_not_of('0') == std::string::npos);
    });
    return at_exit ? ScriptRuns::in_place : ScriptRuns::again;
}

// Works out the commands that a mapfile callback runs, as text for run_sink to read. No value
// means that the calls are unknown, while an empty list means that there is nothing to run for
// this reading; the two must not be mixed up, because run_sink treats the first as a callback with
// unknown arguments.
std::optional<std::vector<std::string>> CommandReader::callback_calls(const ShellCommand& c,
                                                                      std::span<const std::string> args,
                                                                      const TextValue& input, int depth) {
    // Options that were not understood, a callback that is not given, or lines taken from a
    // descriptor other than 0 leave the calls unknown.
    const MapfileOptions o = mapfile_options(args);
    if (o.unknown || o.unread || !o.callback || (o.descriptor && *o.descriptor != "0")) return std::nullopt;
    // It reads one here-string or here-document of its own, from its start.
    if (c.input_texts.size() != 1 || !c.inputs.empty() || c.descriptor_inputs || c.input_copy) return std::nullopt;
    // Read as written, the readings with its values feed it.
    if (valued_readings_follow_) return std::vector<std::string>();
    // A reading's here-string is text its values made: what it holds is
    // not expanded again.
    const bool made = depth == valued_depth_ && c.input_texts == valued_texts_;
    // A "$" or a backquote would be expanded by the shell before the lines are split, so the
    // records cannot be taken from the text as written. The same holds for input known in part or
    // held in several readings.
    if ((!made && c.input_texts.front().find_first_of("$`") != std::string::npos) || PartWord::in_part(input.text) ||
        !input.apart.empty()) {
        return std::nullopt;
    }
    const std::vector<std::string> records = mapfile_records(input.text, 0, o);
    std::vector<std::string> calls;
    // The callback runs after each full group of quantum records, with the last index and line of
    // the group. With quantum 2, five records and no origin, k is 1 and then 3; the fifth record
    // completes no group and makes no call.
    for (std::size_t k = o.quantum - 1; k < records.size(); k += o.quantum) {
        // The line is quoted because the call is read as a script again: its text has to stay one
        // argument and not become shell syntax.
        std::string call =
            *o.callback + ' ' + std::to_string(o.origin.value_or(0) + k) + ' ' + shell_quoted(records[k]);
        if (!charge_text(call.size())) return std::nullopt;
        calls.push_back(std::move(call));
    }
    return calls;
}

// Reads what a program that runs text would run, in a fixed order: worked out callback calls or
// scripts, then the files it writes, then its input, then descriptor files, then history. What an
// early step defines or writes is known to the later ones. A spent budget ends the walk.
void CommandReader::run_sink(const SinkTexts& sink, std::string_view name, int depth, const TextValue& input, bool fed,
                             ScriptRuns runs, const std::vector<std::string>* calls) {
    const bool by_dash = is_dash(name);
    // A `mapfile -C` callback whose calls are not worked out runs with an
    // index and a line the reader does not know: what its own commands set
    // is unknown.
    const bool mapfile = name == "mapfile" || name == "readarray";
    // Worked out calls are used only when the option is known to apply exactly; otherwise the
    // callback's own text is read with its arguments unknown.
    const bool callback =
        mapfile && (calls == nullptr || !applies_exactly(OperationKind::builtin_option, "mapfile -C"));
    const int before = unknown_assign_depth_;
    // nested hands its script on at depth + 1, and read_assignments compares its depth with this
    // value. The mark therefore hits the commands of the callback itself and not the command that
    // runs it.
    if (callback) unknown_assign_depth_ = depth + 1;
    // Puts the former depth back on each of the early returns below as well as at the end.
    struct Restore {
        int& depth;
        int value;
        ~Restore() { depth = value; }
    } restore{unknown_assign_depth_, before};
    // Another shell starts with positional parameters of its own.
    std::optional<PositionalMarks> own_arguments;
    // Made only for a shell, and kept in an optional at this level so that it lasts until the
    // function returns, over the scripts and the input alike.
    if (is_shell(name)) own_arguments.emplace(state_);
    if (mapfile && !callback) {
        for (const std::string& call : *calls) {
            if (!charge_text(call.size())) return;
            nested(call, depth, input, by_dash);
            if (budget_.spent()) return;
        }
    }
    // Its calls stand for a callback's text.
    const std::vector<std::string> none;
    for (const std::string& script : mapfile && !callback ? none : sink.scripts) {
        // The shell has replaced the script's command substitutions by
        // their output before it runs it: that script is read first, so
        // that what it defines (aliases) stands.
        for (const std::string& made : with_outputs(script, depth)) {
            // Takes the same runs as the script as written, since it is the same run with its
            // substitutions filled in.
            nested(made, depth, input, by_dash, runs);
            if (budget_.spent()) return;
        }
        if (budget_.spent()) return;
        nested(script, depth, input, by_dash, runs);
        if (budget_.spent()) return;
    }
    // What `tee` writes to a process substitution is that script's
    // input; a file it writes holds it.
    const bool appends = std::ranges::any_of(sink.written_files, [](const std::string& w) {
        // Besides "--append" this finds the letter in a group of short options, so "-ia" appends.
        // Words with two dashes are kept out of the letter search.
        return w == "--append" || (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('a') != std::string::npos);
    });
    for (const std::string& file : sink.written_files) {
        // Without input known to be fed, a ">(...)" word falls to the branch below, where
        // write_file ignores process substitutions.
        if (auto inner = process_substitution(file); fed && inner && file.starts_with('>')) {
            nested(*inner, depth, input, false, ScriptRuns::in_place);
            if (budget_.spent()) return;
        } else if (!file.starts_with('-')) {
            // A write without known input still counts: an empty text replaces what the file held,
            // unless the program appends.
            write_file(file, fed ? input : TextValue{}, appends);
        }
    }
    // A shell that reads its start-up file from standard input runs it
    // before anything else.
    const bool runs_input =
        sink.runs_input || (is_shell(name) && startup_reads_input_) ||
        std::ranges::any_of(sink.files, [](const std::string& f) { return reads_standard_input(f); });
    // Input that holds the texts of several readings runs as one of
    // them: a quote one leaves open does not reach into the next.
    if (runs_input && fed) {
        for (const std::string_view reading : input.readings()) {
            nested(reading, depth, {}, by_dash, runs);
            if (budget_.spent()) return;
        }
    }
    for (const std::string& file : sink.files) {
        const std::optional<int> fd = descriptor_file(file);
        if (!fd || *fd == 0 || budget_.spent()) continue;
        // The texts are not told apart by number here, so a file that names a descriptor other
        // than 0 is read as all of them together, followed by the input.
        nested(descriptor_texts() + input.text, depth, {}, by_dash, runs);
    }
    if (sink.reruns_history) rerun_history(sink.history_replacements, depth);
}

// Joins the kept descriptor texts and ends each with a newline, so that the last line of one does
// not run into the next: "a" and "b" give "a\nb\n".
std::string CommandReader::descriptor_texts() const {
    std::string all;
    for (const std::string& text : descriptor_texts_) (all += text) += '\n';
    return all;
}

// Gives the lines of the innermost script being read, which stand in for the shell's history. The
// views borrow the text behind scripts_.back(), so that text has to outlive them. The list is
// empty when no script is being read or its length cannot be paid for.
std::vector<std::string_view> CommandReader::history_lines() {
    std::vector<std::string_view> lines;
    if (scripts_.empty()) return lines;
    const std::string_view script = scripts_.back();
    if (!budget_.add_characters(script.size())) return lines;
    for (std::size_t p = 0; p < script.size();) {
        std::size_t end = script.find('\n', p);
        if (end == std::string_view::npos) end = script.size();
        if (has_content(script.substr(p, end - p))) lines.push_back(script.substr(p, end - p));
        // For a last line without a newline, end is the script's size, so p goes one past it and
        // the loop ends.
        p = end + 1;
    }
    return lines;
}

// Reads a line brought back from history. While in_history_ is set, rerun_history and
// expand_history return at once, so a line that itself calls up history does not go round. Both
// callers test the flag first, which is why it can simply be cleared here.
void CommandReader::history_reading(std::string_view line, int depth) {
    in_history_ = true;
    nested(line, depth);
    in_history_ = false;
}

void CommandReader::rerun_history(const std::vector<std::pair<std::string, std::string>>& replacements, int depth) {
    if (in_history_ || replacements.empty()) return;
    for (std::string_view line : history_lines()) {
        std::string changed(line);
        // The replacements work one after the other on the same text, so a later one also sees
        // what an earlier one put in.
        for (const auto& [from, to] : replacements) replace_all(changed, from, to);
        // A line that no replacement changed is not read again, as it is already part of the
        // script.
        if (changed != line) history_reading(changed, depth);
        if (budget_.spent()) return;
    }
}

// Reads the commands that history expansion may make of the words. The reader does not settle
// which earlier line an event names, so it tries the expansion against the lines of the script one
// by one.
void CommandReader::expand_history(const std::vector<std::string>& words, int depth) {
    if (!history_expands_ || in_history_ || words.empty()) return;
    // Joined before the test, because a history event may reach over several words.
    const std::string text = join(words);
    // A "^" at the very start is the shell's short form for a substitution in the previous
    // command; other events are looked for anywhere in the text.
    if (!text.starts_with('^') && !has_history_event(text)) return;
    for (std::string_view line : history_lines()) {
        for (const std::string& reading : history_readings(text, line)) {
            history_reading(reading, depth);
            if (budget_.spent()) return;
        }
    }
}

// Hands a command's assignments to the state with flags that describe this one command, and takes
// the flags away again afterwards. Then it notes whether the command may change the builtins and
// binds its arguments. The flags must not outlast the call, or the next command's assignments
// would be judged by them.
void CommandReader::read_assignments(const ShellCommand& command, const ShellCommand* elements, int depth,
                                     const ShellCommand* written) {
    assigning_depth_ = depth;
    // True for the commands of a mapfile callback whose calls are unknown; run_sink sets the depth
    // compared here.
    state_.assigns_unknown = depth == unknown_assign_depth_;
    // The builtins that run text with the assignments before them in force,
    // and POSIX's special builtins, after which those may last.
    static constexpr std::array<std::string_view, 16> kKeeping = {
        "eval",   ".",        "source", ":",   "break", "continue", "exec", "exit",
        "export", "readonly", "return", "set", "shift", "times",    "trap", "unset"};
    const std::size_t at = reading_program_index(command.words);
    // A name that may be a function counts like the listed builtins, since a function runs with
    // the assignments before it in force.
    state_.program_keeps_assignments =
        at < command.words.size() &&
        (std::ranges::find(kKeeping, std::string_view(command.words[at])) != kKeeping.end() ||
         may_be_function(command.words[at]));
    // The table is keyed by the address of the command as written. A reading made from it is
    // another object, so it has to be looked up through written.
    const auto set_locals = set_locals_.find(written != nullptr ? written : &command);
    // The span is swapped in for this call alone and put back below, so that an enclosing body
    // gets its own locals again.
    const std::span<const std::string> outer_locals = state_.set_in_body;
    if (set_locals != set_locals_.end()) state_.set_in_body = set_locals->second;
    state_.read_assignments(command, elements, written);
    state_.set_in_body = outer_locals;
    state_.program_keeps_assignments = false;
    state_.assigns_unknown = false;
    // Every command is read so before it runs: a program the reader does
    // not work out may be `enable` too. An array's list of elements runs
    // nothing.
    if (const std::size_t at = program_index(command.words);
        !command.array_elements && at < command.words.size() &&
        (command.words[at] == "enable" || PartWord::in_part(command.words[at]))) {
        // Set and not cleared here: once a command may have changed the builtins, that holds for
        // what follows.
        builtins_may_change_ = true;
    }
    bind_arguments(command, depth);
}

// Reads the commands that expanding a prompt would run: first the substitutions in the decoded
// text, then the values that the text expands as prompts in turn.
void CommandReader::read_as_prompt(std::string_view text, int depth) {
    // bash decodes a prompt's escapes before it expands it: "\044(" opens
    // a substitution, "\\$(" too where "\$" leaves a backslash and "$" (a
    // user other than root), and "\\" before a "$" no longer keeps it.
    const std::string decoded = decode_prompt_escapes(text, {"\\$", false, "_"});
    // Assignments made while the prompt is expanded go into the state before its substitutions are
    // read, so that these see the assigned values.
    state_.prompt_assignments(decoded);
    std::vector<std::string> substitutions;
    Found found{&substitutions};
    // The search gets the levels that are left, not the whole bound, so that depth already used
    // counts against it.
    record_expansions(decoded, 0, found, MAX_NESTING_DEPTH - depth, Brackets::all);
    if (found.too_deep) budget_.too_deep = true;
    for (const std::string& inner : substitutions) {
        nested(inner, depth);
        if (budget_.spent()) return;
    }
    // A "${x@P}" in it expands the value of x as a prompt in turn.
    for (const std::string& value : state_.prompt_values(std::string_view(decoded))) {
        if (!charge_text(value.size())) return;
        // A value is read as a prompt once, which ends a cycle such as an x that holds "${x@P}".
        // The prefix keeps these entries apart from the arithmetic ones in the same set.
        if (!values_read_.insert("@P" + value).second) continue;
        // This function calls itself without going through nested, so it has to keep the nesting
        // bound on its own.
        if (depth + 1 >= MAX_NESTING_DEPTH) {
            budget_.too_deep = true;
            return;
        }
        read_as_prompt(value, depth + 1);
        if (budget_.spent()) return;
    }
}

// Follows the variables used in an arithmetic expression. The shell evaluates a variable's value
// as an expression again, so a value may name further variables or hold a substitution that runs.
// A queue of names is worked through until no new name turns up or the budget is spent.
void CommandReader::read_arithmetic_values(const ArithmeticNames& found, int depth,
                                           const std::vector<std::string>& read,
                                           const std::unordered_map<std::string, std::size_t>& worked_out) {
    // Variables with the integer attribute are looked at from the start, whether or not the
    // expression names them.
    std::vector<std::string> queue(state_.integers.begin(), state_.integers.end());
    std::unordered_set<std::string> queued(queue.begin(), queue.end());
    // Takes in what one expression contributes: the variables it assigns become unknown, and the
    // names it uses join the queue unless they were there before.
    auto add = [&](const ArithmeticNames& names) {
        // Past its bound any variable may be one of them.
        const std::vector<std::string> all = names.overflowed ? state_.names() : std::vector<std::string>();
        for (const std::string& name :
             names.overflowed ? all : std::vector<std::string>(names.assigned.begin(), names.assigned.end())) {
            // Each assignment of the name worked out: it holds what they give.
            const auto plain = names.plain_assignments.find(name);
            const auto other = names.other_assignments.find(name);
            const std::size_t all = (plain == names.plain_assignments.end() ? 0 : plain->second) +
                                    (other == names.other_assignments.end() ? 0 : other->second);
            const auto exact = worked_out.find(name);
            // The known value stays only when all assignments of the name were worked out. With
            // two plain and one other assignment the total is 3, so a count of 3 keeps the value
            // and a count of 2 makes it unknown.
            if (!names.overflowed && all > 0 && exact != worked_out.end() && exact->second >= all) continue;
            state_.make_unknown(name);
        }
        for (const std::string& name :
             names.overflowed ? all : std::vector<std::string>(names.names.begin(), names.names.end())) {
            if (queued.insert(name).second) queue.push_back(name);
        }
    };
    add(found);
    for (std::size_t i = 0; i < queue.size() && !budget_.spent(); ++i) {
        // A copy, because add may push to the queue below and move its strings.
        const std::string name = queue[i];
        const std::vector<std::string>* values = state_.values(name);
        if (values == nullptr) continue;
        // Copied because reading a substitution or adding names may change the state that the
        // pointer leads into.
        const std::vector<std::string> copy = *values;
        for (const std::string& value : copy) {
            if (!charge_text(name.size() + value.size())) return;
            // The key holds name and value, so the same pair is not read twice, which also ends
            // expressions that refer to each other.
            if (!values_read_.insert("((" + name + "))" + value).second) continue;
            std::vector<std::string> substitutions;
            ArithmeticNames more;
            Found in_value{&substitutions, false, &more};
            record_expansions(value, 0, in_value, MAX_NESTING_DEPTH - depth, Brackets::subscripts);
            if (in_value.too_deep) budget_.too_deep = true;
            add(more);
            for (const std::string& inner : substitutions) {
                // Substitutions that the caller has already read are left out.
                if (std::ranges::find(read, inner) != read.end()) continue;
                nested(inner, depth);
                if (budget_.spent()) return;
            }
        }
    }
}

// Reads the values waiting to be run: a script value as a script, and another as a prompt. With
// traced_only it takes those of PS4 and leaves the rest waiting.
void CommandReader::read_sink_values(int depth, bool traced_only) {
    std::vector<SinkValue> values;
    // The values are moved out before any is read, so sink_values_ is not being walked while
    // nested runs. A value is moved only where true is returned and the entry erased.
    std::erase_if(sink_values_, [&](SinkValue& v) {
        if (traced_only && v.name != "PS4") return false;
        values.push_back(std::move(v));
        return true;
    });
    for (const SinkValue& v : values) {
        if (budget_.spent()) return;
        if (v.use == VariableUse::script) {
            nested(v.value, depth);
            continue;
        }
        read_as_prompt(v.value, depth);
    }
}

// Tells whether an option is switched on, by its letter or by its long name. For the letter x,
// "-ex" matches, "--x" and "+x" do not, and "-o" counts when the next word is the name.
bool CommandReader::sets_option(std::span<const std::string> args, char letter, std::string_view name) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "-o" && i + 1 < args.size() && args[i + 1] == name) return true;
        if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find(letter) != std::string::npos) return true;
    }
    return false;
}

// Reads a script given as a file word. A process substitution is run for its output, and that
// output is the script; any other word is looked up among the files written earlier. A file with
// no known text is not read.
void CommandReader::substituted_script(std::string_view word, int depth, ScriptRuns runs, bool by_dash) {
    if (auto inner = process_substitution(word)) {
        const TextValue script = script_output(*inner, {}, depth + 1);
        // The script's own text may also say that dash runs it, whatever the caller knew.
        if (!budget_.spent()) nested(script.text, depth, {}, by_dash || runs_by_dash(script.text), runs);
    } else if (std::optional<TextValue> written = written_text(word)) {
        nested(written->text, depth, {}, by_dash || runs_by_dash(written->text), runs);
    }
}

// Tells whether a write target cannot be tied to a known file. "out" and "$PWD/out" can be placed;
// "$DIR/out" and "$PWD/$x" cannot, the last because the search goes on after the prefix.
bool CommandReader::unplaced(std::string_view target) {
    if (PartWord::in_part(target)) return true;
    if (target.find_first_of("$`") == std::string_view::npos || process_substitution(target)) return false;
    for (std::string_view pwd : {"$PWD/", "${PWD}/", "$(pwd)/", "`pwd`/"}) {
        if (target.starts_with(pwd) && target.find_first_of("$`", pwd.size()) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Takes a spelling of the current folder off the front of a path, with the slashes after it, so
// that "$PWD//a" and "a" lead to the same key. The result is a view into the argument.
std::string_view CommandReader::in_own_folder(std::string_view path) {
    for (std::string_view pwd : {"$PWD", "${PWD}", "$(pwd)", "`pwd`", "~+"}) {
        // The prefix has to end at a slash or at the end of the path; otherwise "$PWDX/a", which
        // names another variable, would lose its start.
        if (path.starts_with(pwd) && (path.size() == pwd.size() || path[pwd.size()] == '/')) {
            path.remove_prefix(pwd.size());
            while (path.starts_with('/')) path.remove_prefix(1);
            break;
        }
    }
    return path;
}

// Gives the keys under which a path is kept in written_, one for each folder the script may be in,
// with links followed and doubles dropped. When the budget runs out the list is empty, so callers
// touch no file.
std::vector<std::string> CommandReader::file_keys(std::string_view path) {
    path = in_own_folder(path);
    std::vector<std::string> keys;
    for (const std::string& folder : state_.current_folders()) {
        if (!charge_text(folder.size() + path.size())) return {};
        std::string key = through_links(join_folder(folder, path));
        if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
    }
    return keys;
}

// Replaces the start of a key by the target of a link, trying shorter starts first. With a link
// from "/t/a" to "/t/b", the key "/t/a/f" is tried as "/t" and then "/t/a", and becomes "/t/b/f".
std::string CommandReader::through_links(std::string key) {
    if (links_.empty()) return key;
    // The bound ends links that lead back to each other; after eight replacements the key is used
    // as it stands.
    for (int followed = 0; followed < 8; ++followed) {
        bool moved = false;
        // The search starts at 1 to pass over the leading slash. When no slash is left, the whole
        // key is tried as the last start.
        for (std::size_t end = key.find('/', 1);; end = key.find('/', end + 1)) {
            const std::string_view head = std::string_view(key).substr(0, std::min(end, key.size()));
            if (const auto link = links_.find(std::string(head)); link != links_.end()) {
                if (!charge_text(link->second.size() + key.size())) return key;
                key = link->second + key.substr(head.size());
                moved = true;
                break;
            }
            if (end == std::string::npos) break;
        }
        if (!moved) break;
    }
    return key;
}

// Looks up a file's text and notes the path with the answer, so that read_files_changed_since can
// ask later whether it still holds.
std::optional<TextValue> CommandReader::written_text(std::string_view path) {
    std::optional<TextValue> out = text_written_to(path);
    if (!charge_text(path.size())) return std::nullopt;
    // Noted even when no text was found, because a write that comes later would change that answer
    // too.
    file_reads_.push_back({std::string(path), out});
    return out;
}

// Tells whether any file read from the given mark on would now give another text. A spent budget
// counts as changed, since the comparison can no longer be made.
bool CommandReader::read_files_changed_since(std::size_t reads) {
    for (std::size_t k = reads; k < file_reads_.size(); ++k) {
        if (budget_.spent()) return true;
        // Uses text_written_to and not written_text, which would add to the list being walked.
        if (text_written_to(file_reads_[k].path) != file_reads_[k].held) return true;
    }
    return false;
}

// Gathers all the text that a path may hold: from the folders the script may be in, from files
// that match a pattern, and from writes whose target could not be placed. No value means that
// nothing is known to have been written, or that the budget is spent.
std::optional<TextValue> CommandReader::text_written_to(std::string_view path) {
    std::optional<TextValue> out;
    auto add = [&](const TextValue& text) {
        if (!charge_text(text.text.size())) return;
        if (!out) {
            out = text;
            return;
        }
        // Keeps the last line of one text from joining the first line of the next into a command
        // that neither holds.
        if (!out->empty() && !out->text.ends_with('\n')) out->append("\n");
        out->append(text);
    };
    const bool pattern = path.find_first_of("*?[") != std::string_view::npos;
    for (const std::string& key : file_keys(path)) {
        // A file with the literal name goes before the pattern, so the other files are not tried
        // for that key.
        if (const auto found = written_.find(key); found != written_.end()) {
            add(found->second);
        } else if (pattern) {
            // fnmatch's time grows with stars and length: past a few, or
            // a long name, the pattern may name any of them.
            const bool tame = std::ranges::count(key, '*') <= 4 && key.size() <= 256;
            for (const auto& [file, text] : written_) {
                // The flags follow shell patterns: a star does not match a slash, nor a leading
                // period. Where the match is not tried, the file's text is added as if it matched.
                if (!tame || file.size() > 256 || fnmatch(key.c_str(), file.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0) {
                    add(text);
                }
            }
        }
    }
    // Standard input, process substitutions and descriptors are not named files, so a write to an
    // unknown name cannot have filled them.
    if (!unplaced_writes_.empty() && !path.empty() && !reads_standard_input(path) && !process_substitution(path) &&
        !descriptor_file(path)) {
        for (const UnplacedWrite& write : unplaced_writes_) {
            if (may_name(write.target, path)) add(write.text);
        }
    }
    if (budget_.spent()) return std::nullopt;
    return out;
}

// Rewrites a target so that its expansions become unknown parts and the rest stays as written:
// "$DIR/a.txt" becomes an unknown part followed by "/a.txt". may_name later matches paths against
// the result.
std::string CommandReader::unplaced_target(std::string_view target) {
    std::string out;
    for (std::size_t i = 0; i < target.size();) {
        const char c = target[i];
        std::size_t end = i;
        if (c == '`') {
            // A backquote without its partner takes the rest of the word as unknown.
            const std::size_t close = target.find('`', i + 1);
            end = close == std::string_view::npos ? target.size() : close + 1;
        } else if (c == '$' && i + 1 < target.size()) {
            const char next = target[i + 1];
            if (next == '(' || next == '{' || next == '[') {
                const char close = next == '(' ? ')' : next == '{' ? '}' : ']';
                // Counts brackets of the opening kind, so that "${a:-${b}}" ends at its second "}"
                // and not at the first. Without a matching close, the whole rest is unknown.
                int depth = 0;
                end = target.size();
                for (std::size_t k = i + 1; k < target.size(); ++k) {
                    if (target[k] == next) ++depth;
                    if (target[k] == close && --depth == 0) {
                        end = k + 1;
                        break;
                    }
                }
                // The folder is kept for these two, so that the result can match paths under
                // "/tmp/" and not any path at all.
                if (target.substr(i, end - i) == "$(mktemp)" || target.substr(i, end - i) == "$(mktemp -d)") {
                    out += "/tmp/";
                    PartWord::add_unknown(out, false);
                    i = end;
                    continue;
                }
            } else if (is_ascii_word_char(next)) {
                // A name runs on over its word characters, but a positional parameter is one
                // digit: "$1x" gives an unknown part and then "x".
                end = i + 2;
                while (!ascii::is_digit(next) && end < target.size() && is_ascii_word_char(target[end])) ++end;
            } else if (std::string_view("@*#?$!-").find(next) != std::string_view::npos) {
                end = i + 2;
            }
        }
        // Nothing was recognised here, so the character stands for itself; this covers a "$" that
        // starts no expansion.
        if (end == i) {
            out += c;
            ++i;
            continue;
        }
        PartWord::add_unknown(out, false);
        i = end;
    }
    return out;
}

// Tells whether an unplaced target may be the given path, which is tried both with and without
// "./" in front.
bool CommandReader::may_name(std::string_view target, std::string_view path) {
    while (path.starts_with("./")) path.remove_prefix(2);
    const PartWord word(target);
    if (word.may_be(path) || word.may_be("./" + std::string(path))) return true;
    // For a relative path, an unknown start of the target may hold the folder that leads to it, so
    // a looser test follows. An absolute path has to match in full.
    return !path.starts_with('/') && PartWord::starts_unknown(target) && word.may_run(path);
}

// Remembers a write to a name that is not known. Such writes are added side by side, since it
// cannot be told whether one replaced another.
void CommandReader::keep_unplaced_write(std::string_view target, const TextValue& text) {
    std::string placed = unplaced_target(target);
    if (!charge_text(placed.size() + text.text.size())) return;
    unplaced_writes_.push_back({std::move(placed), text});
}

// Copies what a name stands for at this point, its alias and its hashed programs. A part that is
// not bound keeps its default.
CommandReader::Bound CommandReader::bound_to(std::string_view name) const {
    Bound bound;
    if (const auto alias = state_.aliases.find(std::string(name)); alias != state_.aliases.end()) {
        bound.alias = alias->second;
    }
    if (const auto hashed = state_.programs.find(std::string(name)); hashed != state_.programs.end()) {
        bound.programs = hashed->second;
    }
    return bound;
}

// Records a write in written_ under each key the path may have. The modes differ in what becomes
// of the old text: append adds to it, kept leaves it as a further reading, and a plain write
// replaces it. Device paths and process substitutions hold no text to read back and are ignored.
void CommandReader::write_file(std::string_view path, const TextValue& text, bool append, bool kept) {
    if (path.empty() || path.starts_with("/dev/") || process_substitution(path)) return;
    for (const std::string& key : file_keys(path)) {
        if (!charge_text(text.text.size())) return;
        // This makes an entry even when the text is empty, so a file that was emptied is known as
        // such.
        TextValue& held = written_[key];
        const TextValue before = may_skip_ ? held : TextValue{};
        // The running number lets files_grown tell whether a file was appended to after a given
        // moment.
        if (append) appended_at_[key] = ++appends_;
        // With several readings on either side, each old text is paired with each new one; a plain
        // append would lose track of which belong together.
        if (append && (!held.apart.empty() || !text.apart.empty())) {
            std::optional<TextValue> made = appended_to_each(held, text);
            if (!made) return;
            held = std::move(*made);
        } else if (kept && !append && !held.empty()) {
            held.add_reading(text);
        } else {
            if (!append) held = {};
            held.append(text);
        }
        // The write may not take place at all, so what the file held before stays possible beside
        // what it holds now.
        if (may_skip_ && held != before) {
            std::vector<TextValue> readings = before.each_reading();
            std::ranges::move(held.each_reading(), std::back_inserter(readings));
            std::optional<TextValue> made = as_readings(std::move(readings));
            if (!made) return;
            held = std::move(*made);
        }
    }
}

// Tells whether a command may write a file, by its redirections or by its program. Targets under
// "/dev/" do not count.
bool CommandReader::writes_files(const ShellCommand& c) const {
    if (std::ranges::any_of(c.outputs, [](const std::string& target) { return !target.starts_with("/dev/"); })) {
        return true;
    }
    // A copy of a descriptor writes a file where `exec` opened one on it.
    if (std::ranges::any_of(c.descriptor_outputs, [&](const std::string& target) {
            // A trailing "-", which closes the copied descriptor, is cut off, so that "3-" is
            // judged as "3".
            const std::string_view number = std::string_view(target).substr(0, target.find_last_not_of('-') + 1);
            // Descriptors 1 and 2 are passed over. Another number counts only if `exec` opened
            // files, while a target that is not a number, such as "$fd", counts in any case.
            return number != "1" && number != "2" &&
                   (!descriptor_files_.empty() || !std::ranges::all_of(number, ascii::is_digit));
        })) {
        return true;
    }
    const std::size_t at = program_index(c.words);
    if (at >= c.words.size()) return false;
    const std::string_view name = program_name(c.words[at]);
    return name == "tee" || name == "cp" || name == "mv" || name == "ln" || name == "install" || name == "dd";
}

// Takes a copy of all file texts for a later comparison. Its size is charged first, and when that
// fails the target is left untouched and the result is false.
bool CommandReader::keep_files(std::unordered_map<std::string, TextValue>& to) {
    std::size_t size = 0;
    for (const auto& [key, text] : written_) size += key.size() + text.text.size();
    if (!charge_text(size)) return false;
    to = written_;
    return true;
}

// Names the files to which a pass over a script appended something new, so that a repeated script
// can stop being read once its appends settle. The map added remembers, from pass to pass, what
// each file last gained.
std::vector<std::string> CommandReader::files_grown(const std::unordered_map<std::string, TextValue>& before,
                                                    std::unordered_map<std::string, std::vector<std::string>>& added,
                                                    std::size_t appends) {
    std::vector<std::string> grown;
    for (const auto& [key, held] : written_) {
        // A file written over, not added to, is written alike by the next
        // pass: what it held before is not read.
        const auto last = appended_at_.find(key);
        // The second test leaves out files whose last append came before the mark.
        if (last == appended_at_.end() || last->second <= appends) continue;
        const auto was = before.find(key);
        if (was != before.end() && was->second == held) continue;
        // A file that did not exist before counts as one empty reading, so all of its text is seen
        // as added.
        const std::vector<TextValue> old = was == before.end() ? std::vector<TextValue>(1) : was->second.each_reading();
        // What each reading added to a reading it held before, where each
        // added whole lines.
        std::vector<std::string> lines;
        bool appended = true;
        for (const TextValue& now : held.each_reading()) {
            // Added to the longest reading it starts with.
            const TextValue* from = nullptr;
            for (const TextValue& then : old) {
                // Without budget the file is reported as grown, as it cannot be shown to have
                // settled.
                if (!charge_text(then.text.size())) return {key};
                // The longest start wins. With old readings "" and "a\n", the new reading "a\nb\n"
                // is taken as "a\n" plus "b\n", and not as two added lines.
                if (now.text.starts_with(then.text) && (from == nullptr || then.text.size() > from->text.size())) {
                    from = &then;
                }
            }
            if (from == nullptr) {
                appended = false;
                break;
            }
            std::string more = now.text.substr(from->text.size());
            // An unfinished last line would join with what the next pass adds and could make a new
            // command, so such a file does not count as settled.
            if (!more.empty() && !more.ends_with('\n')) appended = false;
            if (std::ranges::find(lines, more) == lines.end()) lines.push_back(std::move(more));
        }
        // Sorted so that the comparison with the pass before does not depend on the order of the
        // readings.
        std::ranges::sort(lines);
        // Lines the pass before added again: the passes after it add the
        // same lines, which hold nothing the file does not hold by now.
        if (appended && added[key] == lines) continue;
        added[key] = std::move(lines);
        grown.push_back(key);
    }
    return grown;
}

// Joins what the given files held before with what they hold now into one text known in part. This
// gives up the separate readings, so that more passes do not keep adding to them. False means that
// the budget was spent, and the files after that point are left as they were.
bool CommandReader::join_files_since(const std::unordered_map<std::string, TextValue>& before,
                                     std::span<const std::string> keys) {
    for (const std::string& key : keys) {
        TextValue& held = written_[key];
        const auto was = before.find(key);
        std::vector<TextValue> readings;
        if (was != before.end()) readings = was->second.each_reading();
        std::ranges::move(held.each_reading(), std::back_inserter(readings));
        std::optional<TextValue> joined = joined_text(readings);
        if (!joined) return false;
        held = std::move(*joined);
    }
    return true;
}

// Makes every pair of an old reading and an added one: "a" and "b" with "c" and "d" give "ac",
// "ad", "bc" and "bd". The number multiplies, so each pair is charged before it is made.
std::optional<TextValue> CommandReader::appended_to_each(const TextValue& held, const TextValue& text) {
    std::vector<TextValue> made;
    for (const TextValue& head : held.each_reading()) {
        for (const TextValue& tail : text.each_reading()) {
            if (!charge_text(head.text.size() + tail.text.size())) return std::nullopt;
            made.push_back(head);
            made.back().append(tail);
        }
    }
    return as_readings(std::move(made));
}

// Drops readings with equal text, where the first one stays, and keeps up to max_values_apart of
// them separate.
std::optional<TextValue> CommandReader::as_readings(std::vector<TextValue> readings) {
    std::vector<TextValue> kept;
    std::unordered_set<std::string> seen;
    for (TextValue& one : readings) {
        if (seen.insert(one.text).second) kept.push_back(std::move(one));
    }
    if (kept.size() <= ShellState::max_values_apart) return TextValue::of_readings(kept);
    // Past the bound the readings are one text known in part.
    return joined_text(kept);
}

// Folds the readings into a single text with unknown parts where they differ. It is less exact
// than separate readings but stays one value however many went in.
std::optional<TextValue> CommandReader::joined_text(std::span<const TextValue> readings) {
    std::vector<std::string> texts;
    texts.reserve(readings.size());
    for (const TextValue& one : readings) texts.push_back(one.text);
    TextValue out{PartWord::join(texts), {}};
    if (!charge_text(out.text.size())) return std::nullopt;
    // Where a reading held a pattern, any character of the join may be one.
    if (std::ranges::any_of(readings, &TextValue::has_live)) out.live.assign(out.text.size(), true);
    return out;
}

// Reads alternative ways through a script from the same files, so that one branch does not see
// what another wrote. next() goes between two ways and not after the last, which the destructor
// collects. When apart is false, the object does nothing and writes follow one another.
CommandReader::FileWays::FileWays(CommandReader& reader, bool apart) : reader_(reader), apart_(apart) {
    if (apart_) before_ = reader_.written_;
}

// Closes one way and gives the next the files as they were at the start. The copy is charged,
// because it is made anew for each way.
void CommandReader::FileWays::next() {
    if (!apart_) return;
    keep_way();
    std::size_t size = 0;
    for (const auto& [key, text] : before_) size += key.size() + text.text.size();
    if (!reader_.charge_text(size)) return;
    reader_.written_ = before_;
}

// Stores the files that this way left different from the start. A text that another way also
// produced is kept once, but the way is still counted.
void CommandReader::FileWays::keep_way() {
    ++ways_seen_;
    for (auto& [key, text] : reader_.written_) {
        const auto before = before_.find(key);
        if (before != before_.end() && before->second == text) continue;
        Texts& texts = ways_[key];
        ++texts.ways;
        if (std::ranges::find(texts.texts, text) == texts.texts.end()) texts.texts.push_back(std::move(text));
    }
    // Some texts were moved out above, so the map must not be used again before it is refilled.
    reader_.written_.clear();
}

// Collects the last way, goes back to the files as they were at the start and adds to each changed
// file the texts of the ways that changed it.
CommandReader::FileWays::~FileWays() {
    if (!apart_) return;
    keep_way();
    reader_.written_ = std::move(before_);
    for (auto& [key, texts] : ways_) {
        TextValue& held = reader_.written_[key];
        // With two ways, a file changed in one has a count of 1 against 2, so its earlier text
        // stays as a reading. Changed in both, the earlier text is dropped.
        std::vector<TextValue> readings;
        // A file a way left as it was keeps that text as a reading too.
        if (texts.ways != ways_seen_) readings = held.each_reading();
        for (const TextValue& text : texts.texts) std::ranges::move(text.each_reading(), std::back_inserter(readings));
        std::optional<TextValue> made = reader_.as_readings(std::move(readings));
        // Without a result, because the budget is spent, the file is left with an empty text.
        held = made ? std::move(*made) : TextValue{};
    }
}

// Carries known file texts over a copy, move or link, so that a script run under its new name is
// still read. copies_ maps a copy's key to the original's, links_ maps a link to its target, and
// written_ gets the text itself. Only calls with exactly two operands are followed.
void CommandReader::follow_copy(std::span<const std::string> words, const TextValue& input, int depth, bool alone) {
    if (words.empty()) return;
    const std::string_view name = program_name(words.front());
    if (name == "dd") {
        follow_dd(words.subspan(1), input, depth);
        return;
    }
    // The options that take a value, by program.
    std::string_view value_letters;
    if (name == "mv" || name == "cp" || name == "ln") {
        value_letters = "St";
    } else if (name == "install") {
        value_letters = "gmoSt";
    } else {
        return;
    }
    std::vector<std::string_view> operands;
    bool symbolic = false;
    for (std::size_t k = 1; k < words.size(); ++k) {
        const std::string& w = words[k];
        if (w == "--") {
            for (++k; k < words.size(); ++k) operands.push_back(words[k]);
            break;
        }
        if (w.starts_with("--")) {
            // A target folder given by an option moves the files into it.
            if (w.starts_with("--target")) return;
            symbolic = symbolic || w == "--symbolic";
            // These take their value from the next word, which must not be counted as an operand.
            // A form such as "--mode=644" holds its value and skips nothing.
            if (w == "--mode" || w == "--owner" || w == "--group" || w == "--suffix") ++k;
            continue;
        }
        if (w.size() > 1 && w[0] == '-') {
            // Walks a group of short options until one takes a value. In "-sS .bak" the s marks a
            // symbolic link, and S ends the word and so skips ".bak"; in "-S.bak" the rest of the
            // word is the value.
            for (std::size_t c = 1; c < w.size(); ++c) {
                if (value_letters.find(w[c]) == std::string_view::npos) {
                    symbolic = symbolic || w[c] == 's';
                    continue;
                }
                if (w[c] == 't') return;
                // The value is the rest of the word, or the next word.
                if (c + 1 == w.size()) ++k;
                break;
            }
            continue;
        }
        operands.push_back(w);
    }
    if (operands.size() != 2 || operands[0].empty() || operands[1].empty()) return;
    // Copying standard input to a file writes the command's own input there, so it is handled as a
    // plain write. `ln` is left out, as it copies nothing.
    if (name != "ln" && reads_standard_input(operands[0])) {
        if (alone && unplaced(operands[1])) keep_unplaced_write(operands[1], input);
        write_file(operands[1], input, false);
        return;
    }
    // Both names lose a written out current folder here, because they are joined to each folder
    // below.
    operands[0] = in_own_folder(operands[0]);
    operands[1] = in_own_folder(operands[1]);
    // A copy to a name the reader cannot place holds what the call wrote
    // to the file copied, when it wrote it.
    if (alone && unplaced(operands[1])) {
        if (std::optional<TextValue> text = written_text(operands[0])) keep_unplaced_write(operands[1], *text);
    }
    std::string from(operands[0]);
    // A relative link's target is read from the link's own folder.
    if (name == "ln" && symbolic && !from.starts_with('/')) {
        // For "ln -s x d/l" the target is "d/x", not "x" in the current folder.
        const std::size_t slash = operands[1].rfind('/');
        if (slash != std::string_view::npos) from = join_folder(operands[1].substr(0, slash), from);
    }
    for (const std::string& folder : state_.current_folders()) {
        if (!charge_text(2 * folder.size() + from.size() + operands[1].size())) return;
        // Links are followed for the source but not for the target, whose own name is what gets
        // bound below.
        const std::string from_key = through_links(join_folder(folder, from));
        const std::string to_key = join_folder(folder, operands[1]);
        if (from_key == to_key) continue;
        if (name == "ln") links_.insert_or_assign(to_key, from_key);
        // Copies of copies lead back to the first file: after a to b and b to c, both b and c map
        // to a.
        const auto earlier = copies_.find(from_key);
        std::string original = earlier == copies_.end() ? from_key : earlier->second;
        // Copied back onto the original, the name stands for itself again, so its entry goes away.
        if (original == to_key) {
            copies_.erase(to_key);
        } else {
            copies_.insert_or_assign(to_key, std::move(original));
        }
        // What the call wrote inside a folder moves or is copied with it.
        std::vector<std::pair<std::string, TextValue>> moved;
        // The slash keeps "/t/ab" from counting as a file inside "/t/a".
        const std::string inside = from_key + "/";
        for (auto it = written_.begin(); it != written_.end();) {
            // Each file looked at counts as a character read.
            if (!charge_text(1)) return;
            if (!it->first.starts_with(inside) || !charge_text(it->first.size() + it->second.text.size())) {
                ++it;
                continue;
            }
            // Collected first and inserted after the loop, since inserting into the map while
            // walking it could make the iterator invalid. From "/t/a" to "/t/b", the key "/t/a/f"
            // becomes "/t/b/f".
            moved.emplace_back(to_key + it->first.substr(from_key.size()), it->second);
            it = name == "mv" ? written_.erase(it) : std::next(it);
        }
        for (auto& [key, text] : moved) written_.insert_or_assign(std::move(key), std::move(text));
        if (const auto written = written_.find(from_key); written != written_.end()) {
            // Copied out before the entry is erased for a move, which would destroy the text.
            TextValue text = written->second;
            if (name == "mv") written_.erase(written);
            written_.insert_or_assign(to_key, std::move(text));
        } else if (name != "ln") {
            // The source has no known text, so what was written to the target earlier no longer
            // stands after the copy.
            written_.erase(to_key);
        }
    }
}

// Follows `dd` from its input to its output file. The input is the command's own when none is
// named or standard input is, and otherwise the text of the named file. The writes below use
// copy.output, which relies on the return above for calls without an output file.
void CommandReader::follow_dd(std::span<const std::string> args, const TextValue& input, int depth) {
    const DdCopy copy = dd_copy(args);
    if (copy.writes_standard_output()) return;
    if (!copy.input || reads_standard_input(*copy.input)) {
        write_file(*copy.output, copy.copied(input), copy.appends);
    } else if (std::optional<TextValue> text = file_text(*copy.input, input, !input.empty(), depth)) {
        write_file(*copy.output, copy.copied(*text), copy.appends);
    }
}

// Gives the command with copied files put back under their original names, so that a copied
// program is judged as the one it came from. There is at most one result for each folder the
// script may be in, and none when no word names a copy.
std::vector<ShellCommand> CommandReader::with_copies(const ShellCommand& command) {
    std::vector<ShellCommand> out;
    if (copies_.empty()) return out;
    for (const std::string& folder : state_.current_folders()) {
        std::optional<ShellCommand> copied;
        // The list is passed as a member pointer, so one step serves words and inputs. It reads
        // from the command as given and writes to the copy, which is made only once a word is
        // found.
        auto put_back = [&](std::vector<std::string> ShellCommand::*list, std::size_t i) {
            const std::string& word = (command.*list)[i];
            if (!charge_text(folder.size() + word.size())) return;
            const auto found = copies_.find(join_folder(folder, word));
            if (found == copies_.end()) return;
            if (!copied) copied = command;
            ((*copied).*list)[i] = found->second;
        };
        for (std::size_t i = 0; i < command.words.size(); ++i) put_back(&ShellCommand::words, i);
        for (std::size_t i = 0; i < command.inputs.size(); ++i) put_back(&ShellCommand::inputs, i);
        if (budget_.spent()) return {};
        // Two folders may lead to the same originals; the second result would repeat the first.
        if (!copied || std::ranges::any_of(out, [&](const ShellCommand& c) {
                return c.words == copied->words && c.inputs == copied->inputs;
            })) {
            continue;
        }
        if (!charge(word_count(*copied))) return {};
        out.push_back(std::move(*copied));
    }
    return out;
}

// Adds to the given value what the command's redirections feed it. Texts taken as written are
// appended one after another, while those made by substitutions become readings of their own.
// False means that the budget was spent, in which case the value may be filled in part.
bool CommandReader::add_redirected_input(const ShellCommand& command, int depth, TextValue& to) {
    // A target or text whose command substitutions write text is also read
    // with each text they may write in their place, each the input of a
    // reading of its own.
    const auto add_apart = [&to](const TextValue& one) {
        if (!one.empty()) to.add_reading(one);
    };
    for (const std::string& target : command.inputs) {
        // A ">(...)" word is written to and gives no input.
        if (auto inner = process_substitution(target); inner && !target.starts_with('<')) continue;
        std::optional<TextValue> made = file_text(target, {}, false, depth);
        if (budget_.spent()) return false;
        if (made) to.append(*made);
        for (const std::string& named : with_outputs(target, depth)) {
            std::optional<TextValue> opened = file_text(named, {}, false, depth);
            if (budget_.spent()) return false;
            if (opened) add_apart(*opened);
        }
    }
    for (const std::string& text : command.input_texts) {
        to.append_lines(text);
        if (text.find_first_of("$`") == std::string::npos) continue;
        for (const std::string& made : with_outputs(text, depth)) {
            TextValue one;
            one.append_lines(made);
            add_apart(one);
        }
        if (budget_.spent()) return false;
    }
    if (command.input_copy && *command.input_copy != 0) {
        // "<&N": a copy of a descriptor the texts of `exec N<<<TEXT`
        // and its kin went to.
        const std::string copied = descriptor_texts();
        if (!charge_text(copied.size())) return false;
        TextValue joined;
        joined.append(copied);
        joined.append(to);
        // The descriptor's texts are put in front of what was gathered above. A copy of descriptor
        // 0 adds nothing, as it is the input itself.
        to = std::move(joined);
    }
    return true;
}

// Defines the aliases named in the arguments and, if asked, reads their values as scripts. Words
// without "=" or with nothing before it define nothing, and the first "=" is where the name ends.
void CommandReader::define_aliases(std::span<const std::string> args, int depth, bool read_values) {
    state_.alias_elements("alias", args);
    for (const std::string& w : args) {
        const std::size_t eq = w.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string name = w.substr(0, eq);
        // Defined before the value is read, and kept even when the budget runs out during that
        // reading.
        state_.define_alias(name, w.substr(eq + 1));
        // expanding_ holds the names whose values are being read, so a value that defines its own
        // name again is not read without end.
        if (read_values && std::ranges::find(expanding_, name) == expanding_.end()) {
            // The shell expands no alias inside a definition: the value
            // is read as it stands here, and with the aliases in it
            // expanded where it is used.
            expanding_.push_back(name);
            // Counted rather than set, because the value may itself hold an `alias` command that
            // comes back here.
            ++defining_;
            nested(std::string_view(w).substr(eq + 1), depth);
            --defining_;
            expanding_.pop_back();
        }
        if (budget_.spent()) return;
    }
}

}  // namespace vorn
