#include "vorn-core/policy/shell_state.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>

#include <locale.h>
#include <regex.h>

#include "vorn-core/policy/command_words.h"
#include "vorn-core/policy/part_word.h"
#include "vorn-core/policy/shell_command.h"
#include "vorn-core/policy/shell_names.h"
#include "vorn-core/policy/shell_operations.h"
#include "vorn-core/policy/shell_operators.h"
#include "vorn-core/policy/shell_scan.h"
#include "vorn-core/policy/shell_text.h"
#include "vorn-core/policy/shell_wrappers.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

void ShellState::add_folder(std::string folder) {
    if (known_folders_.contains(folder)) return;
    // Past `max_folders`, a command may run in a folder the text does not
    // name.
    if (folders_.size() >= max_folders) {
        somewhere_ = true;
        return;
    }
    known_folders_.insert(folder);
    folders_.push_back(std::move(folder));
}

std::optional<std::string> ShellState::moved(std::string_view folder, std::string_view target) {
    folder_work_ += folder.size() + target.size();
    if (folder_work_ > max_folder_work) {
        exceeded_ = true;
        return std::nullopt;
    }
    return join_folder(folder, target);
}

void ShellState::change_folder(std::string_view program, std::span<const std::string> args) {
    if (program == "popd") return;
    std::size_t i = 0;
    bool stays = false;     // `pushd -n` changes only the stack
    bool physical = false;  // `cd -P` follows links before it takes ".." out
    while (i < args.size() && args[i].size() > 1 && args[i][0] == '-' && args[i] != "--" &&
           !(program == "pushd" && ascii::is_digit(args[i][1]))) {
        stays = stays || (program == "pushd" && args[i].find('n') != std::string::npos);
        physical = physical || (program == "cd" && args[i].find('P') != std::string::npos);
        ++i;
    }
    if (i < args.size() && args[i] == "--") ++i;
    if (program == "pushd") {
        // Without a folder, or with "+N"/"-N", it moves to a folder of its
        // stack: one the call was in already, or one `pushd -n` put there.
        if (i >= args.size()) return;
        const std::string& w = args[i];
        if (w.size() > 1 && (w[0] == '+' || w[0] == '-') && std::ranges::all_of(w.substr(1), ascii::is_digit)) return;
    }
    if (i >= args.size()) {
        somewhere_ = true;  // the home folder
        return;
    }
    const std::string& target = args[i];
    // "-" is the folder before (from outside the text at first), "~" a home
    // folder, and a value still written as "$..." or "`...`" one the text
    // does not give.
    // With "-P" a ".." leads out of the folder a link leads to, which the
    // reader does not follow.
    const bool up = target == ".." || target.starts_with("../") || target.ends_with("/..") ||
                    target.find("/../") != std::string::npos;
    if (target.empty() || target == "-" || target.starts_with('~') || target.find('$') != std::string::npos ||
        target.find('`') != std::string::npos || (physical && up)) {
        somewhere_ = true;
        return;
    }
    // A name that is not written from "/", "." or ".." is looked for in
    // each folder CDPATH names first (an empty entry is the folder itself).
    std::vector<std::string> targets{target};
    const std::vector<std::string>* cdpath = values("CDPATH");
    const bool searched = !target.starts_with('/') && target != "." && target != ".." && !target.starts_with("./") &&
                          !target.starts_with("../");
    if (searched && cdpath != nullptr) {
        for (const std::string& list : *cdpath) {
            for (std::string_view entry : colon_fields(list)) {
                if (entry.starts_with('~') || entry.find_first_of("$`") != std::string_view::npos) {
                    somewhere_ = true;
                    continue;
                }
                std::optional<std::string> joined = moved(entry.empty() ? "." : entry, target);
                if (!joined) return;
                if (std::ranges::find(targets, *joined) == targets.end()) targets.push_back(std::move(*joined));
            }
        }
    }
    // From each folder the call may be in, to the target, or nowhere when
    // the cd fails (its own folder stands for that).
    std::vector<std::string> next{"."};
    std::unordered_set<std::string> reached{"."};
    for (const std::string& folder : current_) {
        for (const std::string& to_target : targets) {
            std::optional<std::string> to = moved(folder, to_target);
            if (!to) return;
            if (!reached.insert(*to).second) continue;
            next.push_back(std::move(*to));
        }
    }
    for (const std::string& folder : next) add_folder(folder);
    // `pushd -n` puts the folder on the stack only: a later stack move
    // leads there.
    if (!stays) current_ = std::move(next);
    for (const std::string& to_target : targets) {
        if (!to_target.starts_with('/') && moves_seen_.insert(to_target).second) relative_moves_.push_back(to_target);
    }
}

void ShellState::replay_folder_changes() {
    const std::vector<std::string> from = folders_;
    for (const std::string& target : relative_moves_) {
        for (const std::string& folder : from) {
            std::optional<std::string> to = moved(folder, target);
            if (!to) return;
            add_folder(std::move(*to));
        }
    }
}

void ShellState::add_program(const std::string& name, const std::string& path) {
    std::vector<std::string>& paths = programs[name];
    if (std::ranges::find(paths, path) != paths.end()) return;
    if (!charge(path.size())) return;
    paths.push_back(path);
    // Past `max_values_apart` paths they are one path known in part.
    if (paths.size() > max_values_apart) paths.assign(1, PartWord::join(paths));
}

bool ShellState::charge(std::size_t n) { return !budget_.spent() && budget_.add_characters(n); }

void ShellState::assign_positional(std::span<const std::string> args, const std::string* zero,
                                   const ShellCommand* given) {
    if (given != nullptr) keep_patterns(*given, nullptr);
    if (zero != nullptr) assign("0", *zero);
    for (std::size_t i = 0; i < args.size(); ++i) assign(std::to_string(i + 1), args[i]);
    assign("@", join(args));
    keep_joined_words(join(args), args);
    assign("*", join(args));
    // Their count, beside none (where the text has not set them yet); a
    // word that may split into several makes a count the reader does not
    // work out.
    assign("#", "0");
    assign("#", std::to_string(args.size()));
    if (std::ranges::any_of(args, [](const std::string& a) { return PartWord(a).may_split(); })) make_unknown("#");
    // Those past the words given are unset from here.
    for (std::size_t k = args.size() + 1; k <= max_values && (k <= 9 || values(std::to_string(k)) != nullptr); ++k) {
        unset_positional(std::to_string(k));
    }
    // After a word that may split into several, any of its words or those
    // after it may stand at each later place.
    const auto split = std::ranges::find_if(args, [](const std::string& a) { return PartWord(a).may_split(); });
    for (std::size_t k = static_cast<std::size_t>(split - args.begin()) + 2;
         split != args.end() && k <= args.size() + 9; ++k) {
        make_unknown(std::to_string(k));
    }
}

void ShellState::keep_joined_words(const std::string& joined, std::span<const std::string> words) {
    // One word without a blank is the one list its join splits back into.
    if (words.size() == 1 && !words.front().empty() && std::ranges::none_of(words.front(), is_blank)) return;
    std::vector<std::vector<std::string>>& lists = joined_words_[joined];
    if (std::ranges::any_of(lists, [&](const auto& list) { return std::ranges::equal(list, words); })) return;
    if (!charge(joined.size() + words.size())) return;
    lists.emplace_back(words.begin(), words.end());
}

std::optional<std::vector<std::string>> ShellState::words_joined(const std::string& value) const {
    const auto found = joined_words_.find(value);
    if (found == joined_words_.end() || found->second.empty()) return std::nullopt;
    if (found->second.size() > 1) return std::vector<std::string>{PartWord::unknown(true)};
    return found->second.front();
}

void ShellState::unset_positional(const std::string& name) {
    call_sets_positionals = 0;
    assign(name, "");
    if (!unset_later_.contains(name) && charge(name.size())) unset_later_.insert(name);
}

void ShellState::assign_own_positional(std::span<const std::string> args, const ShellCommand* given) {
    const bool was_quiet = std::exchange(quiet_gains_, true);
    assign_call_positional(args, nullptr, given);
    quiet_gains_ = was_quiet;
}

void ShellState::assign_call_positional(std::span<const std::string> args, const std::string* zero,
                                        const ShellCommand* given) {
    // Assigned beside what the commands read in order set, never marking
    // those names set for them.
    const bool was_in_order = std::exchange(in_order, false);
    std::vector<std::string>* const was_gained = std::exchange(gained_names, nullptr);
    assign_positional(args, zero, given);
    in_order = was_in_order;
    gained_names = was_gained;
}

std::optional<std::string> ShellState::shell_parameter(std::string_view name) const {
    const auto found = shell_parameters.find(std::string(name));
    if (found == shell_parameters.end()) return std::nullopt;
    if (name == "#" && (values("@") != nullptr || values("1") != nullptr)) return std::nullopt;
    if (name == "LINENO" && values("LINENO") != nullptr) return std::nullopt;
    return found->second;
}

void ShellState::begin_pass(const std::string& name, const std::string& value) {
    std::vector<std::string>& values = values_[name];
    const auto gained = gained_at_.find(name);
    pass_gained_before_ = gained == gained_at_.end() ? std::nullopt : std::optional<std::size_t>(gained->second);
    pass_word_ = value;
    // A word the variable held before is no value it gains: a body read
    // again with the same passes settles.
    const bool held = std::ranges::find(values, value) != values.end();
    every_pass_ = false;
    pass_.emplace(name, std::move(values));
    values.clear();
    const bool was_quiet = std::exchange(quiet_gains_, quiet_gains_ || held);
    keep(name, value);
    quiet_gains_ = was_quiet;
}

bool ShellState::begin_every_pass(const std::string& name) {
    // Not for a name whose values were joined: what the pass gives it is
    // joined into a value that stands for the others.
    if (!plain_variable(name) || joined_.contains(name)) return false;
    std::vector<std::string>& values = values_[name];
    const auto gained = gained_at_.find(name);
    pass_gained_before_ = gained == gained_at_.end() ? std::nullopt : std::optional<std::size_t>(gained->second);
    every_pass_ = true;
    pass_.emplace(name, std::move(values));
    values.clear();
    return true;
}

void ShellState::end_pass() {
    if (!pass_ || output_pass_) return;
    auto [name, before] = std::move(*pass_);
    pass_.reset();
    std::vector<std::string> made = std::move(values_[name]);
    // A pass that left its variable values it held before alone (its own
    // word, for one pass) gave it nothing: when it last gained is as it
    // was.
    const auto held = [&](const std::string& value) { return std::ranges::find(before, value) != before.end(); };
    if (every_pass_ ? std::ranges::all_of(made, held)
                    : made.size() == 1 && made.front() == pass_word_ && held(pass_word_)) {
        values_[name] = std::move(before);
        if (pass_gained_before_) {
            gained_at_[name] = *pass_gained_before_;
        } else {
            gained_at_.erase(name);
        }
        return;
    }
    values_[name] = std::move(before);
    for (std::string& value : made) keep(name, std::move(value));
}

bool ShellState::begin_output_pass(const std::string& name, const std::string& value) {
    if (!plain_variable(name)) return false;
    const auto found = values_.find(name);
    output_pass_held_ = found != values_.end();
    pass_.emplace(name, output_pass_held_ ? std::move(found->second) : std::vector<std::string>{});
    values_[name] = {value};
    output_pass_ = true;
    return true;
}

void ShellState::end_output_pass() {
    if (!pass_ || !output_pass_) return;
    auto [name, before] = std::move(*pass_);
    pass_.reset();
    output_pass_ = false;
    if (output_pass_held_) {
        values_[name] = std::move(before);
    } else {
        values_.erase(name);
    }
}

bool ShellState::plain_values(const std::string& name) const {
    return !lowered_.contains(name) && !raised_.contains(name) && !references_.contains(name) &&
           !integers.contains(name) && !unbound_references_.contains(name) && !element_lists_.contains(name);
}

std::size_t ShellState::match_work_left() const { return max_match_work - std::min(match_work_, max_match_work); }

void ShellState::count_match_work(const Spend& spend, std::size_t steps) {
    match_work_ += steps - spend.steps;
    if (spend.steps_passed) exceeded_ = true;
}

std::optional<long long> ShellState::integer_value(std::string_view text) {
    OperatorContext how;
    how.value_of = [&](std::string_view n) -> std::optional<std::string> {
        const std::vector<std::string>* v = operand_values(n);
        if (v == nullptr || v->size() != 1 || PartWord::in_part(v->front()) ||
            unset_here(std::string(n.substr(0, n.find('['))))) {
            return std::nullopt;
        }
        return v->front();
    };
    Spend spend;
    spend.steps = match_work_left();
    const std::size_t steps = spend.steps;
    const std::optional<long long> value = arithmetic_value(text, how, spend);
    count_match_work(spend, steps);
    return value;
}

namespace {

// The name and expression of the arithmetic command "((NAME=EXPRESSION))"
// (`text`, the inside of its outer parentheses); none for another form.
std::optional<std::pair<std::string, std::string_view>> arithmetic_assignment(std::string_view text) {
    auto trim = [](std::string_view t) {
        while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
        while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
        return t;
    };
    text = trim(text);
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
    text = trim(text.substr(1, text.size() - 2));
    std::size_t q = 0;
    while (q < text.size() && is_ascii_word_char(text[q])) ++q;
    std::string name(text.substr(0, q));
    const std::string_view rest = trim(text.substr(q));
    if (!is_variable_name(name) || !rest.starts_with('=') || rest.starts_with("==")) return std::nullopt;
    return std::pair{std::move(name), rest.substr(1)};
}

}  // namespace

std::string ShellState::read_arithmetic_command(std::string_view text) {
    const auto assignment = arithmetic_assignment(text);
    if (!assignment) return {};
    const std::optional<long long> value = integer_value(assignment->second);
    if (!value) return {};
    assign(assignment->first, std::to_string(*value));
    return assignment->first;
}

void ShellState::read_arithmetic_again(std::span<const std::string> texts, std::size_t since) {
    if (gains_ <= since) return;
    const auto reads_gained = [&](std::string_view expression) {
        for (const auto& [name, at] : gained_at_) {
            if (at <= since || name.empty()) continue;
            for (std::size_t p = expression.find(name); p != std::string_view::npos; p = expression.find(name, p + 1)) {
                const std::size_t end = p + name.size();
                if ((p == 0 || !is_ascii_word_char(expression[p - 1])) &&
                    (end == expression.size() || !is_ascii_word_char(expression[end]))) {
                    return true;
                }
            }
        }
        return false;
    };
    for (const std::string& text : texts) {
        const auto assignment = arithmetic_assignment(text);
        if (!assignment || !reads_gained(assignment->second)) continue;
        if (const std::optional<long long> value = integer_value(assignment->second)) {
            assign(assignment->first, std::to_string(*value));
        } else {
            make_unknown(assignment->first);
        }
    }
}

