#include "vorn-core/policy/shell_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// A script is read either as its UTF-8 bytes or as its code points: every
// character the reader looks at is ASCII, and in valid UTF-8 an ASCII byte
// is never part of another character, so both give the same words.
template <typename C>
using Text = std::basic_string<C>;
template <typename C>
using TextView = std::basic_string_view<C>;

template <typename C>
bool stops_word(C c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '&':
        case '(':
        case ')':
        case ';':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return false;
    }
}

// Whether `c` ends a run of plain characters inside a word.
template <typename C>
bool ends_plain_run(C c) {
    // Looked up for bytes, as runs of them are scanned one by one.
    static constexpr auto kEnds = [] {
        std::array<bool, 128> ends{};
        for (char e : std::string_view(" \t\n&();<>|\\'\"`$")) ends[static_cast<unsigned char>(e)] = true;
        return ends;
    }();
    return static_cast<std::uint32_t>(c) < 128 && kEnds[static_cast<std::uint32_t>(c)];
}

template <typename C>
bool is_ascii_digit(C c) {
    return c >= '0' && c <= '9';
}

// A word's text as the UTF-8 words of a `ShellCommand` hold it.
std::string to_utf8(std::string&& word) { return std::move(word); }
std::string to_utf8(std::u32string&& word) { return utf8::encode(word); }

