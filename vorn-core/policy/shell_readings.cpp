// The readings of one command with the values the text gives its
// variables: the expansions of its words worked out, the options of each
// variable chosen in turn, and the words rebuilt with them (see
// `ShellState::readings`).
#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>

#include "vorn-core/policy/command_words.h"
#include "vorn-core/policy/part_word.h"
#include "vorn-core/policy/shell_command.h"
#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/policy/shell_names.h"
#include "vorn-core/policy/shell_operators.h"
#include "vorn-core/policy/shell_parse.h"
#include "vorn-core/policy/shell_scan.h"
#include "vorn-core/policy/shell_state.h"
#include "vorn-core/policy/shell_wrappers.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// Stands for a value the text does not give to a variable read with an
// alternate word; and the empty value an alternate expansion gives.
const std::string alternate_unknown;
const std::string no_value;
// The value of a variable whose name the reader does not work out.
const std::string any_value = PartWord::unknown(true);
// What the plan calls the names the text never sets, which take their one
// option, unset, together: no variable's name.
constexpr std::string_view kUnsetNames = " unset";

// `command` without its word `i`, its expansions' sites moved with the
// words after it.
ShellCommand without_word(const ShellCommand& command, std::size_t i) {
    ShellCommand rest = command;
    rest.words.erase(rest.words.begin() + static_cast<std::ptrdiff_t>(i));
    std::erase_if(rest.params, [&](const ParamSite& s) { return s.list == ParamSite::List::words && s.index == i; });
    for (ParamSite& s : rest.params) {
        if (s.list == ParamSite::List::words && s.index > i) --s.index;
    }
    return rest;
}

bool has_option(std::span<const std::string* const> options, const std::string& value) {
    return std::ranges::any_of(options, [&](const std::string* o) { return *o == value; });
}

// Whether `value` is the default or alternate word one of `expansions`
// gives, as written.
bool is_given_word(std::span<const Expansion> expansions, const std::string* value) {
    return std::ranges::any_of(expansions, [&](const Expansion& e) {
        return (e.op == Expansion::Op::use_default || e.op == Expansion::Op::use_alternate) && &e.word == value;
    });
}

// The list of `command` that `l` names.
const std::vector<std::string>& site_list(const ShellCommand& command, ParamSite::List l) {
    switch (l) {
        case ParamSite::List::inputs:
            return command.inputs;
        case ParamSite::List::outputs:
            return command.outputs;
        case ParamSite::List::input_texts:
            return command.input_texts;
        case ParamSite::List::words:
            break;
    }
    return command.words;
}

// Gives `visit` each expansion at the sites of `command`'s words that
// `wanted` takes, matching a word's braces once for all of its sites; true
// as soon as `visit` is.
template <typename Wanted, typename Visit>
bool any_expansion(const ShellCommand& command, Wanted wanted, Visit visit) {
    const std::string* word_seen = nullptr;
    bool taken = false;
    BraceCloses closes;
    for (const ParamSite& site : command.params) {
        const std::vector<std::string>& words = site_list(command, site.list);
        if (site.index >= words.size()) continue;
        const std::string& word = words[site.index];
        if (&word != word_seen) {
            word_seen = &word;
            taken = wanted(word);
            closes = taken ? BraceCloses(word) : BraceCloses();
        }
        if (taken && visit(parse_expansion(word, site.offset, closes, site.length))) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> ShellState::prompt_values(const ShellCommand& command) const {
    std::vector<std::string> out;
    // Only a word that holds "@P" is searched.
    const auto prompts = [](const std::string& word) { return word.find("@P") != std::string::npos; };
    any_expansion(command, prompts, [&](const Expansion& e) {
        if (!e.known || e.op != Expansion::Op::transform || e.word != "@P") return false;
        add_prompt_values(e.name, out);
        return false;
    });
    return out;
}

std::vector<std::string> ShellState::prompt_values(std::string_view text) const {
    std::vector<std::string> out;
    const BraceCloses closes(text);
    for (std::size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at + 1)) {
        const Expansion e = parse_expansion(text, at, closes, 0);
        if (e.known && e.op == Expansion::Op::transform && e.word == "@P") add_prompt_values(e.name, out);
    }
    return out;
}

void ShellState::prompt_assignments(std::string_view text) {
    const BraceCloses closes(text);
    for (std::size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at + 1)) {
        const Expansion e = parse_expansion(text, at, closes, 0);
        if (!e.known || !e.assigns || !is_variable_name(e.name)) continue;
        // A word that expands or quotes is not worked out here.
        if (e.word.find_first_of("$`\\\"'~") == std::string::npos) {
            assign(e.name, e.word);
        } else {
            make_unknown(e.name);
        }
    }
}

void ShellState::add_prompt_values(const std::string& name, std::vector<std::string>& out) const {
    if (const std::vector<std::string>* v = values(name)) out.insert(out.end(), v->begin(), v->end());
    if (const auto written = written_substitutions_.find(name); written != written_substitutions_.end()) {
        out.insert(out.end(), written->second.begin(), written->second.end());
    }
}

bool ShellState::reads_pass_variable(const ShellCommand& command) const {
    if (!pass_) return false;
    return any_expansion(
        command, [](const std::string&) { return true; }, [&](const Expansion& e) { return e.name == pass_->first; });
}