bool ShellState::run_once_arithmetic(std::string_view text, std::span<const std::string> set, bool reads_values,
                                     std::vector<std::string>* every_run, bool* errs, std::vector<std::string>* read) {
    return run_arithmetic_runs(text, set, reads_values, nullptr, every_run, errs, read);
}

bool ShellState::run_given_arithmetic(std::string_view text,
                                      std::span<const std::pair<std::string, std::string>> given) {
    return run_arithmetic_runs(text, {}, true, &given, nullptr, nullptr, nullptr);
}

bool ShellState::run_arithmetic_runs(std::string_view text, std::span<const std::string> set, bool reads_values,
                                     const std::span<const std::pair<std::string, std::string>>* given,
                                     std::vector<std::string>* every_run, bool* errs, std::vector<std::string>* read) {
    // Each run gives every operand it reads one of its values; the runs
    // go through every way of choosing them, the operands in the order a
    // run meets them (a run that chooses alike up to one meets the same
    // operand there).
    std::vector<std::pair<std::string, std::vector<std::string>>> choices;
    std::vector<std::size_t> chosen;
    std::size_t met = 0;
    bool unknown = false;
    OperatorContext how;
    how.value_of = [&](std::string_view operand) -> std::optional<std::string> {
        for (std::size_t k = 0; k < met; ++k) {
            if (choices[k].first == operand) return choices[k].second[chosen[k]];
        }
        if (met == choices.size()) {
            std::vector<std::string> options;
            if (given != nullptr) {
                // Only the values given, each the one its name holds.
                const auto found = std::ranges::find(*given, operand, &std::pair<std::string, std::string>::first);
                if (found == given->end()) {
                    unknown = true;
                    return std::nullopt;
                }
                options.push_back(found->second);
            } else {
                const std::vector<std::string>* v = reads_values ? operand_values(operand) : nullptr;
                if (v == nullptr ||
                    std::ranges::any_of(*v, [](const std::string& x) { return PartWord::in_part(x); })) {
                    unknown = true;
                    return std::nullopt;
                }
                options = *v;
                // Unset where it runs, it reads as 0.
                const bool surely = is_variable_name(operand) && std::ranges::find(set, operand) != set.end();
                if (!surely && std::ranges::find(options, "") == options.end()) options.emplace_back();
            }
            choices.emplace_back(std::string(operand), std::move(options));
            chosen.push_back(0);
            if (read != nullptr) {
                std::string name(operand.substr(0, operand.find('[')));
                if (std::ranges::find(*read, name) == read->end()) read->push_back(std::move(name));
            }
        }
        const std::size_t k = met++;
        return choices[k].second[chosen[k]];
    };
    std::unordered_map<std::string, std::vector<long long>> made;
    std::vector<std::string> order;
    Spend spend;
    spend.steps = match_work_left();
    const std::size_t steps = spend.steps;
    bool worked = true;
    std::vector<std::string> in_every;  // the names every run so far assigned
    bool erred = false;
    for (std::size_t run = 0;; ++run) {
        met = 0;
        ArithmeticAssignments assigned;
        const std::optional<bool> ended = run >= max_runs ? std::nullopt : run_arithmetic(text, how, spend, assigned);
        if (!ended || unknown) {
            worked = false;
            break;
        }
        erred = erred || !*ended;
        if (run == 0) {
            for (const auto& [name, value] : assigned) in_every.push_back(name);
        } else {
            std::erase_if(in_every, [&](const std::string& name) {
                return std::ranges::find(assigned, name, &ArithmeticAssignments::value_type::first) == assigned.end();
            });
        }
        for (const auto& [name, value] : assigned) {
            // An array's element 0, a name bound to another, a loop's
            // variable: not followed.
            if (element_lists_.contains(name) || references_.contains(name) || unbound_references_.contains(name) ||
                (pass_ && pass_->first == name)) {
                worked = false;
                break;
            }
            std::vector<long long>& values = made[name];
            if (values.empty()) order.push_back(name);
            if (std::ranges::find(values, value) == values.end()) values.push_back(value);
            if (values.size() > max_run_values) worked = false;
        }
        if (!worked) break;
        // The next way of choosing: the last operand met with a value left
        // takes it, and those after it are met afresh.
        std::size_t k = met;
        while (k > 0 && chosen[k - 1] + 1 >= choices[k - 1].second.size()) --k;
        if (k == 0) break;
        ++chosen[k - 1];
        choices.resize(k);
        chosen.resize(k);
    }
    count_match_work(spend, steps);
    if (!worked) return false;
    for (const std::string& name : order) {
        for (const long long value : made[name]) assign(name, std::to_string(value));
    }
    if (every_run != nullptr) *every_run = std::move(in_every);
    if (errs != nullptr) *errs = erred;
    return true;
}

bool ShellState::any_gained_since(std::span<const std::string> names, std::size_t since) const {
    if (gains_ <= since) return false;
    return std::ranges::any_of(names, [&](const std::string& name) {
        const auto at = gained_at_.find(name);
        return at != gained_at_.end() && at->second > since;
    });
}

bool ShellState::note_set(const std::string& name) {
    const std::string base = name.substr(0, name.find('['));
    if (set_in_order_.contains(base) || !charge(base.size())) return false;
    set_in_order_.insert(base);
    set_log_.push_back(base);
    return true;
}

void ShellState::forget_set_since(std::size_t mark) {
    for (std::size_t k = mark; k < set_log_.size(); ++k) set_in_order_.erase(set_log_[k]);
    if (mark < set_log_.size()) set_log_.resize(mark);
}

void ShellState::note_gain(const std::string& name) {
    // An assignment before a program is the program's alone: the name is
    // no more set than it was.
    if (for_program_) return;
    if (in_order) note_set(name);
    if (gained_names == nullptr) return;
    const std::string base = name.substr(0, name.find('['));
    if (std::ranges::find(*gained_names, base) == gained_names->end() && charge(base.size())) {
        gained_names->push_back(base);
    }
}

bool ShellState::unset_here(const std::string& name) const {
    // "$_" is never unset: the shell sets it before the first command. Nor
    // is a loop's variable in a pass read for its text.
    if (output_pass_ && pass_ && pass_->first == name) return false;
    if (name != "_" && unset_later_.contains(name)) return true;
    return in_order && name != "_" && (is_variable_name(name) || is_positional_name(name)) &&
           !set_in_order_.contains(name) && (values_.contains(name) || element_lists_.contains(name));
}

std::vector<std::string> ShellState::take_positional_marks() {
    std::vector<std::string> taken;
    for (const std::string& name : set_in_order_) {
        if (is_positional_name(name)) taken.push_back(name);
    }
    for (const std::string& name : taken) set_in_order_.erase(name);
    return taken;
}

ShellState::Scoped ShellState::take_values(const std::function<bool(const std::string&)>& taken_name) {
    Scoped taken;
    for (auto it = values_.begin(); it != values_.end();) {
        if (taken_name(it->first)) {
            taken.values.emplace_back(it->first, std::move(it->second));
            it = values_.erase(it);
        } else {
            ++it;
        }
    }
    // Moves the taken names of `from` to `to`.
    const auto take_names = [&](std::unordered_set<std::string>& from, std::vector<std::string>& to) {
        std::erase_if(from, [&](const std::string& name) {
            if (!taken_name(name)) return false;
            to.push_back(name);
            return true;
        });
    };
    take_names(unset_later_, taken.unset_later);
    for (const auto& [name, at] : gained_at_) {
        if (taken_name(name)) taken.gained.emplace_back(name, at);
    }
    take_names(joined_, taken.joined);
    return taken;
}

void ShellState::put_back_values(Scoped taken, Scoped own, bool keep_made,
                                 const std::function<bool(const std::string&)>& taken_name) {
    for (std::string& name : taken.joined) joined_.insert(std::move(name));
    for (auto& [name, values] : taken.values) values_[name] = std::move(values);
    for (std::string& name : taken.unset_later) unset_later_.insert(std::move(name));
    if (!keep_made) {
        std::erase_if(gained_at_, [&](const auto& gained) { return taken_name(gained.first); });
        for (auto& [name, at] : taken.gained) gained_at_.emplace(std::move(name), at);
        return;
    }
    for (auto& [name, values] : own.values) {
        for (std::string& value : values) keep(name, std::move(value));
    }
    for (std::string& name : own.unset_later) unset_later_.insert(std::move(name));
}

ShellState::Scoped ShellState::take_positionals() {
    return take_values([](const std::string& name) { return is_positional_name(name) || name == "#"; });
}

void ShellState::put_back_positionals(Scoped taken, bool keep_made) {
    Scoped own = take_positionals();
    put_back_values(std::move(taken), std::move(own), keep_made,
                    [](const std::string& name) { return is_positional_name(name) || name == "#"; });
}

ShellState::Scoped ShellState::take_locals(std::span<const std::string> names) {
    const auto local = [&](const std::string& name) { return std::ranges::find(names, name) != names.end(); };
    Scoped taken = take_values(local);
    for (const std::string& name : names) {
        if (set_in_order_.erase(name) > 0) taken.marked.push_back(name);
    }
    if (pass_ && local(pass_->first)) ++pass_taken_;
    return taken;
}

void ShellState::put_back_locals(Scoped taken, std::span<const std::string> names, bool keep_made) {
    const auto local = [&](const std::string& name) { return std::ranges::find(names, name) != names.end(); };
    Scoped own = take_values(local);
    for (const std::string& name : names) set_in_order_.erase(name);
    for (const std::string& name : taken.marked) set_in_order_.insert(name);
    if (pass_ && pass_taken_ > 0 && local(pass_->first)) --pass_taken_;
    put_back_values(std::move(taken), std::move(own), keep_made, local);
}

void ShellState::restore_positional_marks(std::span<const std::string> taken) {
    std::erase_if(set_in_order_, [](const std::string& name) { return is_positional_name(name); });
    for (const std::string& name : taken) set_in_order_.insert(name);
}

void ShellState::keep(const std::string& name, std::string value) {
    note_gain(name);
    for (WayFrame& frame : ways_) {
        if (!frame.values_before.contains(name)) continue;
        std::vector<std::string>& given = frame.values_this_way[name];
        if (std::ranges::find(given, value) == given.end()) given.push_back(value);
    }
    std::vector<std::string>& values = values_[name];
    if (std::ranges::find(values, value) != values.end()) return;
    if (!charge(value.size())) return;
    // A loop's pass gives its variable again a value it held before the
    // pass: no gain, so that a body read again as it settles settles.
    const bool held_before_pass = every_pass_ && pass_ && pass_taken_ == 0 && pass_->first == name &&
                                  std::ranges::find(pass_->second, value) != pass_->second.end();
    if (quiet_gains_ || held_before_pass) {
        values.push_back(std::move(value));
        return;
    }
    // Past `max_values_apart`, or once its values were joined, a name holds
    // one value known in part: each value it gains is joined into it.
    if (values.size() >= max_values_apart || joined_.contains(name)) {
        std::vector<std::string> parts;
        parts.reserve(values.size() + 1);
        for (const std::string& v : values) parts.push_back(as_names(v));
        parts.push_back(as_names(value));
        std::string joined = PartWord::join(parts);
        joined_.insert(name);
        if (values.size() == 1 && values.front() == joined) return;
        values.assign(1, std::move(joined));
        gained_at_[name] = ++gains_;
        return;
    }
    values.push_back(std::move(value));
    gained_at_[name] = ++gains_;
}

std::string ShellState::as_names(const std::string& value) const {
    const auto found = pattern_values_.find(value);
    return found == pattern_values_.end() ? value : names_part(found->second.form, found->second.options);
}

namespace {

// Values this long, among several a loop's passes gave one name, are
// taken as growing without end.
constexpr std::size_t kGrowingLength = 64;
// A name a loop read again gave this many values keeps them apart no
// longer: a value handed along a chain of names would otherwise give each
// of them one more value a pass, and each command of the chain one more
// reading.
constexpr std::size_t kLoopValuesApart = 12;

}  // namespace

void ShellState::join_gained_since(std::size_t since, std::size_t most) {
    const bool widen = most == 0;
    for (const auto& [name, at] : gained_at_) {
        if (at <= since || !plain_values(name) || element_lists_.contains(name)) continue;
        const auto found = values_.find(name);
        if (found == values_.end() || found->second.empty()) continue;
        std::vector<std::string>& values = found->second;
        // A name whose values grow longer pass by pass is joined early; one
        // handed values along names keeps its few apart.
        std::size_t longest = 0;
        for (const std::string& v : values) longest = std::max(longest, v.size());
        const bool growing = values.size() >= most && longest >= kGrowingLength;
        if (!widen && ((!growing && values.size() < kLoopValuesApart) || joined_.contains(name))) continue;
        std::string joined = PartWord::unknown(true);
        if (!widen) {
            std::vector<std::string> parts;
            for (const std::string& v : values) parts.push_back(as_names(v));
            joined = PartWord::join(parts);
        }
        joined_.insert(name);
        values.assign(1, std::move(joined));
    }
}

void ShellState::assign(const std::string& name, std::string value) {
    // A value passed on through names that stand for each other comes back
    // to none of them twice.
    if (auto unbound = unbound_references_.find(name); unbound != unbound_references_.end()) {
        // "declare -n r; r=c": r now stands for c.
        if (is_variable_name(value)) {
            bind_reference(name, value);
            return;
        }
        // "r=a[1]": an element.
        if (const std::size_t open = value.find('[');
            open != std::string::npos && value.ends_with(']') && is_variable_name(value.substr(0, open))) {
            unbound_references_.erase(name);
            reference_element(name, value);
            return;
        }
    }
    if (std::ranges::find(assigning_, name) != assigning_.end()) return;
    assigning_.push_back(name);
    // What a `mapfile -C` callback assigns is not worked out.
    if (assigns_unknown) make_unknown(name);
    // A whole value may be any element, at a place the text does not say.
    if (!placing_) loose_arrays_.insert(name);
    value = in_case(name, std::move(value));
    // A whole value assigned to an array is its element 0, alone.
    if (!placing_ && element_lists_.contains(name)) add_list(name, Elements{{{0, value}}, true, 1});
    if (auto others = references_.find(name); others != references_.end()) {
        const std::vector<std::string> names = others->second;
        for (const std::string& other : names) assign(other, value);
    }
    keep(name, std::move(value));
    assigning_.pop_back();
}

