#include "vorn-core/harness/hook_command.h"

#include <algorithm>
#include <array>
#include <span>

#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/path_parts.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// The variables a harness sets to the project's folder when it runs a hook
// (Cursor sets Claude's too).
constexpr std::array<std::string_view, 2> kProjectVariables = {"CLAUDE_PROJECT_DIR", "CURSOR_PROJECT_DIR"};

// The programs that run a script file given as their first operand.
constexpr std::array<std::string_view, 3> kShells = {"sh", "bash", "dash"};

bool is_name_char(char c) { return ascii::is_alnum(c) || c == '_'; }

// Characters that end a simple command or start what the reader does not
// follow when they stand unquoted: operators, redirections, substitutions,
// file name patterns, braces, a tilde.
constexpr std::string_view kUnfollowed = ";&|<>()`\n\r*?[]{}~!";

class WordReader {
public:
    WordReader(std::string_view text, std::string root) : text_(text), root_(std::move(root)) {}

    std::optional<std::vector<HookCommandWord>> read() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t') {
                end_word();
                ++at_;
            } else if (c == '#' && !in_word_) {
                // A comment runs to the end of the line; a line after it is
                // another command.
                if (text_.find_first_of("\n\r", at_) != std::string_view::npos) return std::nullopt;
                break;
            } else if (c == '\\') {
                if (at_ + 1 >= text_.size()) return std::nullopt;
                if (text_[at_ + 1] != '\n') add(text_[at_ + 1], false);
                at_ += 2;
            } else if (c == '\'') {
                const std::size_t close = text_.find('\'', at_ + 1);
                if (close == std::string_view::npos) return std::nullopt;
                for (std::size_t i = at_ + 1; i < close; ++i) add(text_[i], false);
                in_word_ = true;
                at_ = close + 1;
            } else if (c == '"') {
                if (!double_quoted()) return std::nullopt;
            } else if (c == '$') {
                if (!expand(false)) return std::nullopt;
            } else if (kUnfollowed.find(c) != std::string_view::npos) {
                return std::nullopt;
            } else {
                if (c == '=' && plain_ && !word_.text.empty() && !word_.assignment && !ascii::is_digit(word_.text[0]))
                    word_.assignment = true;
                add(c, true);
                ++at_;
            }
        }
        end_word();
        return std::move(words_);
    }

private:
    // Adds one character of the word; `plain` when it stands unquoted and
    // unescaped, as an assignment's name must.
    void add(char c, bool plain) {
        if (!word_.assignment && !(plain && (is_name_char(c) || c == '='))) plain_ = false;
        word_.text += c;
        in_word_ = true;
    }

    void end_word() {
        if (in_word_) {
            if (!words_.empty() && !words_.back().assignment) word_.assignment = false;
            words_.push_back(std::move(word_));
        }
        word_ = {};
        in_word_ = false;
        plain_ = true;
    }

    // Text inside double quotes, from the opening quote; the reader stands
    // after the closing one.
    bool double_quoted() {
        ++at_;
        in_word_ = true;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c == '`') return false;
            if (c == '$') {
                if (!expand(true)) return false;
                continue;
            }
            if (c == '\\' && at_ + 1 < text_.size() && std::string_view("$`\"\\\n").find(text_[at_ + 1]) != npos) {
                if (text_[at_ + 1] != '\n') add(text_[at_ + 1], false);
                at_ += 2;
                continue;
            }
            add(c, false);
            ++at_;
        }
        return false;
    }

    // `$NAME` or `${NAME}` of a project variable, at `$`.
    bool expand(bool quoted) {
        std::size_t i = at_ + 1;
        const bool braced = i < text_.size() && text_[i] == '{';
        if (braced) ++i;
        const std::size_t start = i;
        while (i < text_.size() && is_name_char(text_[i])) ++i;
        const std::string_view name = text_.substr(start, i - start);
        if (braced) {
            if (i >= text_.size() || text_[i] != '}') return false;
            ++i;
        }
        if (std::ranges::find(kProjectVariables, name) == kProjectVariables.end()) return false;
        // Unquoted, a value would split at blanks and match as a pattern.
        if (!quoted && root_.find_first_of(" \t\n*?[") != std::string::npos) return false;
        for (char c : root_) add(c, false);
        at_ = i;
        return true;
    }

    static constexpr std::size_t npos = std::string_view::npos;
    std::string_view text_;
    std::string root_;
    std::size_t at_ = 0;
    std::vector<HookCommandWord> words_;
    HookCommandWord word_;
    bool in_word_ = false;
    bool plain_ = true;  // every character so far stood unquoted as a name's or `=`
};

bool is_inside(const std::string& word, const HookFolder& own) {
    fs::path path(word);
    if (path.is_relative()) path = own.root / path;
    const std::optional<std::string> rest = lexical_rest(path.lexically_normal(), own.folder);
    return rest && !rest->empty();
}

std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether a shell given `words` (after its name) runs a script file inside
// the folder: its first operand after the options, none of which reads the
// commands from elsewhere.
bool shell_runs_file_inside(std::span<const HookCommandWord> words, const HookFolder& own) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i].text;
        if (word == "--" || word == "-") return i + 1 < words.size() && is_inside(words[i + 1].text, own);
        if (word.starts_with("--")) {
            if (word == "--rcfile" || word == "--init-file") ++i;
            continue;
        }
        if (word.size() > 1 && (word[0] == '-' || word[0] == '+')) {
            // -c runs its operand as commands, -s reads them from standard input.
            if (word.find_first_of("cs") != std::string::npos) return false;
            if (word.find_first_of("oO") != std::string::npos) ++i;
            continue;
        }
        return is_inside(word, own);
    }
    return false;
}

