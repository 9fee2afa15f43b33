#include "vorn-core/policy/shell_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

bool stops_word(char32_t c) {
    switch (c) {
        case U' ':
        case U'\t':
        case U'\n':
        case U'&':
        case U'(':
        case U')':
        case U';':
        case U'<':
        case U'>':
        case U'|':
            return true;
        default:
            return false;
    }
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool is_ascii_alnum(char c) { return ascii::is_alnum(c); }

std::size_t word_count(const ShellCommand& c) { return c.words.size() + c.inputs.size() + c.outputs.size(); }

// Puts `command` out when the budget allows it.
void emit(ShellCommand command, std::vector<ShellCommand>& out, ReadBudget& budget) {
    if (budget.spent()) return;
    const std::size_t n = word_count(command);
    if (n > ReadBudget::max_words - budget.words) {
        budget.exceeded = ReadBudget::Exceeded::words;
        return;
    }
    budget.words += n;
    out.push_back(std::move(command));
}

std::string join(std::span<const std::string> words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

bool is_keyword(std::string_view w) {
    static constexpr std::array<std::string_view, 19> kKeywords{
        "!",   "{",     "}",     "if",   "then", "else",   "elif",   "fi",       "do",  "done",
        "for", "while", "until", "case", "esac", "select", "coproc", "function", "time"};
    return std::ranges::find(kKeywords, w) != kKeywords.end();
}

bool is_assignment(std::string_view w) {
    const std::size_t eq = w.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    if (w[0] >= '0' && w[0] <= '9') return false;
    for (std::size_t i = 0; i < eq; ++i) {
        if (!is_ascii_alnum(w[i]) && w[i] != '_') return false;
    }
    return true;
}

using Options = std::span<const std::string_view>;

constexpr std::array<std::string_view, 10> kSudo{"-u", "-g", "-h", "-p", "-C", "-D", "-r", "-t", "-U", "-T"};
constexpr std::array<std::string_view, 2> kDoas{"-u", "-C"};
constexpr std::array<std::string_view, 1> kNice{"-n"};
constexpr std::array<std::string_view, 1> kExec{"-a"};
constexpr std::array<std::string_view, 11> kXargs{"-I", "-i", "-n", "-P", "-d", "-L", "-l", "-s", "-E", "-e", "-a"};
constexpr std::array<std::string_view, 3> kIonice{"-c", "-n", "-p"};
constexpr std::array<std::string_view, 3> kStdbuf{"-i", "-o", "-e"};
constexpr std::array<std::string_view, 4> kTimeout{"-s", "--signal", "-k", "--kill-after"};
constexpr std::array<std::string_view, 3> kWatch{"-n", "--interval", "-d"};

// The value options of a wrapper that finds its inner command with
// `skip_options`; none when `name` is not such a wrapper.
std::optional<Options> wrapper_options(std::string_view name) {
    if (name == "sudo") return Options(kSudo);
    if (name == "doas") return Options(kDoas);
    if (name == "nice") return Options(kNice);
    if (name == "exec") return Options(kExec);
    if (name == "xargs") return Options(kXargs);
    if (name == "ionice") return Options(kIonice);
    if (name == "stdbuf") return Options(kStdbuf);
    if (name == "timeout" || name == "gtimeout") return Options(kTimeout);
    if (name == "nohup" || name == "setsid" || name == "command" || name == "builtin" || name == "unbuffer" ||
        name == "caffeinate") {
        return Options();
    }
    return std::nullopt;
}

bool is_shell(std::string_view name) {
    static constexpr std::array<std::string_view, 8> kShells{"sh", "bash", "dash", "zsh", "ksh", "ash", "mksh", "fish"};
    return std::ranges::find(kShells, name) != kShells.end();
}

// The `-c` script of a shell's words (after its name), or none. "--" right
// after "-c" and the argument of "-o"/"+o" are passed over.
std::optional<std::string> shell_script(std::span<const std::string> args) {
    bool wants_script = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (wants_script) {
            if (w == "--") continue;
            return w;
        }
        if (w == "-c") {
            wants_script = true;
            continue;
        }
        if (auto letters = short_cluster(w); letters && letters->find('c') != std::string_view::npos) {
            wants_script = true;
            continue;
        }
        if (w.empty()) return std::nullopt;
        if (w == "-o" || w == "+o") {
            ++i;
            continue;
        }
        if (w[0] == '-' || w[0] == '+') continue;
        return std::nullopt;
    }
    return std::nullopt;
}

// What `env` wraps: the inner words, or a script for "-S".
struct EnvInner {
    std::vector<std::string> words;
    std::optional<std::string> script;
};

EnvInner env_inner(std::span<const std::string> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "-u" || w == "-C" || w == "--unset" || w == "--chdir") {
            ++i;
            continue;
        }
        if (w == "--") return {{args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()}, std::nullopt};
        if (w == "-S" || w == "--split-string") return {{}, join(args.subspan(i + 1))};
        if (!w.empty() && w[0] == '-') continue;
        if (is_assignment(w)) continue;
        return {{args.begin() + static_cast<std::ptrdiff_t>(i), args.end()}, std::nullopt};
    }
    return {};
}