std::string ShellState::in_case(const std::string& name, std::string value) const {
    // A name with a case attribute holds its values, and its elements, in
    // that case.
    const bool lower = lowered_.contains(name);
    if (lower || raised_.contains(name)) {
        for (char& c : value) c = lower ? ascii::to_lower(c) : ascii::to_upper(c);
    } else if (capitalized_.contains(name)) {
        // "-c": the first character in upper case, the others in lower.
        for (std::size_t k = 0; k < value.size(); ++k) {
            value[k] = k == 0 ? ascii::to_upper(value[k]) : ascii::to_lower(value[k]);
        }
    }
    return value;
}

namespace {

// Whether `value` is one command substitution and nothing more: "$(...)"
// or "`...`", bare or in double quotes.
bool one_substitution(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("$(")) return !value.starts_with("$((") && balanced_close(value, 2) + 1 == value.size();
    return value.size() >= 2 && value.front() == '`' && value.find('`', 1) + 1 == value.size();
}

// Whether `value` is one command substitution in double quotes: its
// output is one word, neither split nor matched against files.
bool quoted_substitution(std::string_view value) {
    return value.size() >= 2 && value.front() == '"' && value.back() == '"' && one_substitution(value);
}

}  // namespace

std::optional<std::string> ShellState::assign_made(const std::string& name, const std::string& value, bool globbed) {
    // A value that is one substitution whose output the reader makes holds
    // that output; as written it stands for output the reader cannot make,
    // and only then is it kept.
    const bool whole = one_substitution(value);
    if (prints_unknown && could_expand(value) && prints_unknown(value)) make_unknown(name);
    if (!whole) assign(name, value);
    std::vector<std::string> made = made_texts(value);
    if (whole && made.empty()) assign(name, value);
    if (whole && !made.empty()) {
        std::vector<std::string>& written = written_substitutions_[name];
        if (std::ranges::find(written, value) == written.end() && written.size() < max_values && charge(value.size())) {
            written.push_back(value);
        }
    }
    for (const std::string& text : made) {
        if (text != value) assign(name, text);
        if (globbed) keep_output_patterns(output_fields(text));
    }
    if (made.empty()) return std::nullopt;
    return std::move(made.front());
}

std::vector<std::string> ShellState::made_texts(const std::string& value) const {
    if (!substituted || !could_expand(value) || budget_.spent()) return {};
    return substituted(value);
}

std::string ShellState::field_separators() const {
    std::string separators = " \t\n";
    if (const std::vector<std::string>* ifs = values("IFS")) {
        for (const std::string& v : *ifs) separators += v;
    }
    return separators;
}

std::vector<std::string> ShellState::output_fields(std::string_view text) const {
    const std::string separators = field_separators();
    std::vector<std::string> fields;
    for (std::size_t p = 0; p < text.size();) {
        p = std::min(text.find_first_not_of(separators, p), text.size());
        const std::size_t stop = std::min(text.find_first_of(separators, p), text.size());
        if (stop > p) fields.emplace_back(text.substr(p, stop - p));
        p = stop;
    }
    return fields;
}

void ShellState::keep_output_patterns(std::span<const std::string> fields) {
    for (const std::string& field : fields) {
        const std::string_view syntax = reading_glob_options_.extglob ? "*?[(" : "*?[";
        if (field.find_first_of(syntax) != std::string::npos && !PartWord::in_part(field)) {
            keep_pattern(field, field, reading_glob_options_);
        }
    }
}

std::vector<std::vector<std::string>> ShellState::made_arguments(std::span<const std::string> args, bool& unknown) {
    // The words a builtin takes where one of its arguments holds a command
    // substitution: that argument's output in its place, split into fields
    // unless the substitution stands alone in double quotes. Output the
    // reader cannot make, or several such arguments, are not worked out.
    std::vector<std::vector<std::string>> lists;
    std::size_t holding = 0;
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (!could_expand(args[k]) || args[k].find_first_of("$`") == std::string::npos) continue;
        if (prints_unknown && prints_unknown(args[k])) unknown = true;
        const std::vector<std::string> made = made_texts(args[k]);
        if (made.empty()) continue;
        if (++holding > 1) unknown = true;
        const bool quoted = quoted_substitution(args[k]);
        for (const std::string& text : made) {
            std::vector<std::string> list(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(k));
            if (quoted) {
                list.push_back(text);
            } else {
                const std::vector<std::string> fields = output_fields(text);
                keep_output_patterns(fields);
                list.insert(list.end(), fields.begin(), fields.end());
            }
            list.insert(list.end(), args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.end());
            lists.push_back(std::move(list));
        }
    }
    return lists;
}

std::string ShellState::element_text(const std::string& value) const {
    std::vector<std::string> made = made_texts(value);
    return made.empty() ? value : std::move(made.front());
}

std::optional<std::vector<std::size_t>> ShellState::indexes_of(std::string_view subscript) const {
    auto number = [](std::string_view text) -> std::optional<std::size_t> {
        if (text.empty() || text.size() > 9 || !std::ranges::all_of(text, ascii::is_digit)) return std::nullopt;
        return static_cast<std::size_t>(std::stoul(std::string(text)));
    };
    if (std::optional<std::size_t> n = number(subscript)) return std::vector<std::size_t>{*n};
    // "i", "$i", "${i}": each value of the variable, or 0 when it is unset.
    std::string_view name = subscript;
    if (name.starts_with("${") && name.ends_with('}')) {
        name = name.substr(2, name.size() - 3);
    } else if (name.starts_with('$')) {
        name.remove_prefix(1);
    }
    if (!is_variable_name(name)) return std::nullopt;
    std::vector<std::size_t> out{0};
    const std::vector<std::string>* v = values(std::string(name));
    // A name the text never sets is unset: 0.
    if (v == nullptr) return never_set(std::string(name)) ? std::optional(out) : std::nullopt;
    for (const std::string& value : *v) {
        const std::optional<std::size_t> n = number(value);
        if (!n) return std::nullopt;
        if (std::ranges::find(out, *n) == out.end()) out.push_back(*n);
    }
    return out;
}

std::optional<std::vector<std::size_t>> ShellState::places_of(const std::string& name, std::string_view subscript) {
    const auto found = associative_.find(name);
    if (found == associative_.end()) return indexes_of(subscript);
    std::vector<std::string>& keys = found->second;
    // The keys it may be: as written, or each value of the variable it names.
    std::vector<std::string_view> named;
    const bool plain = !subscript.empty() && std::ranges::all_of(subscript, [](char c) {
        return ascii::is_alnum(c) || std::string_view("._/-:,@%+").find(c) != std::string_view::npos;
    });
    if (plain) {
        named.push_back(subscript);
    } else {
        std::string_view variable = subscript;
        if (variable.starts_with("${") && variable.ends_with('}')) {
            variable = variable.substr(2, variable.size() - 3);
        } else if (variable.starts_with('$')) {
            variable.remove_prefix(1);
        }
        const std::vector<std::string>* v = is_variable_name(variable) ? values(std::string(variable)) : nullptr;
        if (v == nullptr || std::ranges::any_of(*v, [](const std::string& k) {
                return k.empty() || PartWord::in_part(k) || k.find_first_of("$`") != std::string::npos;
            })) {
            // A key the text does not give: one place of its own stands for
            // every such key, and which elements the map holds, and which
            // value a key has, is no longer known.
            loose_arrays_.insert(name);
            named.clear();
            static const std::string any_key = PartWord::unknown(false);
            named.push_back(any_key);
        } else {
            named.assign(v->begin(), v->end());
        }
    }
    std::vector<std::size_t> out;
    for (const std::string_view key : named) {
        auto at = std::ranges::find(keys, key);
        if (at == keys.end()) {
            if (keys.size() >= max_values) return std::nullopt;
            keys.emplace_back(key);
            at = keys.end() - 1;
        }
        const auto place = static_cast<std::size_t>(at - keys.begin());
        if (std::ranges::find(out, place) == out.end()) out.push_back(place);
    }
    return out;
}

const std::vector<std::string>* ShellState::associative_keys(const std::string& name) const {
    const auto found = associative_.find(name);
    return found == associative_.end() ? nullptr : &found->second;
}

void ShellState::place_element(const std::string& name, std::string_view subscript, std::string value) {
    const std::optional<std::vector<std::size_t>> at = places_of(name, subscript);
    if (!at) {
        loose_arrays_.insert(name);
        return;
    }
    for (const std::size_t i : *at) keep(name + "[" + std::to_string(i) + "]", value);
}

std::vector<ShellState::Elements>& ShellState::element_lists(const std::string& name) {
    if (!element_lists_.contains(name)) {
        // Before the text builds the array: it may be unset, or hold any
        // value given to the name as its element 0.
        add_list(name, Elements{});
        if (const std::vector<std::string>* v = values(name)) {
            const std::vector<std::string> whole = *v;
            for (const std::string& value : whole) add_list(name, Elements{{{0, value}}, true, 1});
        }
    }
    return element_lists_[name];
}

void ShellState::set_element(const Elements& list, std::optional<std::size_t> index, const std::string& value,
                             bool followed, std::vector<Elements>& out) {
    const std::vector<std::pair<std::size_t, std::string>>& items = list.items;
    // `value` over the element at position `at`, or put in before it.
    auto with = [&](std::size_t at, bool over, bool placed, std::size_t i) {
        Elements next = list;
        if (over) {
            next.items[at].second = value;
        } else {
            next.items.insert(next.items.begin() + static_cast<std::ptrdiff_t>(at), {i, value});
        }
        next.placed = placed;
        next.last = at + 1;
        out.push_back(std::move(next));
    };
    if (index && list.placed) {
        const auto at = std::ranges::lower_bound(items, *index, {}, &std::pair<std::size_t, std::string>::first);
        with(static_cast<std::size_t>(at - items.begin()), at != items.end() && at->first == *index, true, *index);
        return;
    }
    // Anywhere: over any element, or between any two. Unless an element
    // follows, a place that makes the list it was, or the same list as a
    // place before it, is left out.
    for (std::size_t at = 0; at < items.size(); ++at) {
        if (followed || items[at].second != value) with(at, true, list.placed, 0);
    }
    for (std::size_t at = 0; at <= items.size(); ++at) {
        if (followed || at == 0 || items[at - 1].second != value) with(at, false, false, 0);
    }
}

void ShellState::follow_element(const Elements& list, const std::string& value, std::vector<Elements>& out) {
    if (list.placed) {
        set_element(list, list.last == 0 ? 0 : list.items[list.last - 1].first + 1, value, true, out);
        return;
    }
    // The index after the one set last: over the element there, or before it.
    Elements next = list;
    next.items.insert(next.items.begin() + static_cast<std::ptrdiff_t>(list.last), {0, value});
    ++next.last;
    out.push_back(std::move(next));
    if (list.last < list.items.size()) {
        next = list;
        next.items[list.last].second = value;
        ++next.last;
        out.push_back(std::move(next));
    }
}

bool ShellState::can_make(const Elements& list, std::size_t copies) {
    std::size_t size = 1;
    for (const auto& [i, v] : list.items) size += v.size() + 1;
    const std::size_t left = budget_.characters_left();
    if (size <= left / std::max<std::size_t>(copies, 1)) return !budget_.spent();
    charge(left + 1);  // cannot be counted: the budget says so
    return false;
}

bool ShellState::add_list(const std::string& name, Elements list) {
    if (exceeded_ || budget_.spent()) return false;
    note_gain(name);
    for (WayFrame& frame : ways_) {
        if (frame.lists_before.contains(name)) frame.lists_this_way[name].push_back(list);
    }
    std::string key = list.placed ? "p" : "u";
    key += std::to_string(list.last);
    for (const auto& [i, v] : list.items) {
        key += "," + (list.placed ? std::to_string(i) : std::string()) + ":" + std::to_string(v.size()) + ":";
        key += v;
    }
    if (!charge(key.size())) return false;
    std::unordered_set<std::string>& keys = list_keys_[name];
    if (keys.contains(key)) return false;
    std::vector<Elements>& lists = element_lists_[name];
    // Past `max_values_apart` lists, the lists are one: any number of
    // elements, each a value they all are a filling of.
    if (lists.size() >= max_values_apart || joined_lists_.contains(name)) {
        lists.push_back(std::move(list));
        Elements joined = joined_list(lists);
        joined_lists_.insert(name);
        loose_arrays_.insert(name);
        if (lists.size() == 2 && lists.front() == joined) {
            lists.pop_back();
            return false;
        }
        lists.assign(1, std::move(joined));
        keys.clear();
        gained_at_[name] = ++gains_;
        return true;
    }
    keys.insert(std::move(key));
    lists.push_back(std::move(list));
    gained_at_[name] = ++gains_;
    return true;
}

ShellState::Elements ShellState::joined_list(std::span<const Elements> lists) const {
    // The elements every list starts with, and those every list ends with
    // after them, stay as they stand; what lies between is one element
    // that stands for any number of them.
    std::size_t shortest = lists.empty() ? 0 : lists.front().items.size();
    for (const Elements& l : lists) shortest = std::min(shortest, l.items.size());
    // Whether every list holds the same plain value at position `k` from
    // its start, or from its end.
    const auto same_at = [&](std::size_t k, bool from_end) {
        const auto at = [&](const Elements& l) -> const std::string& {
            return l.items[from_end ? l.items.size() - 1 - k : k].second;
        };
        const std::string& first = at(lists.front());
        if (PartWord::in_part(first) || pattern_values_.contains(first)) return false;
        return std::ranges::all_of(lists, [&](const Elements& l) { return at(l) == first; });
    };
    std::size_t lead = 0;
    while (lead < shortest && same_at(lead, false)) ++lead;
    std::size_t trail = 0;
    while (lead + trail < shortest && same_at(trail, true)) ++trail;
    std::vector<std::string> values;
    bool none_between = false;  // a list with no element there: the one between may be no word
    for (const Elements& l : lists) {
        none_between = none_between || l.items.size() == lead + trail;
        for (std::size_t k = lead; k + trail < l.items.size(); ++k) values.push_back(as_names(l.items[k].second));
    }
    if (none_between && !values.empty()) values.emplace_back();
    Elements out;
    out.placed = false;
    const auto keep_literal = [&](std::size_t k) {
        out.items.emplace_back(out.items.size(), lists.front().items[k].second);
    };
    for (std::size_t k = 0; k < lead; ++k) keep_literal(k);
    if (!values.empty()) {
        // Its one element between stands for any number of them.
        std::string between = PartWord::unquoted(PartWord::join(values));
        if (!PartWord::in_part(between)) between += PartWord::unknown(true);
        out.items.emplace_back(out.items.size(), std::move(between));
    }
    const std::size_t ends = lists.empty() ? 0 : lists.front().items.size();
    for (std::size_t k = ends - trail; k < ends; ++k) keep_literal(k);
    out.last = out.items.size();
    return out;
}

