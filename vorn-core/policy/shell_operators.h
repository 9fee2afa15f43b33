// The value model of a command's parameter expansions, which the state
// works a command's readings out with: what an expansion reads (its
// variable, its operator and word), the operators applied to a value
// (patterns matched as bash matches them, case change, replacement,
// offsets and lengths worked out as shell arithmetic, the "@" transforms,
// slices), and one word of a reading rebuilt with the values chosen. What
// it cannot work out exactly is an unknown piece of the word (part_word.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

// Whether `c` is a blank that splits a value into words.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// What the expansion whose "$" stands at `offset` of `text` reads.
struct Expansion {
    enum class Op { plain, use_default, use_alternate, transform };
    bool known = false;  // a named variable, read plainly or with a default or an alternate word
    std::string name;
    Op op = Op::plain;
    std::string word;        // the default or alternate word, or the transform ("%.x", "//a/b", ":1:2")
    bool assigns = false;    // "${x:=w}": the default is assigned too
    bool colon = false;      // "${x:-w}", "${x:+w}": an empty value counts as unset
    bool indirect = false;   // "${!x}": the variable named by x's value
    bool each_word = false;  // "$@", "${a[@]}": words of their own even when quoted
    bool slices = false;     // "${a[@]:1}", "${a[*]: -1:1}": some of an array's elements (`word` says which)
    std::string subscript;   // "${a[1]}": the element's subscript as written
    // "${!prefix*}", "${!prefix@}": the names of the variables that start
    // with `name`; "${!a[@]}", "${!a[*]}": the indexes of the array `name`.
    enum class Listing { none, names, indexes };
    Listing listing = Listing::none;
    std::size_t end = 0;
};

// The offset and length (none: to the end) of a slice ":OFFSET[:LENGTH]"
// written as whole numbers, blanks around them; none for any other.
std::optional<std::pair<long long, std::optional<long long>>> slice_of(std::string_view op);

// Where the "}" that closes each "{" of a text stands, found in one pass,
// so that a word of many expansions costs no more than its length: its
// closed braces, by the place of their "{". Inside an expansion "${...}",
// whose text stands as written, an escaped character and a quoted one
// close nothing ("${v%\}}", "${v%'}'}", "${v%"}"}").
class BraceCloses {
public:
    BraceCloses() = default;
    explicit BraceCloses(std::string_view text);

    // The "}" that closes the "{" at `at`; npos when none does.
    std::size_t close_of(std::size_t at) const {
        const auto found = std::ranges::lower_bound(pairs_, std::pair{at, std::size_t{0}});
        return found != pairs_.end() && found->first == at ? found->second : std::string_view::npos;
    }

private:
    std::vector<std::pair<std::size_t, std::size_t>> pairs_;
};

// Reads the expansion at `offset`; `closes` is `BraceCloses(text)`, and
// `length` the length of a "$NAME"'s name as written (0: as far as the
// text's word characters go).
Expansion parse_expansion(std::string_view text, std::size_t offset, const BraceCloses& closes, std::size_t length);

// `value` quoted as bash's "${x@Q}" quotes it: in single quotes, or as
// $'...' when it holds a control character.
std::string shell_quoted(std::string_view value);

// The operator word of `e`, an expansion written unquoted in `text`, with
// each pattern character of its pattern that was quoted there ("${x%"*"}",
// "${x/\*/}") after a backslash, so that it matches itself. `pattern` is
// the word's pattern form (see shell_expand.h), empty when none of its
// pattern characters is unquoted.
std::string operator_as_written(std::string_view text, std::string_view pattern, const Expansion& e);

// What rebuilding one command's readings may still spend: characters of
// text made, words made, and steps of matching patterns against values.
struct Spend {
    std::size_t characters = 0;
    std::size_t words = 0;
    std::size_t steps = 0;
    bool characters_passed = false;
    bool words_passed = false;
    bool steps_passed = false;

    bool passed() const { return characters_passed || words_passed || steps_passed; }
    // Count `n` characters made, one word made, or `n` steps; false,
    // counting nothing, once past the bound.
    bool make(std::size_t n) {
        if (n > characters) characters_passed = true;
        if (characters_passed) return false;
        characters -= n;
        return true;
    }
    bool word() {
        if (words == 0) words_passed = true;
        if (words_passed) return false;
        --words;
        return true;
    }
    bool step(std::size_t n) {
        if (n > steps) steps_passed = true;
        if (steps_passed) return false;
        steps -= n;
        return true;
    }
};