bool ShellState::surely_set(const std::string& name) const {
    if (pass_ && name == pass_->first) return true;
    if (std::ranges::find(set_in_body, name) != set_in_body.end()) return plain_values(name);
    // "1" to "9" and "{10}" on: a number of digits alone, not "0".
    if (name.empty() || name.size() > 3 || name == "0" ||
        !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return static_cast<std::size_t>(std::stoi(name)) <= call_sets_positionals;
}

bool ShellState::reads_set_names_alone(const ShellCommand& command) const {
    bool read = false;
    const bool other = any_expansion(
        command, [](const std::string&) { return true; },
        [&](const Expansion& e) {
            if (!e.known || e.indirect || e.assigns || e.listing != Expansion::Listing::none || !e.subscript.empty() ||
                !surely_set(e.name)) {
                return true;
            }
            read = true;
            return false;
        });
    return read && !other;
}

bool ShellState::gained_since(const ShellCommand& command, const ShellCommand* elements, std::size_t since,
                              bool in_body, std::span<const std::string> own) const {
    if (gains_ <= since) return false;
    const auto own_name = [&](std::string_view name) {
        return in_body && (is_positional_name(name) || name == "#" || std::ranges::find(own, name) != own.end());
    };
    // A name that gained a value past the mark and is not the call's own.
    const auto name_gained = [&](const std::string& name) {
        if (own_name(name)) return false;
        const auto at = gained_at_.find(name);
        return at != gained_at_.end() && at->second > since;
    };
    // Where the text does not say which name it reads, any name that gained
    // a value and is not the call's own (a call's locals and positional
    // parameters that are put back where it returns gained nothing).
    std::optional<bool> any_gained_memo;
    const auto any_gained = [&] {
        if (!any_gained_memo) {
            any_gained_memo = std::ranges::any_of(
                gained_at_, [&](const auto& gained) { return gained.second > since && !own_name(gained.first); });
        }
        return *any_gained_memo;
    };
    // Whether `text` may hold a command substitution, or arithmetic that
    // reads a name which gained a value (or one whose value arithmetic
    // reads as an expression in turn).
    const auto expands_gained = [&](std::string_view text) {
        if (!could_expand(text)) return false;
        if (!in_body || text.find('`') != std::string_view::npos) return any_gained();
        for (std::size_t p = text.find("$("); p != std::string_view::npos; p = text.find("$(", p + 2)) {
            if (p + 2 >= text.size() || text[p + 2] != '(') return any_gained();
            int depth = 0;
            std::size_t end = p + 1;
            for (; end < text.size(); ++end) {
                if (text[end] == '(') ++depth;
                if (text[end] == ')' && --depth == 0) break;
            }
            if (end >= text.size()) return any_gained();
            const std::string_view inner = text.substr(p + 3, end - p - 4);
            if (!is_arithmetic(text.substr(p + 2, end - p - 2)) || could_expand(inner)) return any_gained();
            for (const std::string& operand : arithmetic_operands(inner)) {
                const std::string name = operand.substr(0, operand.find('['));
                if (own_name(name)) continue;
                if (name_gained(name)) return true;
                const std::vector<std::string>* held = values(name);
                if (held != nullptr && !std::ranges::all_of(*held, [](const std::string& v) {
                        return std::ranges::all_of(v, [](char c) { return ascii::is_digit(c) || c == '-'; });
                    })) {
                    return true;
                }
            }
            p = end;
        }
        return false;
    };
    const auto gained = [&](const ShellCommand& c) {
        if (std::ranges::any_of(c.words, expands_gained) || std::ranges::any_of(c.input_texts, expands_gained)) {
            return true;
        }
        // "a+=...": what it held before is read too.
        for (const std::string& w : c.words) {
            const std::optional<Assignment> a = assignment_of(w);
            if (!a || !a->append) continue;
            if (const auto at = gained_at_.find(std::string(a->name)); at != gained_at_.end() && at->second > since) {
                return true;
            }
        }
        return any_expansion(
            c, [](const std::string&) { return true; },
            [&](const Expansion& e) {
                // Names read as arithmetic in an offset or a subscript.
                const auto names_any = [](std::string_view t) {
                    return std::ranges::any_of(t, [](char c) { return ascii::is_alpha(c) || c == '_' || c == '$'; });
                };
                if (!e.known || e.indirect || e.listing == Expansion::Listing::names ||
                    e.word.find('$') != std::string::npos || (e.word.starts_with(':') && names_any(e.word)) ||
                    names_any(e.subscript)) {
                    return any_gained();
                }
                if (own_name(e.name)) return false;
                if (!is_variable_name(e.name)) return any_gained();
                return name_gained(e.name);
            });
    };
    return gained(command) || (elements != nullptr && gained(*elements));
}

bool ShellState::appends_gained_since(const ShellCommand& command, std::size_t since) const {
    if (gains_ <= since) return false;
    return std::ranges::any_of(command.words, [&](const std::string& w) {
        const std::optional<Assignment> a = assignment_of(w);
        if (!a || !a->append) return false;
        const auto at = gained_at_.find(std::string(a->name));
        return at != gained_at_.end() && at->second > since;
    });
}

bool ShellState::reads_unset_here(const ShellCommand& command) const {
    if (!in_order) return false;
    return any_expansion(
        command, [](const std::string&) { return true; },
        [&](const Expansion& e) {
            if (!e.known) return false;
            if (!e.indirect && unset_here(e.name)) return true;
            if (e.op != Expansion::Op::transform || !e.word.starts_with(':')) return false;
            return std::ranges::any_of(arithmetic_operands(e.word), [&](const std::string& operand) {
                return unset_here(operand.substr(0, operand.find('[')));
            });
        });
}

bool ShellState::names_gained_since(std::string_view text, std::size_t since) const {
    if (gains_ <= since) return false;
    // A name read through a value ("${!x}", `eval`, `source`, a nameref, a
    // prompt's expansion) may be any that gained one.
    constexpr std::array<std::string_view, 6> kThroughValues{"${!", "eval", "source", ". ", "-n", "@P"};
    const auto any_gained = [&] {
        return std::ranges::any_of(gained_at_, [&](const auto& gained) { return gained.second > since; });
    };
    if (std::ranges::any_of(kThroughValues,
                            [&](std::string_view w) { return text.find(w) != std::string_view::npos; })) {
        return any_gained();
    }
    const auto name_char = [](char c) { return ascii::is_alnum(c) || c == '_'; };
    // A "$" that is escaped or quoted expands where a text built later
    // is read: any gain counts.
    for (std::size_t p = text.find('$'); p != std::string_view::npos; p = text.find('$', p + 1)) {
        const bool expands =
            p + 1 < text.size() &&
            (name_char(text[p + 1]) || std::string_view("{(@*#?-$!").find(text[p + 1]) != std::string_view::npos);
        if (!expands || (p > 0 && text[p - 1] == '\\')) return any_gained();
    }
    // A name written as a word of its own: "$x", "${x", "${#x", and a name
    // arithmetic reads ("${v:i}", "$((i))").
    return std::ranges::any_of(
        gained_at_, [&](const auto& gained) { return gained.second > since && holds_name(text, gained.first); });
}

// The steps of `readings`, each described in shell_state.h.

// What the readings of one command are built from: the expansions, the
// variables they name, and what each variable may be: one of its values,
// or a default word written with it. The options point at the values the
// state keeps and at the expansions' own words.
struct ShellState::ReadingPlan {
    const ShellCommand& command;
    const ShellState* state = nullptr;
    std::vector<Expansion> expansions;                     // per site of `command.params`
    std::vector<std::string> names;                        // the variables read ("x", "a[1]", "!x")
    std::vector<std::vector<const std::string*>> options;  // per variable
    std::vector<std::size_t> name_of;                      // per expansion: its variable, or npos
    std::string separators;                                // what an unquoted value splits at besides blanks
    std::vector<std::size_t> order;                        // the sites by list, word and offset
    std::vector<std::size_t> pick;                         // per variable, the option the reading being built takes
    std::vector<std::size_t> lowest;                       // per variable, its first pick: 1 where it is never unknown
    // The variables from `first_operand` up to `end_operand` are read by
    // offsets and lengths alone: each reading gives them one of their
    // values.
    std::size_t first_operand = std::string::npos;
    std::size_t end_operand = std::string::npos;
    std::deque<std::string> listed;  // the values of "${!prefix*}" and "${!a[@]}"
    Spend spend;                     // what building the readings may still make
    std::deque<std::string> slices;  // the values of slices of arrays ("${a[@]:1}")
    // The elements each value of `slices` was joined from.
    std::unordered_map<const std::string*, std::vector<std::string>> slice_words;
    // What operators left of patterns' values that stands for names in
    // turn: each with the pattern's value it was made of, kept once the
    // readings are built.
    std::vector<std::array<std::string, 3>> kept_names;

    // Each reading picks, per variable, none (0: unknown) or one option:
    // moves `pick` on to the next reading; false after the last.
    bool advance() {
        for (std::size_t k = 0; k < pick.size(); ++k) {
            if (++pick[k] <= options[k].size()) return true;
            pick[k] = lowest[k];
        }
        return false;
    }
};

bool ShellState::parse_expansions(ReadingPlan& plan) {
    const ShellCommand& command = plan.command;
    plan.expansions.reserve(command.params.size());
    std::optional<std::pair<const std::string*, BraceCloses>> closes;  // of one word
    // Each different default word is one more option of its variable, and
    // each is a copy of its text: it counts as `words_per_default` words
    // put out, so that text of them by the thousand («${X:-${X:-...}}»
    // nested deep) passes the word bound.
    std::vector<const std::string*> words_given;
    for (const ParamSite& site : command.params) {
        const std::vector<std::string>& words = site_list(command, site.list);
        Expansion& e = plan.expansions.emplace_back();
        if (site.index < words.size()) {
            const std::string& word = words[site.index];
            if (!closes || closes->first != &word) closes.emplace(&word, BraceCloses(word));
            e = parse_expansion(word, site.offset, closes->second, site.length);
        }
        // A word given with an expansion is a copy: nested in one another,
        // their copies add up to the square of the text.
        if (!budget_.add_characters(e.word.size())) return false;
        if (e.op == Expansion::Op::use_default && !has_option(words_given, e.word)) {
            words_given.push_back(&e.word);
            if (!budget_.add_words(words_per_default)) return false;
        }
    }
    return true;
}

namespace {

// Joins the options of the variable with the most of them into one value
// known in part (PartWord::join), an unset one kept apart (it makes no
// word where an empty one may): false where none has two to join.
bool join_most_options(std::vector<std::vector<const std::string*>>& options, std::deque<std::string>& made) {
    std::vector<const std::string*>* most = nullptr;
    for (std::vector<const std::string*>& o : options) {
        const auto joinable = static_cast<std::size_t>(
            std::ranges::count_if(o, [](const std::string* v) { return v != &no_value && v != &alternate_unknown; }));
        if (joinable >= 2 && (most == nullptr || o.size() > most->size())) most = &o;
    }
    if (most == nullptr) return false;
    std::vector<std::string> values;
    std::vector<const std::string*> kept;
    for (const std::string* v : *most) {
        if (v == &no_value || v == &alternate_unknown) {
            kept.push_back(v);
        } else {
            values.push_back(*v);
        }
    }
    kept.push_back(&made.emplace_back(PartWord::join(values)));
    *most = std::move(kept);
    return true;
}

// Whether the variable whose options are `o` holds any value in every
// reading, which reads no more as written.
bool reads_any(const std::vector<const std::string*>& o) { return o.size() == 1 && o.front() == &any_value; }

// Gives the variable with the most ways any value in every reading (its
// values joined with one the text does not give): false where none has two.
bool join_most_wholly(std::vector<std::vector<const std::string*>>& options) {
    std::vector<const std::string*>* most = nullptr;
    for (std::vector<const std::string*>& o : options) {
        if (!o.empty() && !reads_any(o) && (most == nullptr || o.size() > most->size())) most = &o;
    }
    if (most == nullptr) return false;
    most->assign(1, &any_value);
    return true;
}

}  // namespace

std::optional<std::size_t> ShellState::choose_options(ReadingPlan& plan, bool apart, bool operands, Join joining,
                                                      std::size_t most) const {
    most = std::clamp<std::size_t>(most, 1, max_readings);
    std::vector<std::string>& names = plan.names;
    std::vector<std::vector<const std::string*>>& options = plan.options;
    names.clear();
    options.clear();
    plan.name_of.clear();
    for (const Expansion& e : plan.expansions) {
        std::size_t n = std::string::npos;
        if (e.known && e.slices) {
            const std::string key = e.name + "[" + e.subscript + "]" + e.word;
            auto found = std::ranges::find(names, key);
            n = static_cast<std::size_t>(found - names.begin());
            if (found == names.end()) {
                names.push_back(key);
                options.emplace_back();
                add_slices(plan, plan.name_of.size(), options.back());
            }
        } else if (e.known && e.listing != Expansion::Listing::none) {
            // The names or indexes, as the text gives them: one value.
            const bool names_listed = e.listing == Expansion::Listing::names;
            const std::string key = "!" + e.name + (names_listed ? "*" : "[@]");
            auto found = std::ranges::find(names, key);
            n = static_cast<std::size_t>(found - names.begin());
            if (found == names.end()) {
                names.push_back(key);
                options.emplace_back();
                std::vector<std::string> listed;
                bool unplaced = false;  // a list whose indexes the text does not give
                if (names_listed) {
                    for (const auto& [name, v] : values_) {
                        if (name.starts_with(e.name) && is_variable_name(name)) listed.push_back(name);
                    }
                    std::ranges::sort(listed);
                } else if (auto lists = element_lists_.find(e.name); lists != element_lists_.end()) {
                    // Each list the array may hold gives its own indexes;
                    // an associative array its keys, in an order of the
                    // shell's own once there are two: each order of a few
                    // keys is a value, and of more any order is.
                    const std::vector<std::string>* keys = associative_keys(e.name);
                    const bool loose = loose_arrays_.contains(e.name);
                    for (const Elements& list : lists->second) {
                        std::vector<std::string> indexes;
                        for (const auto& [i, v] : list.items) {
                            indexes.push_back(keys == nullptr || i >= keys->size() ? std::to_string(i) : (*keys)[i]);
                        }
                        const bool any_order = keys != nullptr && indexes.size() > 1;
                        const bool each_order = any_order && !loose && indexes.size() <= max_ordered_keys;
                        if (list.placed && each_order) {
                            std::ranges::sort(indexes);
                            do {
                                listed.push_back(join(indexes));
                            } while (std::ranges::next_permutation(indexes).found);
                        } else if (list.placed && !indexes.empty()) {
                            listed.push_back(join(indexes));
                        }
                        unplaced = unplaced || !list.placed || (keys != nullptr && loose) || (any_order && !each_order);
                    }
                } else if (values(e.name) != nullptr) {
                    listed.emplace_back("0");
                }
                if (names_listed) listed = {join(listed)};
                for (std::string& v : listed) {
                    if (std::ranges::none_of(options.back(), [&](const std::string* o) { return *o == v; })) {
                        options.back().push_back(&plan.listed.emplace_back(std::move(v)));
                    }
                }
                if (unplaced) options.back().push_back(&plan.listed.emplace_back(PartWord::unknown(true)));
            }
        } else if (e.known && !e.indirect && e.op == Expansion::Op::transform && e.word == "@a") {
            // The letters of the name's attributes, whatever its value: of
            // each element once for "${a[@]@a}" and "${a[*]@a}".
            const bool each = e.subscript == "@" || e.subscript == "*";
            const std::string key = e.name + "[" + e.subscript + "]@a";
            auto found = std::ranges::find(names, key);
            n = static_cast<std::size_t>(found - names.begin());
            if (found == names.end()) {
                names.push_back(key);
                options.emplace_back();
                add_attribute_letters(plan, e, each, options.back());
            }
        } else if (e.known && !apart && !e.indirect && !e.subscript.empty() && !e.each_word && e.subscript != "*") {
            // Past the bound an element is not read apart: which value of
            // the array it holds is not worked out, nor whether two of its
            // elements hold the same.
            const std::string key = e.name + "[" + e.subscript + "]";
            auto found = std::ranges::find(names, key);
            n = static_cast<std::size_t>(found - names.begin());
            if (found == names.end()) {
                names.push_back(key);
                options.push_back({&any_value});
            }
        } else if (e.known) {
            // An element the text gives alone holds its own values; any
            // other holds any value of the array.
            const bool given_element = apart && !e.subscript.empty() && !e.each_word && e.subscript != "*";
            // An array's name alone ("$a") reads its element 0.
            const bool first_element = apart && e.subscript.empty() && !e.each_word && !e.indirect &&
                                       element_lists_.contains(e.name) && element_values(e.name, "0") != nullptr;
            const bool element = given_element || first_element;
            const std::string subscript = first_element ? "0" : e.subscript;
            const std::vector<std::string>* own = element && !e.indirect ? element_values(e.name, subscript) : nullptr;
            // "$FUNCNAME" is its first element, the function running.
            if (own == nullptr && apart && !e.indirect && e.subscript.empty() && e.name == "FUNCNAME") {
                own = element_values(e.name, "0");
            }
            // The elements joined may be joined at another character than
            // a blank: those readings are their own.
            const bool joined = !e.indirect && (e.subscript == "*" || e.name == "*") && values("IFS") != nullptr;
            // A name the text never sets is unset in the call's shell, which
            // starts with nothing (what its environment gives is the value
            // as written): every such name read unquoted, plainly or with
            // an operator, is read in one more reading, all of them unset
            // together, where it makes no word.
            // Quoted, only "$@" and "${a[@]}" make no word when unset; an
            // alternate word, a transform and an offset that reads no
            // variable ("${nope:0}") make none.
            const bool quoted = plan.command.params[plan.name_of.size()].quoted;
            const bool each_word = e.each_word || e.subscript == "@";
            const bool offset =
                e.op == Expansion::Op::transform && e.word.starts_with(':') &&
                (e.word.size() < 2 || std::string_view("-=+?").find(e.word[1]) == std::string_view::npos);
            const bool unset_name = !e.indirect && !e.slices && (!quoted || each_word) &&
                                    (!offset || arithmetic_operands(e.word).empty()) &&
                                    (e.op == Expansion::Op::plain || e.op == Expansion::Op::transform ||
                                     e.op == Expansion::Op::use_alternate) &&
                                    never_set(e.name);
            const std::string key = unset_name ? std::string(kUnsetNames)
                                               : (e.indirect ? "!" : "") + e.name +
                                                     (element ? "[" + subscript + "]" : "") + (joined ? "[*]" : "");
            auto found = std::ranges::find(names, key);
            n = static_cast<std::size_t>(found - names.begin());
            const bool fresh = found == names.end();
            if (fresh && unset_name) {
                names.push_back(key);
                options.push_back({&no_value});
            } else if (fresh) {
                names.push_back(key);
                options.emplace_back();
                const std::vector<std::string>* keys = associative_keys(e.name);
                const std::vector<std::string>* v = own != nullptr ? own : values(e.name);
                // A map whose elements are not known apart (the shell's own
                // tables, or one given a list the reader does not read) has
                // any of its values.
                const bool keys_apart =
                    !loose_arrays_.contains(e.name) && e.name != "BASH_ALIASES" && e.name != "BASH_CMDS";
                if (own == nullptr && element && !e.indirect && keys != nullptr && keys_apart) {
                    // An element of a map by a key not given alone: any
                    // value of any of its elements.
                    v = nullptr;
                    for (std::size_t k = 0; k < keys->size(); ++k) {
                        const std::vector<std::string>* at = values(e.name + "[" + std::to_string(k) + "]");
                        if (at == nullptr) continue;
                        for (const std::string& value : *at) {
                            if (!has_option(options.back(), value)) options.back().push_back(&value);
                        }
                    }
                }
                // "${a[@]}" of an array whose lists of elements the text
                // builds is one of those lists, whole: none of its elements
                // alone is.
                const auto lists = element_lists_.find(e.name);
                if (own == nullptr && !e.indirect && !e.slices && !joined && e.op == Expansion::Op::plain &&
                    (e.subscript == "@" || e.subscript == "*") && lists != element_lists_.end() &&
                    !references_.contains(e.name)) {
                    v = nullptr;
                    for (const Elements& list : lists->second) {
                        std::vector<std::string> items;
                        items.reserve(list.items.size());
                        for (const auto& [i, item] : list.items) items.push_back(item);
                        std::string value = join(items);
                        if (!has_option(options.back(), value)) {
                            options.back().push_back(&plan.listed.emplace_back(std::move(value)));
                        }
                    }
                }
                if (v != nullptr) {
                    if (!e.indirect) {
                        for (const std::string& value : *v) options.back().push_back(&value);
                    } else {
                        add_named_values(*v, options.back());
                    }
                } else if (!e.indirect && e.name == "#") {
                    // "$#" where the text sets no positional parameter: the
                    // count the script was given, where its text tells it.
                    if (std::optional<std::string> count = shell_parameter("#")) {
                        options.back().push_back(&plan.listed.emplace_back(std::move(*count)));
                    }
                }
            }
            if (unset_name) {
                plan.name_of.push_back(n);
                continue;
            }
            if (joined && fresh) add_joins(plan, e.name, options.back());
            std::vector<const std::string*>& o = options[n];
            // Read before the text sets it, or after it may have unset it,
            // it may be unset: empty, and no alternate word. Where an
            // operator tells unset from empty that is a reading of its own,
            // elsewhere an empty value the text gives already reads so.
            const bool tells_unset = e.op != Expansion::Op::plain && !e.colon;
            if ((fresh || tells_unset) && !e.indirect && !o.empty() && unset_here(e.name) &&
                std::ranges::find(o, &no_value) == o.end() && (tells_unset || !has_option(o, no_value))) {
                o.push_back(&no_value);
            }
            if (e.op == Expansion::Op::use_default && !has_option(o, e.word)) o.push_back(&e.word);
            // An operator the table does not give as worked out makes what
            // it makes of a name that holds no value too ("${y@a}" of a
            // name declared alone).
            if (e.op == Expansion::Op::transform && o.empty() && !operator_worked_out(e.word)) {
                o.push_back(&any_value);
            }
            // An alternate word stands for a value the text does not give.
            if (e.op == Expansion::Op::use_alternate && o.empty()) o.push_back(&alternate_unknown);
        }
        plan.name_of.push_back(n);
    }
    plan.first_operand = names.size();
    if (operands) add_operands(plan);
    plan.end_operand = names.size();
    const auto counted = [&]() -> std::optional<std::size_t> {
        std::size_t count = 1;
        for (std::size_t k = 0; k < options.size(); ++k) {
            const std::vector<const std::string*>& o = options[k];
            if (o.empty()) continue;
            // A variable of an offset alone is never left unknown, nor is
            // one that holds any value.
            const std::size_t picks =
                o.size() + ((k < plan.first_operand || k >= plan.end_operand) && !reads_any(o) ? 1 : 0);
            if (count > most / picks) return std::nullopt;
            count *= picks;
        }
        return count;
    };
    std::optional<std::size_t> readings = counted();
    // Past the bound, the values of the variable with the most are one
    // value known in part, until the readings fit; joined wholly, past
    // that the variable with the most ways holds any value: they then fit.
    while (!readings && joining != Join::none &&
           (join_most_options(options, plan.listed) || (joining == Join::wholly && join_most_wholly(options)))) {
        readings = counted();
    }
    if (!readings) return std::nullopt;
    std::size_t count = *readings;
    add_prompt_names(plan, count);
    return count;
}

void ShellState::add_attribute_letters(ReadingPlan& plan, const Expansion& e, bool each,
                                       std::vector<const std::string*>& options) const {
    const std::optional<std::vector<std::string>> ways = attribute_letters(e.name);
    // An element alone has its array's letters; all of them have them once
    // each, where the text gives how many there are (and, for "[*]", the
    // character they are joined with).
    const auto lists = element_lists_.find(e.name);
    const bool counted = !each || (lists != element_lists_.end() && !loose_arrays_.contains(e.name) &&
                                   std::ranges::all_of(lists->second, [](const Elements& l) { return l.placed; }) &&
                                   (e.subscript == "@" || values("IFS") == nullptr));
    if (!ways || !counted || (!each && !e.subscript.empty() && !element_lists_.contains(e.name))) {
        options.push_back(&any_value);
        return;
    }
    std::vector<std::size_t> counts{each ? 0U : 1U};
    if (each) {
        for (const Elements& l : lists->second) {
            if (std::ranges::find(counts, l.items.size()) == counts.end()) counts.push_back(l.items.size());
        }
    }
    for (const std::string& letters : *ways) {
        for (const std::size_t count : counts) {
            // Elements are an array's: its letters hold "a" or "A".
            if (each && count > 0 && letters.find_first_of("aA") == std::string::npos) continue;
            std::string made;
            for (std::size_t k = 0; k < count; ++k) (made += k == 0 ? "" : " ") += letters;
            if (std::ranges::none_of(options, [&](const std::string* o) { return *o == made; })) {
                options.push_back(&plan.listed.emplace_back(std::move(made)));
            }
        }
    }
}

void ShellState::add_named_values(std::span<const std::string> targets,
                                  std::vector<const std::string*>& options) const {
    for (const std::string& target : targets) {
        // A name the reader does not work out names any variable.
        if (PartWord::in_part(target)) {
            if (!has_option(options, any_value)) options.push_back(&any_value);
            continue;
        }
        const std::vector<std::string>* w = values(target);
        // A name for an element ("a[i]") holds that element's values, or,
        // where the text does not give them alone, any value of the array.
        if (const std::size_t open = target.find('[');
            w == nullptr && open != std::string::npos && open > 0 && target.ends_with(']')) {
            const std::string array = target.substr(0, open);
            w = element_values(array, target.substr(open + 1, target.size() - open - 2));
            if (w == nullptr) w = values(array);
        }
        if (w == nullptr) continue;
        for (const std::string& value : *w) {
            if (!has_option(options, value)) options.push_back(&value);
        }
    }
}

void ShellState::add_prompt_names(ReadingPlan& plan, std::size_t& count) const {
    for (std::size_t s = 0; s < plan.expansions.size(); ++s) {
        const Expansion& e = plan.expansions[s];
        const std::size_t n = plan.name_of[s];
        if (!e.known || e.op != Expansion::Op::transform || e.word != "@P" || n == std::string::npos) continue;
        // Copied: the options grow as names are added.
        const std::vector<const std::string*> prompts = plan.options[n];
        for (const std::string* prompt : prompts) {
            const BraceCloses closes(*prompt);
            for (std::size_t at = prompt->find('$'); at != std::string::npos; at = prompt->find('$', at + 1)) {
                const Expansion named = parse_expansion(*prompt, at, closes, 0);
                // What an offset or a length in it reads takes each value
                // it may hold in a reading of its own.
                if (named.known && !named.slices && named.op == Expansion::Op::transform &&
                    named.word.starts_with(':')) {
                    for (const std::string& operand : arithmetic_operands(named.word)) {
                        if (std::ranges::find(plan.names, operand) != plan.names.end()) continue;
                        const std::vector<std::string>* held = operand_values(operand);
                        // Read before the text sets it, it may still be
                        // unset: 0.
                        const bool unset = held != nullptr && unset_here(operand.substr(0, operand.find('[')));
                        const std::size_t ways = held == nullptr ? 0 : held->size() + (unset ? 1 : 0);
                        if (ways < 2 || count > max_readings / 4 / (ways + 1)) continue;
                        count *= ways + 1;
                        plan.names.push_back(operand);
                        std::vector<const std::string*>& o = plan.options.emplace_back();
                        for (const std::string& value : *held) o.push_back(&value);
                        if (unset) o.push_back(&no_value);
                    }
                }
                if (!named.known || named.each_word || named.slices || named.listing != Expansion::Listing::none ||
                    !(is_variable_name(named.name) || (named.indirect && named.name == "#") ||
                      (!named.indirect && !named.name.empty() && std::ranges::all_of(named.name, ascii::is_digit))) ||
                    (named.indirect && !named.subscript.empty())) {
                    continue;
                }
                const bool element = !named.subscript.empty();
                const std::string key = named.indirect ? "!" + named.name
                                        : element      ? named.name + "[" + named.subscript + "]"
                                                       : named.name;
                if (std::ranges::find(plan.names, key) != plan.names.end()) continue;
                const std::vector<std::string>* held = nullptr;
                if (named.indirect) {
                    // "${!x}": the values of each variable x's values name,
                    // a reading of its own for each.
                    const std::vector<std::string>* targets = values(named.name);
                    if (targets == nullptr) continue;
                    std::vector<const std::string*> named_values;
                    add_named_values(*targets, named_values);
                    if (named_values.empty() || count > max_readings / 4 / (named_values.size() + 1)) continue;
                    count *= named_values.size() + 1;
                    plan.names.push_back(key);
                    plan.options.push_back(std::move(named_values));
                    continue;
                }
                if (element) {
                    // An element the text gives alone holds its own values;
                    // any other element of an indexed array holds any value
                    // of the array. Each is a reading of its own.
                    if (named.subscript == "*" || named.subscript.find_first_of("$`'\"\\") != std::string::npos) {
                        continue;
                    }
                    // An element of a map or of the shell's tables is read
                    // by its key. An indexed array that arithmetic assigns
                    // holds what the reader does not work out, in any of its
                    // elements.
                    const bool keyed = associative_keys(named.name) != nullptr || named.name == "BASH_ALIASES" ||
                                       named.name == "BASH_CMDS";
                    const std::vector<std::string>* whole = values(named.name);
                    if (!keyed && whole != nullptr &&
                        std::ranges::any_of(*whole, [](const std::string& v) { return PartWord::in_part(v); })) {
                        continue;
                    }
                    held = element_values(named.name, named.subscript);
                    if (held == nullptr && !keyed) held = whole;
                    if (held == nullptr) continue;
                } else {
                    // One value the prompt takes as it is; several, or one
                    // that may not be set yet, are each a reading of their
                    // own.
                    held = values(named.name);
                    if (held == nullptr || (held->size() < 2 && !unset_here(named.name))) continue;
                }
                // One that may not be set yet may be unset there too.
                const bool unset = !element && unset_here(named.name);
                const std::size_t ways = held->size() + (unset ? 1 : 0);
                if (count > max_readings / 4 / (ways + 1)) continue;
                count *= ways + 1;
                plan.names.push_back(key);
                std::vector<const std::string*>& o = plan.options.emplace_back();
                for (const std::string& value : *held) o.push_back(&value);
                if (unset) o.push_back(&no_value);
            }
        }
    }
}

void ShellState::add_operands(ReadingPlan& plan) const {
    // What an offset or a length reads, and what the values read read in
    // turn, as arithmetic reads a value again; a variable with one value
    // gives it in every reading as it is.
    std::vector<std::string> read;
    for (const Expansion& e : plan.expansions) {
        if (!e.known || e.slices || e.op != Expansion::Op::transform || !e.word.starts_with(':')) continue;
        for (std::string& name : arithmetic_operands(e.word)) {
            if (std::ranges::find(read, name) == read.end()) read.push_back(std::move(name));
        }
    }
    for (std::size_t k = 0; k < read.size() && k < max_operands; ++k) {
        const std::string name = read[k];
        if (std::ranges::find(plan.names, name) != plan.names.end()) continue;
        const std::vector<std::string>* v = operand_values(name);
        if (v == nullptr) continue;
        std::vector<const std::string*> o;
        for (const std::string& value : *v) {
            o.push_back(&value);
            for (std::string& more : arithmetic_operands(value)) {
                if (std::ranges::find(read, more) == read.end()) read.push_back(std::move(more));
            }
        }
        // Read before the text sets it, it may still be unset: 0.
        if (unset_here(name.substr(0, name.find('[')))) o.push_back(&no_value);
        if (o.size() < 2) continue;
        plan.names.push_back(name);
        plan.options.push_back(std::move(o));
    }
}

void ShellState::add_slices(ReadingPlan& plan, std::size_t site, std::vector<const std::string*>& options) const {
    const Expansion& e = plan.expansions[site];
    const auto bounds = slice_of(e.word);
    if (!bounds) return;
    // Each list of elements the array may hold, or, before the text built
    // any, the words of each of its values.
    std::vector<std::vector<std::pair<std::size_t, std::string>>> lists;
    if (auto found = element_lists_.find(e.name); found != element_lists_.end()) {
        for (const Elements& list : found->second) {
            if (list.placed) {
                lists.push_back(list.items);
                continue;
            }
            // Where the elements' places are not known (one joined from
            // several stands for any number of them), the slice may start
            // at any of them: each run from there is taken, placed anew.
            for (std::size_t first = 0; first <= list.items.size(); ++first) {
                auto& items = lists.emplace_back();
                for (std::size_t k = first; k < list.items.size(); ++k) {
                    items.emplace_back(static_cast<std::size_t>(std::max(bounds->first, 0LL)) + (k - first),
                                       list.items[k].second);
                }
            }
        }
    } else if (e.name == "BASH_REMATCH" && values(e.name) != nullptr) {
        // A match the reader did not work out gives its values element by
        // element, never as lists: which ones a slice takes is not known.
        options.push_back(&plan.slices.emplace_back(PartWord::unknown(true)));
        return;
    } else if (const std::vector<std::string>* v = values(e.name)) {
        for (const std::string& value : *v) {
            auto& items = lists.emplace_back();
            // Words kept apart are the elements.
            if (const std::optional<std::vector<std::string>> words = words_joined(value);
                words && !(words->size() == 1 && PartWord::in_part(words->front()))) {
                for (const std::string& word : *words) items.emplace_back(items.size(), word);
                continue;
            }
            for (std::size_t p = 0; p < value.size();) {
                while (p < value.size() && is_blank(value[p])) ++p;
                std::size_t stop = p;
                while (stop < value.size() && !is_blank(value[stop])) ++stop;
                if (stop > p) items.emplace_back(items.size(), value.substr(p, stop - p));
                p = stop;
            }
        }
    }
    // The elements of an associative array come in an order of the
    // shell's own: a slice of two or more is not known.
    if (associative_keys(e.name) != nullptr &&
        (loose_arrays_.contains(e.name) ||
         std::ranges::any_of(lists, [](const auto& items) { return items.size() > 1; }))) {
        options.push_back(&plan.slices.emplace_back(PartWord::unknown(true)));
    }
    // An offset below zero counts back from the index after the last; the
    // length counts elements, from the first at or after the offset.
    for (const auto& items : lists) {
        const long long top = items.empty() ? 0 : static_cast<long long>(items.back().first) + 1;
        const long long from = bounds->first < 0 ? top + bounds->first : bounds->first;
        std::string text;
        std::vector<std::string> words;
        if (from >= 0 && bounds->second.value_or(0) >= 0) {
            std::size_t left = bounds->second ? static_cast<std::size_t>(*bounds->second) : items.size();
            for (const auto& [index, value] : items) {
                if (static_cast<long long>(index) < from || left == 0) continue;
                --left;
                if (!text.empty()) text += ' ';
                text += value;
                words.push_back(value);
            }
        }
        // A text two different slices make splits into either's words.
        if (const auto same = std::ranges::find_if(options, [&](const std::string* o) { return *o == text; });
            same != options.end()) {
            if (const auto at = plan.slice_words.find(*same); at != plan.slice_words.end() && at->second != words) {
                at->second = {PartWord::unknown(true)};
            }
            continue;
        }
        // "${a[*]:N}" joins the elements it takes at IFS's first character,
        // which the text may set to another than a blank, or to nothing.
        if (e.subscript == "*" || e.name == "*") {
            for (std::string& joined : joined_at_ifs(words)) {
                if (has_option(options, joined)) continue;
                plan.slices.push_back(joined);
                options.push_back(&plan.slices.back());
                plan.slice_words.emplace(&plan.slices.back(), std::vector<std::string>{std::move(joined)});
            }
        }
        plan.slices.push_back(std::move(text));
        options.push_back(&plan.slices.back());
        plan.slice_words.emplace(&plan.slices.back(), std::move(words));
    }
}

std::vector<std::string> ShellState::joined_at_ifs(std::span<const std::string> items) const {
    const std::vector<std::string>* ifs = values("IFS");
    if (ifs == nullptr) return {};
    std::string joins;  // the characters other than a space the elements may be joined with
    bool nothing = false;
    for (const std::string& v : *ifs) {
        if (v.empty()) {
            nothing = true;
        } else if (v.front() != ' ' && joins.find(v.front()) == std::string::npos) {
            joins += v.front();
        }
    }
    std::vector<std::string> out;
    for (std::size_t j = 0; j < joins.size() + (nothing ? 1 : 0); ++j) {
        std::string text;
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (k > 0 && j < joins.size()) text += joins[j];
            text += items[k];
        }
        out.push_back(std::move(text));
    }
    return out;
}