void ShellState::keep_lists(const std::string& name, std::vector<Elements> made) {
    const bool placing = placing_;
    placing_ = true;
    const bool associative = associative_.contains(name);
    for (Elements& list : made) {
        // A map of two elements or more is listed in an order of the
        // shell's own, so its elements together are not known: one list
        // stands for every such map (its elements alone are kept by key).
        if (associative && list.items.size() > 1) {
            list.items = {{0, PartWord::unknown(true)}, {1, PartWord::unknown(true)}};
            list.placed = true;
        }
        list.last = list.items.size();
        std::vector<std::string> elements;
        elements.reserve(list.items.size());
        for (const auto& [i, v] : list.items) elements.push_back(v);
        // The shell lists an associative array's elements in an order of
        // its own: with two or more, the order is not known.
        const bool unordered = associative && (elements.size() > 1 || loose_arrays_.contains(name));
        if (add_list(name, std::move(list))) {
            assign(name, join(elements));
            keep_joined_words(join(elements), elements);
            if (unordered) assign(name, PartWord::unknown(true));
        }
    }
    placing_ = placing;
}

namespace {

// Whether `name` is one of the shell's tables of names bound to programs.
bool is_program_table(std::string_view name) { return name == "BASH_ALIASES" || name == "BASH_CMDS"; }

// Whether `key` is a subscript of such a table written as it stands: no
// expansion, quote or blank in it.
bool is_plain_key(std::string_view key) {
    return !key.empty() && key.size() <= 256 && std::ranges::all_of(key, [](char c) {
        return ascii::is_alnum(c) || std::string_view("_.-+:,@%").find(c) != std::string_view::npos;
    });
}

}  // namespace

void ShellState::make_unknown(const std::string& name) {
    if (is_positional_name(name)) call_sets_positionals = 0;
    auto give_unknown = [this](const std::string& each) {
        // One value more: all one unknown piece. Past the shell's own
        // filling, a table's elements are no longer known apart.
        if (own_filled_ && is_program_table(each)) loose_arrays_.insert(each);
        keep(each, PartWord::unknown(true));
        // An array's lists of elements: one more, any number of any words.
        if (element_lists_.contains(each)) {
            loose_arrays_.insert(each);
            add_list(each, Elements{{{0, PartWord::unknown(true)}}, false, 1});
        }
    };
    give_unknown(name);
    // A name that stands for another, or that another stands for, too. Most
    // names stand for none: the walk over them starts only when one does.
    if (!references_.contains(name)) return;
    std::vector<std::string> queue{name};
    std::unordered_set<std::string> seen{name};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (i > 0) give_unknown(queue[i]);
        if (auto others = references_.find(queue[i]); others != references_.end()) {
            for (const std::string& other : others->second) {
                if (seen.insert(other).second) queue.push_back(other);
            }
        }
    }
}

const std::vector<std::string>* ShellState::values(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

std::vector<std::string> ShellState::names() const {
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (const auto& [name, values] : values_) out.push_back(name);
    return out;
}

void ShellState::know_function_names(std::span<const std::string> names) {
    std::vector<std::string> held{"", "main", "source"};
    for (const std::string& name : names) {
        if (std::ranges::find(held, name) == held.end()) held.push_back(name);
    }
    function_names_ = std::move(held);
}

bool ShellState::own_function_stack() const {
    const std::vector<std::string>* held = values("FUNCNAME");
    return held != nullptr && held->size() == 1 && !references_.contains("FUNCNAME") &&
           !element_lists_.contains("FUNCNAME");
}

const std::vector<std::string>* ShellState::element_values(const std::string& name,
                                                           const std::string& subscript) const {
    // Each element of the stack of functions running is the name of one of
    // them, whichever the subscript.
    if (name == "FUNCNAME") return function_names_ && own_function_stack() ? &*function_names_ : nullptr;
    if (is_program_table(name)) {
        if (loose_arrays_.contains(name) || !is_plain_key(subscript)) return nullptr;
        return values(name + "[" + subscript + "]");
    }
    if (loose_arrays_.contains(name) || subscript.empty()) return nullptr;
    if (const std::vector<std::string>* keys = associative_keys(name)) {
        // A key as written (one that expands is not looked up here).
        if (subscript.find_first_of("$`'\"\\") != std::string::npos) return nullptr;
        const auto at = std::ranges::find(*keys, subscript);
        if (at == keys->end()) return nullptr;
        return values(name + "[" + std::to_string(at - keys->begin()) + "]");
    }
    if (subscript.size() <= 9 && std::ranges::all_of(subscript, ascii::is_digit)) {
        return values(name + "[" + std::to_string(std::stoul(subscript)) + "]");
    }
    // An indexed array's subscript is arithmetic: the element it gives when
    // each variable it reads has one value in the text.
    OperatorContext how;
    how.value_of = [&](std::string_view n) -> std::optional<std::string> {
        const std::vector<std::string>* v = operand_values(n);
        if (v == nullptr || v->size() != 1 || PartWord::in_part(v->front())) return std::nullopt;
        // Read before the text sets it, or where it may be unset, it has
        // no one value; nor has a name arithmetic assigns, whose place
        // among the commands is not followed.
        const std::string base(n.substr(0, n.find('[')));
        if (unset_here(base) || set_by_text_.contains(base)) return std::nullopt;
        return v->front();
    };
    Spend spend;
    spend.steps = 4 * subscript.size() + 64;
    const std::optional<long long> index = arithmetic_value(subscript, how, spend);
    if (!index || *index < 0) return nullptr;
    return values(name + "[" + std::to_string(*index) + "]");
}

const std::vector<std::string>* ShellState::operand_values(std::string_view operand) const {
    const std::size_t open = operand.find('[');
    if (open == std::string_view::npos) return values(std::string(operand));
    const std::string name(operand.substr(0, open));
    if (is_program_table(name) || associative_keys(name) != nullptr || !operand.ends_with(']')) return nullptr;
    // An array that arithmetic assigns ("a[1]--") holds what the reader
    // does not work out, in any of its elements.
    if (const std::vector<std::string>* whole = values(name);
        whole != nullptr && std::ranges::any_of(*whole, [](const std::string& v) { return PartWord::in_part(v); })) {
        return nullptr;
    }
    return element_values(name, std::string(operand.substr(open + 1, operand.size() - open - 2)));
}

namespace {

// Whether `w` is an option of a builtin: "-x" or "+x".
bool is_option_word(const std::string& w) { return w.size() > 1 && (w[0] == '-' || w[0] == '+'); }

}  // namespace

// The steps of `read_assignments`, each described in shell_state.h.
void ShellState::keep_table_element(const std::string& table, const std::string& key, std::string value) {
    if (!is_plain_key(key)) {
        loose_arrays_.insert(table);
        return;
    }
    std::string element;
    element.reserve(table.size() + key.size() + 2);
    element.append(table).append(1, '[').append(key).append(1, ']');
    keep(element, std::move(value));
}

void ShellState::alias_elements(std::string_view program, std::span<const std::string> args) {
    for (const std::string& w : args) {
        if (program == "unalias") {
            // "unalias -a" takes out every alias.
            if (is_option_word(w) && w != "--") {
                loose_arrays_.insert("BASH_ALIASES");
            } else if (w != "--") {
                keep_table_element("BASH_ALIASES", w, "");
            }
            continue;
        }
        const std::size_t eq = w.find('=');
        if (eq != std::string::npos && eq > 0) keep_table_element("BASH_ALIASES", w.substr(0, eq), w.substr(eq + 1));
    }
}

void ShellState::define_alias(const std::string& name, std::string value) {
    if (!std::ranges::all_of(name, is_ascii_word_char)) plain_alias_names_ = false;
    aliases.insert_or_assign(name, std::move(value));
}

void ShellState::bind_table(const std::string& table, const std::string& key, const std::string& value) {
    if (is_program_table(table)) keep_table_element(table, key, value);
    if (table == "BASH_ALIASES") {
        define_alias(key, value);
    } else if (table == "BASH_CMDS") {
        add_program(key, value);
    }
}

ShellState::Ways::Ways(ShellState& state) : state_(state) { state_.ways_.emplace_back(); }

ShellState::Ways::~Ways() { state_.ways_.pop_back(); }

// What a way gave is cleared where the next one begins, so a site is kept
// only while what its ways took first is: most commands read once take
// nothing, and keep no frame.
void ShellState::begin_way(const void* site) {
    const auto kept = kept_ways_.find(site);
    if (kept == kept_ways_.end()) {
        ways_.emplace_back();
        return;
    }
    kept->second.values_this_way.clear();
    kept->second.lists_this_way.clear();
    ways_.push_back(std::move(kept->second));
}

void ShellState::end_way(const void* site) {
    WayFrame& frame = ways_.back();
    if (frame.values_before.empty() && frame.lists_before.empty()) {
        kept_ways_.erase(site);
    } else {
        kept_ways_.insert_or_assign(site, std::move(frame));
    }
    ways_.pop_back();
}

void ShellState::Ways::next() {
    state_.ways_.back().values_this_way.clear();
    state_.ways_.back().lists_this_way.clear();
}

namespace {

// What an append in the innermost of `frames` adds to: each frame takes,
// the first time, what the one around it offers (the outermost, `now`),
// and offers what it took with what its way being read gave since.
template <typename Frames, typename Before, typename ThisWay, typename Item>
std::vector<Item> appended_to(Frames& frames, const std::string& name, const std::vector<Item>& now, Before before,
                              ThisWay this_way) {
    std::vector<Item> offered = now;
    for (auto& frame : frames) {
        const auto [taken, first] = (frame.*before).try_emplace(name);
        if (first) taken->second = offered;
        offered = taken->second;
        for (const Item& item : (frame.*this_way)[name]) {
            if (std::ranges::find(offered, item) == offered.end()) offered.push_back(item);
        }
    }
    return offered;
}

}  // namespace

std::vector<std::string> ShellState::values_appended_to(const std::string& name) {
    const std::vector<std::string>* now = values(name);
    const std::vector<std::string> held = now != nullptr ? *now : std::vector<std::string>();
    std::vector<std::string> out = appended_to(ways_, name, held, &WayFrame::values_before, &WayFrame::values_this_way);
    // A name whose values were joined holds what they became too.
    if (joined_.contains(name)) {
        for (const std::string& v : held) {
            if (std::ranges::find(out, v) == out.end()) out.push_back(v);
        }
    }
    return out;
}

std::vector<ShellState::Elements> ShellState::lists_appended_to(const std::string& name) {
    const std::vector<Elements> held = element_lists(name);
    std::vector<Elements> out = appended_to(ways_, name, held, &WayFrame::lists_before, &WayFrame::lists_this_way);
    if (joined_lists_.contains(name)) {
        for (const Elements& l : held) {
            if (std::ranges::find(out, l) == out.end()) out.push_back(l);
        }
    }
    return out;
}

void ShellState::assign_list(const std::string& name, bool append, std::span<const std::string> elements) {
    // The list in the parentheses after "a=": each element, and all
    // of them as "${a[@]}" gives them; "a+=(...)" adds them after
    // the elements it had, at places the text does not say.
    if (append) loose_arrays_.insert(name);
    // The lists of elements it may hold after it, built element by element
    // from none, or, after "a+=", from each list it may hold before.
    std::vector<Elements> lists;
    if (!exceeded_ && !budget_.spent()) lists = append ? lists_appended_to(name) : std::vector<Elements>{Elements{}};
    // The whole values it may hold before, which the list goes after.
    std::optional<std::vector<std::string>> whole_before;
    if (append && values(name) != nullptr) whole_before = values_appended_to(name);
    placing_ = true;
    std::size_t place = 0;
    std::vector<std::string> list;
    for (const std::string& e : elements) {
        const std::size_t close = e.find("]=");
        std::string value = e;
        std::vector<Elements> next;
        const bool subscripted = e.starts_with('[') && close != std::string::npos;
        if (subscripted) {
            value = e.substr(close + 2);
            const std::string subscript = e.substr(1, close - 1);
            bind_table(name, subscript, value);
            place_element(name, subscript, value);
            const std::string_view written = std::string_view(e).substr(1, close - 1);
            place = !written.empty() && std::ranges::all_of(written, ascii::is_digit) && written.size() < 9
                        ? static_cast<std::size_t>(std::stoul(std::string(written))) + 1
                        : place + 1;
            // The value after "[KEY]=" is one word, as an assignment's is:
            // the element holds each text its substitutions make, whole.
            std::vector<std::string> texts;
            if (assign_made(name, value)) texts = made_texts(value);
            if (texts.empty()) texts.push_back(value);
            for (std::string& text : texts) {
                text = in_case(name, std::move(text));
                if (text != value) place_element(name, subscript, text);
            }
            const std::optional<std::vector<std::size_t>> at = places_of(name, subscript);
            for (const Elements& l : lists) {
                if (!can_make(l, texts.size() * (at ? at->size() : 2 * l.items.size() + 1))) break;
                for (const std::string& text : texts) {
                    if (!at) set_element(l, std::nullopt, text, true, next);
                    for (const std::size_t i : at.value_or(std::vector<std::size_t>())) {
                        set_element(l, i, text, true, next);
                    }
                }
            }
        } else {
            ++place;
            const std::optional<std::string> made_text = assign_made(name, value, true);
            const std::string text = in_case(name, made_text ? *made_text : value);
            if (!append) place_element(name, std::to_string(place - 1), in_case(name, value));
            for (const Elements& l : lists) {
                if (can_make(l, 2)) follow_element(l, text, next);
            }
        }
        // An element a substitution makes is any of its words.
        if (!subscripted && could_expand(value)) loose_arrays_.insert(name);
        list.push_back(std::move(value));
        // What building the lists makes counts as the values kept do.
        std::size_t made = 0;
        for (const Elements& l : next) {
            for (const auto& [i, v] : l.items) made += v.size() + 1;
        }
        if (next.size() > max_values) next.assign(1, joined_list(next));
        if (exceeded_ || !charge(made)) {
            placing_ = false;
            return;
        }
        lists = std::move(next);
    }
    keep_lists(name, std::move(lists));
    if (append) {
        // Whatever the array held, the list goes after it.
        const std::string joined = join(list);
        if (whole_before) {
            for (const std::string& v : *whole_before) {
                if (!v.empty() && !joined.empty()) assign(name, v + " " + joined);
            }
        }
        assign(name, joined);
    }
    placing_ = false;
}

void ShellState::apply_assignment(const std::string& word, bool last, const ShellCommand* elements) {
    const std::optional<Assignment> a = assignment_of(word);
    if (!a) return;
    const std::string name(a->name);
    if (a->subscript) {
        const std::string subscript(*a->subscript);
        // "a[k]+=v" puts v after what the element held: each value it may
        // hold (any value of the array where its own are not known), or v
        // alone where it was unset.
        std::vector<std::string> set{std::string(a->value)};
        if (a->append) {
            const std::vector<std::string>* before = element_values(name, subscript);
            if (before == nullptr) before = values(name);
            for (const std::string& v : before != nullptr ? *before : std::vector<std::string>()) {
                if (!charge(v.size() + a->value.size())) return;
                set.push_back(v + std::string(a->value));
            }
        }
        for (const std::string& value : set) {
            // The lists of elements the array may hold before it.
            std::vector<Elements> lists;
            if (!exceeded_ && !budget_.spent()) lists = element_lists(name);
            bind_table(name, subscript, value);
            placing_ = true;
            const std::optional<std::string> made_text = assign_made(name, value);
            const std::string text = in_case(name, made_text ? *made_text : value);
            placing_ = false;
            place_element(name, subscript, in_case(name, value));
            if (text != value) place_element(name, subscript, text);
            // The element set in each list of elements the array may hold.
            const std::optional<std::vector<std::size_t>> at = places_of(name, subscript);
            std::vector<Elements> made;
            for (const Elements& list : lists) {
                if (!can_make(list, at ? at->size() : 2 * list.items.size() + 1)) return;
                if (!at) set_element(list, std::nullopt, text, false, made);
                for (const std::size_t i : at.value_or(std::vector<std::size_t>())) {
                    set_element(list, i, text, false, made);
                }
                // Each list's lists go in as soon as they are made, so a
                // bound passed stops the making.
                keep_lists(name, std::move(made));
                made.clear();
                if (exceeded_ || budget_.spent()) return;
            }
        }
        return;
    }
    if (last && a->value.empty()) {
        // "a=()" holds no command of elements: it is an empty list.
        assign_list(
            name, a->append,
            elements != nullptr ? std::span<const std::string>(elements->words) : std::span<const std::string>());
        return;
    }
    // A local the body surely set before: the value is added to what it
    // holds, never its value alone.
    const std::vector<std::string>* held = values(name);
    const bool set_before = a->append && held != nullptr && !held->empty() && plain_values(name) &&
                            !a->value.starts_with('(') && !unset_later_.contains(name) &&
                            std::ranges::find(set_in_body, name) != set_in_body.end();
    if (set_before) {
        std::vector<std::string> before = values_appended_to(name);
        if (before.empty()) before = *held;
        const std::string added(a->value);
        if (prints_unknown && could_expand(added) && prints_unknown(added)) make_unknown(name);
        std::vector<std::string> texts = made_texts(added);
        texts.insert(texts.begin(), added);
        for (const std::string& text : texts) {
            for (const std::string& v : before) {
                if (!charge(v.size() + text.size())) return;
                assign(name, v + text);
            }
        }
        return;
    }
    if (a->append) {
        if (values(name) != nullptr) {
            const std::vector<std::string> before = values_appended_to(name);
            // With the integer attribute "+=" adds: the sum, where the
            // text gives both numbers.
            const bool integer = integers.contains(name);
            const std::optional<long long> added = integer ? integer_value(a->value) : std::nullopt;
            for (const std::string& v : before) {
                if (!integer) {
                    assign(name, v + std::string(a->value));
                } else if (const std::optional<long long> was = integer_value(v); was && added) {
                    assign(name, std::to_string(static_cast<long long>(static_cast<unsigned long long>(*was) +
                                                                       static_cast<unsigned long long>(*added))));
                } else {
                    make_unknown(name);
                }
            }
        }
    }
    // A value that starts with "(" is a piece of a list that a value's
    // words cut apart ("declare $v" with v='a=(x y)'): the array's
    // elements keep their places.
    placing_ = a->value.starts_with('(');
    assign_made(name, std::string(a->value));
    placing_ = false;
}

void ShellState::assign_defaults(const ShellCommand& command) {
    const std::vector<std::string>& words = command.words;
    std::optional<std::pair<std::size_t, BraceCloses>> closes;  // of one word
    for (const ParamSite& site : command.params) {
        if (site.list != ParamSite::List::words || site.index >= words.size()) continue;
        if (!closes || closes->first != site.index) closes.emplace(site.index, BraceCloses(words[site.index]));
        Expansion e = parse_expansion(words[site.index], site.offset, closes->second, site.length);
        if (!e.known || !e.assigns) continue;
        // Its word's substitutions make its value as an assignment's do.
        assign_made(e.name, e.word);
        // The expansions inside the word give it their values, unsplit, as
        // in an assignment: the word is read as one of its own.
        const std::optional<std::size_t> start = given_word_start(words[site.index], e);
        if (!start) continue;
        ShellCommand inner;
        inner.words.push_back(e.word);
        for (const ParamSite& in : command.params) {
            if (in.list == site.list && in.index == site.index && in.offset >= *start && in.offset < e.end - 1) {
                inner.params.push_back(
                    {ParamSite::List::words, 0, static_cast<std::uint32_t>(in.offset - *start), true, in.length});
            }
        }
        if (inner.params.empty()) continue;
        for (const ShellCommand& reading : value_readings(inner, budget_.words_left())) {
            assign_made(e.name, reading.words.empty() ? std::string() : reading.words.front());
        }
    }
}

namespace {

// Whether the C library compiles and matches `pattern` within bounds: no
// back-reference (whose matching may take time without bound), a few
// levels of parentheses (it compiles them recursively), and repetition
// counts that make a few thousand copies at most (it compiles each copy).
bool tame_pattern(std::string_view pattern) {
    constexpr std::size_t kMostLength = 4096;
    constexpr int kMostDepth = 32;
    constexpr std::size_t kMostCopies = 4096;
    if (pattern.size() > kMostLength || pattern.find('\0') != std::string_view::npos) return false;
    int depth = 0;
    std::size_t copies = 1;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        const char c = pattern[p];
        if (c == '\\' && p + 1 < pattern.size() && ascii::is_digit(pattern[p + 1])) return false;
        if (c == '(' && ++depth > kMostDepth) return false;
        if (c == ')') depth = std::max(0, depth - 1);
        if (c == '{') {
            std::size_t count = 0;
            for (std::size_t q = p + 1; q < pattern.size() && (ascii::is_digit(pattern[q]) || pattern[q] == ','); ++q) {
                if (pattern[q] == ',') continue;
                count = std::min<std::size_t>(count * 10 + static_cast<std::size_t>(pattern[q] - '0'), kMostCopies + 1);
            }
            copies *= std::max<std::size_t>(count, 1);
            if (copies > kMostCopies) return false;
        }
    }
    return true;
}

// How many groups the pattern of "[[ WORD =~ PATTERN ]]" (the words of
// `command` after "=~" at `k`, up to `end`) has, when the text gives the
// pattern alone: then BASH_REMATCH holds that many elements after the
// whole match, whatever WORD holds.
std::optional<std::size_t> rematch_groups(const ShellCommand& command, std::size_t k, std::size_t end) {
    if (end <= k + 1 || command.regex_quoted) return std::nullopt;
    if (std::ranges::any_of(command.params, [&](const ParamSite& site) {
            return site.list == ParamSite::List::words && site.index > k && site.index < end;
        })) {
        return std::nullopt;
    }
    const std::string pattern = join(std::span<const std::string>(command.words).subspan(k + 1, end - k - 1));
    if (pattern.find("$(") != std::string::npos || pattern.find('`') != std::string::npos || !tame_pattern(pattern)) {
        return std::nullopt;
    }
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED) != 0) return std::nullopt;
    const std::size_t groups = re.re_nsub;
    regfree(&re);
    return groups;
}

}  // namespace