enum class Redirect { none, input, output };
enum class HereDoc { none, plain, strip_tabs };

struct PendingHereDoc {
    std::u32string delimiter;
    bool strip_tabs = false;
};

// The single pass of `parse_script`.
class ScriptParser {
public:
    ScriptParser(std::u32string_view chars, std::size_t max_words) : chars_(chars), max_words_(max_words) {}

    // Whether reading stopped because the script holds more than the words
    // it may put out.
    bool overflowed() const { return words_ > max_words_; }

    ParsedScript run() {
        const std::size_t n = chars_.size();
        std::size_t p = 0;
        while (p < n && !overflowed()) {
            const char32_t c = chars_[p];
            switch (c) {
                case U'\n':
                case U';':
                case U'&':
                case U'(':
                case U')':
                case U'|':
                    p = separator(p);
                    break;
                case U' ':
                case U'\t':
                    finish_word();
                    ++p;
                    break;
                case U'<':
                case U'>':
                    p = redirection(p);
                    break;
                default:
                    if (c == U'#' && !open_) {
                        while (p < n && chars_[p] != U'\n') ++p;
                        break;
                    }
                    ReadWord w = read_word(chars_, p, result_.substitutions);
                    if (word_.empty()) {
                        word_ = std::move(w.text);
                    } else {
                        word_ += w.text;
                    }
                    open_ = open_ || w.opened;
                    p = std::max(w.end, p + 1);
                    break;
            }
        }
        end_command();
        std::erase_if(result_.commands, [](const ShellCommand& cmd) { return word_count(cmd) == 0; });
        return std::move(result_);
    }

private:
    void finish_word() {
        if (!open_) return;
        if (heredoc_ != HereDoc::none) {
            pending_.push_back({word_, heredoc_ == HereDoc::strip_tabs});
            heredoc_ = HereDoc::none;
        } else {
            std::string text = utf8::encode(word_);
            ++words_;
            switch (redirect_) {
                case Redirect::input:
                    command_.inputs.push_back(std::move(text));
                    break;
                case Redirect::output:
                    command_.outputs.push_back(std::move(text));
                    break;
                case Redirect::none:
                    command_.words.push_back(std::move(text));
                    break;
            }
            redirect_ = Redirect::none;
        }
        word_.clear();
        open_ = false;
    }

    void end_command() {
        finish_word();
        result_.commands.push_back(std::move(command_));
        command_ = ShellCommand{};
        redirect_ = Redirect::none;
    }

    std::size_t separator(std::size_t p) {
        const char32_t c = chars_[p];
        finish_word();
        ++p;
        if (c == U'|') {
            if (p < chars_.size() && chars_[p] == U'&') ++p;
        } else if (c == U'&' && p < chars_.size() && chars_[p] == U'>') {
            ++p;
            if (p < chars_.size() && chars_[p] == U'>') ++p;
            redirect_ = Redirect::output;
            return p;
        }
        end_command();
        if (c == U'\n') p = read_here_documents(p);
        return p;
    }