void ShellState::add_joins(ReadingPlan& plan, const std::string& name, std::vector<const std::string*>& options) const {
    if (values("IFS") == nullptr) return;
    // Each list of elements the array may hold, or else each value, its
    // words its elements.
    std::vector<std::vector<std::string>> lists;
    if (auto found = element_lists_.find(name); found != element_lists_.end()) {
        for (const Elements& list : found->second) {
            auto& items = lists.emplace_back();
            for (const auto& [index, value] : list.items) items.push_back(value);
        }
    } else if (const std::vector<std::string>* v = values(name)) {
        for (const std::string& value : *v) {
            auto& items = lists.emplace_back();
            for (std::size_t p = 0; p < value.size();) {
                while (p < value.size() && value[p] == ' ') ++p;
                std::size_t stop = p;
                while (stop < value.size() && value[stop] != ' ') ++stop;
                if (stop > p) items.push_back(value.substr(p, stop - p));
                p = stop;
            }
        }
    }
    for (const std::vector<std::string>& items : lists) {
        for (std::string& text : joined_at_ifs(items)) {
            if (has_option(options, text)) continue;
            plan.slices.push_back(std::move(text));
            options.push_back(&plan.slices.back());
        }
    }
}

bool ShellState::rebuild_word(ReadingPlan& plan, const std::string& word, std::span<const std::size_t> word_sites,
                              ShellCommand& reading, std::vector<std::string>& rebuilt) {
    const ShellCommand& command = plan.command;
    std::string_view pattern;
    for (const auto& [text, form] : command.globs) {
        if (text == word) pattern = form;
    }
    std::vector<std::pair<std::size_t, bool>> sites;
    std::vector<Expansion> site_expansions;
    std::vector<const std::string*> chosen;
    std::vector<char> given;  // the value chosen is the default or alternate word
    // An element of an array's list given as "[KEY]=VALUE" is one word, as
    // an assignment is.
    const bool keyed_element = command.array_elements && word.starts_with('[') && word.find("]=") != std::string::npos;
    for (const std::size_t s : word_sites) {
        const ParamSite& site = command.params[s];
        // An assignment's value and a here-string are not split into words.
        sites.emplace_back(site.offset, site.quoted || site.list == ParamSite::List::input_texts ||
                                            is_assignment(word) || keyed_element);
        site_expansions.push_back(plan.expansions[s]);
        // Outside double quotes the word's pattern form tells which pattern
        // characters of an operator were quoted: those match themselves.
        if (!site.quoted) {
            site_expansions.back().word = operator_as_written(word, pattern, plan.expansions[s]);
        }
        const std::size_t n = plan.name_of[s];
        const std::string* value = nullptr;
        if (n != std::string::npos && plan.pick[n] > 0) {
            value = plan.options[n][plan.pick[n] - 1];
            if (plan.expansions[s].op == Expansion::Op::use_alternate && value != &no_value) {
                // A value the text gives is set: with ":+" an empty one
                // gives nothing. Unset (`no_value`), it gives nothing either.
                const bool given = value != &alternate_unknown && !PartWord::in_part(*value);
                value = given && plan.expansions[s].colon && value->empty() ? &no_value : &plan.expansions[s].word;
            }
        }
        chosen.push_back(value);
        given.push_back(value != nullptr && is_given_word(plan.expansions, value) ? 1 : 0);
    }
    if (sites.empty()) {
        if (!plan.spend.word()) return false;
        rebuilt.push_back(word);
        return true;
    }
    std::vector<Built> built;
    bool read_written = false;
    // A variable's value in this reading: the option it takes, or its one
    // value in the text.
    OperatorContext how{command.glob_options.extglob, [&](std::string_view name) -> std::optional<std::string> {
                            const auto found = std::ranges::find(plan.names, name);
                            if (found != plan.names.end()) {
                                const auto k = static_cast<std::size_t>(found - plan.names.begin());
                                const std::string* v =
                                    plan.pick[k] == 0 ? &alternate_unknown : plan.options[k][plan.pick[k] - 1];
                                if (v == &alternate_unknown) {
                                    read_written = true;
                                    return std::nullopt;
                                }
                                // A default word stands for a variable unset or
                                // empty, not for the value arithmetic reads.
                                if (is_given_word(plan.expansions, v) || PartWord::in_part(*v)) return std::nullopt;
                                return *v;
                            }
                            const std::vector<std::string>* v = plan.state->operand_values(name);
                            if (v == nullptr || name == "LINENO") {
                                std::optional<std::string> own = plan.state->shell_parameter(name);
                                // A name the text never sets is unset.
                                if (!own && v == nullptr && plan.state->never_set(std::string(name))) return "";
                                return own;
                            }
                            if (v->size() != 1 || PartWord::in_part(v->front()) ||
                                plan.state->unset_here(std::string(name.substr(0, name.find('['))))) {
                                return std::nullopt;
                            }
                            return v->front();
                        }};
    // A variable the reading takes unset reads as empty to all but an
    // operator that tells the two apart.
    how.unset_value = [&](std::string_view name) {
        const auto found = std::ranges::find(plan.names, name);
        if (found == plan.names.end()) {
            return !plan.state->shell_parameter(name) && plan.state->never_set(std::string(name));
        }
        const auto k = static_cast<std::size_t>(found - plan.names.begin());
        return plan.pick[k] > 0 && plan.options[k][plan.pick[k] - 1] == &no_value;
    };
    how.output_of = [&](std::string_view text) -> std::optional<std::string> {
        std::vector<std::string> made = plan.state->made_texts(std::string(text));
        if (made.empty()) return std::nullopt;
        if (made.size() == 1) return std::move(made.front());
        return PartWord::join(made);
    };
    how.nocasematch = command.glob_options.nocasematch;
    how.patsub_on = !command.glob_options.patsub_surely_off;
    how.patsub_off = command.glob_options.patsub_off;
    how.promptvars_off = command.glob_options.promptvars_off;
    how.read_written = &read_written;
    how.bytes = plan.state->bytes;
    how.pattern_of = [&](const std::string& value) -> const std::string* {
        const auto found = plan.state->pattern_values_.find(value);
        return found != plan.state->pattern_values_.end() ? &found->second.form : nullptr;
    };
    how.names_part = [&](const std::string& value) -> std::optional<std::string> {
        const auto found = plan.state->pattern_values_.find(value);
        if (found == plan.state->pattern_values_.end()) return std::nullopt;
        return names_part(found->second.form, found->second.options);
    };
    how.kept_separators = [&](std::string_view value, std::string_view separators, Spend& spend) {
        return plan.state->kept_pattern_separators(value, separators, spend);
    };
    how.words_of = [&](const std::string& value) -> std::optional<std::vector<std::string>> {
        // Unset, it is no list of words, whatever lists an empty value was
        // joined from elsewhere.
        if (&value == &no_value) return std::nullopt;
        if (const auto sliced = plan.slice_words.find(&value); sliced != plan.slice_words.end()) return sliced->second;
        return plan.state->words_joined(value);
    };
    how.keep_names = [&](const std::string& from, const std::string& text, const std::string& form) {
        const auto found = plan.state->pattern_values_.find(from);
        if (found == plan.state->pattern_values_.end() || found->second.options.nocaseglob) return false;
        plan.kept_names.push_back({from, text, form});
        return true;
    };
    // A pattern's value stands for the names it matched where it was made,
    // under the glob options there: the reading matches what those match too.
    for (const std::string* value : chosen) {
        if (value == nullptr) continue;
        if (const auto found = plan.state->pattern_values_.find(*value); found != plan.state->pattern_values_.end()) {
            reading.glob_options = either(reading.glob_options, found->second.options);
        }
    }
    build_word(word, pattern, sites, site_expansions, chosen, given, plan.separators, how, built, plan.spend);
    if (plan.spend.passed()) return false;
    for (Built& b : built) {
        // Bytes cut out of a character read as a whole one, as every word does.
        if (!utf8::is_valid(b.text)) {
            b.text = utf8::lossy(b.text);
            b.pattern = literal_pattern(b.text);
            b.globbed = false;
        }
        if (PartWord::in_part(b.text)) {
            // What a user is told was not worked out.
            for (std::string& part : b.unknown_parts) {
                if (std::ranges::find(reading.unknown_parts, part) == reading.unknown_parts.end()) {
                    reading.unknown_parts.push_back(std::move(part));
                }
            }
        } else if (b.globbed && has_glob(b.pattern)) {
            reading.globs.emplace_back(b.text, std::move(b.pattern));
        }
        rebuilt.push_back(std::move(b.text));
    }
    return true;
}

