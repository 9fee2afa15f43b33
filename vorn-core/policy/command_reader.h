// The reader of one call's scripts, whose parts several files define:
// shell_reader.cpp the command level (each command unwrapped through the
// wrappers and text sinks, and what it runs), shell_substitutions.cpp the
// words that command substitutions' output makes, and shell_flow.cpp a
// script read command by command with what feeds each one (pipes,
// here-strings, the input of compounds, loops and functions, descriptors).
// Only the reader's own files include it; its entry is shell_reader.h.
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

// Reads one call's scripts: the commands go to `out`, the cost to `budget`,
// and the aliases the scripts define are kept for the commands that use
// them.
class CommandReader : public TextMaker {
public:
    CommandReader(std::vector<ShellCommand>& out, ReadBudget& budget) : TextMaker(budget), out_(out), state_(budget) {
        // A value assigned from a command substitution is also each text its
        // script may write, as the shell makes it.
        state_.substituted = [this](std::string_view value) { return with_outputs(value, assigning_depth_); };
        state_.prints_unknown = [this](std::string_view value) { return prints_unknown(value, assigning_depth_); };
    }

    // Whether the state keeps "$_", which only a text that expands it needs.
    void keep_last_argument(bool keep) { state_.keeps_last_argument = keep; }

    // Reads `script`, any text, whose commands are fed `input` where no pipe
    // feeds them: invalid sequences read as U+FFFD, one per maximal subpart.
    void collect(std::string_view script, int depth, const TextValue& input = {}) {
        // Words read from the input are text like every other word.
        if (!utf8::is_valid(input.text)) {
            collect(script, depth, TextValue{utf8::lossy(input.text), {}});
        } else if (utf8::is_valid(script)) {
            collect_valid(script, depth, input);
        } else {
            collect_valid(utf8::lossy(script), depth, input);
        }
    }

