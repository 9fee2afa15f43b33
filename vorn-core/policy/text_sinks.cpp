#include "vorn-core/policy/text_sinks.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vorn-core/policy/shell_wrappers.h"
#include "vorn-core/util/ascii.h"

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

using Names = std::span<const std::string_view>;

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
    Names script_longs = {};
    std::string_view flags = {};   // letters without a value
    std::string_view values = {};  // letters with a value
    Names long_flags = {};         // a shell's long options without a value
    Names long_values = {};        // a shell's long options that take the next word
};

constexpr std::string_view kFishLong[] = {"command", "init-command"};
constexpr std::string_view kBashLongFlags[] = {
    "debug", "debugger", "dump-po-strings", "dump-strings", "help",       "login",   "noediting", "noprofile",
    "norc",  "posix",    "pretty-print",    "protected",    "restricted", "verbose", "version",   "wordexp",
};
constexpr std::string_view kBashLongValues[] = {"rcfile", "init-file"};
constexpr std::string_view kZshLongValues[] = {"emulate"};
constexpr std::string_view kZshFlags = "0123456789abdefghijklmnpqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kFishLongValues[] = {"debug", "debug-output", "features", "profile", "profile-startup"};

// Every program that runs text it is given, by name, but the wrappers:
// those that run a command from their arguments have their script options
// in their getopt forms (shell_wrappers.cpp). The shells' letters
// are those of their own manuals (bash, dash and busybox sh, zsh, ksh93
// and mksh); "c" is left out of a shell's flags, as it asks for the script.
constexpr SinkRow kSinks[] = {
    // Shells.
    {"bash", Operands::shell, "", {}, "abefhiklmnprstuvxBCDEHPT", "oO", kBashLongFlags, kBashLongValues},
    {"rbash", Operands::shell, "", {}, "abefhiklmnprstuvxBCDEHPT", "oO", kBashLongFlags, kBashLongValues},
    {"sh", Operands::shell, "", {}, "abefhiklmnpqstuvxBCEIPV", "o"},
    {"dash", Operands::shell, "", {}, "abefhilmnpqsuvxCEIPV", "o"},
    {"ash", Operands::shell, "", {}, "abefhilmnpqsuvxCEIPV", "o"},
    {"zsh", Operands::shell, "", {}, kZshFlags, "o", {}, kZshLongValues},
    {"ksh", Operands::shell, "", {}, "abefhiklmnprstuvxBCDEGHPUX", "oRT"},
    {"mksh", Operands::shell, "", {}, "abefhiklmnprsuvxCUX", "oT"},
    {"fish", Operands::shell, "cC", kFishLong, "hilnNpPv", "dfo", {}, kFishLongValues},
    // Builtins that run a string.
    {"eval", Operands::joined, ""},
    {"trap", Operands::first, "", {}, "lpP"},
    {"source", Operands::file, ""},
    {".", Operands::file, ""},
    {"fc", Operands::history, "", {}, "lnrs", "e"},
    {"mapfile", Operands::none, "C", {}, "t", "dnOsucC"},
    {"readarray", Operands::none, "C", {}, "t", "dnOsucC"},
    {"compgen", Operands::none, "CF", {}, "abcdefgjksuvIDE", "oAGWPSXFCV"},
    {"at", Operands::input, ""},
    {"batch", Operands::input, ""},
    {"tee", Operands::written, ""},
};

// Looked up for most commands read, several times each: by hash, the
// first row of each name.
const SinkRow* row_of(std::string_view name) {
    static const std::unordered_map<std::string_view, const SinkRow*> kByName = [] {
        std::unordered_map<std::string_view, const SinkRow*> rows;
        for (const SinkRow& row : kSinks) rows.emplace(row.name, &row);
        return rows;
    }();
    const auto found = kByName.find(name);
    return found == kByName.end() ? nullptr : found->second;
}

bool has_letter(std::string_view letters, char c) { return letters.find(c) != std::string_view::npos; }

bool named(Names names, std::string_view name) { return std::ranges::find(names, name) != names.end(); }