bool ShellState::assign_exact_rematch(const ShellCommand& command, std::size_t k, std::size_t end) {
    const std::vector<std::string>& words = command.words;
    // A word the text does not give (a value not worked out, a
    // substitution's output) cannot be matched here.
    const bool given = std::ranges::none_of(command.params, [&](const ParamSite& site) {
        return site.list == ParamSite::List::words && site.index + 1 >= k && site.index < end;
    });
    const std::string& matched = words[k - 1];
    const std::string pattern = join(std::span<const std::string>(words).subspan(k + 1, end - k - 1));
    auto unknown = [](std::string_view w) { return w.find("$(") != std::string_view::npos || w.find('`') != w.npos; };
    if (!given || unknown(matched) || unknown(pattern) || !tame_pattern(pattern) ||
        matched.find('\0') != matched.npos) {
        return false;
    }
    // Quoted characters of the pattern match themselves, which the
    // reader does not follow: what the groups hold is not worked out.
    if (command.regex_quoted) {
        make_unknown("BASH_REMATCH");
        return true;
    }
    const std::size_t steps = (matched.size() + 1) * (pattern.size() + 1);
    if (steps > match_work_left()) {
        exceeded_ = true;
        return true;
    }
    match_work_ += steps;
    // Bash's "=~" is the C library's extended regular expression, letters
    // of either case matching with nocasematch. The locale the command runs
    // in is not known: the pattern matches characters in a UTF-8 one and
    // bytes in the C one, and each gives its groups.
    static const locale_t characters = newlocale(LC_CTYPE_MASK | LC_COLLATE_MASK, "C.UTF-8", locale_t{});
    static const locale_t bytes = newlocale(LC_CTYPE_MASK | LC_COLLATE_MASK, "C", locale_t{});
    const bool ascii =
        std::ranges::all_of(matched + pattern, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    for (const locale_t locale : {characters, bytes}) {
        if (locale == locale_t{} || (ascii && locale == bytes)) continue;
        const locale_t before = uselocale(locale);
        regex_t re;
        const int flags = REG_EXTENDED | (command.glob_options.nocasematch ? REG_ICASE : 0);
        if (regcomp(&re, pattern.c_str(), flags) != 0) {
            uselocale(before);
            continue;
        }
        std::vector<regmatch_t> groups(re.re_nsub + 1);
        const bool found = regexec(&re, matched.c_str(), groups.size(), groups.data(), 0) == 0;
        regfree(&re);
        uselocale(before);
        if (!found) continue;
        Elements list;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (groups[g].rm_so < 0) continue;
            const auto from = static_cast<std::size_t>(groups[g].rm_so);
            const auto to = static_cast<std::size_t>(groups[g].rm_eo);
            std::string group = matched.substr(from, to - from);
            // Bytes cut out of a character read as a whole one.
            if (!utf8::is_valid(group)) group = utf8::lossy(group);
            list.items.emplace_back(g, std::move(group));
            place_element("BASH_REMATCH", std::to_string(g), list.items.back().second);
            // Each group is also one value of the array as a whole, as an
            // element of a list is: an element read where its own values
            // are not known ("$BASH_REMATCH", an array another match left
            // loose) may be it.
            const bool placing = std::exchange(placing_, true);
            assign("BASH_REMATCH", list.items.back().second);
            placing_ = placing;
        }
        list.last = groups.size();
        keep_lists("BASH_REMATCH", {std::move(list)});
    }
    return true;
}

void ShellState::assign_rematch(const ShellCommand& command) {
    // "[[ WORD =~ PATTERN ]]" puts what the pattern matched in WORD into
    // BASH_REMATCH, and what each of its groups matched into the elements
    // after it; where the text does not give both, WORD all of it, or any
    // of its words.
    const std::vector<std::string>& words = command.words;
    for (std::size_t k = 1; k < words.size(); ++k) {
        if (words[k] != "=~" || (!command.continues_test && std::ranges::find(words, "[[") >=
                                                                words.begin() + static_cast<std::ptrdiff_t>(k - 1))) {
            continue;
        }
        std::size_t end = k + 1;
        while (end < words.size() && words[end] != "]]" && words[end] != "&&" && words[end] != "||") ++end;
        if (end > k + 1 && assign_exact_rematch(command, k, end)) continue;
        // A word that is a substitution is matched as each text its output
        // makes; one that is not matched here leaves the groups unknown.
        if (const std::vector<std::string> made =
                end > k + 1 && one_substitution(words[k - 1]) ? made_texts(words[k - 1]) : std::vector<std::string>();
            !made.empty()) {
            for (const std::string& text : made) {
                ShellCommand given = command;
                given.words[k - 1] = text;
                if (PartWord::in_part(text) || !assign_exact_rematch(given, k, end)) make_unknown("BASH_REMATCH");
            }
            continue;
        }
        const std::string_view matched = words[k - 1];
        std::vector<std::string> held{std::string(matched)};
        for (std::size_t p = 0; p < matched.size();) {
            while (p < matched.size() && is_blank(matched[p])) ++p;
            std::size_t stop = p;
            while (stop < matched.size() && !is_blank(matched[stop])) ++stop;
            if (stop > p && stop - p < matched.size()) held.emplace_back(matched.substr(p, stop - p));
            p = stop;
        }
        // Where the pattern alone is given, its groups say which elements
        // are set: each holds one of those values, at its own place, and
        // an element another match gave exactly keeps what it gave.
        const std::optional<std::size_t> groups = rematch_groups(command, k, end);
        const bool placing = std::exchange(placing_, groups.has_value());
        for (const std::string& value : held) {
            for (std::size_t g = 0; groups && g <= *groups; ++g)
                place_element("BASH_REMATCH", std::to_string(g), value);
            assign("BASH_REMATCH", value);
        }
        placing_ = placing;
    }
}