bool ShellState::rebuild_reading(ReadingPlan& plan, ShellCommand& reading) {
    const ShellCommand& command = plan.command;
    // Rebuilt lists: words of one original word may become many.
    std::size_t next = 0;  // into `order`
    for (ParamSite::List l :
         {ParamSite::List::words, ParamSite::List::inputs, ParamSite::List::outputs, ParamSite::List::input_texts}) {
        const std::vector<std::string>& words = site_list(command, l);
        std::vector<std::string> rebuilt;
        for (std::size_t w = 0; w < words.size(); ++w) {
            // The word's sites are the next ones in `order`.
            std::size_t end = next;
            while (end < plan.order.size() && command.params[plan.order[end]].list == l &&
                   command.params[plan.order[end]].index == w) {
                ++end;
            }
            const std::span<const std::size_t> word_sites = std::span(plan.order).subspan(next, end - next);
            next = end;
            if (!rebuild_word(plan, words[w], word_sites, reading, rebuilt)) return false;
        }
        switch (l) {
            case ParamSite::List::words:
                reading.words = std::move(rebuilt);
                break;
            case ParamSite::List::inputs:
                reading.inputs = std::move(rebuilt);
                break;
            case ParamSite::List::outputs:
                reading.outputs = std::move(rebuilt);
                break;
            case ParamSite::List::input_texts:
                reading.input_texts = std::move(rebuilt);
                break;
        }
    }
    return true;
}