// Appends `text` to `list` unless `seen` holds it already.
void add_once(std::vector<std::string>& list, std::unordered_set<std::string>& seen, const std::string& text) {
    if (seen.insert(text).second) list.push_back(text);
}

// Reads a shell's words from every reachable point: `c` says whether "-c"
// was given on the way there.
class ShellScan {
public:
    ShellScan(const SinkRow& row, std::span<const std::string> args, SinkTexts& out)
        : row_(row), args_(args), out_(out), seen_(2 * (args.size() + 1), 0) {}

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

    // A long option `name` (without dashes) at `i`; `attached` when written
    // with "=".
    void long_option(std::size_t i, bool c, std::string_view name, bool attached, std::string_view value) {
        if (named(row_.script_longs, name)) {
            if (name == "command") command_given_ = true;
            if (attached) {
                add_once(out_.scripts, seen_scripts_, std::string(value));
                reach(i + 1, c);
            } else {
                if (i + 1 < args_.size()) add_once(out_.scripts, seen_scripts_, args_[i + 1]);
                reach(i + 2, c);
            }
            return;
        }
        if (attached || named(row_.long_flags, name)) {
            reach(i + 1, c);
            return;
        }
        if (named(row_.long_values, name)) {
            // An interactive shell runs its start-up file first.
            if ((name == "rcfile" || name == "init-file") && i + 1 < args_.size()) {
                add_once(out_.startup_files, seen_files_, args_[i + 1]);
            }
            reach(i + 2, c);
            return;
        }
        reach(i + 1, c);
        reach(i + 2, c);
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
        if (w.starts_with("--")) {
            const std::size_t eq = w.find('=');
            const std::string_view name = std::string_view(w).substr(2, eq == std::string::npos ? eq : eq - 2);
            const std::string_view value =
                eq == std::string::npos ? std::string_view() : std::string_view(w).substr(eq + 1);
            long_option(i, c, name, eq != std::string::npos, value);
            return;
        }
        // bash also takes a long option written with one dash.
        if (w[0] == '-' && (named(row_.long_flags, std::string_view(w).substr(1)) ||
                            named(row_.long_values, std::string_view(w).substr(1)))) {
            long_option(i, c, std::string_view(w).substr(1), false, {});
            return;
        }
        bool script = c;
        std::size_t takes = 0;
        std::size_t unknown = 0;
        for (std::size_t k = 1; k < w.size(); ++k) {
            const char letter = w[k];
            if (has_letter(row_.script_letters, letter)) {
                // The script is the option's own value.
                if (letter == 'c') command_given_ = true;
                if (w[0] == '-') {
                    if (k + 1 < w.size()) {
                        add_once(out_.scripts, seen_scripts_, w.substr(k + 1));
                    } else if (i + 1 + takes < n) {
                        add_once(out_.scripts, seen_scripts_, args_[i + 1 + takes]);
                    }
                    if (k + 1 == w.size()) ++takes;
                }
                break;
            }
            if (row_.script_letters.empty() && letter == 'c') {
                script = true;
            } else if (letter == 's' && has_letter(row_.flags, 's')) {
                stdin_option_ = true;
            } else if (has_letter(row_.values, letter)) {
                // bash's "-O NAME" turns on a `shopt` option.
                if (letter == 'O' && w[0] == '-' && i + 1 + takes < n) {
                    add_once(out_.shell_options, seen_options_, args_[i + 1 + takes]);
                }
                ++takes;
            } else if (!has_letter(row_.flags, letter)) {
                ++unknown;
            }
        }
        for (std::size_t extra = 0; extra <= unknown; ++extra) reach(i + 1 + takes + extra, script);
    }

    const SinkRow& row_;
    std::span<const std::string> args_;
    SinkTexts& out_;
    std::vector<char> seen_;
    std::vector<std::pair<std::size_t, bool>> todo_;
    std::unordered_set<std::string> seen_scripts_;
    std::unordered_set<std::string> seen_files_;
    std::unordered_set<std::string> seen_options_;
    bool stdin_option_ = false;   // "-s": the script is standard input, the operands are its arguments
    bool command_given_ = false;  // a "-c" option took the script as its value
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
