// The words that command substitutions make: a script or a command with
// each "$(...)" and backquoted text replaced by what its script may write,
// once for each combination of those texts (the reader's
// `with_outputs`), and the commands of a script read for its output.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/policy/command_reader.h"
#include "vorn-core/policy/part_word.h"
#include "vorn-core/policy/shell_operations.h"

namespace vorn {

namespace {

// Whether `c`, written by a substitution whose output stands unquoted,
// is read as a pattern character when the word names files: a bracket's
// close and its "!" as much as "*", "?" and "[", and the characters of an
// extended group.
bool read_as_pattern(char c) { return std::string_view("*?[]!()|@+").find(c) != std::string_view::npos; }

}  // namespace

std::vector<ShellCommand> CommandReader::commands_of(std::string_view script, int depth) {
    if (budget_.spent()) return {};
    std::string valid;
    if (!utf8::is_valid(script)) {
        valid = utf8::lossy(script);
        script = valid;
    }
    if (!charge_text(utf8::character_count(script))) return {};
    Parsed parsed =
        parse_script(script, budget_.words_left(), MAX_NESTING_DEPTH - depth, budget_, glob_options_, dash_);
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
        const bool unknown = substitution_prints_unknown(inner, depth + 1);
        std::vector<TextValue> outputs = script_outputs(inner, {}, depth + 1);
        if (budget_.spent()) return false;
        bool empty = !outputs.empty();
        for (TextValue& output : outputs) {
            // The shell drops the NULs it reads and the line breaks that
            // end the text.
            output.drop_nuls();
            while (!output.text.empty() && output.text.back() == '\n') {
                output.text.pop_back();
                if (!output.live.empty()) output.live.pop_back();
            }
            any = any || !output.text.empty();
            empty = empty && output.text.empty();
        }
        // Text that is surely empty is text made too: unquoted, the word
        // it stood for alone is no word ("git $(printf '') push").
        if (empty && !unknown && writes_only_known_text(inner, depth + 1)) any = true;
        literal(text.substr(copied, p - copied));
        // What prints text the reader does not work out makes one unknown
        // piece, which may split into words.
        if (unknown) outputs.assign(1, TextValue{PartWord::unknown(true), {}});
        made(std::move(outputs));
        any = any || unknown;
        copied = end;
        p = end - 1;
    }
    literal(text.substr(copied));
    return any;
}

