#include "vorn-core/policy/text_sinks.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <unordered_set>
#include <utility>

#include "vorn-core/policy/command_words.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/name_index.h"

namespace vorn {

namespace {

// What a program's operands run.
enum class Operands {
    none,     // nothing; only its script options do
    shell,    // a shell: the first operand is the script after "-c", else a script file
    joined,   // all of them joined with spaces are a script (`eval`)
    first,    // the first one is a script (`trap`)
    file,     // the first one is a script file (`source`)
    history,  // earlier lines, run again (`fc -s`)
    input,    // none: it runs its standard input as a script (`at`)
    written,  // none; each is a file it writes its standard input to (`tee`)
};

// One text sink. Options are read as the program reads them: letters
// cluster; a letter of `values` takes a value (the rest of its word, or the
// next word); a shell's letters of `values` each take the next word,
// wherever they stand in a cluster, and its letter "c" makes the first
// operand the script. A letter of neither set may take a value or not:
// both readings count.
struct SinkRow {
    std::string_view name;
    Operands operands = Operands::none;
    std::string_view script_letters;  // options whose value is a script
    std::string_view flags = {};      // letters without a value
    std::string_view values = {};     // letters with a value
    // A shell's long options: without a value, taking the next word, or
    // taking a script.
    std::span<const LongOption> longs = {};

    // How a shell reads its own options.
    OptionGrammar shell_grammar() const { return {flags, values, {}, script_letters, longs, true}; }
};

constexpr OptionValue N = OptionValue::none;
constexpr OptionValue R = OptionValue::required;
constexpr OptionValue S = OptionValue::script;

constexpr LongOption kBashLong[] = {
    {"debug", N},        {"debugger", N},  {"dump-po-strings", N}, {"dump-strings", N}, {"help", N},
    {"login", N},        {"noediting", N}, {"noprofile", N},       {"norc", N},         {"posix", N},
    {"pretty-print", N}, {"protected", N}, {"restricted", N},      {"verbose", N},      {"version", N},
    {"wordexp", N},      {"rcfile", R},    {"init-file", R},
};
constexpr LongOption kZshLong[] = {{"emulate", R}};
constexpr std::string_view kZshFlags = "0123456789abdefghijklmnpqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr LongOption kFishLong[] = {
    {"command", S},  {"init-command", S}, {"debug", R},           {"debug-output", R},
    {"features", R}, {"profile", R},      {"profile-startup", R},
};

// Every program that runs text it is given, by name, but the wrappers:
// those that run a command from their arguments have their script options
// in their getopt forms (shell_wrappers.cpp). The shells' letters
// are those of their own manuals (bash, dash and busybox sh, zsh, ksh93
// and mksh); "c" is left out of a shell's flags, as it asks for the script.
constexpr SinkRow kSinks[] = {
    // Shells.
    {"bash", Operands::shell, "", "abefhiklmnprstuvxBCDEHPT", "oO", kBashLong},
    {"rbash", Operands::shell, "", "abefhiklmnprstuvxBCDEHPT", "oO", kBashLong},
    {"sh", Operands::shell, "", "abefhiklmnpqstuvxBCEIPV", "o"},
    {"dash", Operands::shell, "", "abefhilmnpqsuvxCEIPV", "o"},
    {"ash", Operands::shell, "", "abefhilmnpqsuvxCEIPV", "o"},
    {"zsh", Operands::shell, "", kZshFlags, "o", kZshLong},
    {"ksh", Operands::shell, "", "abefhiklmnprstuvxBCDEGHPUX", "oRT"},
    {"mksh", Operands::shell, "", "abefhiklmnprsuvxCUX", "oT"},
    {"fish", Operands::shell, "cC", "hilnNpPv", "dfo", kFishLong},
    // Builtins that run a string.
    {"eval", Operands::joined, ""},
    {"trap", Operands::first, "", "lpP"},
    {"source", Operands::file, ""},
    {".", Operands::file, ""},
    {"fc", Operands::history, "", "lnrs", "e"},
    {"mapfile", Operands::none, "C", "t", "dnOsucC"},
    {"readarray", Operands::none, "C", "t", "dnOsucC"},
    {"compgen", Operands::none, "CF", "abcdefgjksuvIDE", "oAGWPSXFCV"},
    {"at", Operands::input, ""},
    {"batch", Operands::input, ""},
    {"tee", Operands::written, ""},
};

// Looked up for most commands read, several times each: the first row of
// each name.
constexpr NameIndex kSinksByName{[] {
    std::array<std::pair<std::string_view, const SinkRow*>, std::size(kSinks)> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = {kSinks[i].name, &kSinks[i]};
    return rows;
}()};

const SinkRow* row_of(std::string_view name) {
    const SinkRow* const* found = kSinksByName.find(name);
    return found == nullptr ? nullptr : *found;
}

bool has_letter(std::string_view letters, char c) { return letters.find(c) != std::string_view::npos; }

// Appends `text` to `list` unless `seen` holds it already.
void add_once(std::vector<std::string>& list, std::unordered_set<std::string>& seen, const std::string& text) {
    if (seen.insert(text).second) list.push_back(text);
}

// Reads a shell's words from every reachable point: `c` says whether "-c"
// was given on the way there.
class ShellScan final : public OptionReader {
public:
    ShellScan(const SinkRow& row, std::span<const std::string> args, SinkTexts& out)
        : row_(row), grammar_(row.shell_grammar()), args_(args), out_(out), seen_(2 * (args.size() + 1), 0) {}