    std::size_t redirection(std::size_t p) {
        if (open_) {
            if (std::ranges::all_of(word_, is_ascii_digit)) {
                word_.clear();
                open_ = false;
            } else {
                finish_word();
            }
        }
        const std::u32string_view rest = chars_.substr(p);
        if (rest.starts_with(U"<<<")) {
            redirect_ = Redirect::none;
            heredoc_ = HereDoc::none;
            ReadWord w = read_word(chars_, p + 3, result_.substitutions);
            return w.end;
        }
        if (rest.starts_with(U"<<-")) {
            heredoc_ = HereDoc::strip_tabs;
            return p + 3;
        }
        if (rest.starts_with(U"<<")) {
            heredoc_ = HereDoc::plain;
            return p + 2;
        }
        const char32_t op = chars_[p++];
        if (p < chars_.size() && (chars_[p] == U'|' || chars_[p] == U'>')) ++p;
        if (p < chars_.size() && chars_[p] == U'&') {
            ++p;
            while (p < chars_.size() && (is_ascii_digit(chars_[p]) || chars_[p] == U'-')) ++p;
            return p;
        }
        redirect_ = op == U'>' ? Redirect::output : Redirect::input;
        return p;
    }

    // Reads the bodies of the pending here-documents from `p` (just after a
    // newline) and returns where reading goes on.
    std::size_t read_here_documents(std::size_t p) {
        std::vector<PendingHereDoc> pending = std::move(pending_);
        pending_.clear();
        const std::size_t n = chars_.size();
        for (const PendingHereDoc& doc : pending) {
            while (true) {
                if (p >= n) return n;
                std::size_t eol = chars_.find(U'\n', p);
                if (eol == std::u32string_view::npos) eol = n;
                std::u32string_view line = chars_.substr(p, eol - p);
                p = eol < n ? eol + 1 : n;
                if (doc.strip_tabs) {
                    while (!line.empty() && line.front() == U'\t') line.remove_prefix(1);
                }
                if (line == doc.delimiter) break;
            }
        }
        return p;
    }

    std::u32string_view chars_;
    std::size_t max_words_;
    std::size_t words_ = 0;
    ParsedScript result_;
    ShellCommand command_;
    std::u32string word_;
    bool open_ = false;
    Redirect redirect_ = Redirect::none;
    HereDoc heredoc_ = HereDoc::none;
    std::vector<PendingHereDoc> pending_;
};

// Reads a double-quoted run starting just after the opening quote; returns
// the position after the closing quote (or the end).
std::size_t double_quoted(std::u32string_view chars, std::size_t p, std::u32string& word,
                          std::vector<std::u32string>& substitutions) {
    const std::size_t n = chars.size();
    while (p < n) {
        const char32_t c = chars[p];
        if (c == U'"') return p + 1;
        if (c == U'\\') {
            if (p + 1 < n) {
                const char32_t next = chars[p + 1];
                if (next == U'"' || next == U'$' || next == U'\\' || next == U'`') {
                    word += next;
                    p += 2;
                    continue;
                }
                if (next == U'\n') {
                    p += 2;
                    continue;
                }
            }
            word += c;
            ++p;
            continue;
        }
        if (c == U'$' && p + 1 < n && chars[p + 1] == U'(' && !(p + 2 < n && chars[p + 2] == U'(')) {
            auto [inner, end] = balanced(chars, p + 2);
            word += U"$(";
            word += inner;
            word += U')';
            substitutions.push_back(std::move(inner));
            p = end;
            continue;
        }
        if (c == U'`') {
            auto [inner, end] = backquoted(chars, p + 1);
            word += U'`';
            word += inner;
            word += U'`';
            substitutions.push_back(std::move(inner));
            p = end;
            continue;
        }
        word += c;
        ++p;
    }
    return n;
}

}  // namespace