std::vector<ShellCommand> ShellState::build_readings(ReadingPlan& plan, std::size_t max_words) {
    const ShellCommand& command = plan.command;
    // Each reading copies the command's here-document bodies and rebuilds
    // its words: all of it counts as characters made.
    std::size_t copied = 0;
    for (const std::string& text : command.input_texts) copied += text.size();
    Spend& spend = plan.spend;
    spend.characters = budget_.characters_left();
    spend.words = max_words;
    spend.steps = match_work_left();
    const std::size_t characters = spend.characters;
    const std::size_t steps = spend.steps;
    // However the readings end, what they spent is counted.
    struct Settle {
        ShellState& state;
        const Spend& spend;
        std::size_t characters, steps;
        ~Settle() {
            state.budget_.add_characters(characters - spend.characters);
            state.match_work_ += steps - spend.steps;
            if (spend.characters_passed) state.budget_.exceeded = ReadBudget::Exceeded::characters;
            if (spend.words_passed) state.budget_.exceeded = ReadBudget::Exceeded::words;
            if (spend.steps_passed) state.exceeded_ = true;
        }
    } settle{*this, spend, characters, steps};
    // The sites by list, word and offset, so each word finds its own in turn.
    std::vector<std::size_t>& order = plan.order;
    order.resize(command.params.size());
    for (std::size_t s = 0; s < order.size(); ++s) order[s] = s;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        const ParamSite& x = command.params[a];
        const ParamSite& y = command.params[b];
        return std::tie(x.list, x.index, x.offset) < std::tie(y.list, y.index, y.offset);
    });
    // The variable of a loop's pass always holds a value: no reading
    // leaves it unknown.
    // Nor does a local variable the body being read declared with a value,
    // which holds none from outside the text.
    plan.lowest.assign(plan.names.size(), 0);
    for (std::size_t k = 0; k < plan.names.size(); ++k) {
        if (pass_ && plan.names[k] == pass_->first && !plan.options[k].empty()) plan.lowest[k] = 1;
        if (!plan.options[k].empty() && std::ranges::find(set_in_body, plan.names[k]) != set_in_body.end() &&
            plain_values(plan.names[k])) {
            plan.lowest[k] = 1;
        }
        if (k >= plan.first_operand && k < plan.end_operand) plan.lowest[k] = 1;
        if (!plan.options[k].empty() && surely_set(plan.names[k])) {
            plan.lowest[k] = 1;
        }
        if (reads_any(plan.options[k])) plan.lowest[k] = 1;
    }
    plan.pick = plan.lowest;
    // Room for the readings the picks make, so that they are not moved as
    // the list grows; past a few dozen the budget bounds them, not the list.
    constexpr std::size_t kReadingsRoom = 64;
    std::size_t count = plan.pick.empty() ? 0 : 1;
    for (std::size_t k = 0; k < plan.pick.size() && count <= kReadingsRoom; ++k) {
        count *= plan.options[k].size() + 1 - std::min<std::size_t>(plan.lowest[k], plan.options[k].size() + 1);
    }
    std::vector<ShellCommand> out;
    out.reserve(std::min(count, kReadingsRoom));
    // What each reading keeps of the command, made for the first: its
    // lists of words are rebuilt whole, so they are not copied into each.
    std::optional<ShellCommand> kept;
    bool more = std::ranges::any_of(plan.lowest, [](std::size_t l) { return l > 0; }) || plan.advance();
    for (; more; more = plan.advance()) {
        if (!spend.make(copied)) return {};
        if (!kept) {
            kept = command;
            kept->words.clear();
            kept->inputs.clear();
            kept->outputs.clear();
            kept->input_texts.clear();
            kept->params.clear();
        }
        ShellCommand reading = *kept;
        if (!rebuild_reading(plan, reading)) return {};
        out.push_back(std::move(reading));
    }
    for (const auto& [from, text, form] : plan.kept_names) {
        const auto found = pattern_values_.find(from);
        if (found != pattern_values_.end()) keep_pattern(text, form, found->second.options);
    }
    return out;
}