    void run() {
        reach(0, false);
        while (!todo_.empty()) {
            auto [i, c] = todo_.back();
            todo_.pop_back();
            step(i, c);
        }
        if (stdin_option_ && out_.scripts.empty()) {
            out_.runs_input = true;
            out_.files.clear();
        }
    }

private:
    void reach(std::size_t i, bool c) {
        if (i > args_.size()) i = args_.size();
        char& s = seen_[2 * i + (c ? 1 : 0)];
        if (s != 0) return;
        s = 1;
        todo_.emplace_back(i, c);
    }

    // The options end at `j`: the first operand is the script, a script
    // file or, without one, the shell reads its standard input.
    void operands_at(std::size_t j, bool c) {
        if (command_given_) return;  // the operands are the script's arguments
        if (c) {
            if (j < args_.size()) add_once(out_.scripts, seen_scripts_, args_[j]);
            return;
        }
        if (j < args_.size()) {
            add_once(out_.files, seen_files_, args_[j]);
        } else {
            out_.runs_input = true;
        }
    }

    void step(std::size_t i, bool c) {
        const std::size_t n = args_.size();
        if (i >= n) {
            operands_at(n, c);
            return;
        }
        const std::string& w = args_[i];
        if (w == "-" || w == "--") {
            operands_at(i + 1, c);
            return;
        }
        if (w.size() < 2 || (w[0] != '-' && w[0] != '+')) {
            operands_at(i, c);
            return;
        }
        script_ = c;
        next_.clear();
        read_option_word(grammar_, args_, i, *this, next_);
        for (std::size_t k : next_) reach(k, script_);
    }

    void value(OptionGiven given) override {
        if (given.script) {
            // The script is the option's own value.
            if (given.option == "c" || given.option == "command") command_given_ = true;
            if (given.text) add_once(out_.scripts, seen_scripts_, *given.text);
            return;
        }
        if (!given.text || !given.known) return;
        // An interactive shell runs its start-up file first.
        if ((given.option == "rcfile" || given.option == "init-file") && !given.attached) {
            add_once(out_.startup_files, seen_files_, *given.text);
        }
        // bash's "-O NAME" turns on a `shopt` option.
        if (given.option == "O") add_once(out_.shell_options, seen_options_, *given.text);
    }

    bool flag(std::string_view option, bool known, bool letter) override {
        if (!letter) return known;
        if (row_.script_letters.empty() && option == "c") {
            script_ = true;
            return true;
        }
        if (option == "s" && known) stdin_option_ = true;
        return known;
    }

    const SinkRow& row_;
    OptionGrammar grammar_;
    std::span<const std::string> args_;
    SinkTexts& out_;
    std::vector<char> seen_;
    std::vector<std::pair<std::size_t, bool>> todo_;
    std::unordered_set<std::string> seen_scripts_;
    std::unordered_set<std::string> seen_files_;
    std::unordered_set<std::string> seen_options_;
    bool stdin_option_ = false;   // "-s": the script is standard input, the operands are its arguments
    bool command_given_ = false;  // a "-c" option took the script as its value
    bool script_ = false;         // the option word being read follows a "-c", or gives one
    std::vector<std::size_t> next_;
};

// Reads a builtin's options as getopt does and gives the values of its
// script options; returns where its operands start.
std::size_t builtin_options(const SinkRow& row, std::span<const std::string> args, SinkTexts& out) {
    std::unordered_set<std::string> seen;
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string& w = args[i];
        if (w == "--") return i + 1;
        if (w.size() < 2 || w[0] != '-') return i;
        std::size_t next = i + 1;
        for (std::size_t k = 1; k < w.size(); ++k) {
            const char letter = w[k];
            if (!has_letter(row.values, letter)) continue;
            const bool attached = k + 1 < w.size();
            if (!attached && i + 1 >= args.size()) break;
            const std::string value = attached ? w.substr(k + 1) : args[i + 1];
            if (has_letter(row.script_letters, letter)) add_once(out.scripts, seen, value);
            if (!attached) next = i + 2;
            break;
        }
        i = next;
    }
    return i;
}

}  // namespace

