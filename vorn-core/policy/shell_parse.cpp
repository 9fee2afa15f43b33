#include "vorn-core/policy/shell_parse.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "vorn-core/policy/command_words.h"
#include "vorn-core/policy/shell_names.h"
#include "vorn-core/policy/shell_scan.h"
#include "vorn-core/policy/shell_wrappers.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// Whether `w` is an element of a compound array assignment ("[i]=x").
bool is_compound_element(std::string_view w) {
    return w.starts_with('[') && (w.find("]=") != std::string_view::npos || w.find("]+=") != std::string_view::npos);
}

// Whether `w` is a keyword after which a list starts that runs in the
// shell that gets there.
bool opens_list(std::string_view w) {
    return w == "{" || w == "do" || w == "then" || w == "else" || w == "if" || w == "elif" || w == "while" ||
           w == "until";
}

// Whether `value` is a number written plainly in decimal, as shell
// arithmetic reads it alike wherever it stands.
bool plain_number(std::string_view value) {
    if (value.starts_with('-')) value.remove_prefix(1);
    return !value.empty() && value.size() <= 18 && std::ranges::all_of(value, ascii::is_digit) &&
           (value.size() == 1 || value.front() != '0');
}

// Whether `name` may be one of the variables bash changes by itself between
// commands (RANDOM, SECONDS, LINENO): a name of capitals, digits and "_".
bool maybe_bash_own(std::string_view name) {
    return std::ranges::none_of(name, [](char c) { return c >= 'a' && c <= 'z'; });
}

// Empties a hash table that the parser empties command by command, and
// gives back its buckets: clear() keeps as many as it once held and zeroes
// all of them at each later call, which a text that fills it once and then
// runs many commands would pay at every one.
template <class Table>
void empty_table(Table& table) {
    if (!table.empty() || table.bucket_count() > 1) table = Table{};
}

// Short texts appended one after another into one buffer, each read back
// by its place: a long list of names costs no string object apiece.
class TextList {
public:
    void clear() {
        chars_.clear();
        ends_.clear();
    }
    bool empty() const { return ends_.empty(); }
    std::size_t size() const { return ends_.size(); }
    void push_back(std::string_view text) {
        chars_.append(text);
        ends_.push_back(chars_.size());
    }
    std::string_view operator[](std::size_t k) const {
        const std::size_t start = k == 0 ? 0 : ends_[k - 1];
        return std::string_view(chars_).substr(start, ends_[k] - start);
    }

private:
    std::string chars_;
    std::vector<std::size_t> ends_;
};

// Names with the value each was last given and when, as a table that most
// scripts fill and empty without ever looking anything up in it: each
// change is noted in order and the table is brought up to date only when
// it is asked. A script of many assignments and no arithmetic then pays
// for a list it appends to, not for a hash table it grows and rehashes.
class NoteTable {
public:
    using Entry = std::pair<std::string, std::size_t>;

    void clear() {
        texts_.clear();
        orders_.clear();
        empty_table(table_);
    }
    void assign(std::string_view name, std::string_view value, std::size_t order) {
        texts_.push_back(name);
        texts_.push_back(value);
        orders_.push_back(order);
    }
    void erase(std::string_view name) {
        texts_.push_back(name);
        texts_.push_back({});
        orders_.push_back(kErased);
    }
    bool empty() {
        apply();
        return table_.empty();
    }
    // The entry of `name`; none when it has none.
    const Entry* find(const std::string& name) {
        apply();
        const auto found = table_.find(name);
        return found == table_.end() ? nullptr : &found->second;
    }

private:
    static constexpr std::size_t kErased = std::string::npos;  // the order of a note that takes a name out

    void apply() {
        for (std::size_t k = 0; k < orders_.size(); ++k) {
            std::string name(texts_[2 * k]);
            if (orders_[k] == kErased) {
                table_.erase(name);
            } else {
                table_.insert_or_assign(std::move(name), Entry{std::string(texts_[2 * k + 1]), orders_[k]});
            }
        }
        texts_.clear();
        orders_.clear();
    }
    // Per note its name and its value, one after the other, and its order.
    TextList texts_;
    std::vector<std::size_t> orders_;
    std::unordered_map<std::string, Entry> table_;
};

// The comparison operators of "[[ ... ]]" whose operands are arithmetic.
bool is_arithmetic_test(std::string_view w) {
    return w == "-eq" || w == "-ne" || w == "-lt" || w == "-le" || w == "-gt" || w == "-ge";
}

enum class Redirect { none, input, output, descriptor, input_descriptor };
enum class HereDoc { none, plain, strip_tabs };

struct PendingHereDoc {
    std::string delimiter;
    bool strip_tabs = false;
    bool expands = true;      // the delimiter is unquoted, so the body's substitutions run
    std::size_t command = 0;  // the index of the command it feeds
};

// Whether a word written as `raw` quotes anything (a line continuation
// does not): a delimiter quoted in any way leaves its here-document's body
// as plain text.
bool quotes_anything(std::string_view raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\'' || c == '"') return true;
        if (c == '\\') {
            if (i + 1 == raw.size() || raw[i + 1] != '\n') return true;
            ++i;
        }
    }
    return false;
}

// One pass over a script: its commands, without empty ones, and the texts
// of its command substitutions, both in order of appearance.
class ScriptParser {
public:
    // Arithmetic in the script may nest `levels` levels; braces are
    // expanded within `budget` (its characters and bounds).
    ScriptParser(std::string_view chars, std::size_t max_words, int levels, ReadBudget& budget,
                 const GlobOptions& glob_options, bool dash, ScriptRuns runs)
        : chars_(chars),
          max_words_(max_words),
          levels_(levels),
          runs_(runs),
          budget_(budget),
          glob_settings_(glob_options),
          extglob_(glob_options.extglob),
          extglob_sure_(glob_settings_.extglob_sure()),
          any_glob_options_(glob_options) {
        command_.glob_options = glob_options;
        found_.dash = dash;
    }

    // Options matching what any of the glob options the script went
    // through would match.
    const GlobOptions& any_glob_options() const { return any_glob_options_; }

    // Whether reading stopped because the script holds more than the words
    // it may put out.
    bool overflowed() const { return words_ > max_words_; }
    std::size_t words() const { return words_; }