std::optional<std::string_view> short_cluster(std::string_view word) {
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return std::nullopt;
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (!is_ascii_alnum(word[i])) return std::nullopt;
    }
    return word.substr(1);
}

std::string_view program_name(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::pair<std::u32string, std::size_t> balanced(std::u32string_view chars, std::size_t start) {
    int depth = 1;
    char32_t quote = 0;
    const std::size_t n = chars.size();
    for (std::size_t i = start; i < n; ++i) {
        const char32_t c = chars[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (quote == U'"' && c == U'\\') {
                ++i;
            }
            continue;
        }
        if (c == U'"' || c == U'\'') {
            quote = c;
        } else if (c == U'(') {
            ++depth;
        } else if (c == U')') {
            if (--depth == 0) return {std::u32string(chars.substr(start, i - start)), i + 1};
        } else if (c == U'\\') {
            ++i;
        }
    }
    return {std::u32string(chars.substr(std::min(start, n))), n};
}

std::pair<std::u32string, std::size_t> backquoted(std::u32string_view chars, std::size_t start) {
    std::u32string text;
    const std::size_t n = chars.size();
    std::size_t i = start;
    while (i < n) {
        const char32_t c = chars[i];
        if (c == U'`') return {std::move(text), i + 1};
        if (c == U'\\' && i + 1 < n) {
            text += chars[i + 1];
            i += 2;
            continue;
        }
        text += c;
        ++i;
    }
    return {std::move(text), n};
}

ReadWord read_word(std::u32string_view chars, std::size_t pos, std::vector<std::u32string>& substitutions) {
    ReadWord w;
    const std::size_t n = chars.size();
    std::size_t p = pos;
    while (p < n && !stops_word(chars[p])) {
        const char32_t c = chars[p];
        if (c == U'\\') {
            if (p + 1 >= n) {
                p = n;
                break;
            }
            if (chars[p + 1] != U'\n') {
                w.text += chars[p + 1];
                w.opened = true;
            }
            p += 2;
            continue;
        }
        w.opened = true;
        if (c != U'\'' && c != U'"' && c != U'`' && c != U'$') {
            // A run of plain characters is taken whole.
            std::size_t end = p + 1;
            while (end < n && !stops_word(chars[end]) && chars[end] != U'\\' && chars[end] != U'\'' &&
                   chars[end] != U'"' && chars[end] != U'`' && chars[end] != U'$') {
                ++end;
            }
            w.text.append(chars.substr(p, end - p));
            p = end;
            continue;
        }
        if (c == U'\'') {
            std::size_t close = chars.find(U'\'', p + 1);
            if (close == std::u32string_view::npos) close = n;
            w.text += chars.substr(p + 1, close - p - 1);
            p = std::min(close + 1, n);
            continue;
        }
        if (c == U'"') {
            p = double_quoted(chars, p + 1, w.text, substitutions);
            continue;
        }
        if (c == U'`') {
            auto [inner, end] = backquoted(chars, p + 1);
            w.text += U'`';
            w.text += inner;
            w.text += U'`';
            substitutions.push_back(std::move(inner));
            p = end;
            continue;
        }
        if (c == U'$' && p + 1 < n && chars[p + 1] == U'\'') {
            p += 2;
            while (p < n && chars[p] != U'\'') {
                if (chars[p] == U'\\' && p + 1 < n) {
                    w.text += chars[p + 1];
                    p += 2;
                    continue;
                }
                w.text += chars[p];
                ++p;
            }
            p = std::min(p + 1, n);
            continue;
        }
        if (c == U'$' && p + 1 < n && chars[p + 1] == U'(') {
            const bool arithmetic = p + 2 < n && chars[p + 2] == U'(';
            auto [inner, end] = balanced(chars, p + 2);
            w.text += U"$(";
            w.text += inner;
            w.text += U')';
            if (!arithmetic) substitutions.push_back(std::move(inner));
            p = end;
            continue;
        }
        w.text += c;
        ++p;
    }
    w.end = p;
    return w;
}

ParsedScript parse_script(std::u32string_view script) { return ScriptParser(script, SIZE_MAX).run(); }

std::vector<std::string> skip_options(std::span<const std::string> words,
                                      std::span<const std::string_view> value_options) {
    std::size_t i = 0;
    while (i < words.size()) {
        const std::string& w = words[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (w.empty() || w == "-" || w[0] != '-') break;
        if (std::ranges::find(value_options, std::string_view(w)) != value_options.end()) {
            i += 2;
            continue;
        }
        ++i;
    }
    i = std::min(i, words.size());
    return {words.begin() + static_cast<std::ptrdiff_t>(i), words.end()};
}

namespace {

void collect_u32(std::u32string_view script, int depth, std::vector<ShellCommand>& out, ReadBudget& budget);

}  // namespace

void unwrap_command(ShellCommand command, int depth, std::vector<ShellCommand>& out, ReadBudget& budget) {
    while (!budget.spent()) {
        auto first = std::ranges::find_if_not(command.words,
                                              [](const std::string& w) { return is_keyword(w) || is_assignment(w); });
        command.words.erase(command.words.begin(), first);
        if (command.words.empty()) {
            emit(std::move(command), out, budget);
            return;
        }
        const std::string_view name = program_name(command.words.front());
        const std::span<const std::string> args = std::span<const std::string>(command.words).subspan(1);

        std::optional<std::string> script;
        std::optional<std::vector<std::string>> inner;
        if (auto options = wrapper_options(name)) {
            inner = skip_options(args, *options);
            if ((name == "timeout" || name == "gtimeout") && !inner->empty()) inner->erase(inner->begin());
        } else if (name == "busybox") {
            inner = std::vector<std::string>(args.begin(), args.end());
        } else if (name == "env") {
            EnvInner e = env_inner(args);
            if (e.script) {
                script = std::move(e.script);
            } else {
                inner = std::move(e.words);
            }
        } else if (name == "eval") {
            script = join(args);
        } else if (name == "watch") {
            script = join(skip_options(args, kWatch));
        } else if (is_shell(name)) {
            script = shell_script(args);
        }

        if (inner) {
            // The wrapper as a command of its own (words only), then what it wraps.
            if (command.words.size() > ReadBudget::max_words - budget.words) {
                budget.exceeded = ReadBudget::Exceeded::words;
                return;
            }
            emit(ShellCommand{command.words, {}, {}}, out, budget);
            command.words = std::move(*inner);
            if (command.words.empty()) {
                emit(std::move(command), out, budget);
                return;
            }
            continue;
        }
        emit(std::move(command), out, budget);
        if (script && depth < MAX_NESTING_DEPTH) collect_u32(utf8::code_points(*script), depth + 1, out, budget);
        return;
    }
}

namespace {

void collect_u32(std::u32string_view script, int depth, std::vector<ShellCommand>& out, ReadBudget& budget) {
    if (budget.spent()) return;
    if (script.size() > ReadBudget::max_characters - budget.characters) {
        budget.exceeded = ReadBudget::Exceeded::characters;
        return;
    }
    budget.characters += script.size();
    // Every word read ends up in `out` (or is a dropped keyword or
    // assignment), so reading stops once the words left are used up.
    ScriptParser parser(script, ReadBudget::max_words - budget.words);
    ParsedScript parsed = parser.run();
    if (parser.overflowed()) {
        budget.exceeded = ReadBudget::Exceeded::words;
        return;
    }
    if (depth < MAX_NESTING_DEPTH) {
        for (const std::u32string& text : parsed.substitutions) {
            collect_u32(text, depth + 1, out, budget);
            if (budget.spent()) return;
        }
    }
    for (ShellCommand& command : parsed.commands) {
        unwrap_command(std::move(command), depth, out, budget);
        if (budget.spent()) return;
    }
}

}  // namespace

void collect_commands(std::string_view script, int depth, std::vector<ShellCommand>& out, ReadBudget& budget) {
    collect_u32(utf8::code_points(script), depth, out, budget);
}

}  // namespace vorn