// What the operators of a reading's expansions read besides the value:
// whether extglob's groups are patterns, and the one value a variable has
// in this reading (none when the text gives it none or several).
struct OperatorContext {
    bool extglob = false;
    std::function<std::optional<std::string>(std::string_view)> value_of;
    // Whether the value `value_of` gives a variable (an empty one) stands
    // for it unset in this reading: a default or alternate word, and an
    // "@" transform, tell the two apart.
    std::function<bool(std::string_view)> unset_value;
    bool nocasematch = false;  // a replacement's pattern matches letters of either case
    // Whether patsub_replacement may be on, and may be off, in this
    // reading: an "&" in a replacement stands for the match, or for itself.
    bool patsub_on = true;
    bool patsub_off = false;
    // Whether promptvars may be off in this reading: a prompt is not
    // expanded once its escapes are decoded.
    bool promptvars_off = false;
    // Set when `value_of` found no value because the reading leaves the
    // variable as written (a value from outside the text): an operator that
    // reads it is left as written too, as the variable itself is.
    bool* read_written = nullptr;
    bool bytes = false;  // characters are bytes, as in the C locale
    // The pattern form of a value that a file name pattern gave (the names
    // it matches are the values), or none: quoted, it still names those.
    std::function<const std::string*(const std::string&)> pattern_of;
    // Keeps `text` (pattern form `form`), what an operator left of the
    // pattern's value `from`, as a value that stands for names in turn;
    // false where it cannot (the names were matched in either case).
    std::function<bool(const std::string& from, const std::string& text, const std::string& form)> keep_names;
    // The value known in part that a pattern's value stands for: each run
    // of its pattern syntax one unknown piece of a file name.
    std::function<std::optional<std::string>(const std::string&)> names_part;
    // For each character of an unquoted value, whether a separator there
    // lies inside the pattern syntax of a pattern's value it holds (the
    // names it stands for are not split there); empty for none.
    std::function<std::vector<bool>(std::string_view value, std::string_view separators, Spend& spend)> kept_separators;
    // The words a value of "$@" or "${a[@]}" was joined from, which quoted
    // it makes one word each; none where it splits at blanks.
    std::function<std::optional<std::vector<std::string>>(const std::string&)> words_of;
    // What the command substitution `text` ("$(...)" or "`...`") may
    // write, as the reader makes it: one text, or the value known in part
    // that each it may write is a filling of; none where it makes none.
    std::function<std::optional<std::string>(std::string_view text)> output_of;
    // How many prompts this one is expanded inside ("${y@P}" in a prompt's
    // text expands y's value as a prompt in turn).
    int prompt_depth = 0;
};

// The operands shell arithmetic in `text` may read, each once, in the
// form `OperatorContext::value_of` is asked for them: a variable written
// "x", "$x" or "${x}" (or its length "${#x}"), "#" for "$#" and "${#}",
// and an element of an indexed array "a[N]" whose subscript is written as
// a plain decimal number. A name in a subscript written otherwise is among
// them; the element it gives is not.
std::vector<std::string> arithmetic_operands(std::string_view text);

// The value of `text` as shell arithmetic evaluates it, when it has no
// side effect and every variable it reads has one value in `how`; none
// otherwise. Every step counts in `spend`.
std::optional<long long> arithmetic_value(std::string_view text, const OperatorContext& how, Spend& spend);

// The variables one evaluation of arithmetic assigns, in the order it
// first assigns them, each with the last value it gives it.
using ArithmeticAssignments = std::vector<std::pair<std::string, long long>>;

// Evaluates `text` once as the arithmetic command "((TEXT))" runs, with
// the one value `how` gives each variable it reads before assigning it,
// and puts what it assigns in `assigned`. An error bash reports (a
// division by zero) ends it there, with what it assigned so far. Whether
// it ran to its end (false: an error ended it); none when it holds what
// the reader does not work out: a variable without a value, an element
// assigned, an assignment inside "$((...))".
std::optional<bool> run_arithmetic(std::string_view text, const OperatorContext& how, Spend& spend,
                                   ArithmeticAssignments& assigned);

// What "${x#TEXT}" or "${x%TEXT}" (`op`, with its "#" or "%") leaves of
// `value`, a pattern's value of pattern form `form`, and the pattern form
// of what it leaves, where TEXT is plain text (`how` gives its variables'
// values) that every name the pattern matches starts with, up to a "/", or
// ends with; none otherwise.
std::optional<std::pair<std::string, std::string>> stripped_names(const std::string& value, std::string_view form,
                                                                  std::string_view op, const OperatorContext& how);

// One word of a reading being built: its text (known in part where an
// expansion in it is not worked out, see part_word.h), its pattern form,
// and whether a value written unquoted put a pattern character into it.
struct Built {
    std::string text;
    std::string pattern;
    bool globbed = false;
    bool forced = false;  // it holds written text, so it stays even when empty
    // The expansions in it that were not worked out, as written.
    std::vector<std::string> unknown_parts;
};

// Where the default or alternate word of `e`, an expansion in `text`,
// starts in `text`, when it stands there as written before the "}" that
// closes the expansion; none otherwise.
std::optional<std::size_t> given_word_start(std::string_view text, const Expansion& e);

// Whether the table (shell_operations.h) gives the operator of
// "${x<op>}" ("#p", "@Q", ":1") as worked out.
bool operator_worked_out(std::string_view op);

// Rebuilds one word with the chosen values; an unquoted value splits it at
// blanks and at the characters of `separators`. The word's own text keeps
// the pattern characters `pattern` (its pattern form, empty when it has
// none) leaves live, so a value beside them is part of a pattern. Every
// character and every word made counts in `spend`; once it is passed the
// word is left unfinished. `how`: what its operators read besides values.
// Where `given` says an expansion takes its default or alternate word, that
// word is read in place, as the word's own text: the sites inside it give
// their chosen values.
void build_word(std::string_view text, std::string_view pattern, std::span<const std::pair<std::size_t, bool>> sites,
                const std::vector<Expansion>& expansions, const std::vector<const std::string*>& chosen,
                const std::vector<char>& given, std::string_view separators, const OperatorContext& how,
                std::vector<Built>& out, Spend& spend);

}  // namespace vorn