// The number of characters of valid UTF-8 `text`.
std::size_t character_count(std::string_view text) {
    // Every byte but a continuation byte (10xxxxxx) starts a character;
    // counted eight bytes at a time.
    std::size_t continuations = 0;
    std::size_t i = 0;
    for (std::uint64_t block; i + sizeof block <= text.size(); i += sizeof block) {
        std::memcpy(&block, text.data() + i, sizeof block);
        continuations += static_cast<std::size_t>(std::popcount(block & ~(block << 1) & 0x8080808080808080u));
    }
    for (; i < text.size(); ++i) continuations += (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 ? 1 : 0;
    return text.size() - continuations;
}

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

// Whether `text` holds anything but spaces, tabs and line breaks.
bool has_content(std::string_view text) { return text.find_first_not_of(" \t\r\n") != std::string_view::npos; }

std::string join(std::span<const std::string> words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

bool is_keyword(std::string_view w) {
    static constexpr std::array<std::string_view, 18> kKeywords{
        "!",    "{",   "}",     "if",    "then", "else", "elif",   "fi",     "do",
        "done", "for", "while", "until", "case", "esac", "select", "coproc", "function"};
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
constexpr std::array<std::string_view, 4> kTime{"-f", "--format", "-o", "--output"};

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
    // The shell's `time` and the program of that name alike: `-p` is
    // dropped as any option, and the program's value options with their
    // values.
    if (name == "time") return Options(kTime);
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

template <typename C>
std::pair<Text<C>, std::size_t> balanced_text(TextView<C> chars, std::size_t start) {
    int depth = 1;
    C quote = 0;
    const std::size_t n = chars.size();
    for (std::size_t i = start; i < n; ++i) {
        const C c = chars[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (quote == '"' && c == '\\') {
                ++i;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return {Text<C>(chars.substr(start, i - start)), i + 1};
        } else if (c == '\\') {
            ++i;
        }
    }
    return {Text<C>(chars.substr(std::min(start, n))), n};
}

template <typename C>
std::pair<Text<C>, std::size_t> backquoted_text(TextView<C> chars, std::size_t start) {
    Text<C> text;
    const std::size_t n = chars.size();
    std::size_t i = start;
    while (i < n) {
        const C c = chars[i];
        if (c == '`') return {std::move(text), i + 1};
        if (c == '\\' && i + 1 < n) {
            text += chars[i + 1];
            i += 2;
            continue;
        }
        text += c;
        ++i;
    }
    return {std::move(text), n};
}

// Appends a substitution as written ("$(" text ")" or a backquoted text)
// to `word` and records its text.
template <typename C>
void add_substitution(Text<C>& word, C open, Text<C>&& inner, C close, std::vector<Text<C>>* substitutions) {
    if (open == '$') word += '$';
    word += open == '$' ? C('(') : open;
    word += inner;
    word += close;
    if (substitutions != nullptr) substitutions->push_back(std::move(inner));
}

// Whether `inner`, the text between "$(" and its ")" of a "$((", is an
// arithmetic expression: its first "(" closes at its very end (or never).
// Otherwise, as in «$((cd a) && git push)», the shell reads a command
// substitution that starts with a subshell.
template <typename C>
bool is_arithmetic(TextView<C> inner) {
    return balanced_text(inner, 1).second >= inner.size();
}

// Records the command substitutions of `chars`, read as the inside of an
// arithmetic expansion and the body of a here-document whose delimiter is
// unquoted are read: quotes are plain characters, a backslash makes the
// character after it plain, "$(" and a backquote start a command
// substitution, and a nested "$((" is more of the same text. In a `body`, a
// "$((" whose first "(" closes before its end is a command substitution
// starting with a subshell, as outside it. Linear: each substitution is cut
// out whole and read later at the next depth, and only a body's outermost
// "$((" is measured before it is read.
template <typename C>
void record_expansions(TextView<C> chars, std::vector<Text<C>>& substitutions, bool body = false) {
    const std::size_t n = chars.size();
    std::size_t p = 0;
    while (p < n) {
        const C c = chars[p];
        if (c == '\\') {
            p += 2;
        } else if (c == '`') {
            auto [inner, end] = backquoted_text(chars, p + 1);
            substitutions.push_back(std::move(inner));
            p = end;
        } else if (c == '$' && p + 1 < n && chars[p + 1] == '(') {
            const bool double_paren = p + 2 < n && chars[p + 2] == '(';
            if (double_paren && !body) {
                p += 3;  // inside an expression: more of the same text
                continue;
            }
            auto [inner, end] = balanced_text(chars, p + 2);
            if (double_paren && is_arithmetic(TextView<C>(inner))) {
                record_expansions(TextView<C>(inner), substitutions);
            } else {
                substitutions.push_back(std::move(inner));
            }
            p = end;
        } else {
            ++p;
        }
    }
}

// Reads the "$((" at `p`, inside double quotes or out: appends it as written to
// `word`, records the substitutions it holds, and returns the position
// after it.
template <typename C>
std::size_t dollar_double_paren(TextView<C> chars, std::size_t p, Text<C>& word, std::vector<Text<C>>& substitutions) {
    auto [inner, end] = balanced_text(chars, p + 2);
    if (is_arithmetic(TextView<C>(inner))) {
        record_expansions(TextView<C>(inner), substitutions);
        add_substitution<C>(word, '$', std::move(inner), ')', nullptr);
    } else {
        add_substitution<C>(word, '$', std::move(inner), ')', &substitutions);
    }
    return end;
}

// Reads a double-quoted run starting just after the opening quote; returns
// the position after the closing quote (or the end).
template <typename C>
std::size_t double_quoted(TextView<C> chars, std::size_t p, Text<C>& word, std::vector<Text<C>>& substitutions) {
    const std::size_t n = chars.size();
    while (p < n) {
        const C c = chars[p];
        if (c == '"') return p + 1;
        if (c == '\\') {
            if (p + 1 < n) {
                const C next = chars[p + 1];
                if (next == '"' || next == '$' || next == '\\' || next == '`') {
                    word += next;
                    p += 2;
                    continue;
                }
                if (next == '\n') {
                    p += 2;
                    continue;
                }
            }
            word += c;
            ++p;
            continue;
        }
        if (c == '$' && p + 2 < n && chars[p + 1] == '(' && chars[p + 2] == '(') {
            p = dollar_double_paren(chars, p, word, substitutions);
            continue;
        }
        if (c == '$' && p + 1 < n && chars[p + 1] == '(') {
            auto [inner, end] = balanced_text(chars, p + 2);
            add_substitution<C>(word, '$', std::move(inner), ')', &substitutions);
            p = end;
            continue;
        }
        if (c == '`') {
            auto [inner, end] = backquoted_text(chars, p + 1);
            add_substitution<C>(word, '`', std::move(inner), '`', &substitutions);
            p = end;
            continue;
        }
        // A run of characters without meaning here is taken whole.
        std::size_t end = p + 1;
        while (end < n && chars[end] != '"' && chars[end] != '\\' && chars[end] != '$' && chars[end] != '`') ++end;
        word.append(chars.substr(p, end - p));
        p = end;
    }
    return n;
}

// A stretch of a word's text that was written unquoted and holds a
// character with a meaning in patterns.
struct UnquotedSpan {
    std::size_t start = 0;
    std::size_t length = 0;
};

template <typename C>
struct WordRead {
    Text<C> text;
    std::size_t end = 0;
    bool opened = false;
    std::vector<UnquotedSpan> unquoted;
};

// Records `text[start..]`, just appended unquoted, when it holds a
// character with a meaning in patterns.
template <typename C>
void note_unquoted(const Text<C>& text, std::size_t start, std::vector<UnquotedSpan>& unquoted) {
    for (std::size_t i = start; i < text.size(); ++i) {
        if (is_pattern_special(static_cast<std::uint32_t>(text[i]))) {
            unquoted.push_back({start, text.size() - start});
            return;
        }
    }
}

template <typename C>
WordRead<C> read_word_text(TextView<C> chars, std::size_t pos, std::vector<Text<C>>& substitutions) {
    WordRead<C> w;
    const std::size_t n = chars.size();
    std::size_t p = pos;
    while (p < n && !stops_word(chars[p])) {
        const C c = chars[p];
        if (c == '\\') {
            if (p + 1 >= n) {
                p = n;
                break;
            }
            if (chars[p + 1] != '\n') {
                w.text += chars[p + 1];
                w.opened = true;
            }
            p += 2;
            continue;
        }
        w.opened = true;
        if (c != '\'' && c != '"' && c != '`' && c != '$') {
            // A run of plain characters is taken whole.
            std::size_t end = p + 1;
            while (end < n && !ends_plain_run(chars[end])) ++end;
            const std::size_t start = w.text.size();
            w.text.append(chars.substr(p, end - p));
            note_unquoted(w.text, start, w.unquoted);
            p = end;
            continue;
        }
        if (c == '\'') {
            std::size_t close = chars.find(C('\''), p + 1);
            if (close == TextView<C>::npos) close = n;
            w.text += chars.substr(p + 1, close - p - 1);
            p = std::min(close + 1, n);
            continue;
        }
        if (c == '"') {
            p = double_quoted(chars, p + 1, w.text, substitutions);
            continue;
        }
        if (c == '`') {
            auto [inner, end] = backquoted_text(chars, p + 1);
            add_substitution<C>(w.text, '`', std::move(inner), '`', &substitutions);
            p = end;
            continue;
        }
        if (c == '$' && p + 1 < n && chars[p + 1] == '\'') {
            p += 2;
            while (p < n && chars[p] != '\'') {
                if (chars[p] == '\\' && p + 1 < n) {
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
        if (c == '$' && p + 2 < n && chars[p + 1] == '(' && chars[p + 2] == '(') {
            p = dollar_double_paren(chars, p, w.text, substitutions);
            continue;
        }
        if (c == '$' && p + 1 < n && chars[p + 1] == '(') {
            auto [inner, end] = balanced_text(chars, p + 2);
            add_substitution<C>(w.text, '$', std::move(inner), ')', &substitutions);
            p = end;
            continue;
        }
        w.text += c;
        note_unquoted(w.text, w.text.size() - 1, w.unquoted);
        ++p;
    }
    w.end = p;
    return w;
}

template <typename C>
struct Parsed {
    std::vector<ShellCommand> commands;
    std::vector<Text<C>> substitutions;
};

enum class Redirect { none, input, output };
enum class HereDoc { none, plain, strip_tabs };

template <typename C>
struct PendingHereDoc {
    Text<C> delimiter;
    bool strip_tabs = false;
    bool expands = true;  // the delimiter is unquoted, so the body's substitutions run
};

// Whether a word written as `raw` quotes anything (a line continuation
// does not): a delimiter quoted in any way leaves its here-document's body
// as plain text.
template <typename C>
bool quotes_anything(TextView<C> raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const C c = raw[i];
        if (c == '\'' || c == '"') return true;
        if (c == '\\') {
            if (i + 1 == raw.size() || raw[i + 1] != '\n') return true;
            ++i;
        }
    }
    return false;
}

// The single pass of `parse_script`.
template <typename C>
class ScriptParser {
public:
    // Braces are expanded within `budget` (its characters and bounds), or
    // within a budget of the parser's own when there is none.
    ScriptParser(TextView<C> chars, std::size_t max_words, ReadBudget* budget = nullptr)
        : chars_(chars), max_words_(max_words), budget_(budget != nullptr ? *budget : own_budget_) {}

    // Whether reading stopped because the script holds more than the words
    // it may put out.
    bool overflowed() const { return words_ > max_words_; }

    Parsed<C> run() {
        const std::size_t n = chars_.size();
        std::size_t p = 0;
        while (p < n && !overflowed() && !budget_.spent()) {
            const C c = chars_[p];
            switch (c) {
                case '\n':
                case ';':
                case '&':
                case '(':
                case ')':
                case '|':
                    p = separator(p);
                    break;
                case ' ':
                case '\t':
                    finish_word();
                    ++p;
                    break;
                case '<':
                case '>':
                    p = redirection(p);
                    break;
                default:
                    if (c == '#' && !open_) {
                        while (p < n && chars_[p] != '\n') ++p;
                        break;
                    }
                    WordRead<C> w = read_word_text(chars_, p, result_.substitutions);
                    if (heredoc_ != HereDoc::none && w.end > p) {
                        word_quoted_ = word_quoted_ || quotes_anything(chars_.substr(p, w.end - p));
                    }
                    for (const UnquotedSpan& span : w.unquoted) {
                        unquoted_.push_back({word_.size() + span.start, span.length});
                    }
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
            pending_.push_back({std::move(word_), heredoc_ == HereDoc::strip_tabs, !word_quoted_});
            heredoc_ = HereDoc::none;
        } else if (!unquoted_.empty()) {
            expand_word();
            redirect_ = Redirect::none;
        } else {
            place(to_utf8(std::move(word_)));
            redirect_ = Redirect::none;
        }
        word_.clear();
        unquoted_.clear();
        open_ = false;
        word_quoted_ = false;
    }

    // Adds a finished word to the list the redirection kind names.
    void place(std::string text) {
        ++words_;
        if (redirect_ == Redirect::none && !is_assignment(text)) assignments_only_ = false;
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
    }

    // The open word with its quoted pattern characters escaped.
    std::string pattern_form() const {
        Text<C> out;
        out.reserve(word_.size());
        std::size_t span = 0;
        for (std::size_t i = 0; i < word_.size(); ++i) {
            while (span < unquoted_.size() && unquoted_[span].start + unquoted_[span].length <= i) ++span;
            const bool unquoted = span < unquoted_.size() && unquoted_[span].start <= i;
            if (!unquoted && is_pattern_special(static_cast<std::uint32_t>(word_[i]))) out += C('\\');
            out += word_[i];
        }
        return to_utf8(std::move(out));
    }

    // Finishes an open word written with unquoted pattern characters: the
    // words its braces make take its place, and those that name files by a
    // pattern are recorded with their pattern forms.
    void expand_word() {
        std::string pattern = pattern_form();
        std::vector<std::string> patterns;
        // An assignment before the command's name keeps its braces.
        const bool assignment = redirect_ == Redirect::none && assignments_only_ && is_assignment(pattern);
        if (has_brace(pattern) && !assignment) {
            std::size_t allowance =
                ReadBudget::max_characters - std::min(budget_.characters, ReadBudget::max_characters);
            const std::size_t before = allowance;
            const BraceFailure failure = expand_braces(pattern, MAX_NESTING_DEPTH, patterns, allowance);
            budget_.characters += before - allowance;
            if (failure != BraceFailure::none) {
                budget_.exceeded = failure == BraceFailure::too_costly ? ReadBudget::Exceeded::characters
                                                                       : ReadBudget::Exceeded::braces;
                return;
            }
        } else {
            patterns.push_back(std::move(pattern));
        }
        for (std::string& p : patterns) {
            std::string text = pattern_text(p);
            if (has_glob(p) && globbed_.insert(p).second) command_.globs.emplace_back(text, std::move(p));
            place(std::move(text));
        }
    }

    void end_command() {
        finish_word();
        result_.commands.push_back(std::move(command_));
        command_ = ShellCommand{};
        globbed_.clear();
        assignments_only_ = true;
        redirect_ = Redirect::none;
    }

    std::size_t separator(std::size_t p) {
        const C c = chars_[p];
        finish_word();
        ++p;
        if (c == '|') {
            if (p < chars_.size() && chars_[p] == '&') ++p;
        } else if (c == '&' && p < chars_.size() && chars_[p] == '>') {
            ++p;
            if (p < chars_.size() && chars_[p] == '>') ++p;
            redirect_ = Redirect::output;
            return p;
        }
        end_command();
        if (c == '\n') p = read_here_documents(p);
        return p;
    }

    bool at(std::size_t p, std::string_view op) const {
        if (chars_.size() - p < op.size()) return false;
        for (std::size_t i = 0; i < op.size(); ++i) {
            if (chars_[p + i] != static_cast<C>(op[i])) return false;
        }
        return true;
    }

    std::size_t redirection(std::size_t p) {
        if (open_) {
            if (std::ranges::all_of(word_, [](C c) { return is_ascii_digit(c); })) {
                word_.clear();
                unquoted_.clear();
                open_ = false;
            } else {
                finish_word();
            }
        }
        if (at(p, "<<<")) {
            redirect_ = Redirect::none;
            heredoc_ = HereDoc::none;
            WordRead<C> w = read_word_text(chars_, p + 3, result_.substitutions);
            return w.end;
        }
        if (at(p, "<<-")) {
            heredoc_ = HereDoc::strip_tabs;
            return p + 3;
        }
        if (at(p, "<<")) {
            heredoc_ = HereDoc::plain;
            return p + 2;
        }
        const C op = chars_[p++];
        if (p < chars_.size() && (chars_[p] == '|' || chars_[p] == '>')) ++p;
        if (p < chars_.size() && chars_[p] == '&') {
            ++p;
            while (p < chars_.size() && (is_ascii_digit(chars_[p]) || chars_[p] == '-')) ++p;
            return p;
        }
        redirect_ = op == '>' ? Redirect::output : Redirect::input;
        return p;
    }

    // Reads the bodies of the pending here-documents from `p` (just after a
    // newline) and returns where reading goes on.
    std::size_t read_here_documents(std::size_t p) {
        std::vector<PendingHereDoc<C>> pending = std::move(pending_);
        pending_.clear();
        const std::size_t n = chars_.size();
        for (const PendingHereDoc<C>& doc : pending) {
            const std::size_t body = p;
            std::size_t body_end = n;
            while (p < n) {
                std::size_t eol = chars_.find(C('\n'), p);
                if (eol == TextView<C>::npos) eol = n;
                TextView<C> line = chars_.substr(p, eol - p);
                const std::size_t line_start = p;
                p = eol < n ? eol + 1 : n;
                if (doc.strip_tabs) {
                    while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
                }
                if (line == doc.delimiter) {
                    body_end = line_start;
                    break;
                }
            }
            // The shell expands an unquoted delimiter's body as it feeds it
            // in: its command substitutions run. The body ends where its
            // delimiter line starts (or with the text).
            if (doc.expands) record_expansions(chars_.substr(body, body_end - body), result_.substitutions, true);
            if (p >= n) return n;
        }
        return p;
    }

    TextView<C> chars_;
    std::size_t max_words_;
    ReadBudget own_budget_;
    ReadBudget& budget_;
    std::size_t words_ = 0;
    Parsed<C> result_;
    ShellCommand command_;
    Text<C> word_;
    bool open_ = false;
    Redirect redirect_ = Redirect::none;
    HereDoc heredoc_ = HereDoc::none;
    bool word_quoted_ = false;                 // the open word, read as a delimiter, quotes something
    std::vector<UnquotedSpan> unquoted_;       // of the open word
    bool assignments_only_ = true;             // the current command's words are assignments
    std::unordered_set<std::string> globbed_;  // patterns of the current command's `globs`
    std::vector<PendingHereDoc<C>> pending_;
};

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
    return balanced_text(chars, start);
}

std::pair<std::u32string, std::size_t> backquoted(std::u32string_view chars, std::size_t start) {
    return backquoted_text(chars, start);
}

ReadWord read_word(std::u32string_view chars, std::size_t pos, std::vector<std::u32string>& substitutions) {
    WordRead<char32_t> w = read_word_text(chars, pos, substitutions);
    return {std::move(w.text), w.end, w.opened};
}

ParsedScript parse_script(std::u32string_view script) {
    Parsed<char32_t> parsed = ScriptParser<char32_t>(script, SIZE_MAX).run();
    return {std::move(parsed.commands), std::move(parsed.substitutions)};
}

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

// `collect_commands` for valid UTF-8, read as bytes.
void collect_text(std::string_view script, int depth, std::vector<ShellCommand>& out, ReadBudget& budget);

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
        // Words are valid UTF-8, and so is a script made of them.
        if (script && depth < MAX_NESTING_DEPTH) {
            collect_text(*script, depth + 1, out, budget);
        } else if (script && has_content(*script)) {
            budget.too_deep = true;
        }
        return;
    }
}

namespace {

void collect_text(std::string_view script, int depth, std::vector<ShellCommand>& out, ReadBudget& budget) {
    if (budget.spent()) return;
    const std::size_t characters = character_count(script);
    if (characters > ReadBudget::max_characters - budget.characters) {
        budget.exceeded = ReadBudget::Exceeded::characters;
        return;
    }
    budget.characters += characters;
    // Every word read ends up in `out` (or is a dropped keyword or
    // assignment), so reading stops once the words left are used up.
    ScriptParser<char> parser(script, ReadBudget::max_words - budget.words, &budget);
    Parsed<char> parsed = parser.run();
    if (budget.spent()) return;
    if (parser.overflowed()) {
        budget.exceeded = ReadBudget::Exceeded::words;
        return;
    }
    if (depth < MAX_NESTING_DEPTH) {
        // Substitution texts are cut from valid text at ASCII characters,
        // or have only backslashes taken out: valid UTF-8 as well.
        for (const std::string& text : parsed.substitutions) {
            collect_text(text, depth + 1, out, budget);
            if (budget.spent()) return;
        }
    } else if (std::ranges::any_of(parsed.substitutions, [](const std::string& text) { return has_content(text); })) {
        budget.too_deep = true;
    }
    for (ShellCommand& command : parsed.commands) {
        unwrap_command(std::move(command), depth, out, budget);
        if (budget.spent()) return;
    }
}

}  // namespace

void collect_commands(std::string_view script, int depth, std::vector<ShellCommand>& out, ReadBudget& budget) {
    // Invalid sequences read as U+FFFD, one per maximal subpart.
    if (utf8::is_valid(script)) {
        collect_text(script, depth, out, budget);
    } else {
        collect_text(utf8::lossy(script), depth, out, budget);
    }
}

}  // namespace vorn