bool is_shell(std::string_view name) {
    const SinkRow* row = row_of(name);
    return row != nullptr && row->operands == Operands::shell;
}

SinkTexts shell_texts(std::string_view name, std::span<const std::string> args) {
    const SinkRow* row = row_of(name);
    if (row == nullptr || row->operands != Operands::shell) row = row_of("bash");
    SinkTexts out;
    ShellScan(*row, args, out).run();
    return out;
}

std::optional<SinkTexts> sink_texts(std::string_view name, std::span<const std::string> args) {
    const SinkRow* row = row_of(name);
    if (row == nullptr) return std::nullopt;
    SinkTexts out;
    switch (row->operands) {
        case Operands::shell:
            return shell_texts(name, args);
        case Operands::joined:
            // `eval` takes "--" as the end of its options, not as a word of
            // the script.
            if (!args.empty() && args.front() == "--") args = args.subspan(1);
            out.scripts.push_back(join(args));
            return out;
        case Operands::first: {
            std::size_t i = 0;
            while (i < args.size() && args[i].size() > 1 && args[i][0] == '-' && args[i] != "--") ++i;
            if (i < args.size() && args[i] == "--") ++i;
            if (i < args.size()) out.scripts.push_back(args[i]);
            return out;
        }
        case Operands::file:
            if (!args.empty()) out.files.push_back(args.front());
            return out;
        case Operands::history: {
            // `fc -s [OLD=NEW ...] [PREFIX]` and `fc -e - ...` run an earlier
            // line again; which one is not known here, so every one is.
            bool again = false;
            std::size_t i = 0;
            for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
                if (args[i] == "--") {
                    ++i;
                    break;
                }
                if (args[i].find('s') != std::string::npos) again = true;
                if (args[i].find('e') != std::string::npos && i + 1 < args.size()) {
                    again = again || args[i + 1] == "-";
                    ++i;
                }
            }
            if (!again) return out;
            out.reruns_history = true;
            for (; i < args.size(); ++i) {
                const std::size_t eq = args[i].find('=');
                if (eq != std::string::npos && eq > 0) {
                    out.history_replacements.emplace_back(args[i].substr(0, eq), args[i].substr(eq + 1));
                }
            }
            return out;
        }
        case Operands::input:
            out.runs_input = true;
            return out;
        case Operands::written:
            out.written_files.assign(args.begin(), args.end());
            return out;
        case Operands::none:
            if (row->values.empty()) return std::nullopt;
            builtin_options(*row, args, out);
            return out;
    }
    return std::nullopt;
}

namespace {

// How a shell uses the variable `name`, or none.
std::optional<VariableUse> variable_sink(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, VariableUse>, 8> kVariables{{
        {"BASHOPTS", VariableUse::options},
        {"BASH_ENV", VariableUse::script_file},
        {"ENV", VariableUse::script_file},
        {"PROMPT_COMMAND", VariableUse::script},
        {"PS0", VariableUse::quoted_text},
        {"PS1", VariableUse::quoted_text},
        {"PS2", VariableUse::quoted_text},
        {"PS4", VariableUse::quoted_text},
    }};
    for (const auto& [n, use] : kVariables) {
        if (n == name) return use;
    }
    return std::nullopt;
}

}  // namespace

std::vector<SinkValue> variable_sink_values(std::span<const std::string> words) {
    std::vector<SinkValue> out;
    // An element of one of them ("PROMPT_COMMAND[1]=...") is run or
    // expanded as the variable is.
    auto consider = [&](const std::string& w) {
        const std::optional<Assignment> a = assignment_of(w);
        if (!a) return;
        if (auto use = variable_sink(a->name)) out.push_back({std::string(a->name), *use, std::string(a->value)});
    };
    std::size_t i = 0;
    for (; i < words.size(); ++i) {
        if (is_keyword(words[i])) continue;
        if (!is_assignment(words[i])) break;
        consider(words[i]);
    }
    if (i >= words.size()) return out;
    const std::string_view program = program_name(words[i]);
    if (!is_declaration(program) && program != "env") return out;
    for (++i; i < words.size(); ++i) consider(words[i]);
    return out;
}

bool reads_standard_input(std::string_view file) {
    return file == "/dev/stdin" || file == "-" || descriptor_file(file) == 0;
}

std::optional<int> descriptor_file(std::string_view file) {
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!file.starts_with(prefix)) continue;
        const std::string_view digits = file.substr(prefix.size());
        if (digits.empty() || digits.size() > 4 || !std::ranges::all_of(digits, ascii::is_digit)) return std::nullopt;
        int fd = 0;
        for (char d : digits) fd = fd * 10 + (d - '0');
        return fd;
    }
    return std::nullopt;
}

}  // namespace vorn