// Whether `word` is an option word: a '-' and at least one more character.
bool is_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// The words of the command that `exec`, `command` or `env` at the front of
// `words` runs, in the same folder; none when their options make them do
// something else (`env -C`, `command -v`, an option this reader does not
// know).
std::optional<std::span<const HookCommandWord>> past_wrapper(std::span<const HookCommandWord> words) {
    const std::string_view name = words.front().text;
    std::size_t i = 1;
    if (name == "exec" || name == "command") {
        // exec: -c (empty environment), -l (login name), -a NAME (argument 0);
        // command: -p (the default path).
        const std::string_view letters = name == "exec" ? "cla" : "p";
        for (; i < words.size() && is_option(words[i].text); ++i) {
            const std::string_view word = words[i].text;
            if (word == "--") {
                ++i;
                break;
            }
            for (std::size_t k = 1; k < word.size(); ++k) {
                if (letters.find(word[k]) == std::string_view::npos) return std::nullopt;
                if (word[k] == 'a') {
                    if (k + 1 == word.size()) ++i;  // the name is the next word
                    break;
                }
            }
        }
    } else {
        // env: -i, -u NAME and --unset=NAME change the environment alone; the
        // NAME=value words after them set variables.
        for (; i < words.size(); ++i) {
            const std::string_view word = words[i].text;
            if (word == "--") {
                ++i;
                break;
            }
            if (word == "-" || word == "--ignore-environment" || word.starts_with("--unset=")) continue;
            if (word == "--unset") {
                ++i;
                continue;
            }
            if (word.starts_with("--")) return std::nullopt;
            if (!is_option(word)) break;
            for (std::size_t k = 1; k < word.size(); ++k) {
                if (word[k] == 'i') continue;
                if (word[k] != 'u') return std::nullopt;
                if (k + 1 == word.size()) ++i;
                break;
            }
        }
        while (i < words.size() && words[i].text.find('=') != std::string::npos) ++i;
    }
    if (i >= words.size()) return std::nullopt;
    return words.subspan(i);
}

bool is_command_runner(std::string_view name) { return name == "exec" || name == "command" || name == "env"; }

}  // namespace

HookFolder recorded_hook_folder(const fs::path& root, std::string_view installed, std::string_view name,
                                ScopeHooks recorded) {
    fs::path folder;
    if (!installed.empty()) {
        const fs::path path(installed);
        folder = (path.is_absolute() ? path : root / path).lexically_normal();
    }
    return {root, std::move(folder), std::string(name), std::move(recorded)};
}

ScopeHooks scope_hooks_of(const std::map<std::string, CapabilityLockEntry>& capabilities) {
    auto recorded = std::make_shared<std::vector<RecordedHook>>();
    for (const auto& [name, entry] : capabilities)
        for (const auto& [harness, target] : entry.targets)
            for (const ManagedHook& hook : target.managed_hooks) recorded->push_back({name, hook});
    return recorded;
}

bool recorded_by_another(std::string_view settings_path, std::string_view command, const HookFolder& own) {
    if (!own.recorded) return false;
    const auto file = [&](std::string_view path_text) {
        const fs::path path(path_text);
        return (path.is_absolute() ? path : own.root / path).lexically_normal();
    };
    std::optional<fs::path> settings;
    return std::ranges::any_of(*own.recorded, [&](const RecordedHook& other) {
        if (other.capability == own.name || other.hook.command != command) return false;
        if (!settings) settings = file(settings_path);
        return file(other.hook.settings_path) == *settings;
    });
}

bool runs_own_file(std::string_view settings_path, std::string_view command, const HookFolder& own) {
    return runs_file_inside(command, own) && !recorded_by_another(settings_path, command, own);
}

std::optional<std::vector<HookCommandWord>> hook_command_words(std::string_view command, const fs::path& root) {
    return WordReader(command, root.string()).read();
}

bool runs_file_inside(std::string_view command, const HookFolder& own) {
    if (own.folder.empty()) return false;
    const auto words = hook_command_words(command, own.root);
    if (!words) return false;
    auto program = std::ranges::find_if(*words, [](const HookCommandWord& w) { return !w.assignment; });
    if (program == words->end()) return false;
    std::span<const HookCommandWord> command_words(program, words->end());
    while (is_command_runner(command_words.front().text)) {
        const auto inner = past_wrapper(command_words);
        if (!inner) return false;
        command_words = *inner;
    }
    const std::string& name = command_words.front().text;
    if (name.find('/') != std::string::npos && is_inside(name, own)) return true;
    if (std::ranges::find(kShells, base_name(name)) == kShells.end()) return false;
    return shell_runs_file_inside(command_words.subspan(1), own);
}

const nlohmann::json* edited_hook_entry(std::string_view settings_path, const nlohmann::json& event_entries,
                                        const HookFolder& own) {
    if (own.folder.empty()) return nullptr;
    for (const nlohmann::json* entry : hook_event_entries(event_entries))
        if (const std::string* command = hook_entry_command(*entry);
            command && runs_own_file(settings_path, *command, own))
            return entry;
    return nullptr;
}

}  // namespace vorn