namespace {

// The index after the word at `i` of `words` when it starts a compound's
// body rather than being the program: a keyword, the name after "function"
// or after "coproc" (before its "{"), and "time" with its "-p" at a
// pipeline's start (`assigned`: an assignment came before, which makes
// "time" a program). `i` itself when it is none of these.
std::size_t after_head_word(std::span<const std::string> words, std::size_t i, bool assigned) {
    const std::string_view w = words[i];
    if (w == "function" && i + 1 < words.size()) return i + 2;
    if (w == "coproc" && i + 2 < words.size() && std::string_view(words[i + 2]) == "{") return i + 2;
    if (is_keyword(w)) return i + 1;
    if (w == "time" && !assigned) {
        ++i;
        while (i < words.size() && std::string_view(words[i]) == "-p") ++i;
        return i;
    }
    return i;
}

// The index of the first word of `words` that is neither a head word (see
// after_head_word()) nor an assignment.
std::size_t assignments_end_of(std::span<const std::string> words) {
    std::size_t i = 0;
    bool assigned = false;
    while (i < words.size()) {
        if (const std::size_t next = after_head_word(words, i, assigned); next != i) {
            i = next;
        } else if (is_assignment(words[i])) {
            assigned = true;
            ++i;
        } else {
            break;
        }
    }
    return i;
}

}  // namespace

std::optional<std::vector<std::string>> ShellState::listed_elements(const ShellCommand& command, std::size_t k) const {
    if (!lists_array(command, k)) return std::nullopt;
    const std::string& word = command.words[k];
    const Expansion e = parse_expansion(word, 0, BraceCloses(word), 0);
    if (e.indirect || associative_.contains(e.name) || references_.contains(e.name) || loose_arrays_.contains(e.name))
        return std::nullopt;
    const auto lists = element_lists_.find(e.name);
    if (lists == element_lists_.end() || lists->second.size() != 1 || !lists->second.front().placed)
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& [i, v] : lists->second.front().items) {
        if (PartWord::in_part(v) || could_expand(v) || v.find('$') != std::string::npos ||
            pattern_values_.contains(v)) {
            return std::nullopt;
        }
        out.push_back(v);
    }
    return out;
}

bool ShellState::lists_array(const ShellCommand& command, std::size_t k) const {
    const std::string& word = command.words[k];
    const auto site = std::ranges::find_if(
        command.params, [&](const ParamSite& p) { return p.list == ParamSite::List::words && p.index == k; });
    if (site == command.params.end() || !site->quoted || site->offset != 0 || !word.starts_with("${")) return false;
    if (std::ranges::count_if(command.params, [&](const ParamSite& p) {
            return p.list == ParamSite::List::words && p.index == k;
        }) != 1) {
        return false;
    }
    const Expansion e = parse_expansion(word, 0, BraceCloses(word), 0);
    if (!e.known || e.end != word.size() || e.op != Expansion::Op::plain || !e.word.empty() || !e.each_word) {
        return false;
    }
    const bool elements = !e.indirect && e.subscript == "@" && e.listing == Expansion::Listing::none;
    const bool keys = e.indirect && e.listing == Expansion::Listing::indexes;
    return (elements || keys) && element_lists_.contains(e.name);
}

std::size_t ShellState::read_leading_words(const ShellCommand& command, const ShellCommand* elements,
                                           std::size_t assignments_end, bool as_written) {
    const std::vector<std::string>& words = command.words;
    std::size_t i = 0;
    bool assigned = false;
    const bool program_follows = assignments_end_of(words) < words.size();
    while (i < words.size()) {
        if ((words[i] == "for" || words[i] == "select") && i + 2 < words.size() && words[i + 2] == "in" &&
            is_variable_name(words[i + 1])) {
            keep_patterns(command, nullptr);
            for (std::size_t k = i + 3; k < words.size(); ++k) {
                // "${a[@]}" or "${!a[@]}" of an array the text builds makes
                // one word per element or key, none when it has none: the
                // readings give the name each, and the word as written, a
                // key or element the text does not give, is no value of it.
                if (as_written && lists_array(command, k)) continue;
                assign_made(words[i + 1], words[k], true);
                // The output of a substitution there splits into fields,
                // each a word the loop takes: at blanks, and at what IFS
                // may be set to in the text.
                for (const std::string& text : made_texts(words[k])) {
                    for (std::string& field : output_fields(text)) {
                        if (field.size() < text.size()) assign(words[i + 1], std::move(field));
                    }
                }
            }
            return words.size();
        }
        if (const std::size_t next = after_head_word(words, i, assigned); next != i) {
            i = next;
        } else if (i < assignments_end && assignment_of(words[i])) {
            assigned = true;
            // IFS given to a program is its own: the shell's stays as it was,
            // unless the program runs text with it or may keep it.
            if (!(words[i].starts_with("IFS=") && program_follows && !program_keeps_assignments)) {
                const bool was = std::exchange(for_program_, program_follows);
                apply_assignment(words[i], i + 1 == words.size() && command.opens_array, elements);
                for_program_ = was;
            }
            ++i;
        } else {
            break;
        }
    }
    while (i < words.size() && (words[i] == "builtin" || words[i] == "command")) ++i;
    return i;
}

void ShellState::declare_names(std::string_view program, std::span<const std::string> args, bool opens_array,
                               const ShellCommand* elements) {
    // "-n": a name that stands for the variable its value names; "-l",
    // "-u", "-c": a case every value takes; "-i": values are arithmetic.
    auto attribute = [&](char letter) {
        return std::ranges::any_of(args, [&](const std::string& w) {
            return w.starts_with('-') && !w.starts_with("--") && w.find(letter) != std::string::npos;
        });
    };
    const bool reference = attribute('n');
    const bool lower = attribute('l');
    const bool upper = attribute('u');
    const bool capital = attribute('c');
    const bool integer = attribute('i');
    const bool array = attribute('a') || attribute('A');
    // An attribute the table does not give as worked out, or one taken away
    // ("+l"), leaves the names' values unknown. `export` and `readonly`
    // read their letters otherwise and give no case.
    bool unknown = false;
    if (program != "export" && program != "readonly") {
        for (const std::string& w : args) {
            if (!is_option_word(w) || w == "--" || w.size() < 2) continue;
            for (const char letter : std::string_view(w).substr(1)) {
                const bool removed = w[0] == '+' && std::string_view("lucni").find(letter) != std::string_view::npos;
                if (removed || !applies_exactly(OperationKind::declare_attribute, std::string_view(&letter, 1))) {
                    unknown = true;
                }
            }
        }
    }
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (is_option_word(args[k])) continue;
        const std::optional<Assignment> a = assignment_of(args[k]);
        const std::string name = a ? std::string(a->name) : args[k];
        if (is_variable_name(name)) {
            if (lower) lowered_.insert(name);
            if (upper) raised_.insert(name);
            if (capital && !lower && !upper) capitalized_.insert(name);
            if (integer) integers.insert(name);
            if (attribute('A')) associative_.try_emplace(name);
            if (unknown) make_unknown(name);
            // "declare -a c='(x y)'": a quoted value in parentheses is the
            // array's list all the same, read here when its words are plain.
            const bool last = k + 1 == args.size() && opens_array;
            if (array && a && !last && a->value.size() > 1 && a->value.starts_with('(') && a->value.ends_with(')')) {
                const std::string_view inner = a->value.substr(1, a->value.size() - 2);
                const bool plain = std::ranges::all_of(inner, [](char c) {
                    return ascii::is_alnum(c) || is_blank(c) ||
                           std::string_view("._/-:,@%+").find(c) != std::string_view::npos;
                });
                if (!plain) {
                    make_unknown(name);
                } else {
                    std::vector<std::string> elements;
                    for (std::size_t p = 0; p < inner.size();) {
                        while (p < inner.size() && is_blank(inner[p])) ++p;
                        std::size_t stop = p;
                        while (stop < inner.size() && !is_blank(inner[stop])) ++stop;
                        if (stop > p) elements.emplace_back(inner.substr(p, stop - p));
                        p = stop;
                    }
                    assign_list(name, a->append, elements);
                }
            }
        }
        if (reference && !a && is_variable_name(name)) {
            // A name without a value yet: the first name assigned to it is
            // the variable it stands for.
            unbound_references_.insert(name);
            continue;
        }
        // With the integer attribute a plain value is evaluated as
        // arithmetic: the number, where the text gives it.
        if (integer && !unknown && a && !a->subscript && !a->append && !(k + 1 == args.size() && opens_array)) {
            if (const std::optional<long long> number = integer_value(a->value)) {
                apply_assignment(name + "=" + std::to_string(*number), false, nullptr);
                continue;
            }
        }
        apply_assignment(args[k], k + 1 == args.size() && opens_array, elements);
        if (reference && a && !a->subscript) {
            const std::size_t open = a->value.find('[');
            if (is_variable_name(a->value)) {
                bind_reference(name, std::string(a->value));
            } else if (open != std::string_view::npos && a->value.ends_with(']') &&
                       is_variable_name(a->value.substr(0, open))) {
                reference_element(name, a->value);
            }
        }
    }
}

namespace {

// bash's order of the letters "${x@a}" gives.
constexpr std::string_view kAttributeOrder = "aAinrtxclu";

// `letters` with `on` added and `off` taken away, in bash's order; a case
// letter turned on takes the other two away, so that two of them given
// together leave none.
std::string with_attributes(std::string_view letters, std::string_view on, std::string_view off) {
    std::string out;
    for (const char c : kAttributeOrder) {
        bool has = letters.find(c) != std::string_view::npos || on.find(c) != std::string_view::npos;
        if (off.find(c) != std::string_view::npos) has = false;
        if (std::string_view("clu").find(c) != std::string_view::npos) {
            for (const char other : std::string_view("clu")) {
                if (other != c && on.find(other) != std::string_view::npos) has = false;
            }
        }
        if (has) out += c;
    }
    return out;
}

}  // namespace

void ShellState::declare_attributes(std::string_view program, std::span<const std::string> args) {
    const bool export_only = program == "export";
    const bool readonly_only = program == "readonly";
    std::string on = export_only ? "x" : readonly_only ? "r" : "";
    std::string off;
    bool follows = true;  // the options are ones the reader takes
    bool changes = true;  // the names' attributes change (not "-p", "-f")
    std::size_t k = 0;
    for (; k < args.size() && is_option_word(args[k]) && args[k] != "--"; ++k) {
        const std::string& w = args[k];
        if (PartWord::in_part(w)) {
            every_attribute_unknown_ = true;
            return;
        }
        for (const char letter : std::string_view(w).substr(1)) {
            if (letter == 'p' || letter == 'f' || letter == 'F') {
                changes = false;
            } else if (export_only) {
                if (letter == 'n' && w[0] == '-') {
                    on.clear();
                    off += 'x';
                } else {
                    follows = false;
                }
            } else if (readonly_only || letter == 'I' || letter == 'g') {
                // "-g" is the global variable, as the reader reads every one.
                if (letter != 'g') follows = false;
            } else if (w[0] == '-' && kAttributeOrder.find(letter) != std::string_view::npos) {
                on += letter;
            } else if (w[0] == '+' && std::string_view("intxclu").find(letter) != std::string_view::npos) {
                off += letter;
            } else {
                // An array or readonly attribute cannot be taken away.
                follows = false;
            }
        }
    }
    if (k < args.size() && args[k] == "--") ++k;
    if (!changes) return;
    for (; k < args.size(); ++k) {
        if (PartWord::in_part(args[k])) {
            every_attribute_unknown_ = true;
            return;
        }
        const std::optional<Assignment> a = assignment_of(args[k]);
        const std::string name = a ? std::string(a->name) : args[k];
        if (!is_variable_name(name)) continue;
        // Through a name that stands for another the attributes go to the
        // other one, which the reader does not follow.
        if (const auto targets = attribute_targets_.find(name);
            !follows || (on.find_first_of("aA") != std::string::npos && element_lists_.contains(name)) ||
            (unbound_references_.contains(name) && on.find('n') == std::string::npos) ||
            (targets != attribute_targets_.end() && on.find('n') == std::string::npos)) {
            attributes_unknown_.insert(name);
            if (targets != attribute_targets_.end()) {
                for (const std::string& t : targets->second) attributes_unknown_.insert(t);
            }
            continue;
        }
        if (on.find('n') != std::string::npos) {
            if (a && is_variable_name(a->value)) {
                std::vector<std::string>& targets = attribute_targets_[name];
                if (std::ranges::find(targets, a->value) == targets.end()) targets.emplace_back(a->value);
            } else if (a) {
                attributes_unknown_.insert(name);
            }
        }
        std::vector<std::string>& ways = attribute_ways_[name];
        std::vector<std::string> from = ways;
        from.emplace_back();
        for (const std::string& letters : from) {
            std::string made = with_attributes(letters, on, off);
            if (made.find('a') != std::string::npos && made.find('A') != std::string::npos) {
                attributes_unknown_.insert(name);
            }
            if (!made.empty() && std::ranges::find(ways, made) == ways.end()) ways.push_back(std::move(made));
        }
        if (ways.size() > max_attribute_ways) attributes_unknown_.insert(name);
    }
}

std::optional<std::vector<std::string>> ShellState::attribute_letters(const std::string& name) const {
    return attribute_letters(name, 0);
}

std::optional<std::vector<std::string>> ShellState::attribute_letters(const std::string& name, int depth) const {
    constexpr int kMaxReferences = 4;
    if (every_attribute_unknown_ || depth > kMaxReferences || !is_variable_name(name) || shell_sets_itself(name) ||
        attributes_unknown_.contains(name)) {
        return std::nullopt;
    }
    std::vector<std::string> out{""};
    const auto add = [&](std::string letters) {
        if (std::ranges::find(out, letters) == out.end()) out.push_back(std::move(letters));
    };
    if (const auto found = attribute_ways_.find(name); found != attribute_ways_.end()) {
        // A name that stands for another gives the other's letters; one
        // that stands for none yet gives none.
        for (const std::string& letters : found->second) {
            if (letters.find('n') == std::string::npos) add(letters);
        }
    }
    if (const auto targets = attribute_targets_.find(name); targets != attribute_targets_.end()) {
        for (const std::string& target : targets->second) {
            const std::optional<std::vector<std::string>> theirs = attribute_letters(target, depth + 1);
            if (!theirs) return std::nullopt;
            for (const std::string& letters : *theirs) add(letters);
        }
    }
    // A name the text builds a list of elements for may be an array.
    if (element_lists_.contains(name)) {
        for (std::size_t k = 0, n = out.size(); k < n; ++k) {
            if (out[k].find('A') == std::string::npos) add(with_attributes(out[k], "a", ""));
        }
    }
    if (allexport_) {
        for (std::size_t k = 0, n = out.size(); k < n; ++k) add(with_attributes(out[k], "x", ""));
    }
    if (out.size() > max_attribute_ways) return std::nullopt;
    return out;
}