std::optional<ShellCommand> ShellState::without_unmatched_program(const ShellCommand& command) const {
    if (!command.glob_options.nullglob) return std::nullopt;
    const std::size_t i = program_index(command.words);
    if (i + 1 >= command.words.size()) return std::nullopt;
    // Under nullglob a pattern that names no file is no word: the word
    // after it is the program.
    const std::string& word = command.words[i];
    const bool pattern = std::ranges::any_of(command.globs, [&](const std::pair<std::string, std::string>& g) {
        return g.first == word && has_glob(g.second);
    });
    if (!pattern) return std::nullopt;
    return without_word(command, i);
}

std::vector<ShellCommand> ShellState::readings(const ShellCommand& command, std::size_t max_words) {
    std::vector<ShellCommand> out = value_readings(command, max_words);
    std::optional<ShellCommand> rest = without_unset_program(command);
    if (!rest) rest = without_unmatched_program(command);
    if (!rest || exceeded_ || budget_.spent()) return out;
    // The readings of the rest make at most the words these leave.
    std::size_t made = word_count(*rest);
    for (const ShellCommand& reading : out) made += word_count(reading);
    if (made > max_words) {
        budget_.exceeded = ReadBudget::Exceeded::words;
        return {};
    }
    std::vector<ShellCommand> more = readings(*rest, max_words - made);
    if (exceeded_ || budget_.spent()) return {};
    rest->params.clear();
    out.push_back(std::move(*rest));
    std::ranges::move(more, std::back_inserter(out));
    return out;
}