    Parsed run() {
        const std::size_t n = chars_.size();
        std::size_t p = 0;
        while (p < n && !overflowed() && !budget_.spent()) {
            const char c = chars_[p];
            switch (c) {
                case '\n':
                case ';':
                case '&':
                case '(':
                case ')':
                case '|':
                    if (test_regex_ && c != '\n' && c != ';' && c != '&' && !at(p, "||")) {
                        if (!open_) word_substitutions_ = result_.substitutions.size();
                        word_ += c;
                        open_ = true;
                        ++p;
                        break;
                    }
                    if (c == '(' && extglob_ && opens_group()) {
                        if (auto end = extended_group(p)) {
                            p = *end;
                            break;
                        }
                    }
                    if (c == '(' && at_command_start() && at(p, "((")) {
                        if (auto end = arithmetic_command(p)) {
                            p = *end;
                            break;
                        }
                    }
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
                    if (!open_) word_substitutions_ = result_.substitutions.size();
                    WordRead w = read_word_text(chars_, p, found_, levels_);
                    if (heredoc_ != HereDoc::none && w.end > p) {
                        word_quoted_ = word_quoted_ || quotes_anything(chars_.substr(p, w.end - p));
                    }
                    if (test_regex_ && w.end > p && quotes_anything(chars_.substr(p, w.end - p))) {
                        command_.regex_quoted = true;
                    }
                    for (const UnquotedSpan& span : w.unquoted) {
                        unquoted_.push_back({word_.size() + span.start, span.length});
                    }
                    // Offsets count bytes, as the words put out do.
                    for (ParamOffset param : w.params) {
                        param.offset += word_.size();
                        word_params_.push_back(param);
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
        ends_in_order_ = true;
        end_command();
        // A parse that passed its bound is not read on: its names are left.
        if (!overflowed()) settled_surely_set();
        for (; !skips_.empty(); skips_.pop_back()) mark_skipped(skips_.back().start, result_.commands.size());
        for (; !left_.empty(); left_.pop_back()) mark_skipped(left_.back().first, result_.commands.size());
        // An empty command between a pipe and the command it feeds (as in
        // «a | (b)») passes the pipe on.
        // So does the end of a subshell («(a) | b»), and the indexes of the
        // compounds' first commands, and of where shells apart end, count
        // only the commands kept. The end
        // of a subshell that gives it a here-string, a here-document or a
        // copy of a descriptor as input is kept for that input.
        const auto kept_command = [](const ShellCommand& cmd) {
            return word_count(cmd) != 0 || (cmd.compound && (!cmd.input_texts.empty() || cmd.input_copy));
        };
        std::vector<std::size_t> kept_before(result_.commands.size() + 1, 0);
        for (std::size_t i = 0; i < result_.commands.size(); ++i) {
            kept_before[i + 1] = kept_before[i] + (kept_command(result_.commands[i]) ? 1 : 0);
        }
        // Where the shell apart each command runs in ends, among those kept.
        std::vector<std::optional<std::size_t>> apart(result_.commands.size());
        for (std::size_t i = 0; i < result_.commands.size(); ++i) {
            if (const std::optional<std::size_t> until = result_.commands[i].apart_until) {
                apart[i] = kept_before[std::min(*until, result_.commands.size())];
            }
        }
        std::size_t kept = 0;
        bool piped = false;
        std::size_t compound = kNone;
        for (ShellCommand& cmd : result_.commands) {
            piped = piped || cmd.piped;
            if (cmd.compound) compound = std::min(compound, *cmd.compound);
            if (!kept_command(cmd)) continue;
            cmd.piped = piped;
            piped = false;
            cmd.compound.reset();
            if (compound != kNone) cmd.compound = kept_before[std::min(compound, result_.commands.size())];
            compound = kNone;
            if (cmd.apart_until) cmd.apart_until = kept_before[std::min(*cmd.apart_until, result_.commands.size())];
            if (cmd.may_skip_until) {
                cmd.may_skip_until = kept_before[std::min(*cmd.may_skip_until, result_.commands.size())];
            }
            if (&result_.commands[kept] != &cmd) result_.commands[kept] = std::move(cmd);
            ++kept;
        }
        result_.commands.resize(kept);
        for (auto& [k, name] : arithmetic_assigned_) {
            if (k < apart.size() && apart[k]) {
                result_.arithmetic_apart.push_back({kept_before[k], *apart[k], std::move(name)});
            }
        }
        result_.too_deep = found_.too_deep;
        result_.braces_too_deep = found_.braces_too_deep;
        return std::move(result_);
    }

private:
    void finish_word() {
        if (!open_) return;
        if (heredoc_ != HereDoc::none) {
            pending_.push_back(
                {std::move(word_), heredoc_ == HereDoc::strip_tabs, !word_quoted_, result_.commands.size()});
            heredoc_ = HereDoc::none;
        } else if (!unquoted_.empty()) {
            expand_word();
            redirect_ = Redirect::none;
        } else {
            place(std::move(word_));
            redirect_ = Redirect::none;
        }
        word_.clear();
        unquoted_.clear();
        word_params_.clear();
        open_ = false;
        word_quoted_ = false;
    }

    // Adds a finished word to the list the redirection kind names.
    void place(std::string text) {
        ++words_;
        if (redirect_ == Redirect::none) {
            if (!is_assignment(text)) assignments_only_ = false;
            note_test_word(text);
        }
        std::size_t index = 0;
        ParamSite::List list = ParamSite::List::words;
        switch (redirect_) {
            case Redirect::input:
                index = command_.inputs.size();
                list = ParamSite::List::inputs;
                if (read_write_) {
                    // Written where it stands, after what the file holds.
                    command_.outputs.push_back(text);
                    command_.output_appends.push_back(true);
                    command_.output_descriptors.push_back(output_descriptor_);
                    read_write_ = false;
                }
                command_.inputs.push_back(std::move(text));
                break;
            case Redirect::output:
                index = command_.outputs.size();
                list = ParamSite::List::outputs;
                command_.outputs.push_back(std::move(text));
                command_.output_appends.push_back(appends_);
                command_.output_descriptors.push_back(output_descriptor_);
                break;
            case Redirect::descriptor:
                // ">&WORD": the descriptor (or, when WORD is no number, the
                // file) a value names; its expansions are not read again.
                command_.descriptor_outputs.push_back(std::move(text));
                word_params_.clear();
                return;
            case Redirect::input_descriptor:
                // "<&WORD": standard input is a copy of the descriptor a
                // value names, any the text opened; "N<&WORD" gives it to
                // descriptor N, which the reader does not follow.
                if (copies_standard_input_ && !command_.input_copy) command_.input_copy = -1;
                word_params_.clear();
                return;
            case Redirect::none:
                index = command_.words.size();
                command_.words.push_back(std::move(text));
                word_ranges_.emplace_back(word_substitutions_, result_.substitutions.size());
                break;
        }
        // Each expansion counts as a word: it may make one. Inside
        // "[[ ... ]]" none is split into words, quoted or not.
        words_ += word_params_.size();
        const bool unsplit = in_test_ && list == ParamSite::List::words;
        for (const ParamOffset& param : word_params_) {
            command_.params.push_back({list, static_cast<std::uint32_t>(index),
                                       static_cast<std::uint32_t>(param.offset), param.quoted || unsplit,
                                       static_cast<std::uint32_t>(param.length)});
        }
    }

    // The open word with its quoted pattern characters escaped. With a
    // `mark`, each expansion of a parameter in it is written after a tag:
    // the mark, the expansion's index in `word_params_`, the mark again.
    std::string pattern_form(char mark = '\0') const {
        std::size_t span = 0;
        const auto live = [&](std::size_t i) {
            while (span < unquoted_.size() && unquoted_[span].start + unquoted_[span].length <= i) ++span;
            return span < unquoted_.size() && unquoted_[span].start <= i;
        };
        if (mark == '\0' || word_params_.empty()) return vorn::pattern_form(word_, live);
        std::vector<std::pair<std::size_t, std::size_t>> tags;  // offset, index
        for (std::size_t k = 0; k < word_params_.size(); ++k) tags.emplace_back(word_params_[k].offset, k);
        std::ranges::sort(tags);
        std::string out;
        out.reserve(word_.size() + tags.size() * 4);
        std::size_t t = 0;
        for (std::size_t i = 0; i < word_.size(); ++i) {
            for (; t < tags.size() && tags[t].first <= i; ++t) {
                out += mark;
                out += std::to_string(tags[t].second);
                out += mark;
            }
            if (!live(i) && is_pattern_special(static_cast<unsigned char>(word_[i]))) out += '\\';
            out += word_[i];
        }
        return out;
    }

    // A byte the open word does not hold, to tag its expansions with while
    // braces expand it; none when it holds every one.
    std::optional<char> free_mark() const {
        for (char c = '\x03'; c < '\x20'; ++c) {
            if (c != '\t' && c != '\n' && word_.find(c) == std::string::npos) return c;
        }
        return std::nullopt;
    }

    // Finishes an open word written with unquoted pattern characters: the
    // words its braces make take its place, and those that name files by a
    // pattern are recorded with their pattern forms. Bash expands braces
    // before parameters: each word made keeps the expansions it holds
    // ("$f{,.bak}" makes "$f" and "$f.bak"), and one whose name the braces
    // run on reads the longer name ("$x{a,b}" reads "$xa" and "$xb").
    void expand_word() {
        std::vector<std::string> patterns;
        // An assignment before the command's name keeps its braces.
        std::string pattern = pattern_form();
        const bool assignment = redirect_ == Redirect::none && assignments_only_ && is_assignment(pattern);
        const bool braces = has_brace(pattern) && !assignment;
        // '\0' where the word's expansions are not tagged.
        const char mark = braces && !word_params_.empty() ? free_mark().value_or('\0') : '\0';
        if (mark != '\0') pattern = pattern_form(mark);
        if (braces) {
            std::size_t allowance = budget_.characters_left();
            const std::size_t before = allowance;
            const BraceFailure failure = expand_braces(pattern, MAX_NESTING_DEPTH, patterns, allowance);
            budget_.add_characters(before - allowance);
            if (failure != BraceFailure::none) {
                budget_.exceeded = failure == BraceFailure::too_costly ? ReadBudget::Exceeded::characters
                                                                       : ReadBudget::Exceeded::braces;
                return;
            }
        } else {
            patterns.push_back(std::move(pattern));
        }
        if (mark == '\0') {
            // Braces that made more words move the expansions' offsets.
            if (patterns.size() != 1) word_params_.clear();
            for (std::string& p : patterns) place_pattern(std::move(p));
            return;
        }
        // A "$NAME" written unquoted right before an unquoted "{", "," or
        // "}" reads on into the text the braces put after it.
        std::vector<bool> runs_on(word_params_.size(), false);
        {
            std::size_t span = 0;
            for (std::size_t k = 0; k < word_params_.size(); ++k) {
                const ParamOffset& param = word_params_[k];
                const std::size_t after = param.offset + 1 + param.length;
                if (param.quoted || param.length == 0 || after >= word_.size() ||
                    std::string_view("{,}").find(word_[after]) == std::string_view::npos) {
                    continue;
                }
                span = 0;
                while (span < unquoted_.size() && unquoted_[span].start + unquoted_[span].length <= after) ++span;
                runs_on[k] = span < unquoted_.size() && unquoted_[span].start <= after;
            }
        }
        const ParamOffsets params = std::move(word_params_);
        std::vector<bool> param_runs_on;
        for (std::string& p : patterns) {
            // Each tag is taken out, and its expansion placed where it stood.
            std::string form;
            word_params_.clear();
            param_runs_on.clear();
            std::size_t text_at = 0;  // the offset in the word's text
            for (std::size_t i = 0; i < p.size();) {
                if (p[i] == mark) {
                    std::size_t k = 0;
                    for (++i; i < p.size() && p[i] != mark; ++i) k = k * 10 + static_cast<std::size_t>(p[i] - '0');
                    ParamOffset param = params[k];
                    param.offset = text_at;
                    word_params_.push_back(param);
                    param_runs_on.push_back(runs_on[k]);
                    ++i;
                    continue;
                }
                if (p[i] == '\\' && i + 1 < p.size()) form += p[i++];
                form += p[i++];
                ++text_at;
            }
            // "$NAME" reads every name character the braces put after it.
            const std::string text = pattern_text(form);
            for (std::size_t k = 0; k < word_params_.size(); ++k) {
                ParamOffset& param = word_params_[k];
                if (!param_runs_on[k] || param.offset + 1 >= text.size()) continue;
                const char first = text[param.offset + 1];
                if (!ascii::is_alpha(first) && first != '_') continue;
                std::size_t end = param.offset + 1;
                while (end < text.size() && (ascii::is_alnum(text[end]) || text[end] == '_')) ++end;
                param.length = end - param.offset - 1;
            }
            place_pattern(std::move(form));
        }
    }

    // Places one word a pattern form stands for, recording it among the
    // command's patterns where it names files by one.
    void place_pattern(std::string p) {
        std::string text = pattern_text(p);
        if (has_glob(p) && globbed_.insert(p).second) command_.globs.emplace_back(text, std::move(p));
        place(std::move(text));
    }

    // Whether the open word ends in an unquoted "?", "*", "+", "@" or "!",
    // which a "(" makes a pattern group of when "extglob" is on.
    bool opens_group() const {
        if (!open_ || word_.empty()) return false;
        const char last = word_.back();
        if (last != '?' && last != '*' && last != '+' && last != '@' && last != '!') return false;
        return !unquoted_.empty() && unquoted_.back().start + unquoted_.back().length == word_.size();
    }

    // Reads the pattern group whose "(" is at `p` into the open word, its
    // quoted characters kept plain; returns the position after its ")",
    // or none when it does not close. Where "extglob" may also be off, the
    // shell may read the group's text as commands: it is read so too.
    std::optional<std::size_t> extended_group(std::size_t p) {
        const std::size_t close = balanced_close(chars_, p + 1);
        if (close >= chars_.size()) return std::nullopt;
        auto unquoted = [&](char c) {
            if (!unquoted_.empty() && unquoted_.back().start + unquoted_.back().length == word_.size()) {
                ++unquoted_.back().length;
            } else {
                unquoted_.push_back({word_.size(), 1});
            }
            word_ += c;
        };
        unquoted('(');
        for (std::size_t i = p + 1; i < close; ++i) {
            const char c = chars_[i];
            if (c == '\\' && i + 1 < close) {
                word_ += chars_[++i];
            } else if (c == '\'') {
                while (++i < close && chars_[i] != '\'') word_ += chars_[i];
            } else if (c == '"') {
                while (++i < close && chars_[i] != '"') {
                    if (chars_[i] == '\\' && i + 1 < close) ++i;
                    word_ += chars_[i];
                }
            } else {
                unquoted(c);
            }
        }
        unquoted(')');
        if (!extglob_sure_) result_.substitutions.emplace_back(chars_.substr(p + 1, close - p - 1));
        return close + 1;
    }

    void end_command() {
        finish_word();
        for (std::string& text : word_arithmetic_) result_.arithmetic_commands.push_back({std::move(text)});
        word_arithmetic_.clear();
        read_evaluated_words();
        const std::size_t index = result_.commands.size();
        const std::size_t open_compounds = compounds_.size();
        const bool outside = compounds_.empty() && bodies_.empty() && !body_next_;
        const bool body = follow_bodies();
        follow_compounds();
        // The command a pipe feeds and a coprocess run apart; a compound
        // one up to its end.
        const bool starts_apart = command_.piped || runs_coprocess(command_.words);
        const bool opened = compounds_.size() > open_compounds;
        if (starts_apart && opened) apart_compounds_.emplace_back(index, open_compounds);
        // The names its arithmetic assigns first.
        if (result_.arithmetic_names.assigned.size() != arithmetic_seen_.size()) {
            for (const std::string& name : result_.arithmetic_names.assigned) {
                if (arithmetic_seen_.insert(name).second) arithmetic_assigned_.emplace_back(index, name);
            }
        }
        // A loop, a function's body, or a script that may run again where
        // it stands may run a command more than once.
        command_.may_repeat = runs_ == ScriptRuns::again || body || std::ranges::find(loops_, true) != loops_.end();
        close_bodies();
        // Where the command's program stands, asked by the steps below.
        program_ = program_index(command_.words);
        follow_leaving(index);
        // Its arithmetic runs once where the command does.
        for (std::size_t k = arithmetic_start_; k < result_.arithmetic_commands.size(); ++k) {
            ArithmeticCommand& arithmetic = result_.arithmetic_commands[k];
            arithmetic.once = !command_.may_repeat && !body;
            arithmetic.sure = arithmetic.once && outside && !command_apart_ && !command_.piped;
            arithmetic.command = commands_ended_;
            arithmetic.set_before = settled_surely_set().size();
        }
        follow_just_set();
        arithmetic_start_ = result_.arithmetic_commands.size();
        ++commands_ended_;
        if (outside && !command_apart_ && !command_.words.empty() && command_.inputs.empty() &&
            command_.outputs.empty() && !command_.opens_array && !command_.piped &&
            std::ranges::all_of(command_.words, [](const std::string& w) { return is_assignment(w); })) {
            for (const std::string& w : command_.words) {
                const std::optional<Assignment> a = assignment_of(w);
                if (a && !a->subscript) surely_named_.push_back(a->name);
            }
        }
        if (!command_.words.empty()) {
            // The glob options a command sets hold for the commands after it.
            glob_settings_.follow(command_.words, command_apart_);
            follow_evaluated_settings();
            command_apart_ = false;
            any_glob_options_ = either(any_glob_options_, glob_settings_.options());
        }
        // Every command costs a word beyond its own (a blank line, the place
        // before a "(" costs one), so that a text of many short commands (an
        // alias chain, assignments by the hundred thousand) stops at the
        // bound as it is parsed, before any of it is read.
        ++words_;
        // Room for this command, one for each word still in the bound, one
        // for the word that passes it and one for the command then ended.
        make_room_for_one(result_.commands, result_.commands.size() + (max_words_ - std::min(words_, max_words_)) + 3);
        result_.commands.push_back(std::move(command_));
        if (starts_apart && !opened) run_apart(index);
        close_apart_compounds();
        // Made anew in place: assigning a fresh one would build, move and
        // destroy a second command for each one ended.
        std::destroy_at(&command_);
        std::construct_at(&command_);
        command_.glob_options = glob_settings_.options();
        word_ranges_.clear();
        only_keywords_ = true;
        test_begin_ = in_test_ ? 0 : kNone;
        test_end_ = kNone;
        command_.continues_test = in_test_;
        empty_table(globbed_);
        assignments_only_ = true;
        redirect_ = Redirect::none;
    }

    // `surely_set` with the names noted so far, each once: kept apart until
    // arithmetic asks how many there are, or the script ends, so that a
    // text of many assignments builds the set of names seen once.
    const std::vector<std::string>& settled_surely_set() {
        if (surely_named_.empty()) return result_.surely_set;
        // Room for all at once where they at least double the set.
        if (surely_named_.size() >= surely_seen_.size())
            surely_seen_.reserve(surely_seen_.size() + surely_named_.size());
        for (std::size_t k = 0; k < surely_named_.size(); ++k) {
            std::string name(surely_named_[k]);
            if (surely_seen_.insert(name).second) result_.surely_set.push_back(std::move(name));
        }
        surely_named_.clear();
        return result_.surely_set;
    }

    // Follows the names plain assignments just set to a number in the list
    // being read, and gives those the command's arithmetic reads to it (see
    // ArithmeticCommand::given). Anything but a command of plain
    // assignments or of arithmetic alone may change any name (a function,
    // `eval`, `read`, a program the text defines), and so may what a
    // keyword, a here-document or a redirection around it runs; a name's
    // value is a number only as a plain decimal number written alone.
    void follow_just_set() {
        const std::vector<std::string>& words = command_.words;
        const bool keywords = !words.empty() && is_keyword(words.front());
        const bool redirected = !command_.inputs.empty() || !command_.outputs.empty() ||
                                !command_.input_texts.empty() || !command_.descriptor_outputs.empty() ||
                                command_.input_copy || heredoc_ != HereDoc::none || !pending_.empty();
        if (keywords || command_.defines_function || command_.compound || redirected) just_set_.clear();
        // The keywords a list starts after, which run what follows them in
        // this shell whenever they get there (`function NAME {` too).
        std::size_t first = 0;
        while (first < words.size()) {
            if (opens_list(words[first])) {
                ++first;
            } else if (std::string_view(words[first]) == "function" && first + 2 < words.size() &&
                       std::string_view(words[first + 2]) == "{") {
                first += 3;
            } else {
                break;
            }
        }
        // The command's own assignments and the other arithmetic of the
        // command may run before each of its arithmetic (bash expands
        // assignments' values last): the names they assign are not given.
        // Gathered only where arithmetic follows what was just set.
        bool assignments = first < words.size() && !command_.opens_array && !command_.array_elements;
        for (std::size_t k = first; k < words.size() && assignments; ++k) assignments = is_assignment(words[k]);
        std::optional<std::unordered_set<std::string_view>> own;
        const std::span<const std::string> assigned_words = std::span(words).subspan(first);
        const std::size_t program = program_;
        const bool in_order = program >= words.size() || !is_declaration(words[program]);
        const bool loop_head =
            std::ranges::any_of(words, [](std::string_view w) { return w == "for" || w == "select"; });
        std::vector<ArithmeticNames> assigned_by(result_.arithmetic_commands.size() - arithmetic_start_);
        for (std::size_t k = 0; k < assigned_by.size(); ++k) {
            Found found{nullptr, false, &assigned_by[k]};
            record_arithmetic(result_.arithmetic_commands[arithmetic_start_ + k].text, found, 0);
        }
        for (std::size_t k = 0; k < assigned_by.size(); ++k) {
            ArithmeticCommand& arithmetic = result_.arithmetic_commands[arithmetic_start_ + k];
            arithmetic.follows_list = in_order && !loop_head;
            if (!arithmetic.follows_list || just_set_.empty()) continue;
            if (!own) {
                own.emplace();
                for (const std::string& w : words) {
                    if (const std::optional<Assignment> a = assignment_of(w)) own->insert(a->name);
                }
            }
            // The names the text holds as words of their own, in the order
            // they were just set.
            std::vector<std::pair<std::size_t, std::pair<std::string, std::string>>> named;
            const std::string_view text = arithmetic.text;
            any_word_run(text, [&](std::string_view run) {
                const std::string name(run);
                const NoteTable::Entry* set = just_set_.find(name);
                if (set == nullptr || own->contains(name) ||
                    std::ranges::any_of(named, [&](const auto& n) { return n.second.first == name; })) {
                    return false;
                }
                const auto by_other = [&](std::size_t j) {
                    return j != k && (assigned_by[j].overflowed || assigned_by[j].assigned.contains(name));
                };
                if (std::ranges::none_of(std::views::iota(std::size_t{0}, assigned_by.size()), by_other)) {
                    named.push_back({set->second, {name, set->first}});
                }
                return false;
            });
            std::ranges::sort(named, {}, [](const auto& n) { return n.first; });
            for (auto& [order, given] : named) arithmetic.given.push_back(std::move(given));
        }
        // What the command leaves set.
        if (!assignments || redirected) {
            if (!words.empty() || redirected) just_set_.clear();
        } else if (command_apart_ || !ends_in_order_) {
            // It may not run, or runs apart.
            for (const std::string& w : assigned_words) just_set_.erase(assignment_of(w)->name);
        } else {
            for (const std::string& w : assigned_words) {
                const Assignment a = *assignment_of(w);
                // "${x:=1}" and "$[...]" may assign another name, and a
                // subscript is arithmetic that may too.
                if (a.subscript || w.find("${") != std::string::npos || w.find("$[") != std::string::npos) {
                    just_set_.clear();
                    continue;
                }
                if (!a.append && plain_number(a.value) && !maybe_bash_own(a.name)) {
                    just_set_.assign(a.name, a.value, just_set_order_++);
                } else {
                    just_set_.erase(a.name);
                }
            }
        }
        for (std::size_t k = 0; k < assigned_by.size(); ++k) {
            const std::string& text = result_.arithmetic_commands[arithmetic_start_ + k].text;
            if (assigned_by[k].overflowed || text.find("${") != std::string::npos ||
                text.find("$[") != std::string::npos) {
                just_set_.clear();
                break;
            }
            for (const std::string& name : assigned_by[k].assigned) just_set_.erase(name);
        }
    }

    // `eval` runs its words as a script of this shell: the glob options
    // that script may set hold, in some reading, for the commands after it.
    void follow_evaluated_settings() {
        std::size_t i = program_;
        const auto word_is = [&](std::size_t k, std::string_view w) {
            return std::string_view(command_.words[k]) == w;
        };
        while (i < command_.words.size() && (word_is(i, "builtin") || word_is(i, "command"))) ++i;
        if (levels_ <= 0 || i >= command_.words.size() || !word_is(i, "eval")) return;
        if (i + 1 < command_.words.size() && word_is(i + 1, "--")) ++i;
        const std::string script = join(std::span<const std::string>(command_.words).subspan(i + 1));
        if (!budget_.add_characters(utf8::character_count(script))) return;
        const Parsed parsed =
            parse_script(script, budget_.words_left(), levels_ - 1, budget_, glob_settings_.options(), found_.dash);
        glob_settings_.widen(parsed.any_glob_options);
    }

    // Whether the head of a `for` loop, `words` after "for", goes over one
    // word, written as it stands (no expansion, substitution or pattern):
    // its body then runs once.
    bool over_one_word(std::span<const std::string> words) const {
        return words.size() == 3 && over_written_words(words);
    }
    // Whether it goes over one word or more, each written as it stands.
    bool over_written_words(std::span<const std::string> words) const {
        return words.size() >= 3 && words[1] == "in" && command_.globs.empty() &&
               std::ranges::none_of(words.subspan(2), [](const std::string& w) {
                   return w.find_first_of("$`") != std::string::npos || is_keyword(w);
               });
    }

    // The commands that may not run, open where the parser is: the first
    // one (kNone while a compound's branch has not started), how many
    // compounds were open there, and whether "&&" or "||" started it, so
    // that its list's end ends it.
    struct SkipRegion {
        std::size_t start;
        std::size_t depth;
        bool and_or;
    };
    // Ends the regions opened inside compounds that are closed now: the
    // commands of each, up to `end`, may not run.
    void end_skips(std::size_t end) {
        while (!skips_.empty() && skips_.back().depth > compounds_.size()) {
            mark_skipped(skips_.back().start, end);
            skips_.pop_back();
        }
        while (!left_.empty() && left_.back().second > compounds_.size()) {
            mark_skipped(left_.back().first, end);
            left_.pop_back();
        }
    }
    // A `return` leaves the function body it stands in, a `break` or
    // `continue` the loop: what comes after it there may not run, whether
    // it stands after "&&" or "||", in a branch, or alone.
    void follow_leaving(std::size_t index) {
        const std::size_t at = program_;
        if (at >= command_.words.size()) return;
        const std::string_view w = command_.words[at];
        std::optional<std::size_t> depth;
        if (w == "return" && !bodies_.empty()) depth = bodies_.back() + 1;
        if ((w == "break" || w == "continue") && !loop_depths_.empty()) depth = loop_depths_.back();
        if (!depth || *depth > compounds_.size()) return;
        if (!left_.empty() && left_.back().second >= *depth) return;
        left_.emplace_back(index + 1, *depth);
    }
    // Where a list ends, the "&&" and "||" region open in it ends too, once
    // it holds a command of words (a line may end right after "&&").
    void end_and_or() {
        if (skips_.empty() || !skips_.back().and_or || skips_.back().depth < compounds_.size()) return;
        const std::size_t start = skips_.back().start;
        const auto words_in = [&] {
            for (std::size_t k = start; k < result_.commands.size(); ++k) {
                if (word_count(result_.commands[k]) != 0) return true;
            }
            return false;
        };
        if (!words_in()) return;
        mark_skipped(start, result_.commands.size());
        skips_.pop_back();
    }
    void mark_skipped(std::size_t start, std::size_t end) {
        for (std::size_t k = start; k < end && k < result_.commands.size(); ++k) {
            if (!result_.commands[k].may_skip_until) result_.commands[k].may_skip_until = end;
        }
    }

    // Follows the compound commands that the current command's leading
    // keywords open and close; "time" (with its "-p") and the name of a
    // coprocess come before the compound they start.
    void follow_compounds() {
        const std::size_t index = result_.commands.size();
        const std::vector<std::string>& words = command_.words;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string_view w = words[i];
            if ((w == "coproc" && i + 2 < words.size() && std::string_view(words[i + 2]) == "{") ||
                (w == "function" && i + 1 < words.size())) {
                ++i;  // the name: the body's brace follows it
            } else if (w == "time" || (w == "-p" && i > 0 && std::string_view(words[i - 1]) == "time")) {
                continue;
            } else if (w == "{" || w == "if" || w == "while" || w == "until" || w == "for" || w == "case" ||
                       w == "select") {
                compounds_.push_back({index, false});
                open_list(index);
                if (w != "{" && w != "if" && w != "case") loop_depths_.push_back(compounds_.size());
                loops_.push_back(w == "while" || w == "until" || w == "select" ||
                                 (w == "for" && !over_one_word(std::span<const std::string>(words).subspan(i + 1))));
                // The branches of an `if` or a `case` and the body of a
                // loop may not run: a `case` from the command after its
                // head, the others from their "then" or "do". A `for` over
                // words written as they stand runs its body.
                const bool runs_body =
                    w == "for" && over_written_words(std::span<const std::string>(words).subspan(i + 1));
                if (w != "{" && !runs_body) {
                    skips_.push_back({w == "case" ? index + 1 : kNone, compounds_.size(), false});
                }
            } else if (w == "}" || w == "fi" || w == "done" || w == "esac") {
                if (compounds_.empty() || compounds_.back().second) continue;
                close_compound(compounds_.back().first);
                compounds_.pop_back();
                close_list();
                loops_.pop_back();
                if (!loop_depths_.empty() && loop_depths_.back() > compounds_.size()) loop_depths_.pop_back();
                end_skips(index);
            } else if (w == "then" || w == "else" || w == "elif" || w == "do") {
                for (SkipRegion& skip : skips_) {
                    if (!skip.and_or && skip.depth == compounds_.size() && skip.start == kNone) skip.start = index;
                }
            } else if (w != "!" && w != "coproc") {
                break;
            }
        }
    }

    // Follows the bodies of functions around the command that ends: whether
    // it stands in one. A definition's "NAME ()" makes the next command
    // with words or arithmetic the body's start ("function NAME {" its own
    // words); the body lasts while the compound it opens does.
    bool follow_bodies() {
        const std::vector<std::string>& words = command_.words;
        const bool starts =
            (body_next_ && (!words.empty() || arithmetic_start_ < result_.arithmetic_commands.size())) ||
            (words.size() > 2 && words[0] == "function" && !command_.defines_function);
        const bool inside = !bodies_.empty() || starts;
        if (starts) {
            body_next_ = false;
            opening_body_ = compounds_.size();
        }
        if (command_.defines_function) body_next_ = true;
        return inside;
    }
    // After the compounds the command opened and closed are followed.
    void close_bodies() {
        if (opening_body_) {
            if (compounds_.size() > *opening_body_) bodies_.push_back(*opening_body_);
            opening_body_.reset();
        }
        while (!bodies_.empty() && compounds_.size() <= bodies_.back()) bodies_.pop_back();
    }

    void close_compound(std::size_t first) { command_.compound = std::min(command_.compound.value_or(first), first); }

    // Whether `words` start a coprocess (after "time" or "!").
    static bool runs_coprocess(const std::vector<std::string>& words) {
        for (const std::string_view w : words) {
            if (w != "time" && w != "-p" && w != "!") return w == "coproc";
        }
        return false;
    }

    // The commands put out from `first` on run in a shell apart that ends
    // here; those of one nested in it keep that one's end.
    void run_apart(std::size_t first) {
        const std::size_t end = result_.commands.size();
        for (std::size_t k = first; k < end; ++k) {
            if (!result_.commands[k].apart_until) result_.commands[k].apart_until = end;
        }
    }

    // Ends the shells apart that compounds a pipe feeds, or coprocesses,
    // run in once those compounds closed.
    void close_apart_compounds() {
        while (!apart_compounds_.empty() && compounds_.size() <= apart_compounds_.back().second) {
            run_apart(apart_compounds_.back().first);
            apart_compounds_.pop_back();
        }
    }

    void open_list(std::size_t first) { list_starts_.push_back(std::exchange(list_start_, first)); }
    void close_list() {
        if (list_starts_.empty()) return;
        list_start_ = list_starts_.back();
        list_starts_.pop_back();
    }

    // Whether a word here would be the first of a command: none is open and
    // the command holds only keywords so far.
    bool at_command_start() const {
        return !open_ && redirect_ == Redirect::none && heredoc_ == HereDoc::none && only_keywords_;
    }

    // Reads the "((" at `p` that starts a command as the shell does: when its
    // first "(" closes right before the "))", it is an arithmetic command
    // (also in `for ((...))`), whose text expands as arithmetic does; returns
    // the position after it. Otherwise it is two subshells: none.
    std::optional<std::size_t> arithmetic_command(std::size_t p) {
        auto [inner, end] = balanced_text(chars_, p + 1);
        // Unlike "$((", the command's "((" reads the commands inside it
        // whole: its first "(" closes where balanced_close() says.
        if (balanced_close(inner, 1) + 1 < inner.size()) return std::nullopt;
        record_arithmetic(inner, found_, levels_);
        result_.arithmetic_commands.push_back({std::move(inner)});
        return end;
    }

    // Follows "[[ ... ]]" across the commands its "&&", "||" and
    // parentheses split it into: `text` is the next word of the command.
    void note_test_word(const std::string& text) {
        // The word after "=~" is a regular expression, whose parentheses
        // and bars are its own.
        test_regex_ = in_test_ && text == "=~";
        if (!in_test_ && text == "[[" && only_keywords_) {
            in_test_ = true;
            test_begin_ = command_.words.size() + 1;
        } else if (in_test_ && text == "]]") {
            in_test_ = false;
            test_end_ = command_.words.size();
        }
        // The name of `function NAME` or `coproc NAME` comes before the
        // command's first word.
        const bool name =
            !command_.words.empty() && (command_.words.back() == "function" || command_.words.back() == "coproc");
        only_keywords_ = only_keywords_ && (is_keyword(text) || name);
    }

    // The shell evaluates some words again after their expansion: the
    // arguments of `let` and the operands of the arithmetic tests of
    // "[[ ... ]]" as arithmetic, whose array subscripts expand, and the
    // variable names given to `declare` and its kin, `unset`, `read`,
    // `printf -v`, a "-v" test and array assignments, whose subscript
    // expands. A substitution in such a word runs even where it was quoted,
    // so each is recorded (those the word's own reading met are not
    // recorded twice).
    void read_evaluated_words() {
        const std::vector<std::string>& words = command_.words;
        const std::size_t test_end = std::min(test_end_, words.size());
        for (std::size_t k = test_begin_; k < test_end; ++k) {
            if (is_arithmetic_test(words[k])) {
                if (k > test_begin_) evaluated(k - 1, Brackets::subscripts);
                if (k + 1 < test_end) evaluated(k + 1, Brackets::subscripts);
            } else if (words[k] == "-v" && k + 1 < test_end) {
                evaluated(k + 1, Brackets::first_subscript);
            }
        }
        std::size_t i = 0;
        while (i < words.size() && (is_keyword(words[i]) || is_assignment(words[i]) || is_compound_element(words[i]))) {
            if (is_compound_element(words[i])) {
                evaluated(i, Brackets::first_subscript);
            } else if (const std::optional<Assignment> a = assignment_of(words[i]); a && a->subscript) {
                evaluated(i, Brackets::first_subscript);
            }
            // `function NAME { ...` and `coproc NAME { ...`: the body's
            // first command follows the name.
            if ((words[i] == "function" || (words[i] == "coproc" && i + 2 < words.size() && words[i + 2] == "{")) &&
                i + 1 < words.size()) {
                ++i;
            }
            ++i;
        }
        // `time` (with its -p) times the builtin after it.
        while (i < words.size() && (words[i] == "builtin" || words[i] == "command" || words[i] == "time" ||
                                    (words[i] == "-p" && i > 0 && words[i - 1] == "time"))) {
            ++i;
        }
        if (i >= words.size()) return;
        const std::string_view program = words[i];
        const auto is_option = [](std::string_view w) { return !w.empty() && (w[0] == '-' || w[0] == '+'); };
        if (program == "let") {
            for (std::size_t k = i + 1; k < words.size(); ++k) {
                evaluated(k, Brackets::subscripts);
                result_.arithmetic_commands.push_back({"(" + words[k] + ")"});
            }
        } else if (is_declaration(program) || program == "unset") {
            // With the integer attribute ("-i") a value is arithmetic too.
            const bool integer =
                std::any_of(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end(),
                            [&](const std::string& w) { return is_option(w) && w.find('i') != std::string::npos; });
            // `declare -i NAME=EXPR` assigns as an arithmetic command does.
            const bool assigns_integer = integer && program != "unset" && program != "export" &&
                                         program != "readonly" &&
                                         std::none_of(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end(),
                                                      [](const std::string& w) { return w.starts_with('+'); });
            for (std::size_t k = i + 1; k < words.size(); ++k) {
                if (is_option(words[k])) continue;
                evaluated(k, integer ? Brackets::subscripts : Brackets::first_subscript);
                if (assigns_integer && is_assignment(words[k])) {
                    result_.arithmetic_commands.push_back({"(" + words[k] + ")"});
                }
            }
        } else if (program == "read") {
            constexpr std::array<std::string_view, 7> kValues{"-d", "-i", "-n", "-N", "-p", "-t", "-u"};
            for (std::size_t k = i + 1; k < words.size(); ++k) {
                if (std::ranges::find(kValues, words[k]) != kValues.end()) {
                    ++k;
                } else if (!is_option(words[k])) {
                    evaluated(k, Brackets::first_subscript);
                }
            }
        } else if (program == "printf" || program == "test" || program == "[") {
            for (std::size_t k = i + 1; k + 1 < words.size(); ++k) {
                if (words[k] == "-v") evaluated(k + 1, Brackets::first_subscript);
            }
        }
    }

    // Records the substitutions of word `k` read as `brackets` says,
    // leaving out those its own reading recorded.
    void evaluated(std::size_t k, Brackets brackets) {
        const std::string& text = command_.words[k];
        std::size_t start = 0;
        if (brackets == Brackets::first_subscript) {
            // Only a name followed by a subscript ("a[...]"), or the subscript
            // of an element of a compound assignment ("[...]=x").
            while (start < text.size() && (is_ascii_word_char(text[start]))) ++start;
            if (start == text.size() || text[start] != '[' || ascii::is_digit(text[0])) return;
        }
        std::vector<std::string> fresh;
        Found found{&fresh, false, found_.names, found_.dash};
        record_expansions(std::string_view(text), start, found, levels_, brackets);
        found_.too_deep = found_.too_deep || found.too_deep;
        add_unseen(result_.substitutions, word_ranges_[k].first, word_ranges_[k].second, std::move(fresh));
    }

    std::size_t separator(std::size_t p) {
        const char c = chars_[p];
        finish_word();
        ++p;
        bool array_parenthesis = false;
        if (c == '(' && !in_array_ && !command_.words.empty() && command_.words.back().ends_with('=') &&
            is_assignment(command_.words.back())) {
            // "a=(x y)", "a+=(x y)": the words up to ")" are the array's
            // elements.
            command_.opens_array = true;
            in_array_ = true;
            array_parenthesis = true;
        } else if (c == ')' && in_array_) {
            command_.array_elements = true;
            in_array_ = false;
            array_parenthesis = true;
        }
        if (c == '(') note_function_definition(p);
        bool pipe = false;
        // Whether the command that ends here, and the one after, run apart
        // or only in some readings: settings they make may not last.
        bool ends_apart = false;
        bool next_apart = false;
        bool background = false;
        bool and_or = false;
        if (c == '|') {
            // "|" and "|&" feed the next command; "||" does not.
            if (p < chars_.size() && chars_[p] == '|') {
                ++p;
                next_apart = true;
                and_or = true;
            } else {
                pipe = true;
                ends_apart = true;
                next_apart = true;
                if (p < chars_.size() && chars_[p] == '&') ++p;
            }
        } else if (c == '&' && p < chars_.size() && chars_[p] == '>') {
            ++p;
            appends_ = p < chars_.size() && chars_[p] == '>';
            if (appends_) ++p;
            redirect_ = Redirect::output;
            output_descriptor_ = 1;
            return p;
        } else if (c == '&') {
            if (p < chars_.size() && chars_[p] == '&') {
                ++p;
                next_apart = true;
                and_or = true;
            } else {
                ends_apart = true;
                background = true;
            }
        }
        command_apart_ = command_apart_ || ends_apart;
        // Only after ";", a line's end and "&&" does the next command run
        // once this one ended, in this shell.
        ends_in_order_ = c == ';' || c == '\n' || (c == '&' && next_apart);
        end_command();
        // A subshell, an array's list or a case pattern starts or ends: no
        // name is just set.
        if (c == '(' || c == ')') just_set_.clear();
        // The command a pipe takes the output of runs apart, the whole of
        // a compound that ends with it too, and so does a list run in the
        // background.
        if (pipe) run_apart(result_.commands.back().compound.value_or(result_.commands.size() - 1));
        if (background) run_apart(list_start_);
        if (background || c == ';' || c == '\n') list_start_ = result_.commands.size();
        // The commands after "&&" or "||" may not run, up to their list's end.
        if (background || c == ';' || c == '\n') end_and_or();
        // After `true &&` or `false ||` it runs.
        const std::vector<std::string>& before = result_.commands.back().words;
        const bool runs =
            before.size() == 1 && (c == '&' ? before[0] == "true" || before[0] == ":" : before[0] == "false");
        if (and_or && !runs && (skips_.empty() || !skips_.back().and_or || skips_.back().depth != compounds_.size())) {
            skips_.push_back({result_.commands.size(), compounds_.size(), true});
        }
        command_apart_ = command_apart_ || next_apart;
        if (c == '(' && result_.commands.back().defines_function) {
            function_parentheses_ = true;
        } else if (c == ')' && function_parentheses_) {
            function_parentheses_ = false;
        } else if (c == '(' && !array_parenthesis) {
            // A function's body may be a subshell.
            if (body_next_) {
                body_next_ = false;
                bodies_.push_back(compounds_.size());
            }
            compounds_.push_back({result_.commands.size(), true});
            open_list(result_.commands.size());
        } else if (c == ')' && !array_parenthesis && !compounds_.empty() && compounds_.back().second) {
            // A subshell.
            close_compound(compounds_.back().first);
            run_apart(compounds_.back().first);
            compounds_.pop_back();
            end_skips(result_.commands.size());
            close_list();
            close_apart_compounds();
            close_bodies();
        }
        // What a subshell sets ends with it.
        if (c == '(') subshells_.push_back(glob_settings_);
        // A ")" inside a compound command opened in the subshell (a case
        // pattern's) does not close it.
        if (c == ')' && !subshells_.empty() && glob_settings_.depth() <= subshells_.back().depth()) {
            glob_settings_ = std::move(subshells_.back());
            subshells_.pop_back();
            command_.glob_options = glob_settings_.options();
        }
        command_.piped = pipe;
        if (c == '\n') {
            // The shell reads a whole line before it runs it: an "extglob"
            // set on it changes how the next line reads.
            extglob_ = glob_settings_.options().extglob;
            extglob_sure_ = glob_settings_.extglob_sure();
            p = read_here_documents(p);
        }
        return p;
    }

    // Marks the command as a function's definition when its words are
    // "NAME" or "function NAME" and an empty "()" follows, `p` being just
    // after the "(".
    void note_function_definition(std::size_t p) {
        const std::vector<std::string>& words = command_.words;
        // After the keywords that open a compound («{ f() { ...; }; }»).
        std::size_t k = 0;
        while (k < words.size() && words[k] != "function" && is_keyword(words[k])) ++k;
        const std::size_t left = words.size() - k;
        const bool named = left == 1 || (left == 2 && words[k] == "function");
        if (!named || words.back().find('=') != std::string::npos) return;
        while (p < chars_.size() && (chars_[p] == ' ' || chars_[p] == '\t')) ++p;
        if (p < chars_.size() && chars_[p] == ')') command_.defines_function = true;
    }

    bool at(std::size_t p, std::string_view op) const {
        if (chars_.size() - p < op.size()) return false;
        for (std::size_t i = 0; i < op.size(); ++i) {
            if (chars_[p + i] != op[i]) return false;
        }
        return true;
    }

    std::size_t redirection(std::size_t p) {
        if (p + 1 < chars_.size() && chars_[p + 1] == '(') {
            // A process substitution: a word that names a pipe to or from
            // its script, which runs as a substitution does.
            auto [inner, end] = balanced_text(chars_, p + 2);
            if (!open_) word_substitutions_ = result_.substitutions.size();
            word_ += chars_[p];
            word_ += '(';
            word_ += inner;
            word_ += ')';
            add_substitution(nullptr, '$', std::move(inner), ')', &found_);
            open_ = true;
            return end;
        }
        // The descriptor the operator applies to, when written before it.
        std::string descriptor;
        if (open_) {
            // "{NAME}<...": the shell opens a descriptor of its own choosing
            // (10 or above) and puts its number in NAME.
            const bool named = word_.size() > 2 && word_.front() == '{' && word_.back() == '}' &&
                               is_variable_name(std::string_view(word_).substr(1, word_.size() - 2));
            if (named) {
                result_.descriptor_names.push_back(word_.substr(1, word_.size() - 2));
                word_ = "10";
            }
            if (std::ranges::all_of(word_, ascii::is_digit)) {
                descriptor = word_;
                word_.clear();
                unquoted_.clear();
                word_params_.clear();
                open_ = false;
            } else {
                finish_word();
            }
        }
        // An input given to a descriptor other than standard input.
        if (chars_[p] == '<' && !descriptor.empty() && descriptor != "0") command_.descriptor_inputs = true;
        if (at(p, "<<<")) {
            redirect_ = Redirect::none;
            heredoc_ = HereDoc::none;
            p += 3;
            while (p < chars_.size() && (chars_[p] == ' ' || chars_[p] == '\t')) ++p;
            if (p >= chars_.size() || stops_word(chars_[p])) return p;
            WordRead w = read_word_text(chars_, p, found_, levels_);
            // Where "extglob" is on, a "(" after an unquoted "?", "*", "+",
            // "@" or "!" opens a group the word goes on through.
            while (extglob_ && w.end < chars_.size() && chars_[w.end] == '(' && !w.text.empty() &&
                   std::string_view("?*+@!").find(w.text.back()) != std::string_view::npos && !w.unquoted.empty() &&
                   w.unquoted.back().start + w.unquoted.back().length == w.text.size()) {
                const std::size_t close = balanced_close(chars_, w.end + 1);
                if (close >= chars_.size()) break;
                w.text.append(chars_.substr(w.end, close + 1 - w.end));
                w.end = close + 1;
                if (w.end >= chars_.size() || stops_word(chars_[w.end])) break;
                WordRead more = read_word_text(chars_, w.end, found_, levels_);
                for (ParamOffset param : more.params) {
                    param.offset += w.text.size();
                    w.params.push_back(param);
                }
                for (UnquotedSpan span : more.unquoted) {
                    span.start += w.text.size();
                    w.unquoted.push_back(span);
                }
                w.text += more.text;
                w.end = more.end;
            }
            // Its expansions take the values the text gives them, unsplit:
            // the shell makes a here-string one text. Each keeps whether it
            // was written in double quotes, and the text its pattern form,
            // so that an operator's quoted pattern characters match
            // themselves.
            words_ += w.params.size();
            for (const ParamOffset& param : w.params) {
                command_.params.push_back(
                    {ParamSite::List::input_texts, static_cast<std::uint32_t>(command_.input_texts.size()),
                     static_cast<std::uint32_t>(param.offset), param.quoted, static_cast<std::uint32_t>(param.length)});
            }
            if (!w.params.empty()) {
                std::size_t span = 0;
                std::string pattern = vorn::pattern_form(w.text, [&](std::size_t i) {
                    while (span < w.unquoted.size() && w.unquoted[span].start + w.unquoted[span].length <= i) ++span;
                    return span < w.unquoted.size() && w.unquoted[span].start <= i;
                });
                if (has_glob(pattern) && globbed_.insert(pattern).second) {
                    command_.globs.emplace_back(w.text, std::move(pattern));
                }
            }
            command_.input_texts.push_back(std::move(w.text));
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
        const char op = chars_[p++];
        appends_ = op == '>' && p < chars_.size() && chars_[p] == '>';
        // "N<>FILE" opens FILE on descriptor N for writing too.
        read_write_ = op == '<' && p < chars_.size() && chars_[p] == '>' && !descriptor.empty() && descriptor != "0";
        if (p < chars_.size() && (chars_[p] == '|' || chars_[p] == '>')) ++p;
        // A descriptor past four digits is none the reader follows.
        output_descriptor_ = descriptor.empty() ? 1 : descriptor.size() <= 4 ? std::stoi(descriptor) : -1;
        if (p < chars_.size() && chars_[p] == '&') {
            const std::size_t from = ++p;
            while (p < chars_.size() && (ascii::is_digit(chars_[p]) || chars_[p] == '-')) ++p;
            // ">&N" and "1>&N" send the command's output to descriptor N;
            // ">&WORD" to the descriptor or file a value names.
            if (op == '>' && output_descriptor_ == 1) {
                if (p > from) {
                    command_.descriptor_outputs.emplace_back(chars_.substr(from, p - from));
                } else {
                    std::size_t next = p;
                    while (next < chars_.size() && (chars_[next] == ' ' || chars_[next] == '\t')) ++next;
                    if (next < chars_.size() && !stops_word(chars_[next])) redirect_ = Redirect::descriptor;
                }
            }
            // "<&N" makes standard input a copy of descriptor N.
            const bool standard_input = descriptor.empty() || descriptor == std::string(1, '0');
            if (op == '<' && standard_input && p > from && p - from <= 4 &&
                std::all_of(chars_.begin() + static_cast<std::ptrdiff_t>(from),
                            chars_.begin() + static_cast<std::ptrdiff_t>(p), ascii::is_digit)) {
                int fd = 0;
                for (std::size_t k = from; k < p; ++k) fd = fd * 10 + static_cast<int>(chars_[k] - '0');
                command_.input_copy = fd;
            } else if (op == '<' && p == from) {
                std::size_t next = p;
                while (next < chars_.size() && (chars_[next] == ' ' || chars_[next] == '\t')) ++next;
                if (next < chars_.size() && !stops_word(chars_[next])) {
                    redirect_ = Redirect::input_descriptor;
                    copies_standard_input_ = standard_input;
                }
            }
            return p;
        }
        redirect_ = op == '>' ? Redirect::output : Redirect::input;
        return p;
    }

    // Reads the bodies of the pending here-documents from `p` (just after a
    // newline) and returns where reading goes on.
    std::size_t read_here_documents(std::size_t p) {
        std::vector<PendingHereDoc> pending = std::move(pending_);
        pending_.clear();
        const std::size_t n = chars_.size();
        for (const PendingHereDoc& doc : pending) {
            const std::size_t body = p;
            std::size_t body_end = n;
            while (p < n) {
                std::size_t eol = chars_.find('\n', p);
                if (eol == std::string_view::npos) eol = n;
                std::string_view line = chars_.substr(p, eol - p);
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
            const std::string_view text = chars_.substr(body, body_end - body);
            if (doc.expands) {
                // A body is read after the command it feeds: what its
                // arithmetic assigns is not placed.
                std::vector<std::string>* const kept = std::exchange(found_.arithmetic, nullptr);
                record_expansions(text, 0, found_, levels_, Brackets::all);
                found_.arithmetic = kept;
            }
            if (doc.command < result_.commands.size()) {
                ShellCommand& fed = result_.commands[doc.command];
                // Its variables take the values the text gives them, as a
                // here-string's do, whatever reads it (`read`, `cat` in a
                // substitution, a shell).
                std::string read(text);
                if (doc.expands) {
                    const ParamOffsets params = body_params(text, read);
                    words_ += params.size();
                    for (const ParamOffset& param : params) {
                        fed.params.push_back(
                            {ParamSite::List::input_texts, static_cast<std::uint32_t>(fed.input_texts.size()),
                             static_cast<std::uint32_t>(param.offset), true, static_cast<std::uint32_t>(param.length)});
                    }
                }
                fed.input_texts.push_back(std::move(read));
            }
            if (p >= n) return n;
        }
        return p;
    }

    static constexpr std::size_t kNone = SIZE_MAX;

    std::string_view chars_;
    std::size_t max_words_;
    int levels_;
    ScriptRuns runs_;
    ReadBudget& budget_;
    std::size_t words_ = 0;
    std::size_t program_ = 0;  // program_index() of the command being ended
    Parsed result_;
    Found found_{&result_.substitutions, false, &result_.arithmetic_names, false, false, &word_arithmetic_};
    // The arithmetic that may assign in the words of the command being read.
    std::vector<std::string> word_arithmetic_;
    ShellCommand command_;
    std::string word_;
    bool open_ = false;
    Redirect redirect_ = Redirect::none;
    bool appends_ = false;       // the output redirection being read is ">>" or "&>>"
    int output_descriptor_ = 1;  // the descriptor it opens ("3> FILE"; 1 for ">", "1>" and "&>")
    bool read_write_ = false;    // the input redirection being read is "N<>", which writes too
    HereDoc heredoc_ = HereDoc::none;
    bool word_quoted_ = false;                 // the open word, read as a delimiter, quotes something
    std::vector<UnquotedSpan> unquoted_;       // of the open word
    ParamOffsets word_params_;                 // of the open word
    bool in_array_ = false;                    // between the parentheses of "a=(...)"
    bool assignments_only_ = true;             // the current command's words are assignments
    std::unordered_set<std::string> globbed_;  // patterns of the current command's `globs`
    std::vector<PendingHereDoc> pending_;
    // Where the open word's substitutions start in `result_.substitutions`,
    // and for each word of the command the range its reading recorded.
    std::size_t word_substitutions_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> word_ranges_;
    // The words of "[[ ... ]]" in the command: from `test_begin_` (kNone:
    // none) up to `test_end_` (kNone: past the command's end).
    bool only_keywords_ = true;  // the command's words so far are all keywords
    bool in_test_ = false;
    bool test_regex_ = false;  // the word being read is the pattern after "=~"
    std::size_t test_begin_ = kNone;
    std::size_t test_end_ = kNone;
    // The glob options through the script, and how pattern groups read.
    GlobSettings glob_settings_;
    bool extglob_ = false;       // a "(" after "?*+@!" in a word opens a pattern group
    bool extglob_sure_ = false;  // ... and nothing else
    // The compounds that run apart (one a pipe feeds, a coprocess) while
    // they are open: the index of each one's first command, and how many
    // compounds were open around it.
    std::vector<std::pair<std::size_t, std::size_t>> apart_compounds_;
    // The first command of the list being read ("a && b | c"), and those
    // of the lists around the open compounds.
    std::size_t list_start_ = 0;
    std::vector<std::size_t> list_starts_;
    // The names arithmetic assigns, each with the command it first does in.
    std::unordered_set<std::string> arithmetic_seen_;
    std::unordered_set<std::string> surely_seen_;  // the names of `surely_set`
    TextList surely_named_;                        // names for it not yet looked up in `surely_seen_`
    std::vector<std::pair<std::size_t, std::string>> arithmetic_assigned_;
    bool command_apart_ = false;  // the current command may not run, or runs apart
    std::vector<SkipRegion> skips_;
    bool copies_standard_input_ = false;   // the "<&WORD" being read is of standard input
    std::vector<GlobSettings> subshells_;  // the settings before each open "(" subshell
    // The open compound commands: the index of each one's first command,
    // and whether a "(" opened it.
    std::vector<std::pair<std::size_t, bool>> compounds_;
    std::vector<bool> loops_;  // per open compound: whether it is a loop
    // The number of compounds open inside each open loop, its own with them
    // (a `for` over one word too): where a `break` or `continue` leaves to.
    std::vector<std::size_t> loop_depths_;
    // The commands after a `return`, `break` or `continue`, which may not
    // run: the first, and how many compounds are open inside the body or
    // loop it leaves, which ends them where it closes.
    std::vector<std::pair<std::size_t, std::size_t>> left_;
    bool function_parentheses_ = false;  // between the "()" of a function's definition
    // The function bodies open: the number of compounds open where each
    // started. `body_next_`: a definition's "NAME ()" was read and its body
    // is next; `opening_body_`: the command that ends starts one.
    std::vector<std::size_t> bodies_;
    bool body_next_ = false;
    std::optional<std::size_t> opening_body_;
    std::size_t arithmetic_start_ = 0;  // the first arithmetic command of the command being read
    // The names commands of plain assignments just set to a number in the
    // list being read, each with it and when it was set (`just_set_order_`
    // counts; see follow_just_set), and whether the command that ends is
    // followed by the next one in order.
    NoteTable just_set_;
    std::size_t just_set_order_ = 0;
    bool ends_in_order_ = false;
    std::size_t commands_ended_ = 0;
    GlobOptions any_glob_options_;  // what any of the settings so far match
};

}  // namespace

Parsed parse_script(std::string_view script, std::size_t max_words, int levels, ReadBudget& budget,
                    const GlobOptions& glob_options, bool dash, ScriptRuns runs) {
    ScriptParser parser(script, max_words, levels, budget, glob_options, dash, runs);
    Parsed parsed = parser.run();
    // A `getopts` beside another goes on where that one stopped, and so
    // may one in a script the shell around it runs after one of its own.
    auto getopts = [](const ShellCommand& c) { return std::ranges::find(c.words, "getopts") != c.words.end(); };
    if (runs != ScriptRuns::fresh || std::ranges::count_if(parsed.commands, getopts) > 1) {
        for (ShellCommand& c : parsed.commands) c.may_repeat = c.may_repeat || getopts(c);
    }
    parsed.overflowed = parser.overflowed();
    parsed.words = parser.words();
    parsed.any_glob_options = parser.any_glob_options();
    return parsed;
}

std::size_t word_count(const ShellCommand& c) { return c.words.size() + c.inputs.size() + c.outputs.size(); }

}  // namespace vorn