void ShellState::reference_element(const std::string& name, std::string_view target) {
    // The values the element holds when the name is bound; what is
    // assigned through the name later is not followed.
    const std::size_t open = target.find('[');
    const std::vector<std::string>* held =
        open != std::string_view::npos && target.ends_with(']')
            ? element_values(std::string(target.substr(0, open)),
                             std::string(target.substr(open + 1, target.size() - open - 2)))
            : nullptr;
    if (held == nullptr) {
        make_unknown(name);
        return;
    }
    const std::vector<std::string> copy = *held;
    for (const std::string& v : copy) assign(name, v);
}

void ShellState::unset_element(const std::string& name, std::string_view subscript) {
    // An alias or a hashed name taken out: its element is empty.
    if (is_program_table(name)) {
        keep_table_element(name, std::string(subscript), "");
        return;
    }
    // Each list the array may hold, also without the element: the others
    // keep their places. Where the places are not known, nor is what is left.
    const bool number = !subscript.empty() && subscript.size() < 10 && std::ranges::all_of(subscript, ascii::is_digit);
    const auto lists = element_lists_.find(name);
    if (!number || lists == element_lists_.end() || loose_arrays_.contains(name) ||
        std::ranges::any_of(lists->second, [](const Elements& l) { return !l.placed; })) {
        make_unknown(name);
        return;
    }
    const std::size_t index = std::stoul(std::string(subscript));
    std::vector<Elements> made;
    for (const Elements& list : lists->second) {
        Elements without = list;
        std::erase_if(without.items, [&](const auto& item) { return item.first == index; });
        if (without.items.size() != list.items.size()) made.push_back(std::move(without));
    }
    keep_lists(name, std::move(made));
    keep(name + "[" + std::to_string(index) + "]", "");
}

void ShellState::unset_names(std::span<const std::string> args) {
    // unset [-f|-v|-n] NAME...: a variable unset is empty from here; an
    // element taken out moves none of the others, which the reader does
    // not follow.
    bool functions = false;
    for (const std::string& w : args) {
        if (is_option_word(w)) {
            functions = functions || (w.starts_with('-') && w.find('f') != std::string::npos);
            continue;
        }
        if (functions) continue;
        const std::size_t open = w.find('[');
        if (is_variable_name(w)) {
            assign(w, "");
            if (!unset_later_.contains(w) && charge(w.size())) unset_later_.insert(w);
        } else if (open != std::string::npos && w.ends_with(']') && is_variable_name(w.substr(0, open))) {
            unset_element(w.substr(0, open), std::string_view(w).substr(open + 1, w.size() - open - 2));
        }
    }
}

void ShellState::bind_reference(const std::string& name, const std::string& target) {
    unbound_references_.erase(name);
    // From now on each passes what is assigned to it on to the other.
    for (auto [from, to] : {std::pair{&name, &target}, std::pair{&target, &name}}) {
        std::vector<std::string>& others = references_[*from];
        if (std::ranges::find(others, *to) == others.end()) others.push_back(*to);
    }
    if (const std::vector<std::string>* target_values = values(target)) {
        const std::vector<std::string> copy = *target_values;
        for (const std::string& v : copy) assign(name, v);
    }
}

std::size_t ShellState::set_positional(std::span<const std::string> args) {
    call_sets_positionals = 0;
    // set [options] [--] WORD...: the positional parameters.
    std::size_t k = 0;
    while (k < args.size() && is_option_word(args[k]) && args[k] != "--") {
        // Each `o` of an option word takes the next word as an option's
        // name: "-o pipefail", "-euo pipefail", "-oo pipefail errexit".
        k += 1 + static_cast<std::size_t>(std::ranges::count(std::string_view(args[k]).substr(1), 'o'));
    }
    const bool dashes = k < args.size() && args[k] == "--";
    if (dashes) ++k;
    if (k >= args.size()) {
        // "set --" alone leaves none.
        if (dashes) assign_positional({}, nullptr);
        return 0;
    }
    assign_positional(args.subspan(k), nullptr);
    bool unknown = false;
    for (const std::vector<std::string>& list : made_arguments(args.subspan(k), unknown)) {
        assign_positional(list, nullptr);
    }
    if (unknown) {
        for (const char* name : {"@", "*", "#", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) make_unknown(name);
    }
    return args.size() - k;
}

void ShellState::shift_positional(std::span<const std::string> args) {
    call_sets_positionals = 0;
    // shift [N]: the positional parameters from N + 1 on.
    std::size_t n = 1;
    if (!args.empty()) {
        if (args[0].empty() || args[0].size() > 4 || !std::ranges::all_of(args[0], ascii::is_digit)) return;
        n = std::stoul(args[0]);
    }
    if (n == 0) return;
    for (const char* all : {"@", "*"}) {
        const std::vector<std::string>* before = values(all);
        if (before == nullptr) continue;
        const std::vector<std::string> copy = *before;
        for (const std::string& v : copy) {
            // Words kept apart lose their first n.
            if (const std::optional<std::vector<std::string>> words = words_joined(v);
                words && !(words->size() == 1 && PartWord::in_part(words->front()))) {
                const std::span<const std::string> rest = std::span(*words).subspan(std::min(n, words->size()));
                assign(all, join(rest));
                keep_joined_words(join(rest), rest);
                continue;
            }
            std::size_t p = 0;
            for (std::size_t dropped = 0; dropped < n && p < v.size(); ++dropped) {
                while (p < v.size() && is_blank(v[p])) ++p;
                while (p < v.size() && !is_blank(v[p])) ++p;
            }
            while (p < v.size() && is_blank(v[p])) ++p;
            assign(all, v.substr(p));
        }
    }
    std::vector<std::size_t> shifted;  // the counts `shift` moves down from
    bool any_count = false;            // a count the reader does not work out
    if (const std::vector<std::string>* counts = values("#")) {
        const std::vector<std::string> copy = *counts;
        for (const std::string& c : copy) {
            if (c.empty() || c.size() >= 5 || !std::ranges::all_of(c, ascii::is_digit)) {
                any_count = true;
                continue;
            }
            // Past the count, `shift` fails and leaves them as they are.
            if (std::stoul(c) >= n) {
                assign("#", std::to_string(std::stoul(c) - n));
                shifted.push_back(std::stoul(c));
            }
        }
    }
    for (std::size_t k = 1; k <= max_values; ++k) {
        const std::vector<std::string>* later = values(std::to_string(k + n));
        if (later == nullptr) break;
        const std::vector<std::string> copy = *later;
        for (const std::string& v : copy) assign(std::to_string(k), v);
    }
    // The last `n` of them are unset from here.
    for (std::size_t k = 1; k <= max_values && (k <= 9 || values(std::to_string(k)) != nullptr); ++k) {
        const bool past = any_count || std::ranges::any_of(shifted, [&](std::size_t c) { return k + n > c && k <= c; });
        if (past) unset_positional(std::to_string(k));
    }
}

InputPlace ShellState::read_input(const ShellCommand& command, std::string_view input, InputPlace place) {
    const std::vector<std::string>& words = command.words;
    const std::size_t i = reading_program_index(words);
    if (i >= words.size()) return place;
    const std::span<const std::string> args = std::span<const std::string>(words).subspan(i + 1);
    // "IFS=. read ...": IFS holds that value for this command alone.
    std::optional<std::string> ifs;
    for (std::size_t k = 0; k < i; ++k) {
        if (words[k].starts_with("IFS=")) ifs = words[k].substr(4);
    }
    if (words[i] == "read") return read_fields(args, input, place, ifs);
    if (words[i] == "mapfile" || words[i] == "readarray") return mapfile_lines(args, input, place);
    return place;
}

InputPlace ShellState::read_fields(std::span<const std::string> args, std::string_view input, InputPlace place,
                                   const std::optional<std::string>& ifs_before) {
    const ReadOptions o = read_options(args);
    // An option value still written as a parameter is given by the
    // command's other readings.
    if (o.unread) return place;
    if (o.unknown) {
        set_any(args);
        return place;
    }
    // The fields are split at every value IFS may hold, and at its default.
    std::vector<std::string> separators{" \t\n"};
    if (ifs_before) {
        separators = {*ifs_before};
    } else if (const std::vector<std::string>* ifs = values("IFS")) {
        for (const std::string& v : *ifs) {
            if (std::ranges::find(separators, v) == separators.end()) separators.push_back(v);
        }
    }
    bool over = false;
    const std::vector<std::size_t> starts =
        record_starts(input, place, o.delimiter, o.count.has_value(), max_values, over);
    InputPlace next = place;
    for (const std::size_t start : starts) {
        const ReadRecord record = read_record(input, start, o);
        if (start == starts.front()) next.offset = record.next;
        for (const std::string& ifs : separators) {
            // A pattern's value is split where the names it matched are.
            const std::vector<bool> kept = kept_pattern_separators(record.text, ifs);
            if (!o.array.empty()) {
                std::vector<std::string> fields = std::move(split_record(record.text, ifs, 0, kept).front());
                keep_first_values(fields);
                std::vector<std::string> elements;
                for (const std::string& field : fields) {
                    elements.push_back("[" + std::to_string(elements.size()) + "]=" + field);
                }
                if (is_variable_name(o.array)) assign_list(o.array, false, elements);
            } else if (o.exact_count) {
                // "-N" gives the first name every character read.
                for (std::size_t k = 0; k < o.names.size(); ++k) assign_target(o.names[k], k == 0 ? record.text : "");
            } else {
                for (const std::vector<std::string>& fields : split_record(record.text, ifs, o.names.size(), kept)) {
                    for (std::size_t k = 0; k < o.names.size(); ++k) assign_target(o.names[k], fields[k]);
                }
            }
            if (exceeded_ || budget_.spent()) return next;
        }
    }
    // A loop over more records than a variable keeps values apart reads
    // those past them as any value, which each name's values join.
    if (over) {
        const std::string any = PartWord::unknown(true);
        for (const std::string& name : o.names) assign_target(name, any);
        if (is_variable_name(o.array)) assign_list(o.array, false, std::array{"[0]=" + any});
    }
    return next;
}

void ShellState::keep_first_values(std::vector<std::string>& values) {
    if (values.size() <= max_values) return;
    values.resize(max_values);
    values.back() = PartWord::unknown(true);
}

InputPlace ShellState::mapfile_lines(std::span<const std::string> args, std::string_view input, InputPlace place) {
    const MapfileOptions o = mapfile_options(args);
    if (o.unknown) {
        assign("MAPFILE", PartWord::unknown(true));
        set_any(args);
        return place;
    }
    if (o.unread || !is_variable_name(o.name)) return place;
    // Past `max_values` places a loop's `mapfile` may start at, one more
    // list of any value stands for those past them.
    bool over = false;
    const std::vector<std::size_t> starts = record_starts(input, place, o.delimiter, false, max_values, over);
    MapfileOptions bounded = o;
    if (bounded.most == 0 || bounded.most > max_values) bounded.most = max_values + 1;
    const std::vector<bool> kept = kept_pattern_separators(input, std::string_view(&o.delimiter, 1));
    for (std::size_t s = 0; s < starts.size() + (over ? 1 : 0); ++s) {
        std::vector<std::string> records =
            s < starts.size() ? mapfile_records(input, starts[s], bounded, kept) : std::vector{PartWord::unknown(true)};
        keep_first_values(records);
        if (o.origin) {
            // "-O N" puts the records from element N on and keeps the others.
            for (std::size_t k = 0; k < records.size(); ++k) {
                assign_target(o.name + "[" + std::to_string(*o.origin + k) + "]", records[k]);
            }
        } else {
            std::vector<std::string> elements;
            for (const std::string& record : records) {
                elements.push_back("[" + std::to_string(elements.size()) + "]=" + record);
            }
            assign_list(o.name, false, elements);
        }
        if (exceeded_ || budget_.spent()) break;
    }
    // It reads to the end, or, with "-n", some records on.
    if (o.most == 0) return InputPlace{input.size(), false};
    return InputPlace{place.offset, true};
}

void ShellState::set_any(std::span<const std::string> args) {
    for (const std::string& w : args) {
        const std::string_view name = std::string_view(w).substr(0, w.find('['));
        if (is_variable_name(name)) assign(std::string(name), PartWord::unknown(true));
    }
}

void ShellState::assign_target(const std::string& target, std::string value) {
    if (is_variable_name(target)) {
        assign(target, std::move(value));
        return;
    }
    const std::size_t open = target.find('[');
    if (open == std::string::npos || !target.ends_with(']') || !is_variable_name(target.substr(0, open))) return;
    apply_assignment(target + "=" + value, false, nullptr);
}

void ShellState::printf_to_variable(std::span<const std::string> args,
                                    const std::vector<std::pair<std::string, std::string>>& globs,
                                    const GlobOptions& options) {
    for (std::size_t k = 0; k < args.size(); ++k) {
        std::string name;
        std::size_t rest = 0;
        if (args[k] == "-v" && k + 1 < args.size()) {
            name = args[k + 1];
            rest = k + 2;
        } else if (args[k].starts_with("-v") && args[k].size() > 2) {
            name = args[k].substr(2);
            rest = k + 1;
        } else {
            continue;
        }
        if (rest < args.size() && args[rest] == "--") ++rest;
        bool unknown = false;
        std::vector<std::vector<std::string>> lists = made_arguments(args.subspan(rest), unknown);
        const std::string_view base = std::string_view(name).substr(0, name.find('['));
        if (unknown && is_variable_name(base)) make_unknown(std::string(base));
        lists.insert(lists.begin(),
                     std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(rest), args.end()));
        for (std::size_t l = 0; l < lists.size(); ++l) {
            // The words as written are the ones bash expanded file name
            // patterns in; a substitution's output keeps its own.
            if (!printf_value(name, lists[l], l == 0 ? globs : std::vector<std::pair<std::string, std::string>>{},
                              options)) {
                return;
            }
        }
        return;
    }
}

