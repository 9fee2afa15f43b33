#include "vorn-core/policy/shell_reader.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_set>

#include "vorn-core/policy/command_rules.h"
#include "vorn-core/policy/command_words.h"
#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/policy/shell_history.h"
#include "vorn-core/policy/shell_input.h"
#include "vorn-core/policy/shell_parse.h"
#include "vorn-core/policy/shell_scan.h"
#include "vorn-core/policy/shell_state.h"
#include "vorn-core/policy/shell_text.h"
#include "vorn-core/policy/shell_wrappers.h"
#include "vorn-core/policy/text_sinks.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// Puts `command` out when the budget allows it.
void emit(ShellCommand command, std::vector<ShellCommand>& out, ReadBudget& budget) {
    if (budget.spent() || !budget.add_words(word_count(command))) return;
    make_room_for_one(out, out.size() + budget.words_left() + 1);
    out.push_back(std::move(command));
}

// Reads one call's scripts: the commands go to `out`, the cost to `budget`,
// and the aliases the scripts define are kept for the commands that use
// them.
class CommandReader : public TextMaker {
public:
    CommandReader(std::vector<ShellCommand>& out, ReadBudget& budget) : TextMaker(budget), out_(out), state_(budget) {
        // A value assigned from a command substitution is also each text its
        // script may write, as the shell makes it.
        state_.substituted = [this](std::string_view value) { return with_outputs(value, assigning_depth_); };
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
    bool read_substitutions(const std::vector<std::string>& substitutions, int depth);
    static CommandFeeds feeds_of(const std::vector<ShellCommand>& commands);
    void read_commands(std::vector<ShellCommand>& commands, const CommandFeeds& feeds, int depth, const TextValue& fed);
    const TextValue* input_of(std::span<const ShellCommand> commands, std::size_t i, int depth, ScriptFlow& flow,
                              TextValue& own);
    bool compound_output(const std::vector<TextValue>& made, std::size_t first, std::size_t end, TextValue& out);
    bool keep_exec_input(const ShellCommand& command, const TextValue& input, int depth, ScriptFlow& flow);
    bool read_prompt_values(const ShellCommand& command, int depth);
    bool pass_output(std::span<const ShellCommand> commands, std::size_t i, std::span<const ShellCommand> readings,
                     const TextValue& input, std::size_t first, int depth, ScriptFlow& flow);
    void read_fed_values(const ShellCommand& command, std::span<const ShellCommand> readings, const TextValue& input,
                         bool fresh, bool in_loop, int depth);
    void keep_descriptors(const ShellCommand& command, std::size_t first, std::span<const ShellCommand> readings);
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
    // the line breaks that end it. Whether any made text or a blank one
    // (which writes nothing) was taken out.
    template <typename Literal, typename Made>
    bool each_piece(std::string_view text, int depth, Literal literal, Made made);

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

    // Reads a script that a command read at `depth` runs, fed `input`.
    void nested(std::string_view script, int depth, const TextValue& input = {}) {
        if (depth < MAX_NESTING_DEPTH) {
            collect(script, depth + 1, input);
        } else if (has_content(script)) {
            budget_.too_deep = true;
        }
    }

    // Reads what a text sink runs: `sink` of the command `name` read at
    // `depth`, fed `input` when `fed`.
    void run_sink(const SinkTexts& sink, std::string_view name, int depth, const TextValue& input, bool fed) {
        for (const std::string& script : sink.scripts) {
            // The shell has replaced the script's command substitutions by
            // their output before it runs it: that script is read first, so
            // that what it defines (aliases) stands.
            for (const std::string& made : with_outputs(script, depth)) {
                nested(made, depth, input);
                if (budget_.spent()) return;
            }
            if (budget_.spent()) return;
            nested(script, depth, input);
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
        if (runs_input && fed) nested(input.text, depth);
        for (const std::string& file : sink.files) {
            const std::optional<int> fd = descriptor_file(file);
            if (!fd || *fd == 0 || budget_.spent()) continue;
            nested(descriptor_texts() + input.text, depth);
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
        state_.read_assignments(command, elements, written);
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
    // among `read` (read already) not again.
    void read_arithmetic_values(const ArithmeticNames& found, int depth, const std::vector<std::string>& read) {
        std::vector<std::string> queue(state_.integers.begin(), state_.integers.end());
        std::unordered_set<std::string> queued(queue.begin(), queue.end());
        auto add = [&](const ArithmeticNames& names) {
            // Past its bound any variable may be one of them.
            const std::vector<std::string> all = names.overflowed ? state_.names() : std::vector<std::string>();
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
    // when `word` is one, or that the call wrote to the file `word` names.
    void substituted_script(std::string_view word, int depth) {
        if (auto inner = process_substitution(word)) {
            const TextValue script = script_output(*inner, {}, depth + 1);
            if (!budget_.spent()) nested(script.text, depth);
        } else if (std::optional<TextValue> written = written_text(word)) {
            nested(written->text, depth);
        } else {
            any_script_after_unplaced_write(word);
        }
    }

    // A file of the project run or read as a script after the call wrote
    // a file the reader could not place may hold any script: it is read as
    // a command that may be anything.
    void any_script_after_unplaced_write(std::string_view file) {
        if (!unplaced_write_ || file.empty() || file.starts_with('/') || reads_standard_input(file) ||
            process_substitution(file) || descriptor_file(file)) {
            return;
        }
        if (!charge(1)) return;
        ShellCommand any;
        any.words.emplace_back(file);
        any.any_words.emplace_back(file);
        emit(std::move(any), out_, budget_);
    }

    // Whether an output's `target` names a file the reader cannot place:
    // one a value it did not work out or a substitution names.
    static bool unplaced(std::string_view target) {
        if (target.find_first_of("$`") == std::string_view::npos || process_substitution(target)) return false;
        for (std::string_view pwd : {"$PWD/", "${PWD}/"}) {
            if (target.starts_with(pwd) && target.find_first_of("$`", pwd.size()) == std::string_view::npos) {
                return false;
            }
        }
        return true;
    }

    // `path` as reached from each folder the call may be in by now: the
    // keys of what it wrote and copied there. None once the budget is spent.
    std::vector<std::string> file_keys(std::string_view path) {
        // "$PWD/s" is "s" in the folder the call is in.
        for (std::string_view pwd : {"$PWD", "${PWD}"}) {
            if (path.starts_with(pwd) && (path.size() == pwd.size() || path[pwd.size()] == '/')) {
                path.remove_prefix(pwd.size());
                while (path.starts_with('/')) path.remove_prefix(1);
                break;
            }
        }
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
    // several folders, it is what it wrote to the file in any of them.
    std::optional<TextValue> written_text(std::string_view path) override {
        std::optional<TextValue> out;
        for (const std::string& key : file_keys(path)) {
            const auto found = written_.find(key);
            if (found == written_.end() || !charge_text(found->second.text.size())) continue;
            if (!out) {
                out = found->second;
                continue;
            }
            if (!out->empty() && !out->text.ends_with('\n')) out->append("\n");
            out->append(found->second);
        }
        if (budget_.spent()) return std::nullopt;
        return out;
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
    // links to. A copy of standard input holds the input.
    void follow_copy(std::span<const std::string> words, const TextValue& input, int depth) {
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
            write_file(operands[1], input, false);
            return;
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
    std::vector<std::string_view> scripts_;      // the scripts being read, innermost last
    bool startup_reads_input_ = false;           // BASH_ENV or ENV names standard input
    std::vector<SinkValue> sink_values_;         // values of PS0, PS4, PROMPT_COMMAND ... not yet read
    bool history_expands_ = false;               // `set -H` was read
    bool tracing_ = false;                       // `set -x` was read
    bool in_history_ = false;                    // a line from history is being read
    GlobOptions glob_options_;                   // what scripts read so far may have set
    // What the call wrote to files so far, by path from its own folder.
    std::unordered_map<std::string, TextValue> written_;
    // The files it copied, renamed or linked: the name each came from.
    std::unordered_map<std::string, std::string> copies_;
    // The links it made: where each leads, by path from its own folder.
    std::unordered_map<std::string, std::string> links_;
    std::unordered_set<std::string> feeding_;  // functions whose body is being read with an input
    // Where the next `read` of each input being read starts, by the input
    // (or by `descriptor_texts_` for the descriptors the text opened).
    std::unordered_map<const void*, InputPlace> input_places_;
    bool in_loop_ = false;  // the command being unwrapped may run again and again in a loop
    // The files `exec N> FILE` opened, by descriptor, and the commands of
    // the coprocesses started so far.
    std::unordered_map<std::string, std::string> descriptor_files_;
    std::vector<ShellCommand> coprocesses_;
    bool unplaced_write_ = false;  // it wrote a file the reader could not place
    // The depth of the command whose variables are being read, and the
    // values read as arithmetic or as prompts so far, each with its use.
    int assigning_depth_ = 0;
    std::unordered_set<std::string> values_read_;
};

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

// A command `command` runs: `words`, with its redirections and the patterns
// its words name files by.
ShellCommand derived(const ShellCommand& command, std::vector<std::string> words) {
    ShellCommand inner{std::move(words), command.inputs, command.outputs};
    inner.globs = command.globs;
    inner.any_words = command.any_words;
    inner.folders = command.folders;
    inner.somewhere = command.somewhere;
    inner.glob_options = command.glob_options;
    return inner;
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

}  // namespace

void CommandReader::unwrap(ShellCommand command, int depth, const TextValue& input) {
    // Commands still to read, each with whether it is fed `input`; the last
    // is read first.
    Pending pending;
    expand_history(command.words, depth);
    if (!keep_sink_values(command, depth)) return;
    pending.emplace_back(std::move(command), !input.empty());
    while (!pending.empty() && !budget_.spent()) {
        ShellCommand c = std::move(pending.back().first);
        const bool fed = pending.back().second;
        pending.pop_back();

        if (!drop_head(c, fed, pending)) return;
        if (c.words.empty()) {
            emit(std::move(c), out_, budget_);
            continue;
        }
        if (!unwrap_outputs(c, depth, input, fed)) return;
        const std::string_view name = program_name(c.words.front());
        const std::span<const std::string> args = std::span<const std::string>(c.words).subspan(1);
        if (!expand_alias(c.words.front(), args, depth)) return;
        follow_folders_and_positionals(name, args);
        if (!add_hashed_programs(c, fed, pending)) return;
        if (std::optional<Wrapped> inner = wrapped(name, args)) {
            if (!unwrap_wrapper(c, name, args, *inner, depth, input, fed, pending)) return;
            continue;
        }
        if (!feed_function(name, depth, input, fed)) return;
        if (!read_name_list(c, name, args, depth, input, fed)) return;
        if (!read_script_files(c, name, args, depth, input, fed)) return;
        // A script the call wrote, run by its path.
        if (c.words.front().find('/') != std::string::npos) substituted_script(c.words.front(), depth);
        if (budget_.spent()) return;
        if (!emit_with_sinks(std::move(c), name, args, depth, input, fed)) return;
    }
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
                emit(derived(command, {"source", v.value}), out_, budget_);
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
    std::size_t k = 0;
    while (k < args.size() && !script.empty() && (script.back() == ' ' || script.back() == '\t')) {
        auto next = state_.aliases.find(args[k]);
        if (next == state_.aliases.end() || next->first == alias_name) break;
        script += next->second;
        ++k;
    }
    for (; k < args.size(); ++k) (script += ' ') += args[k];
    expanding_.push_back(alias_name);
    nested(script, depth);
    expanding_.pop_back();
    return !budget_.spent();
}

// The folders a cd leads to, and the positional parameters of a shell's
// script: the words after it are its "$0", "$1", ...
void CommandReader::follow_folders_and_positionals(std::string_view name, std::span<const std::string> args) {
    if (name == "cd" || name == "pushd" || name == "popd") state_.change_folder(name, args);
    if (!is_shell(name)) return;
    for (const std::string& script : shell_texts(name, args).scripts) {
        for (std::size_t k = 1; k + 1 < args.size(); ++k) {
            if (args[k] != script) continue;
            state_.assign_positional(args.subspan(k + 2), &args[k + 1]);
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
    emit(std::move(own), out_, budget_);
    if (name == "env" && !read_env_functions(args, inner, depth)) return false;
    // Its scripts run in the folders it moves to.
    ShellCommand moved = derived(c, {});
    move_into(moved, inner.folders);
    const std::size_t first = out_.size();
    for (const std::string& script : inner.scripts) {
        nested(script, depth, fed ? input : TextValue{});
        if (budget_.spent()) return false;
    }
    run_in(first, Place{moved.folders, moved.somewhere || inner.somewhere});
    std::vector<std::vector<std::string>> readings = std::move(inner.commands);
    for (auto [from, to] : inner.runs) {
        if (!charge(to - from)) return false;
        readings.emplace_back(args.begin() + static_cast<std::ptrdiff_t>(from),
                              args.begin() + static_cast<std::ptrdiff_t>(to));
    }
    const bool takes_input = name == "xargs";
    std::vector<NamedPatterns> patterns;
    if (!add_xargs_items(takes_input, inner, depth, input, fed, readings, patterns)) return false;
    if (readings.empty()) {
        // Its redirections stay, also when it runs only scripts.
        if (inner.scripts.empty() || !c.inputs.empty() || !c.outputs.empty()) emit(derived(c, {}), out_, budget_);
        if (starts_shell_when_bare(name)) read_sink_values(depth, false);
        // Given no command, it starts a shell that reads its input.
        if (inner.scripts.empty() && fed && starts_shell_when_bare(name)) {
            nested(input.text, depth);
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
        if (value.starts_with("()")) nested(value.substr(2), depth);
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
                                    std::vector<NamedPatterns>& patterns) {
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
    const std::vector<std::vector<TextValue>> runs = xargs_runs(items, how);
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
        for (const std::vector<TextValue>& run : xargs_runs(*names, XargsReading{end})) {
            for (const TextValue& item : run) {
                if (!item.empty()) words.push_back(item.text);
            }
        }
        if (!charge(words.size())) return false;
        emit(derived(c, std::move(words)), out_, budget_);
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
            if (!script) any_script_after_unplaced_write(value);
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
    emit(derived(c, std::move(words)), out_, budget_);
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
            substituted_script(file, depth);
            if (budget_.spent()) return false;
        }
        for (const std::string& file : sink->startup_files) {
            substituted_script(file, depth);
            if (budget_.spent()) return false;
        }
        run_in(first, where);
    }
    const std::string program(name);
    emit(std::move(c), out_, budget_);
    if (sink) {
        const std::size_t first = out_.size();
        run_sink(*sink, program, depth, input, fed);
        if (budget_.spent()) return false;
        run_in(first, where);
    }
    return true;
}

void CommandReader::run_in(std::size_t first, const Place& where) {
    if (where.folders.empty() && !where.somewhere) return;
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

std::vector<ShellCommand> CommandReader::commands_of(std::string_view script, int depth) {
    if (budget_.spent()) return {};
    std::string valid;
    if (!utf8::is_valid(script)) {
        valid = utf8::lossy(script);
        script = valid;
    }
    if (!charge_text(utf8::character_count(script))) return {};
    Parsed parsed = parse_script(script, budget_.words_left(), MAX_NESTING_DEPTH - depth, budget_);
    if (parsed.overflowed) budget_.exceeded = ReadBudget::Exceeded::words;
    if (budget_.spent()) return {};
    return std::move(parsed.commands);
}

template <typename Literal, typename Made>
bool CommandReader::each_piece(std::string_view text, int depth, Literal literal, Made made) {
    bool any = false;
    std::size_t copied = 0;
    for (std::size_t p = 0; p < text.size(); ++p) {
        const bool dollar = text[p] == '$' && p + 1 < text.size() && text[p + 1] == '(';
        if (!dollar && text[p] != '`') continue;
        std::string_view inner;
        std::size_t end = 0;
        if (dollar) {
            const std::size_t close = std::min(balanced_close(text, p + 2), text.size());
            inner = text.substr(p + 2, close - p - 2);
            end = std::min(close + 1, text.size());
            // Arithmetic writes no text of a command: passed over whole.
            if (!inner.empty() && inner.front() == '(' && is_arithmetic(inner)) {
                p = end - 1;
                continue;
            }
        } else {
            std::size_t close = text.find('`', p + 1);
            if (close == std::string_view::npos) close = text.size();
            inner = text.substr(p + 1, close - p - 1);
            end = std::min(close + 1, text.size());
        }
        if (!has_content(inner)) {
            // Blanks run nothing and write nothing: the text reads as if
            // the substitution were not there.
            literal(text.substr(copied, p - copied));
            any = true;
            copied = end;
            p = end - 1;
            continue;
        }
        std::vector<TextValue> outputs = script_outputs(inner, {}, depth + 1);
        if (budget_.spent()) return false;
        for (TextValue& output : outputs) {
            // The shell drops the line breaks that end the text.
            while (!output.text.empty() && output.text.back() == '\n') {
                output.text.pop_back();
                if (!output.live.empty()) output.live.pop_back();
            }
            any = any || !output.text.empty();
        }
        literal(text.substr(copied, p - copied));
        made(std::move(outputs));
        copied = end;
        p = end - 1;
    }
    literal(text.substr(copied));
    return any;
}

// Takes each of `outputs`, the texts a substitution may write, into each
// of `made`, the texts made so far (of `size(made)` characters), by
// `take(made, output)`: one for each pair, every copy counted as text made.
// False, with the budget spent, past ShellState::max_readings texts.
template <typename Made, typename Size, typename Take>
bool CommandReader::combine(std::vector<Made>& made, std::vector<TextValue>&& outputs, Size size, Take take) {
    if (outputs.empty()) return true;
    if (made.size() * outputs.size() > ShellState::max_readings) {
        budget_.exceeded = ReadBudget::Exceeded::state;
        return false;
    }
    std::vector<Made> combined;
    combined.reserve(made.size() * outputs.size());
    for (const Made& before : made) {
        for (const TextValue& output : outputs) {
            if (outputs.size() > 1 && !charge_text(size(before) + output.text.size())) return false;
            Made next = before;
            take(next, output);
            combined.push_back(std::move(next));
        }
    }
    made = std::move(combined);
    return true;
}

std::vector<std::string> CommandReader::with_outputs(std::string_view script, int depth) {
    std::vector<std::string> out(1);
    const bool any = each_piece(
        script, depth,
        [&](std::string_view piece) {
            // Every copy past the first counts as text made.
            if (out.size() > 1 && !charge_text(piece.size() * (out.size() - 1))) return;
            for (std::string& text : out) text += piece;
        },
        [&](std::vector<TextValue>&& made) {
            combine(
                out, std::move(made), [](const std::string& text) { return text.size(); },
                [](std::string& text, const TextValue& output) { text += output.text; });
        });
    // Without any text made, the script says no more than as written.
    if (!any || budget_.spent()) return {};
    std::size_t characters = 0;
    for (const std::string& text : out) characters += text.size();
    if (!charge_text(characters)) return {};
    return out;
}

std::vector<ShellCommand> CommandReader::with_outputs(const ShellCommand& command, int depth) {
    if (!std::ranges::any_of(command.words, [](const std::string& w) { return could_expand(w); })) return {};
    // Text made unquoted is split at blanks into words and names files by
    // its patterns; quoting is not known here, so made text always is.
    struct Made {
        ShellCommand command;
        TextValue word;  // the word being made
        bool open = false;
        std::size_t size() const {
            std::size_t characters = word.text.size();
            for (const std::string& w : command.words) characters += w.size();
            return characters;
        }
        void finish() {
            if (!open) return;
            if (word.has_live()) command.globs.emplace_back(word.text, word.pattern_form());
            command.words.push_back(std::move(word.text));
            word = {};
            open = false;
        }
        void take(const TextValue& made) {
            for (std::size_t i = 0; i < made.text.size(); ++i) {
                const char c = made.text[i];
                if (c == ' ' || c == '\t' || c == '\n') {
                    finish();
                } else if (c == '*' || c == '?' || c == '[') {
                    word.append(TextValue{std::string(1, c), {true}});
                    open = true;
                } else {
                    word.append(made, i, 1);
                    open = true;
                }
            }
        }
    };
    std::vector<Made> out(1);
    out.front().command = derived(command, {});
    bool any = false;
    for (const std::string& w : command.words) {
        if (!could_expand(w)) {
            if (out.size() > 1 && !charge_text(w.size() * (out.size() - 1))) return {};
            for (Made& made : out) made.command.words.push_back(w);
            continue;
        }
        any = each_piece(
                  w, depth,
                  [&](std::string_view piece) {
                      if (piece.empty()) return;
                      if (out.size() > 1 && !charge_text(piece.size() * (out.size() - 1))) return;
                      for (Made& made : out) {
                          made.word.append(piece);
                          made.open = true;
                      }
                  },
                  [&](std::vector<TextValue>&& outputs) {
                      combine(
                          out, std::move(outputs), [](const Made& made) { return made.size(); },
                          [](Made& made, const TextValue& output) { made.take(output); });
                  }) ||
              any;
        if (budget_.spent()) return {};
        for (Made& made : out) made.finish();
    }
    if (!any) return {};
    std::vector<ShellCommand> commands;
    for (Made& made : out) {
        std::size_t characters = 0;
        for (const std::string& word : made.command.words) characters += word.size();
        if (!charge_text(characters) || !charge(made.command.words.size())) return {};
        commands.push_back(std::move(made.command));
    }
    return commands;
}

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
};

void CommandReader::collect_valid(std::string_view script, int depth, const TextValue& fed) {
    if (budget_.spent() || !budget_.add_characters(utf8::character_count(script))) return;
    // Every word read ends up in `out` (or is a dropped keyword or
    // assignment), so reading stops once the words left are used up.
    Parsed parsed = parse_script(script, budget_.words_left(), MAX_NESTING_DEPTH - depth, budget_, glob_options_);
    if (!take_parse(parsed)) return;
    // The script's lines are the history its commands may run again.
    scripts_.push_back(script);
    struct Pop {
        std::vector<std::string_view>& scripts;
        ~Pop() { scripts.pop_back(); }
    } pop{scripts_};
    define_functions(parsed.commands);
    if (!read_definitions(parsed.commands, depth)) return;
    // The variables its arithmetic names, and those with the integer
    // attribute, are evaluated as arithmetic with every value they may hold.
    read_arithmetic_values(parsed.arithmetic_names, depth, parsed.substitutions);
    if (budget_.spent()) return;
    if (!read_substitutions(parsed.substitutions, depth)) return;
    read_commands(parsed.commands, feeds_of(parsed.commands), depth, fed);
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
    return true;
}

// Aliases the script defines count from its start: a form the shell
// would not expand is read too, never one it would expand missed.
// False once the budget is spent.
bool CommandReader::read_definitions(std::span<const ShellCommand> commands, int depth) {
    for (const ShellCommand& command : commands) {
        // So do its variables and the names it binds.
        const auto i = static_cast<std::size_t>(&command - commands.data());
        const std::size_t first = program_index(command.words);
        if (first < command.words.size() && command.words[first] == "alias") {
            define_aliases(std::span<const std::string>(command.words).subspan(first + 1), depth, false);
        }
        const ShellCommand* elements = nullptr;
        if (command.opens_array && i + 1 < commands.size() && commands[i + 1].array_elements) {
            elements = &commands[i + 1];
        }
        read_assignments(command, elements, depth);
        for (const ShellCommand& reading : state_.readings(command, budget_.words_left())) {
            if (!charge(word_count(reading))) return false;
            read_assignments(reading, elements, depth, &command);
        }
        // An array's list is read with the values its elements expand too
        // ("a=("${a[@]}" x)").
        if (elements != nullptr) {
            for (const ShellCommand& list : state_.readings(*elements, budget_.words_left())) {
                if (!charge(word_count(list))) return false;
                read_assignments(command, &list, depth);
            }
        }
        if (state_.exceeded()) {
            budget_.exceeded = ReadBudget::Exceeded::state;
            return false;
        }
        if (budget_.spent()) return false;
    }
    return true;
}

// Reads the command substitutions of a script read at `depth`, a level
// deeper. False once the budget is spent.
bool CommandReader::read_substitutions(const std::vector<std::string>& substitutions, int depth) {
    if (depth < MAX_NESTING_DEPTH) {
        // Substitution texts are cut from valid text at ASCII characters,
        // or have only backslashes taken out: valid UTF-8 as well.
        for (const std::string& text : substitutions) {
            collect_valid(text, depth + 1, {});
            if (budget_.spent()) return false;
        }
    } else if (std::ranges::any_of(substitutions, [](const std::string& text) { return has_content(text); })) {
        budget_.too_deep = true;
    }
    return true;
}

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
    for (std::size_t i = 1; i < n; ++i) feeds.in_made_compound[i] += feeds.in_made_compound[i - 1];
    feeds.in_loop = std::vector<bool>(n, false);
    int loops = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (const std::string& w : commands[i].words) {
            if (!is_keyword(w)) break;
            if (w == "while" || w == "until" || w == "for" || w == "select") ++loops;
            if (w == "done" && loops > 0) --loops;
        }
        feeds.in_loop[i] = loops > 0;
    }
    feeds.redirected_from = std::vector<std::optional<std::size_t>>(n);
    feeds.starts_piped_compound = std::vector<bool>(n, false);
    std::vector<std::size_t> open;  // ends of compounds around the command, innermost last
    for (std::size_t i = n; i-- > 0;) {
        while (!open.empty() && *commands[open.back()].compound > i) open.pop_back();
        if (!open.empty()) feeds.redirected_from[i] = open.back();
        const ShellCommand& c = commands[i];
        if (!c.compound || *c.compound >= i || !only_keywords(c)) continue;
        if (redirects_input(c)) {
            open.push_back(i);
        } else if (commands[*c.compound].piped) {
            feeds.starts_piped_compound[*c.compound] = true;
            open.push_back(i);
        }
    }
    return feeds;
}

// Reads each of `commands`, those of a script fed `fed`, as `feeds` says
// pipes and compounds feed them: unwraps it, and each other reading of
// it, with its input.
void CommandReader::read_commands(std::vector<ShellCommand>& commands, const CommandFeeds& feeds, int depth,
                                  const TextValue& fed) {
    ScriptFlow flow{feeds, &fed};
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
    for (std::size_t i = 0; i < commands.size(); ++i) {
        ShellCommand& command = commands[i];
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
        if (!read_prompt_values(command, depth)) return;
        keep_descriptors(command, first, readings);
        if (!pass_output(commands, i, readings, *input, first, depth, flow)) return;
        // The readers inside it (a function's body) go on where it is in
        // its input; a command's own input starts afresh.
        input_places_.try_emplace(input);
        const bool in_loop = in_loop_ || feeds.in_loop[i];
        read_fed_values(command, readings, *input, input == &own, in_loop, depth);
        // Copies follow each reading's names.
        const std::size_t own_readings = readings.size();
        if (!add_copies(command, readings)) return;
        if (first < command.words.size()) {
            follow_copy(std::span<const std::string>(command.words).subspan(first), *input, depth);
            for (std::size_t k = 0; k < own_readings && !budget_.spent(); ++k) {
                const std::size_t at = program_index(readings[k].words);
                if (at < readings[k].words.size()) {
                    follow_copy(std::span<const std::string>(readings[k].words).subspan(at), *input, depth);
                }
            }
        }
        command.params.clear();
        const bool was_in_loop = std::exchange(in_loop_, in_loop);
        unwrap(std::move(command), depth, *input);
        for (ShellCommand& reading : readings) {
            if (budget_.spent() || !charge(word_count(reading))) break;
            unwrap(std::move(reading), depth, *input);
        }
        in_loop_ = was_in_loop;
        input_places_.erase(&own);
        if (budget_.spent()) return;
    }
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
        if (!compound_output(flow.made, *feeds.piped_from[i], i, own)) return nullptr;
        input = &own;
    } else if (command.piped) {
        own = std::move(flow.previous_output);
        input = &own;
    } else if (const std::optional<std::size_t> end = feeds.redirected_from[i]) {
        auto found = flow.compound_inputs.find(*end);
        if (found == flow.compound_inputs.end()) {
            TextValue text;
            if (!redirects_input(commands[*end])) {
                text = std::move(flow.piped_inputs[*commands[*end].compound]);
            } else if (!add_redirected_input(commands[*end], depth, text)) {
                return nullptr;
            }
            found = flow.compound_inputs.emplace(*end, std::move(text)).first;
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
bool CommandReader::compound_output(const std::vector<TextValue>& made, std::size_t first, std::size_t end,
                                    TextValue& out) {
    for (std::size_t k = first; k < end && k < made.size(); ++k) {
        if (!charge_text(made[k].text.size())) return false;
        out.append(made[k]);
    }
    return true;
}

// `exec N<<<TEXT` gives the text to a descriptor of the shell
// itself, for later commands to read; without N, the commands
// after it read it as their input. `input` is what it reads; false once
// the budget is spent.
bool CommandReader::keep_exec_input(const ShellCommand& command, const TextValue& input, int depth, ScriptFlow& flow) {
    descriptor_texts_.insert(descriptor_texts_.end(), command.input_texts.begin(), command.input_texts.end());
    // "exec 3< FILE", "exec 3< <(...)": what the file or the script gives.
    if (command.descriptor_inputs && !command.inputs.empty()) {
        TextValue opened;
        ShellCommand files;
        files.inputs = command.inputs;
        if (!add_redirected_input(files, depth, opened)) return false;
        if (!opened.empty()) descriptor_texts_.push_back(std::move(opened.text));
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
            compound_output(flow.made, *command.compound, i, out);
            return out;
        }
        out = output_of(command, input, depth);
        // Inside a loop, what its readings write one after another is also
        // what the loop writes.
        const bool repeats = feeds.in_made_compound[i] > 0 && readings.size() > 1;
        TextValue after_another;
        for (const ShellCommand& reading : readings) {
            if (budget_.spent()) break;
            TextValue more = output_of(reading, input, depth);
            if (more.empty()) continue;
            if (repeats && charge_text(more.text.size())) after_another.append(more);
            if (!out.empty()) out.append("\n");
            out.append(more);
        }
        if (!after_another.empty()) {
            if (!out.empty()) out.append("\n");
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
    const auto write_to = [&](const ShellCommand& written, std::size_t k) {
        write_file(written.outputs[k],
                   first < command.words.size() || feeds.writes_compound[i] ? output_of_every_reading() : TextValue{},
                   k < written.output_appends.size() && written.output_appends[k]);
    };
    for (std::size_t k = 0; k < command.outputs.size(); ++k) {
        const std::string& target = command.outputs[k];
        if (auto inner = process_substitution(target); inner && target.starts_with('>')) {
            nested(*inner, depth, output_of_every_reading());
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
    if (readings.empty()) {
        unplaced_write_ = unplaced_write_ || std::ranges::any_of(command.outputs, unplaced);
    }
    for (const ShellCommand& reading : readings) {
        unplaced_write_ = unplaced_write_ || std::ranges::any_of(reading.outputs, unplaced);
    }
    return true;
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
            // Any other descriptor may be a coprocess's input ("${COPROC[1]}").
            const TextValue text = output();
            const std::vector<ShellCommand> started = coprocesses_;
            for (const ShellCommand& coprocess : started) {
                if (!charge(word_count(coprocess))) return false;
                unwrap(coprocess, depth, text);
                if (budget_.spent()) return false;
            }
            // ">&WORD" where WORD is no number writes the file it names.
            if (!number && target.find_first_of("$`") == std::string::npos) write_file(target, text, false);
            if (!number && coprocesses_.empty() && unplaced(target)) unplaced_write_ = true;
        }
        if (budget_.spent()) return false;
    }
    return true;
}

// Keeps what `command` (its program at `first`) starts that a later
// command may write to: the files `exec N> FILE` opens on descriptor N,
// and the command a coprocess runs.
void CommandReader::keep_descriptors(const ShellCommand& command, std::size_t first,
                                     std::span<const ShellCommand> readings) {
    const std::vector<std::string>& words = command.words;
    if (first + 1 == words.size() && words[first] == "exec") {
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
    if (first < words.size() && std::ranges::find(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first),
                                                  "coproc") != words.begin() + static_cast<std::ptrdiff_t>(first)) {
        if (!charge(words.size() - first)) return;
        coprocesses_.push_back(derived(command, {words.begin() + static_cast<std::ptrdiff_t>(first), words.end()}));
    }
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
    const std::string& program = words[at];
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
    }
    if (text.empty()) return;
    InputPlace place = fresh ? InputPlace{} : input_places_[key];
    place.onward = place.onward || in_loop;
    assigning_depth_ = depth;
    InputPlace next = state_.read_input(command, text, place);
    for (const ShellCommand& reading : readings) state_.read_input(reading, text, place);
    next.onward = next.onward || in_loop;
    if (!fresh) input_places_[key] = next;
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
        for (const ShellCommand& part : parts) {
            if (!charge(word_count(part))) return false;
        }
        feeding_.insert(called);
        // What the body sets stands before its commands run, as in any script.
        if (read_definitions(parts, depth + 1)) read_commands(parts, feeds_of(parts), depth + 1, input);
        feeding_.erase(called);
    }
    return !budget_.spent();
}

void collect_commands(std::string_view script, int depth, std::vector<ShellCommand>& out, ReadBudget& budget) {
    const std::size_t first = out.size();
    CommandReader reader(out, budget);
    reader.keep_last_argument(expands_last_argument(script));
    reader.collect(script, depth);
    reader.place_in_folders(first);
}

}  // namespace vorn