bool ShellState::never_set(const std::string& name) const {
    // The call's shell has no arguments: a positional parameter the text
    // does not set is unset as a variable is.
    return (is_positional_name(name) || (is_variable_name(name) && !shell_sets_itself(name))) &&
           !values_.contains(name) && !element_lists_.contains(name) && !references_.contains(name) &&
           !unbound_references_.contains(name) && !set_by_text_.contains(name);
}

bool ShellState::may_be_unset(const std::string& name, int depth) const {
    if (unset_here(name)) return true;
    if (element_lists_.contains(name)) return false;
    const std::vector<std::string>* held = values(name);
    if (held == nullptr) return true;
    // An empty list of positional parameters (`set --`, a `shift` past the
    // last) makes no word.
    if ((name == "@" || name == "*") && std::ranges::find(*held, std::string()) != held->end()) return true;
    // A value that is itself expansions of names that may be unset ("x=$nope").
    if (depth >= 3) return false;
    return std::ranges::any_of(*held, [&](const std::string& v) {
        if (v.empty() || !v.starts_with('$')) return false;
        const BraceCloses closes(v);
        for (std::size_t at = 0; at < v.size();) {
            if (v[at] != '$') return false;
            const Expansion e = parse_expansion(v, at, closes, 0);
            if (!e.known || e.indirect || e.op != Expansion::Op::plain || !e.subscript.empty() || e.end <= at ||
                !may_be_unset(e.name, depth + 1)) {
                return false;
            }
            at = e.end;
        }
        return true;
    });
}