bool ShellState::printf_value(const std::string& name, std::span<const std::string> args,
                              const std::vector<std::pair<std::string, std::string>>& globs,
                              const GlobOptions& options) {
    std::vector<TextValue> values;
    for (const std::string& w : args) {
        const auto pattern = std::ranges::find(globs, w, &std::pair<std::string, std::string>::first);
        values.push_back(pattern == globs.end() ? TextValue{w, {}} : word_value(w, pattern->second));
    }
    // The text is made only up to the characters left, and kept
    // counted as every value is.
    ProgramOutput out = program_output("printf", values, TextValue{}, budget_.characters_left());
    if (out.too_long) {
        budget_.exceeded = ReadBudget::Exceeded::characters;
        return false;
    }
    // A conversion the reader does not work out, or a format whose
    // text a substitution makes, gives a value it does not know.
    const bool made_format = !args.empty() && could_expand(args.front());
    if (out.unknown || made_format) {
        const std::string_view base = std::string_view(name).substr(0, name.find('['));
        if (is_variable_name(base)) make_unknown(std::string(base));
    }
    // A variable holds no NUL: bash ends the value at the first one.
    if (const std::size_t kept = PartWord::before_nul(out.text.text).size(); kept < out.text.text.size()) {
        out.text = out.text.substr(0, kept);
    }
    // A pattern among the words stood for the names it matched there.
    if (out.text.has_live()) keep_pattern(out.text.text, out.text.pattern_form(), options);
    assign_target(name, std::move(out.text.text));
    return true;
}

void ShellState::getopts_values(std::span<const std::string> args, bool once) {
    if (args.size() < 2 || !is_variable_name(args[1])) return;
    const std::string_view letters = args[0];
    const std::string& name = args[1];
    // The words it reads: those given, or else the positional parameters,
    // each value any of them may hold.
    std::vector<std::string> words(args.begin() + 2, args.end());
    const bool given = !words.empty();
    if (once && given && values("OPTIND") == nullptr) {
        // Its one run reads the first word's first option, or finds none.
        const std::string& w = words[0];
        if (w.size() < 2 || w[0] != '-' || w == "--") {
            assign(name, "?");
            return;
        }
        const std::size_t found = w[1] == ':' ? std::string_view::npos : letters.find(w[1]);
        if (found == std::string_view::npos) {
            assign(name, "?");
            assign("OPTARG", std::string(1, w[1]));
            return;
        }
        assign(name, std::string(1, w[1]));
        if (found + 1 < letters.size() && letters[found + 1] == ':') {
            if (w.size() > 2) {
                assign("OPTARG", w.substr(2));
            } else if (words.size() > 1) {
                assign("OPTARG", words[1]);
            } else {
                // Its value missing, OPTARG is unset, or the letter where
                // the option string starts with ":".
                assign(name, "?");
                assign("OPTARG", letters.starts_with(':') ? std::string(1, w[1]) : std::string());
            }
        }
        return;
    }
    if (!given) {
        for (std::size_t k = 1; k <= max_values; ++k) {
            const std::vector<std::string>* v = values(std::to_string(k));
            if (v == nullptr) break;
            words.insert(words.end(), v->begin(), v->end());
        }
    }
    // Past the options NAME is "?".
    assign(name, "?");
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string& w = words[k];
        if (w == "--" && given) return;
        if (w.size() < 2 || w[0] != '-') {
            if (given) return;
            // Any positional value may follow an option that takes one.
            assign("OPTARG", w);
            continue;
        }
        for (std::size_t at = 1; at < w.size(); ++at) {
            const std::size_t found = w[at] == ':' ? std::string_view::npos : letters.find(w[at]);
            if (found == std::string_view::npos) {
                assign(name, "?");
                assign("OPTARG", std::string(1, w[at]));
                continue;
            }
            assign(name, std::string(1, w[at]));
            if (found + 1 >= letters.size() || letters[found + 1] != ':') continue;
            if (at + 1 < w.size()) {
                assign("OPTARG", w.substr(at + 1));
            } else if (k + 1 < words.size()) {
                assign("OPTARG", words[++k]);
            } else {
                assign("OPTARG", letters.starts_with(':') ? std::string(1, w[at]) : std::string());
            }
            break;
        }
        if (exceeded_ || budget_.spent()) return;
    }
}

void ShellState::hash_programs(std::span<const std::string> args) {
    // hash -p PATH NAME...: each NAME's element of BASH_CMDS is PATH, or,
    // where the shell ran a program of that name before, the path it found
    // for it.
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
        if (args[k] != "-p") continue;
        for (std::size_t n = k + 2; n < args.size(); ++n) {
            if (is_option_word(args[n])) continue;
            add_program(args[n], args[k + 1]);
            keep_table_element("BASH_CMDS", args[n], args[k + 1]);
            std::string found = PartWord::unknown(false);
            found += "/" + args[n];
            keep_table_element("BASH_CMDS", args[n], std::move(found));
        }
        return;
    }
    // Any other form that changes the table ("hash -r", "hash -d NAME",
    // "hash NAME") leaves its elements unknown; "hash", "hash -l" and
    // "hash -t NAME" only print.
    const bool prints = std::ranges::all_of(args, [](const std::string& w) { return w == "-l" || w == "-t"; }) ||
                        (!args.empty() && args.front() == "-t");
    if (!prints) loose_arrays_.insert("BASH_CMDS");
}

void ShellState::keep_patterns(const ShellCommand& command, const ShellCommand* elements) {
    for (const ShellCommand* c : {&command, elements}) {
        if (c == nullptr) continue;
        for (const auto& [text, form] : c->globs) keep_pattern(text, form, c->glob_options);
    }
}

namespace {

// The file name patterns among `command`'s words that bash globbed as they
// stand: a word that still holds an expansion is the text as written, and
// the command's readings give what it expands to.
std::vector<std::pair<std::string, std::string>> globbed_words(const ShellCommand& command) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& glob : command.globs) {
        if (glob.first.find_first_of("$`") == std::string::npos) out.push_back(glob);
    }
    return out;
}

}  // namespace

void ShellState::assign_last_argument(const ShellCommand& command) {
    const std::string& last = command.words.back();
    const auto globs = globbed_words(command);
    const auto pattern = std::ranges::find(globs, last, &std::pair<std::string, std::string>::first);
    if (pattern != globs.end()) keep_pattern(pattern->first, pattern->second, command.glob_options);
    assign("_", last);
    // With nullglob the patterns may name nothing: the last word left.
    const std::size_t program = program_index(command.words);
    const auto kept = without_patterns(command, std::span(command.words).subspan(program + 1));
    if (kept) assign("_", kept->empty() ? command.words[program] : kept->back());
}

void ShellState::assign_written_last_argument(const ShellCommand& command) {
    if (!keeps_last_argument || program_index(command.words) >= command.words.size()) return;
    const std::size_t last = command.words.size() - 1;
    const std::string& word = command.words[last];
    const BraceCloses closes(word);
    for (const ParamSite& site : command.params) {
        if (site.list != ParamSite::List::words || site.index != last) continue;
        const Expansion e = parse_expansion(word, site.offset, closes, site.length);
        if (!e.known || e.name == "_") return;
    }
    assign_last_argument(command);
}

std::optional<std::vector<std::string>> ShellState::without_patterns(const ShellCommand& command,
                                                                     std::span<const std::string> args) const {
    if (!command.glob_options.nullglob) return std::nullopt;
    const auto globs = globbed_words(command);
    const auto is_pattern = [&](const std::string& w) {
        return std::ranges::find(globs, w, &std::pair<std::string, std::string>::first) != globs.end();
    };
    if (std::ranges::none_of(args, is_pattern)) return std::nullopt;
    std::vector<std::string> kept;
    for (const std::string& w : args) {
        if (!is_pattern(w)) kept.push_back(w);
    }
    return kept;
}

void ShellState::keep_pattern(const std::string& text, const std::string& form, const GlobOptions& options) {
    // Only the options that widen what the pattern matched are kept: the
    // others tell what a command does with its words, not what they name.
    GlobOptions matched;
    matched.dotglob = options.dotglob || options.globignore;
    matched.nocaseglob = options.nocaseglob;
    matched.globstar = options.globstar;
    matched.extglob = options.extglob;
    matched.patsub_surely_off = true;  // joined with a reading's, leaves its own
    if (const auto found = pattern_values_.find(text); found != pattern_values_.end()) {
        found->second.options = either(found->second.options, matched);
        return;
    }
    if (!charge(text.size() + form.size())) return;
    pattern_values_.emplace(text, KeptPattern{form, matched});
}

std::vector<bool> ShellState::kept_pattern_separators(std::string_view text, std::string_view separators,
                                                      Spend& spend) const {
    std::vector<bool> out;
    if (pattern_values_.empty() || text.find_first_of("*?[(") == std::string_view::npos) return out;
    for (const auto& [value, kept] : pattern_values_) {
        // Each value is looked for once: a step, and the text's length
        // where it may be there.
        if (!spend.step(1)) return out;
        if (value.size() > text.size() || value.find_first_of(separators) == std::string::npos) continue;
        if (!spend.step(text.size())) return out;
        std::vector<bool> syntax;
        for (std::size_t at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1)) {
            if (syntax.empty()) syntax = pattern_syntax(kept.form, kept.options.extglob);
            // A form that does not stand for the value marks nothing.
            if (syntax.size() != value.size()) break;
            for (std::size_t k = 0; k < value.size(); ++k) {
                if (!syntax[k] || separators.find(value[k]) == std::string_view::npos) continue;
                out.resize(text.size());
                out[at + k] = true;
            }
        }
    }
    return out;
}

std::vector<bool> ShellState::kept_pattern_separators(std::string_view text, std::string_view separators) {
    Spend spend;
    spend.steps = match_work_left();
    const std::size_t steps = spend.steps;
    std::vector<bool> out = kept_pattern_separators(text, separators, spend);
    count_match_work(spend, steps);
    return out;
}

void ShellState::read_assignments(const ShellCommand& command, const ShellCommand* elements,
                                  const ShellCommand* written) {
    const std::vector<std::string>& words = command.words;
    // Output this command's words match against files is matched under
    // its options, also once a substitution in it has read commands of
    // its own.
    struct RestoreOptions {
        GlobOptions& held;
        GlobOptions before;
        ~RestoreOptions() { held = std::move(before); }
    } restore{reading_glob_options_, std::exchange(reading_glob_options_, command.glob_options)};
    // A word a value made is never an assignment: only those written so.
    const std::size_t assignments_end = written != nullptr ? assignments_end_of(written->words) : words.size();
    assign_defaults(command);
    // "$_" is the last word of the command before: the value of each
    // reading, never its written form when it expands a parameter, which
    // would feed "$_" its own text ("$_$_") at every reading.
    const auto expands_last = [&] {
        return written == nullptr && std::ranges::any_of(command.params, [&](const ParamSite& site) {
                   return site.list == ParamSite::List::words && site.index + 1 == words.size();
               });
    };
    if (keeps_last_argument && program_index(words) < words.size() && !expands_last()) assign_last_argument(command);
    assign_rematch(command);
    if (elements != nullptr) keep_patterns(command, elements);
    const std::size_t i = read_leading_words(command, elements, assignments_end, written == nullptr);
    if (i >= words.size()) return;
    const std::string_view program = words[i];
    const std::span<const std::string> args = std::span<const std::string>(words).subspan(i + 1);
    if (is_declaration(program)) {
        declare_attributes(program, args);
        declare_names(program, args, command.opens_array, elements);
    } else if (program == "unset") {
        unset_names(args);
    } else if (program == "set") {
        // "set -a" and "set -o allexport" (or an option word the reader does
        // not work out): every variable may be exported from then on.
        for (std::size_t k = 0; k < args.size() && args[k] != "--"; ++k) {
            const std::string& w = args[k];
            if (PartWord::in_part(w) ||
                (w.starts_with('-') && !w.starts_with("--") && w.find('a') != std::string::npos) ||
                ((w == "-o") &&
                 (k + 1 == args.size() || args[k + 1] == "allexport" || PartWord::in_part(args[k + 1])))) {
                allexport_ = true;
            }
        }
        keep_patterns(command, nullptr);
        set_positional(args);
        if (const auto kept = without_patterns(command, args)) {
            // Those past the words left are unset: empty where expanded.
            const std::size_t count = set_positional(*kept);
            for (std::size_t n = count + 1; n <= count + args.size() - kept->size(); ++n) {
                assign(std::to_string(n), "");
            }
        }
    } else if (program == "shift") {
        shift_positional(args);
    } else if (program == "read" || program == "mapfile" || program == "readarray") {
        // Its here-string or here-document is its input: the last one given,
        // also with its command substitutions' text in their place.
        if (!command.input_texts.empty()) {
            const std::string& text = command.input_texts.back();
            read_input(command, text, {});
            if (substituted && text.find_first_of("$`") != std::string::npos) {
                for (const std::string& made : substituted(text)) read_input(command, made, {});
            }
        }
    } else if (program == "printf") {
        printf_to_variable(args, globbed_words(command), command.glob_options);
        if (const auto kept = without_patterns(command, args)) printf_to_variable(*kept, {}, command.glob_options);
    } else if (program == "getopts") {
        // A word it takes as OPTARG stands for the names it matched.
        for (const auto& [text, form] : globbed_words(command)) keep_pattern(text, form, command.glob_options);
        getopts_values(args, !command.may_repeat);
        if (const auto kept = without_patterns(command, args)) getopts_values(*kept, !command.may_repeat);
        // The words it reads take a substitution's output in its place.
        if (args.size() > 2) {
            bool unknown = false;
            for (const std::vector<std::string>& list : made_arguments(args.subspan(2), unknown)) {
                std::vector<std::string> made(args.begin(), args.begin() + 2);
                made.insert(made.end(), list.begin(), list.end());
                getopts_values(made, !command.may_repeat);
            }
            if (unknown && is_variable_name(args[1])) {
                make_unknown(args[1]);
                make_unknown("OPTARG");
            }
        }
    } else if (program == "hash") {
        hash_programs(args);
    } else if (program == "alias" || program == "unalias") {
        alias_elements(program, args);
    }
}

}  // namespace vorn