// Takes each of `outputs`, the texts a substitution may write, into each
// of `made`, the texts made so far (of `size(made)` characters), by
// `take(made, output)`: one for each pair, every copy counted as text made.
// Past ShellState::max_readings texts the outputs are one text known in
// part. False once the budget is spent.
template <typename Made, typename Size, typename Take>
bool CommandReader::combine(std::vector<Made>& made, std::vector<TextValue>&& outputs, Size size, Take take) {
    if (outputs.empty()) return true;
    if (made.size() * outputs.size() > ShellState::max_readings) {
        std::optional<TextValue> joined = joined_text(outputs);
        if (!joined) return false;
        outputs.assign(1, std::move(*joined));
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

namespace {

// Each of `outputs` that holds the texts of several readings one after
// another, as those texts apart: a value is one of them, never all.
std::vector<TextValue> readings_apart(std::vector<TextValue>&& outputs) {
    if (std::ranges::all_of(outputs, [](const TextValue& o) { return o.apart.empty(); })) return std::move(outputs);
    std::vector<TextValue> out;
    for (const TextValue& output : outputs) {
        std::size_t from = 0;
        for (std::size_t k = 0; k <= output.apart.size(); ++k) {
            const std::size_t to = k < output.apart.size() ? output.apart[k] : output.text.size();
            if (to <= from || to > output.text.size()) continue;
            TextValue piece = output.substr(from, to - from);
            // The shell drops the NULs it reads and the line breaks that
            // end the text.
            piece.drop_nuls();
            while (piece.text.ends_with('\n')) {
                piece.text.pop_back();
                if (!piece.live.empty()) piece.live.pop_back();
            }
            out.push_back(std::move(piece));
            from = to;
        }
    }
    return out;
}

}  // namespace

namespace {

// Whether `c` is the head of a `select` loop whose list holds a word that
// expands ("${a[@]}", "$x", "$(...)").
bool selects_over_expansion(const ShellCommand& c) {
    std::size_t f = 0;
    while (f < c.words.size() && c.words[f] != "select" && is_keyword(c.words[f])) ++f;
    if (f + 2 >= c.words.size() || c.words[f] != "select" || c.words[f + 2] != "in") return false;
    return std::ranges::any_of(std::span<const std::string>(c.words).subspan(f + 3),
                               [](const std::string& w) { return w.find_first_of("$`") != std::string::npos; });
}

}  // namespace

bool CommandReader::prints_unknown(std::string_view text, int depth) {
    if (depth >= MAX_NESTING_DEPTH || !could_expand(text)) return false;
    bool unknown = false;
    for (std::size_t p = 0; p < text.size() && !unknown && !budget_.spent(); ++p) {
        std::string_view inner;
        if (text[p] == '$' && p + 1 < text.size() && text[p + 1] == '(') {
            const std::size_t close = std::min(balanced_close(text, p + 2), text.size());
            inner = text.substr(p + 2, close - p - 2);
            p = close;
            if (!inner.empty() && inner.front() == '(' && is_arithmetic(inner)) continue;
        } else if (text[p] == '`') {
            std::size_t close = text.find('`', p + 1);
            if (close == std::string_view::npos) close = text.size();
            inner = text.substr(p + 1, close - p - 1);
            p = close;
        } else {
            continue;
        }
        unknown = substitution_prints_unknown(inner, depth + 1);
    }
    return unknown;
}

bool CommandReader::substitution_prints_unknown(std::string_view script, int depth) {
    if (depth >= MAX_NESTING_DEPTH || !has_content(script)) return false;
    for (const ShellCommand& c : commands_of(script, depth)) {
        std::size_t i = program_index(c.words);
        // "builtin NAME" and "command NAME" run NAME.
        while (i + 1 < c.words.size() && (c.words[i] == "builtin" || c.words[i] == "command") &&
               !c.words[i + 1].starts_with('-')) {
            ++i;
        }
        if (i < c.words.size() && !prints_exactly(std::span<const std::string>(c.words).subspan(i))) return true;
        // A `select` over words that expand: which of them its passes take
        // is not followed (a `for` loop's text is, pass by pass).
        if (selects_over_expansion(c)) return true;
        for (const std::string& w : c.words) {
            if (prints_unknown(w, depth)) return true;
        }
    }
    return false;
}

bool CommandReader::writes_only_known_text(std::string_view script, int depth) {
    if (depth >= MAX_NESTING_DEPTH) return false;
    // Builtins that run other commands write what those write.
    constexpr std::array<std::string_view, 8> kRunOthers{"eval",    "source", ".",    "command",
                                                         "builtin", "exec",   "trap", "type"};
    for (const ShellCommand& c : commands_of(script, depth)) {
        const std::size_t i = program_index(c.words);
        if (i < c.words.size() && (!applies_exactly(OperationKind::builtin, c.words[i]) ||
                                   std::ranges::find(kRunOthers, c.words[i]) != kRunOthers.end())) {
            return false;
        }
        if (c.piped || c.compound || !c.inputs.empty() || c.input_copy ||
            std::ranges::any_of(c.words, [](const std::string& w) {
                return w.find_first_of("`") != std::string::npos || w.find("$(") != std::string::npos;
            })) {
            return false;
        }
    }
    return !budget_.spent();
}

std::vector<std::string> CommandReader::with_outputs(std::string_view script, int depth, NamedPatterns* patterns) {
    std::vector<TextValue> out(1);
    const bool any = each_piece(
        script, depth,
        [&](std::string_view piece) {
            // Every copy past the first counts as text made.
            if (out.size() > 1 && !charge_text(piece.size() * (out.size() - 1))) return;
            for (TextValue& text : out) text.append(piece);
        },
        [&](std::vector<TextValue>&& made) {
            combine(
                out, readings_apart(std::move(made)), [](const TextValue& text) { return text.text.size(); },
                [](TextValue& text, const TextValue& output) { text.append(output); });
        });
    // Without any text made, the script says no more than as written.
    if (!any || budget_.spent()) return {};
    std::size_t characters = 0;
    for (const TextValue& text : out) characters += text.text.size();
    if (!charge_text(characters)) return {};
    std::vector<std::string> texts;
    texts.reserve(out.size());
    for (TextValue& text : out) {
        if (patterns != nullptr && text.has_live()) patterns->emplace_back(text.text, text.pattern_form());
        texts.push_back(std::move(text.text));
    }
    return texts;
}

std::vector<ShellCommand> CommandReader::with_outputs(const ShellCommand& command, int depth) {
    std::vector<ShellCommand> commands = words_with_outputs(command, depth);
    if (budget_.spent()) return {};
    // An input redirection's target is one word, never split: the text its
    // substitutions write stands in it whole and names files by its
    // patterns. Each is read with the command's words as written.
    for (std::size_t k = 0; k < command.inputs.size(); ++k) {
        if (!could_expand(command.inputs[k])) continue;
        std::vector<TextValue> made(1);
        const bool any = each_piece(
            command.inputs[k], depth,
            [&](std::string_view piece) {
                if (made.size() > 1 && !charge_text(piece.size() * (made.size() - 1))) return;
                for (TextValue& target : made) target.append(piece);
            },
            [&](std::vector<TextValue>&& outputs) {
                combine(
                    made, readings_apart(std::move(outputs)),
                    [](const TextValue& target) { return target.text.size(); },
                    [](TextValue& target, const TextValue& output) {
                        for (std::size_t i = 0; i < output.text.size(); ++i) {
                            const char c = output.text[i];
                            if (read_as_pattern(c)) {
                                target.append(TextValue{std::string(1, c), {true}});
                            } else {
                                target.append(output, i, 1);
                            }
                        }
                    });
            });
        if (budget_.spent()) return {};
        if (!any) continue;
        for (TextValue& target : made) {
            if (!charge_text(target.text.size()) || !charge(command.words.size())) return {};
            ShellCommand c = derived(command, command.words);
            if (target.has_live()) c.globs.emplace_back(target.text, target.pattern_form());
            c.inputs[k] = std::move(target.text);
            commands.push_back(std::move(c));
        }
    }
    // A here-string's or here-document's text is one text, never split:
    // the text its substitutions write stands in it whole.
    for (std::size_t k = 0; k < command.input_texts.size(); ++k) {
        if (!could_expand(command.input_texts[k])) continue;
        std::vector<std::string> made(1);
        const bool any = each_piece(
            command.input_texts[k], depth,
            [&](std::string_view piece) {
                if (made.size() > 1 && !charge_text(piece.size() * (made.size() - 1))) return;
                for (std::string& text : made) text.append(piece);
            },
            [&](std::vector<TextValue>&& outputs) {
                combine(
                    made, readings_apart(std::move(outputs)), [](const std::string& text) { return text.size(); },
                    [](std::string& text, const TextValue& output) { text += output.text; });
            });
        if (budget_.spent()) return {};
        if (!any) continue;
        for (std::string& text : made) {
            if (!charge_text(text.size()) || !charge(command.words.size())) return {};
            ShellCommand c = derived(command, command.words);
            c.input_texts = command.input_texts;
            c.input_texts[k] = std::move(text);
            commands.push_back(std::move(c));
        }
    }
    return commands;
}

std::vector<ShellCommand> CommandReader::words_with_outputs(const ShellCommand& command, int depth) {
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
                } else if (read_as_pattern(c)) {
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
    const std::size_t program = program_index(command.words);
    for (std::size_t k = 0; k < command.words.size(); ++k) {
        const std::string& w = command.words[k];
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
                      // A command word its substitution leaves empty is no
                      // word: "$(true) git push" runs git push.
                      if (k == program && !command.array_elements && (w.starts_with("$(") || w.starts_with('`')) &&
                          !outputs.empty() &&
                          std::ranges::all_of(outputs, [](const TextValue& o) { return o.text.empty(); })) {
                          any = true;
                      }
                      combine(
                          out, readings_apart(std::move(outputs)), [](const Made& made) { return made.size(); },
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

}  // namespace vorn