    // Reads `script` again as in the C locale, where patterns and offsets
    // count bytes, when it holds characters past ASCII: the locale the call
    // runs in is not known, and each reading is judged.
    // Only commands that reading makes otherwise are added.
    void collect_as_bytes(std::string_view script, int depth) {
        if (budget_.spent() || script.find("${") == std::string_view::npos ||
            std::ranges::all_of(script, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            return;
        }
        const std::size_t first = out_.size();
        state_.bytes = true;
        collect(script, depth);
        state_.bytes = false;
        // Each command as its words key it, to find the same one put out before.
        auto key = [](const ShellCommand& c) {
            std::string k;
            for (const auto* list : {&c.words, &c.inputs, &c.outputs}) {
                for (const std::string& w : *list) (k += w) += '\0';
                k += '\1';
            }
            return k;
        };
        std::unordered_multimap<std::string, std::size_t> before;
        for (std::size_t k = 0; k < first; ++k) before.emplace(key(out_[k]), k);
        std::size_t kept = first;
        for (std::size_t k = first; k < out_.size(); ++k) {
            const auto [from, to] = before.equal_range(key(out_[k]));
            const bool seen = std::any_of(from, to, [&](const auto& found) { return out_[found.second] == out_[k]; });
            if (seen) continue;
            if (kept != k) out_[kept] = std::move(out_[k]);
            ++kept;
        }
        out_.resize(kept);
    }

    // Appends `command`, fed `input` on its standard input, and every command
    // it runs.
    void unwrap(ShellCommand command, int depth, const TextValue& input);

    // Gives the commands put out from `first` on the folders they may run
    // in: their own (`env -C`) below each folder the call may be in.
    void place_in_folders(std::size_t first) {
        state_.replay_folder_changes();
        if (state_.exceeded()) {
            budget_.exceeded = ReadBudget::Exceeded::state;
            return;
        }
        run_in(first, Place{state_.folders(), state_.somewhere()});
    }

private:
    void collect_valid(std::string_view script, int depth, const TextValue& input);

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
    bool read_definitions(std::span<const ShellCommand> commands, int depth);
    // A loop whose body is read pass by pass: its variable, the words it
    // takes in turn, and the index of the command that closes it ("done").
    struct LoopPasses {
        std::string name;
        std::vector<std::string> words;
        std::size_t end = 0;
    };
    std::optional<LoopPasses> loop_passes(std::span<const ShellCommand> commands, std::size_t i) const;
    bool read_definition(std::span<const ShellCommand> commands, std::size_t i, int depth);
    bool read_substitutions(const std::vector<std::string>& substitutions, int depth);
    static CommandFeeds feeds_of(const std::vector<ShellCommand>& commands);
    void read_commands(std::vector<ShellCommand>& commands, const CommandFeeds& feeds, int depth, const TextValue& fed,
                       std::size_t defined);
    ShellCommand with_valued_texts(const ShellCommand& command);
    bool valued_input(const ShellCommand& command, int depth, TextValue& to);
    static bool sets_from_its_words(const ShellCommand& command);
    bool reread_substitutions(const ShellCommand& command, int depth, std::size_t defined);
    const TextValue* input_of(std::span<const ShellCommand> commands, std::size_t i, int depth, ScriptFlow& flow,
                              TextValue& own);
    bool compound_output(const std::vector<TextValue>& made, std::size_t first, std::size_t end, TextValue& out);
    bool keep_exec_input(const ShellCommand& command, const TextValue& input, int depth, ScriptFlow& flow);
    bool read_prompt_values(const ShellCommand& command, int depth);
    bool pass_output(std::span<const ShellCommand> commands, std::size_t i, std::span<const ShellCommand> readings,
                     const TextValue& input, std::size_t first, int depth, ScriptFlow& flow);
    void read_fed_values(const ShellCommand& command, std::span<const ShellCommand> readings, const TextValue& input,
                         bool fresh, bool in_loop, int depth);
    bool keep_descriptors(const ShellCommand& command, std::size_t first, std::span<const ShellCommand> readings,
                          const TextValue& input, int depth);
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
    void follow_folders_and_positionals(std::string_view name, std::span<const std::string> args);
    bool add_hashed_programs(const ShellCommand& c, bool fed, Pending& pending);
    bool unwrap_wrapper(const ShellCommand& c, std::string_view name, std::span<const std::string> args, Wrapped& inner,
                        int depth, const TextValue& input, bool fed, Pending& pending);
    bool read_env_functions(std::span<const std::string> args, const Wrapped& inner, int depth);
    bool add_xargs_items(bool takes_input, const Wrapped& inner, int depth, const TextValue& input, bool fed,
                         std::vector<std::vector<std::string>>& readings, std::vector<NamedPatterns>& patterns);
    bool add_replaced_items(const std::vector<std::string>& words, const TextValue& items, const XargsReading& how,
                            const std::string& replace, std::vector<std::vector<std::string>>& with_input,
                            std::vector<NamedPatterns>& patterns);
    bool feed_function(std::string_view name, int depth, const TextValue& input, bool fed);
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

    // `script` with each command substitution in it replaced by the text
    // its script writes, once for each combination of the texts they may
    // write; none when none made any text.
    std::vector<std::string> with_outputs(std::string_view script, int depth);

    // `command` with each command substitution in its words replaced by the
    // text its script writes, split into words, once for each combination
    // of the texts they may write; none when none made any.
    std::vector<ShellCommand> with_outputs(const ShellCommand& command, int depth) override;

    // Used by the with_outputs() above: see where it is defined.
    template <typename Made, typename Size, typename Take>
    bool combine(std::vector<Made>& made, std::vector<TextValue>&& outputs, Size size, Take take);

    std::vector<ShellCommand> other_readings(const ShellCommand& command) override {
        std::vector<ShellCommand> readings = state_.readings(command, budget_.words_left());
        if (state_.exceeded()) budget_.exceeded = ReadBudget::Exceeded::state;
        for (const ShellCommand& reading : readings) {
            if (!charge(word_count(reading))) return {};
        }
        return readings;
    }

    // Reads a script that a command read at `depth` runs, fed `input`;
    // `by_dash` when dash runs it, which reads "$'...'" and "$\"...\"" as
    // a "$" before a quoted string: a script holding one is read that way
    // too.
    void nested(std::string_view script, int depth, const TextValue& input = {}, bool by_dash = false) {
        if (depth >= MAX_NESTING_DEPTH) {
            if (has_content(script)) budget_.too_deep = true;
            return;
        }
        collect(script, depth + 1, input);
        if (!by_dash || dash_ || budget_.spent() || !dash_reads_otherwise(script)) return;
        dash_ = true;
        collect(script, depth + 1, input);
        dash_ = false;
    }

    // Reads what a text sink runs: `sink` of the command `name` read at
    // `depth`, fed `input` when `fed`.
    void run_sink(const SinkTexts& sink, std::string_view name, int depth, const TextValue& input, bool fed) {
        const bool by_dash = is_dash(name);
        // A `mapfile -C` callback runs with the index and the line it is
        // given, which the table does not work out: what its own commands
        // set is unknown.
        const bool callback =
            (name == "mapfile" || name == "readarray") && !applies_exactly(OperationKind::builtin_option, "mapfile -C");
        const int before = unknown_assign_depth_;
        if (callback) unknown_assign_depth_ = depth + 1;
        struct Restore {
            int& depth;
            int value;
            ~Restore() { depth = value; }
        } restore{unknown_assign_depth_, before};
        for (const std::string& script : sink.scripts) {
            // The shell has replaced the script's command substitutions by
            // their output before it runs it: that script is read first, so
            // that what it defines (aliases) stands.
            for (const std::string& made : with_outputs(script, depth)) {
                nested(made, depth, input, by_dash);
                if (budget_.spent()) return;
            }
            if (budget_.spent()) return;
            nested(script, depth, input, by_dash);
            if (budget_.spent()) return;
        }
        // What `tee` writes to a process substitution is that script's
        // input; a file it writes holds it.
        const bool appends = std::ranges::any_of(sink.written_files, [](const std::string& w) {
            return w == "--append" || (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('a') != std::string::npos);
        });
        for (const std::string& file : sink.written_files) {
            if (auto inner = process_substitution(file); fed && inner && file.starts_with('>')) {
                nested(*inner, depth, input);
                if (budget_.spent()) return;
            } else if (!file.starts_with('-')) {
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
                nested(reading, depth, {}, by_dash);
                if (budget_.spent()) return;
            }
        }
        for (const std::string& file : sink.files) {
            const std::optional<int> fd = descriptor_file(file);
            if (!fd || *fd == 0 || budget_.spent()) continue;
            nested(descriptor_texts() + input.text, depth, {}, by_dash);
        }
        if (sink.reruns_history) rerun_history(sink.history_replacements, depth);
    }

    // The texts given to descriptors other than standard input (by
    // `exec N<<<TEXT` and its kin) so far, one after another.
    std::string descriptor_texts() const {
        std::string all;
        for (const std::string& text : descriptor_texts_) (all += text) += '\n';
        return all;
    }

    // The lines of the script being read, where history is taken from;
    // each look at them is counted as reading them again.
    std::vector<std::string_view> history_lines() {
        std::vector<std::string_view> lines;
        if (scripts_.empty()) return lines;
        const std::string_view script = scripts_.back();
        if (!budget_.add_characters(script.size())) return lines;
        for (std::size_t p = 0; p < script.size();) {
            std::size_t end = script.find('\n', p);
            if (end == std::string_view::npos) end = script.size();
            if (has_content(script.substr(p, end - p))) lines.push_back(script.substr(p, end - p));
            p = end + 1;
        }
        return lines;
    }

    // Reads a line from history again as it runs now.
    void history_reading(std::string_view line, int depth) {
        in_history_ = true;
        nested(line, depth);
        in_history_ = false;
    }

    // `fc -s OLD=NEW`: an earlier line runs again with each OLD made NEW;
    // which line is not known here, so every line that changes is read.
    void rerun_history(const std::vector<std::pair<std::string, std::string>>& replacements, int depth) {
        if (in_history_ || replacements.empty()) return;
        for (std::string_view line : history_lines()) {
            std::string changed(line);
            for (const auto& [from, to] : replacements) replace_all(changed, from, to);
            if (changed != line) history_reading(changed, depth);
            if (budget_.spent()) return;
        }
    }

    // With history expansion on, a command with a history event ("!!",
    // "!-1", "!git", "!?x?", "^old^new") runs with an earlier line in its
    // place: each line is read there, with the event's word choice and its
    // ":s/old/new/" replacements made.
    void expand_history(const std::vector<std::string>& words, int depth) {
        if (!history_expands_ || in_history_ || words.empty()) return;
        const std::string text = join(words);
        if (!text.starts_with('^') && !has_history_event(text)) return;
        for (std::string_view line : history_lines()) {
            for (const std::string& reading : history_readings(text, line)) {
                history_reading(reading, depth);
                if (budget_.spent()) return;
            }
        }
    }

    // Reads the variables that `command` (a reading of `written`, when
    // given), read at `depth`, sets.
    void read_assignments(const ShellCommand& command, const ShellCommand* elements, int depth,
                          const ShellCommand* written = nullptr) {
        assigning_depth_ = depth;
        state_.assigns_unknown = depth == unknown_assign_depth_;
        state_.read_assignments(command, elements, written);
        state_.assigns_unknown = false;
        bind_arguments(command, depth);
    }

    // Reads the substitutions of a text that the shell expands as it
    // expands a prompt: "$(", "$((" and backquotes run wherever they stand.
    void read_as_prompt(std::string_view text, int depth) {
        std::vector<std::string> substitutions;
        Found found{&substitutions};
        record_expansions(text, 0, found, MAX_NESTING_DEPTH - depth, Brackets::all);
        if (found.too_deep) budget_.too_deep = true;
        for (const std::string& inner : substitutions) {
            nested(inner, depth);
            if (budget_.spent()) return;
        }
    }

    // Reads the values of `found` (and of the names with the integer
    // attribute) as the shell evaluates a variable that arithmetic names: as
    // arithmetic again, whose subscripts expand, and whose names are read
    // so in turn. Each value of a name is read once, and a substitution
    // among `read` (read already) not again. What arithmetic assigns is not
    // worked out, but for a name only assigned plainly ("((i=2))"), each
    // such assignment worked out (`worked_out`, counted by name).
    void read_arithmetic_values(const ArithmeticNames& found, int depth, const std::vector<std::string>& read,
                                const std::unordered_map<std::string, std::size_t>& worked_out = {}) {
        std::vector<std::string> queue(state_.integers.begin(), state_.integers.end());
        std::unordered_set<std::string> queued(queue.begin(), queue.end());
        auto add = [&](const ArithmeticNames& names) {
            // Past its bound any variable may be one of them.
            const std::vector<std::string> all = names.overflowed ? state_.names() : std::vector<std::string>();
            for (const std::string& name :
                 names.overflowed ? all : std::vector<std::string>(names.assigned.begin(), names.assigned.end())) {
                const auto plain = names.plain_assignments.find(name);
                const auto exact = worked_out.find(name);
                if (!names.overflowed && !names.assigned_otherwise.contains(name) &&
                    plain != names.plain_assignments.end() && exact != worked_out.end() &&
                    exact->second >= plain->second) {
                    continue;
                }
                state_.make_unknown(name);
            }
            for (const std::string& name :
                 names.overflowed ? all : std::vector<std::string>(names.names.begin(), names.names.end())) {
                if (queued.insert(name).second) queue.push_back(name);
            }
        };
        add(found);
        for (std::size_t i = 0; i < queue.size() && !budget_.spent(); ++i) {
            const std::string name = queue[i];
            const std::vector<std::string>* values = state_.values(name);
            if (values == nullptr) continue;
            const std::vector<std::string> copy = *values;
            for (const std::string& value : copy) {
                if (!charge_text(name.size() + value.size())) return;
                if (!values_read_.insert("((" + name + "))" + value).second) continue;
                std::vector<std::string> substitutions;
                ArithmeticNames more;
                Found in_value{&substitutions, false, &more};
                record_expansions(value, 0, in_value, MAX_NESTING_DEPTH - depth, Brackets::subscripts);
                if (in_value.too_deep) budget_.too_deep = true;
                add(more);
                for (const std::string& inner : substitutions) {
                    if (std::ranges::find(read, inner) != read.end()) continue;
                    nested(inner, depth);
                    if (budget_.spent()) return;
                }
            }
        }
    }

    // Reads the values kept for a shell that starts (or, `traced_only`,
    // for `set -x`, which reads PS4).
    void read_sink_values(int depth, bool traced_only) {
        std::vector<SinkValue> values;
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
    static bool sets_option(std::span<const std::string> args, char letter, std::string_view name) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& w = args[i];
            if (w == "-o" && i + 1 < args.size() && args[i + 1] == name) return true;
            if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find(letter) != std::string::npos) return true;
        }
        return false;
    }

    // Reads the script that a process substitution word's script writes,
    // when `word` is one, or that the call wrote to the file `word` names;
    // `by_dash` when dash runs it.
    void substituted_script(std::string_view word, int depth, bool by_dash = false) {
        if (auto inner = process_substitution(word)) {
            const TextValue script = script_output(*inner, {}, depth + 1);
            if (!budget_.spent()) nested(script.text, depth, {}, by_dash || runs_by_dash(script.text));
        } else if (std::optional<TextValue> written = written_text(word)) {
            nested(written->text, depth, {}, by_dash || runs_by_dash(written->text));
        }
    }

    // Whether an output's `target` names a file the reader cannot place:
    // one a value it did not work out or a substitution names.
    static bool unplaced(std::string_view target) {
        if (PartWord::in_part(target)) return true;
        if (target.find_first_of("$`") == std::string_view::npos || process_substitution(target)) return false;
        for (std::string_view pwd : {"$PWD/", "${PWD}/", "$(pwd)/", "`pwd`/"}) {
            if (target.starts_with(pwd) && target.find_first_of("$`", pwd.size()) == std::string_view::npos) {
                return false;
            }
        }
        return true;
    }

    // `path` as reached from each folder the call may be in by now: the
    // keys of what it wrote and copied there. None once the budget is spent.
    // `path` without a start that names the folder the call is in: "$PWD/s",
    // "$(pwd)/s" and "~+/s" are "s" there.
    static std::string_view in_own_folder(std::string_view path) {
        for (std::string_view pwd : {"$PWD", "${PWD}", "$(pwd)", "`pwd`", "~+"}) {
            if (path.starts_with(pwd) && (path.size() == pwd.size() || path[pwd.size()] == '/')) {
                path.remove_prefix(pwd.size());
                while (path.starts_with('/')) path.remove_prefix(1);
                break;
            }
        }
        return path;
    }

    std::vector<std::string> file_keys(std::string_view path) {
        path = in_own_folder(path);
        std::vector<std::string> keys;
        for (const std::string& folder : state_.current_folders()) {
            if (!charge_text(folder.size() + path.size())) return {};
            std::string key = through_links(join_folder(folder, path));
            if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
        }
        return keys;
    }

    // `key` with each link the call made on its way taken to where the
    // link leads, a few links deep (a loop of links leads nowhere further).
    std::string through_links(std::string key) {
        if (links_.empty()) return key;
        for (int followed = 0; followed < 8; ++followed) {
            bool moved = false;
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

    // What the call wrote to the file `path` so far, a copy counted as text
    // made; none for a file it did not write. Where the call may be in
    // several folders, it is what it wrote to the file in any of them; so
    // is what it wrote to a file it could not place that may be this one.
    // A file name pattern names each file the call wrote that it matches.
    std::optional<TextValue> written_text(std::string_view path) override {
        std::optional<TextValue> out;
        auto add = [&](const TextValue& text) {
            if (!charge_text(text.text.size())) return;
            if (!out) {
                out = text;
                return;
            }
            if (!out->empty() && !out->text.ends_with('\n')) out->append("\n");
            out->append(text);
        };
        const bool pattern = path.find_first_of("*?[") != std::string_view::npos;
        for (const std::string& key : file_keys(path)) {
            if (const auto found = written_.find(key); found != written_.end()) {
                add(found->second);
            } else if (pattern) {
                // fnmatch's time grows with stars and length: past a few, or
                // a long name, the pattern may name any of them.
                const bool tame = std::ranges::count(key, '*') <= 4 && key.size() <= 256;
                for (const auto& [file, text] : written_) {
                    if (!tame || file.size() > 256 ||
                        fnmatch(key.c_str(), file.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0) {
                        add(text);
                    }
                }
            }
        }
        if (!unplaced_writes_.empty() && !path.empty() && !reads_standard_input(path) && !process_substitution(path) &&
            !descriptor_file(path)) {
            for (const UnplacedWrite& write : unplaced_writes_) {
                if (may_name(write.target, path)) add(write.text);
            }
        }
        if (budget_.spent()) return std::nullopt;
        return out;
    }

    // The target of a write the reader could not place, known in part:
    // each expansion and substitution in it an unknown piece, but for
    // `$(mktemp)` (no template), which names a new file in /tmp.
    static std::string unplaced_target(std::string_view target) {
        std::string out;
        for (std::size_t i = 0; i < target.size();) {
            const char c = target[i];
            std::size_t end = i;
            if (c == '`') {
                const std::size_t close = target.find('`', i + 1);
                end = close == std::string_view::npos ? target.size() : close + 1;
            } else if (c == '$' && i + 1 < target.size()) {
                const char next = target[i + 1];
                if (next == '(' || next == '{' || next == '[') {
                    const char close = next == '(' ? ')' : next == '{' ? '}' : ']';
                    int depth = 0;
                    end = target.size();
                    for (std::size_t k = i + 1; k < target.size(); ++k) {
                        if (target[k] == next) ++depth;
                        if (target[k] == close && --depth == 0) {
                            end = k + 1;
                            break;
                        }
                    }
                    if (target.substr(i, end - i) == "$(mktemp)" || target.substr(i, end - i) == "$(mktemp -d)") {
                        out += "/tmp/";
                        PartWord::add_unknown(out, false);
                        i = end;
                        continue;
                    }
                } else if (is_ascii_word_char(next)) {
                    end = i + 2;
                    while (!ascii::is_digit(next) && end < target.size() && is_ascii_word_char(target[end])) ++end;
                } else if (std::string_view("@*#?$!-").find(next) != std::string_view::npos) {
                    end = i + 2;
                }
            }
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

    // Whether a write to `target` (from `unplaced_target`) may have written
    // the file `path` names: some filling of its unknown pieces names it,
    // as written or from a folder an unknown piece before it leads to.
    static bool may_name(std::string_view target, std::string_view path) {
        while (path.starts_with("./")) path.remove_prefix(2);
        const PartWord word(target);
        if (word.may_be(path) || word.may_be("./" + std::string(path))) return true;
        return !path.starts_with('/') && target.starts_with(PartWord::mark) && word.may_run(path);
    }

    // Keeps a write of `text` to `target`, a file the reader could not
    // place.
    void keep_unplaced_write(std::string_view target, const TextValue& text) {
        std::string placed = unplaced_target(target);
        if (!charge_text(placed.size() + text.text.size())) return;
        unplaced_writes_.push_back({std::move(placed), text});
    }

    Bound bound_to(std::string_view name) const override {
        Bound bound;
        if (const auto alias = state_.aliases.find(std::string(name)); alias != state_.aliases.end()) {
            bound.alias = alias->second;
        }
        if (const auto hashed = state_.programs.find(std::string(name)); hashed != state_.programs.end()) {
            bound.programs = hashed->second;
        }
        return bound;
    }

    void write_text(std::string_view path, const TextValue& text, bool append) override {
        write_file(path, text, append);
    }

    // Keeps `text` as what the file `path` holds from now on (added to what
    // it held with `append`), in each folder the call may be in. Devices
    // and process substitutions are no files.
    void write_file(std::string_view path, const TextValue& text, bool append) {
        if (path.empty() || path.starts_with("/dev/") || process_substitution(path)) return;
        for (const std::string& key : file_keys(path)) {
            if (!charge_text(text.text.size())) return;
            TextValue& kept = written_[key];
            if (!append) kept = {};
            kept.append(text);
        }
    }

    // Follows `mv`, `cp`, `ln` and `install` of one file or folder to
    // another name, and `dd of=FILE` (`words` from the program on, fed
    // `input`): the new name holds what the old one did, and names what it
    // named, in each folder the call may be in; a link leads to what it
    // links to. A copy of standard input holds the input. A new name the
    // reader cannot place is a write it could not place, unless `alone` is
    // false: `words` are then a command as written that has other readings.
    void follow_copy(std::span<const std::string> words, const TextValue& input, int depth, bool alone = true) {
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
                if (w == "--mode" || w == "--owner" || w == "--group" || w == "--suffix") ++k;
                continue;
            }
            if (w.size() > 1 && w[0] == '-') {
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
        if (name != "ln" && reads_standard_input(operands[0])) {
            if (alone && unplaced(operands[1])) keep_unplaced_write(operands[1], input);
            write_file(operands[1], input, false);
            return;
        }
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
            const std::size_t slash = operands[1].rfind('/');
            if (slash != std::string_view::npos) from = join_folder(operands[1].substr(0, slash), from);
        }
        for (const std::string& folder : state_.current_folders()) {
            if (!charge_text(2 * folder.size() + from.size() + operands[1].size())) return;
            const std::string from_key = through_links(join_folder(folder, from));
            const std::string to_key = join_folder(folder, operands[1]);
            if (from_key == to_key) continue;
            if (name == "ln") links_.insert_or_assign(to_key, from_key);
            const auto earlier = copies_.find(from_key);
            std::string original = earlier == copies_.end() ? from_key : earlier->second;
            if (original == to_key) {
                copies_.erase(to_key);
            } else {
                copies_.insert_or_assign(to_key, std::move(original));
            }
            // What the call wrote inside a folder moves or is copied with it.
            std::vector<std::pair<std::string, TextValue>> moved;
            const std::string inside = from_key + "/";
            for (auto it = written_.begin(); it != written_.end();) {
                // Each file looked at counts as a character read.
                if (!charge_text(1)) return;
                if (!it->first.starts_with(inside) || !charge_text(it->first.size() + it->second.text.size())) {
                    ++it;
                    continue;
                }
                moved.emplace_back(to_key + it->first.substr(from_key.size()), it->second);
                it = name == "mv" ? written_.erase(it) : std::next(it);
            }
            for (auto& [key, text] : moved) written_.insert_or_assign(std::move(key), std::move(text));
            if (const auto written = written_.find(from_key); written != written_.end()) {
                TextValue text = written->second;
                if (name == "mv") written_.erase(written);
                written_.insert_or_assign(to_key, std::move(text));
            } else if (name != "ln") {
                written_.erase(to_key);
            }
        }
    }

    // `dd [if=FILE] of=FILE`: the file it writes holds its input, or what
    // the call wrote to the file it reads.
    void follow_dd(std::span<const std::string> args, const TextValue& input, int depth) {
        std::optional<std::string_view> in;
        std::optional<std::string_view> out;
        bool appends = false;
        for (const std::string& w : args) {
            if (w.starts_with("if=")) in = std::string_view(w).substr(3);
            if (w.starts_with("of=")) out = std::string_view(w).substr(3);
            appends = appends || (w.starts_with("oflag=") && w.find("append") != std::string::npos);
        }
        if (!out) return;
        if (!in || reads_standard_input(*in)) {
            write_file(*out, input, appends);
        } else if (std::optional<TextValue> text = file_text(*in, input, !input.empty(), depth)) {
            write_file(*out, *text, appends);
        }
    }

    // `command` with each word and input that names a file the call copied
    // or renamed put back as the name it came from (from the call's own
    // folder), once for each folder the call may be in where it names one.
    std::vector<ShellCommand> with_copies(const ShellCommand& command) {
        std::vector<ShellCommand> out;
        if (copies_.empty()) return out;
        for (const std::string& folder : state_.current_folders()) {
            std::optional<ShellCommand> copied;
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

    // Appends to `to` what the redirections of `command` give its standard
    // input: what process substitutions write, what the call wrote to a
    // file it reads, its here-documents and here-strings, and a copy of a
    // descriptor. False once the budget is spent.
    bool add_redirected_input(const ShellCommand& command, int depth, TextValue& to) {
        for (const std::string& target : command.inputs) {
            if (auto inner = process_substitution(target); inner && !target.starts_with('<')) continue;
            std::optional<TextValue> made = file_text(target, {}, false, depth);
            if (budget_.spent()) return false;
            if (made) to.append(*made);
        }
        for (const std::string& text : command.input_texts) to.append_lines(text);
        if (command.input_copy && *command.input_copy != 0) {
            // "<&N": a copy of a descriptor the texts of `exec N<<<TEXT`
            // and its kin went to.
            const std::string copied = descriptor_texts();
            if (!charge_text(copied.size())) return false;
            TextValue joined;
            joined.append(copied);
            joined.append(to);
            to = std::move(joined);
        }
        return true;
    }

    static bool redirects_input(const ShellCommand& command) {
        return !command.inputs.empty() || !command.input_texts.empty() ||
               (command.input_copy && *command.input_copy != 0);
    }

    // Counts `n` words copied for another reading of a command.
    bool charge(std::size_t n) { return !budget_.spent() && budget_.add_words(n); }

    // Keeps the aliases that `alias NAME=VALUE ...` (its words after the
    // name) defines; each value is a script too.
    void define_aliases(std::span<const std::string> args, int depth, bool read_values) {
        state_.alias_elements("alias", args);
        for (const std::string& w : args) {
            const std::size_t eq = w.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            std::string name = w.substr(0, eq);
            state_.aliases.insert_or_assign(name, w.substr(eq + 1));
            if (read_values && std::ranges::find(expanding_, name) == expanding_.end()) {
                // The shell expands no alias inside a definition: the value
                // is read as it stands here, and with the aliases in it
                // expanded where it is used.
                expanding_.push_back(name);
                ++defining_;
                nested(std::string_view(w).substr(eq + 1), depth);
                --defining_;
                expanding_.pop_back();
            }
            if (budget_.spent()) return;
        }
    }

    std::vector<ShellCommand>& out_;
    ShellState state_;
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
    bool in_history_ = false;                    // a line from history is being read
    GlobOptions glob_options_;                   // what scripts read so far may have set
    int unknown_assign_depth_ = -1;              // the depth of a script whose assignments are unknown
    // What the call wrote to files so far, by path from its own folder.
    std::unordered_map<std::string, TextValue> written_;
    // The files it copied, renamed or linked: the name each came from.
    std::unordered_map<std::string, std::string> copies_;
    // The links it made: where each leads, by path from its own folder.
    std::unordered_map<std::string, std::string> links_;
    std::unordered_set<std::string> feeding_;      // functions whose body is being read with an input
    std::unordered_set<std::string> binding_;      // functions whose body is being read with arguments
    std::unordered_set<std::string> bound_calls_;  // each function and the words it was read with
    // Where the next `read` of each input being read starts, by the input
    // (or by `descriptor_texts_` for the descriptors the text opened).
    std::unordered_map<const void*, InputPlace> input_places_;
    bool in_loop_ = false;  // the command being unwrapped may run again and again in a loop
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
};

}  // namespace vorn