std::optional<ShellCommand> ShellState::without_unset_program(const ShellCommand& command) const {
    const std::size_t i = program_index(command.words);
    // Without words after it the command is empty and runs nothing.
    if (i + 1 >= command.words.size()) return std::nullopt;
    const std::string& word = command.words[i];
    // The word is expansions alone, each of which makes nothing when its
    // parameter is unset: "$nope", "${nope#x}", "${nope+x}", "$a$b",
    // "${nope[@]}", and quoted "$@" or "${a[@]}". The call's shell has no
    // arguments, so a positional parameter the text does not set is unset.
    std::vector<std::size_t> sites;
    for (std::size_t s = 0; s < command.params.size(); ++s) {
        const ParamSite& site = command.params[s];
        if (site.list == ParamSite::List::words && site.index == i) sites.push_back(s);
    }
    if (sites.empty()) return std::nullopt;
    std::ranges::sort(sites, {}, [&](std::size_t s) { return command.params[s].offset; });
    const BraceCloses closes(word);
    std::size_t at = 0;
    for (const std::size_t s : sites) {
        const ParamSite& site = command.params[s];
        if (site.offset != at) return std::nullopt;
        const Expansion e = parse_expansion(word, site.offset, closes, site.length);
        if (!e.known || e.indirect || e.listing != Expansion::Listing::none || e.end <= at) return std::nullopt;
        if (e.op == Expansion::Op::use_default) return std::nullopt;
        const bool each_word = e.each_word || e.subscript == "@";
        if (site.quoted && !each_word) return std::nullopt;
        if (!may_be_unset(e.name, 0)) return std::nullopt;
        at = e.end;
    }
    if (at != word.size()) return std::nullopt;
    return without_word(command, i);
}

std::vector<ShellCommand> ShellState::value_readings(const ShellCommand& command, std::size_t max_words) {
    if (command.params.empty() || budget_.spent()) return {};
    ReadingPlan plan{command, this};
    if (!parse_expansions(plan)) return {};
    // Elements apart make more readings: past the bound, each array's
    // elements are read together, as one value of it. The variables that
    // offsets read make more again: past the bounds, an offset that reads
    // one with several values is not worked out.
    // Past the last bound, the values of the variables with the most are
    // joined until the readings fit. One command's readings take at most a
    // share of the words left, so that what a call makes follows its text
    // rather than the product of the values its names hold; past that,
    // the words left, variables joined wholly.
    const std::size_t words = command.words.size() + command.inputs.size() + command.outputs.size() + 1;
    const auto choose = [&](std::size_t most, Join joining) {
        std::optional<std::size_t> chosen = choose_options(plan, true, true, Join::none, most);
        if (!chosen) chosen = choose_options(plan, true, false, Join::none, most);
        if (!chosen) chosen = choose_options(plan, false, false, Join::none, most);
        if (!chosen) chosen = choose_options(plan, false, false, joining, most);
        return chosen;
    };
    std::optional<std::size_t> chosen = choose(max_words / words / readings_share + 1, Join::values);
    if (!chosen) chosen = choose(max_words / words + 1, Join::wholly);
    // One reading alone is the command itself, unless a variable holds any
    // value in it.
    if (!chosen || (*chosen <= 1 && std::ranges::none_of(plan.options, reads_any))) return {};
    // Values split at blanks, and at what IFS may be set to in the text.
    if (const std::vector<std::string>* ifs = values("IFS")) {
        for (const std::string& v : *ifs) plan.separators += v;
    }
    return build_readings(plan, max_words);
}

}  // namespace vorn
