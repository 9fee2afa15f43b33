// The two expansions the shell makes of a word before a command sees it that
// can turn one word into others: braces (`.e{n,x}v`) and file name patterns
// (`.e*`). Both work on a word's pattern form: its text with every quoted
// character that has a meaning here (`\ * ? [ ] { } , $ ( ) | @ + ! ~`) written after a
// backslash, so that only what was written unquoted expands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn {

// Whether a quoted `c` is written after a backslash in a pattern form.
constexpr bool is_pattern_special(std::uint32_t c) {
    switch (c) {
        case '(':
        case ')':
        case '|':
        case '@':
        case '+':
        case '!':
        case '~':
        case '\\':
        case '*':
        case '?':
        case '[':
        case ']':
        case '{':
        case '}':
        case ',':
        case '$':
            return true;
        default:
            return false;
    }
}

// The pattern form of `text`: a backslash before each character matching
// reads specially, unless `live(i)` says the character at `i` is a pattern
// character of the word (one written unquoted). `live` is asked of every
// position in order.
template <typename Live>
std::string pattern_form(std::string_view text, Live live) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!live(i) && is_pattern_special(static_cast<unsigned char>(text[i]))) out += '\\';
        out += text[i];
    }
    return out;
}

// `text` as a pattern form that matches only itself.
inline std::string literal_pattern(std::string_view text) {
    return pattern_form(text, [](std::size_t) { return false; });
}

// The text a pattern form stands for: its escaping backslashes taken out.
std::string pattern_text(std::string_view pattern);

// Whether a pattern form holds an unescaped "{" (it may expand).
bool has_brace(std::string_view pattern);

// Whether a pattern form holds an unescaped "*", "?", "[" or "(" (the last
// only comes from an extended pattern group: it may name files).
bool has_glob(std::string_view pattern);

// The most words braces may make of one word.
inline constexpr std::size_t MAX_BRACE_WORDS = 1024;

enum class BraceFailure { none, too_many, too_deep, too_costly };

// Appends to `out` the pattern forms that brace expansion makes of
// `pattern`, in the shell's order: comma lists and `{a..b[..step]}`
// sequences of numbers (zero-padded as written) or letters, nested, with
// `${...}` and braces that hold no list or sequence left as they are; empty
// results are dropped. Every character scanned or made is taken from
// `allowance`. Past MAX_BRACE_WORDS words, braces nested more than
// `max_depth` levels or the allowance, nothing is appended and the failure
// says which bound was passed.
BraceFailure expand_braces(std::string_view pattern, int max_depth, std::vector<std::string>& out,
                           std::size_t& allowance);

// The shell options and variable that change how file name patterns match.
// A command carries the options it is matched with; where a setting cannot
// be known, each flag says whether it is on in some reading. Every flag only
// widens what a pattern names, so matching with these flags gives the union
// of the matches of all readings.
struct GlobOptions {
    bool dotglob = false;      // "*", "?" and brackets match a leading "."
    bool nocaseglob = false;   // letters match either case
    bool globstar = false;     // "**" alone matches any depth of folders
    bool extglob = false;      // "?(..)", "*(..)", "+(..)", "@(..)" and "!(..)" are groups
    bool nullglob = false;     // a pattern naming nothing is dropped
    bool failglob = false;     // a pattern naming nothing stops the command
    bool nocasematch = false;  // "${x/pat/rep}" (with case and [[) matches letters of either case
    bool xpg_echo = false;     // `echo` decodes its escapes as with "-e"
    bool noclobber = false;    // ">" may leave a file that is there as it was
    // A shell option the reader does not follow (shell_operations.h) may be
    // on: what the command does is not worked out.
    bool unfollowed = false;
    bool globignore = false;  // GLOBIGNORE holds a value, which also makes dotglob hold
    // patsub_replacement ("&" in a replacement stands for the match) is off
    // in some reading, and in every one.
    bool patsub_off = false;
    bool patsub_surely_off = false;
    bool promptvars_off = false;  // promptvars is off in some reading
    // GLOBIGNORE's colon-separated patterns: names they match are dropped.
    // Kept only where every reading sets the same ones.
    std::vector<std::string> ignore;
    bool operator==(const GlobOptions&) const = default;
};

// The value known in part (part_word.h) that the names a pattern form
// matches under `options` are: its plain text as it stands, and in each
// name between slashes the run from its first pattern character to its
// last one piece of a file name: no "/" (but where "**" may cross
// folders), and no "." first where it starts the name and neither dotglob
// nor GLOBIGNORE lets a pattern match one. A pattern that names no file
// stays as written, which such a piece holds too.
std::string names_part(std::string_view pattern, const GlobOptions& options);

// Options that match what either `a` or `b` matches.
GlobOptions either(const GlobOptions& a, const GlobOptions& b);

// Turns on each glob option named in `names`, a colon-separated list of
// `shopt` names as BASHOPTS holds them (`bash -O NAME` gives one); other
// names are passed over.
void turn_on_glob_options(GlobOptions& options, std::string_view names);

// Follows the settings that the commands of one call make to the glob
// options, in order: `shopt -s/-u NAME...`, `set -o/+o NAME`, `GLOBIGNORE=...`
// (alone, or given to `export`, `declare` and their kin, or as a name that
// `read` or `printf -v` assigns) and `unset GLOBIGNORE`. A setting whose
// value is not written in the text (`shopt -s "$x"`), or that may not
// happen (in a branch, a loop, a subshell, after `&&` or `||`), turns its
// options on in some reading and turns nothing off. What the body of
// `coproc [NAME] { ...; }` sets ends with it.
class GlobSettings {
public:
    GlobSettings() = default;
    // Starts from options on in some reading.
    explicit GlobSettings(const GlobOptions& start) : options_(start) {}

    // The options the next command is matched with.
    const GlobOptions& options() const { return options_; }
    // Whether "extglob" is on in every reading (else a group may also be
    // read as the shell reads it with "extglob" off).
    bool extglob_sure() const { return extglob_sure_; }

    // Follows one command's words (quotes taken out). `may_not_run` says it
    // runs apart or only in some readings (a subshell, a pipeline, after
    // `&&` or `||`).
    void follow(std::span<const std::string> words, bool may_not_run);

    // Turns on, in some reading, every option `other` has on: what a
    // script the call runs in this shell (`eval`) may set.
    void widen(const GlobOptions& other);

    // How many compound commands (if, loops, case, groups) are open.
    int depth() const { return compound_; }

private:
    void set(std::string_view name, bool on, bool sure);
    void set_ignore(std::string_view value, bool sure);

    // The options before a coprocess's body, and the number of compound
    // commands open with it.
    struct Apart {
        int depth;
        GlobOptions options;
        bool extglob_sure;
    };

    GlobOptions options_;
    bool extglob_sure_ = false;
    int compound_ = 0;          // open compound commands (if, loops, case, groups)
    std::vector<Apart> apart_;  // coprocess bodies open
};

// Whether `name`, one entry of a folder, matches the one-name pattern form
// `pattern` as the shell matches it: "*", "?", bracket expressions with
// ranges, "!"/"^", character classes (`[:alpha:]`), equivalence classes
// (`[=e=]`) and collating symbols (`[.e.]`), a backslash making the next
// character plain, and a leading "." matched only by a "." written there;
// `options` as the shell's options say (extended groups, case, dots).
bool name_matches(std::string_view pattern, std::string_view name, const GlobOptions& options = {});

// For each byte of the text the pattern form `pattern` stands for
// (pattern_text()), whether it is pattern syntax rather than a plain
// character: a "*" or "?", any byte of a bracket expression, and with
// `extglob` any byte of an extended group.
std::vector<bool> pattern_syntax(std::string_view pattern, bool extglob);

// Whether the pattern form `pattern` may name the path `path` when the
// files it names exist: each part between slashes matched as
// `name_matches` matches one name (a part with no pattern character only
// by itself), and "**" under "globstar" as any number of folders.
bool pattern_may_name(std::string_view pattern, std::string_view path, const GlobOptions& options = {});

// Matches file name patterns against the folders they name, as the shell
// does when it runs a command. Folder listings are read once per call and
// every name read or tested counts against the bounds.
class FileGlobber {
public:
    static constexpr std::size_t max_names = 10000;        // names one pattern reads from folders
    static constexpr std::size_t max_call_names = 100000;  // names all patterns read
    // What matching may cost: each path reached counts its length, and each
    // test of a name the positions it tried at each part of the pattern.
    static constexpr std::size_t max_test_cost = 100000000;

    explicit FileGlobber(std::string cwd) : cwd_(std::move(cwd)) {}

    // The paths that `pattern` (a pattern form; relative ones from the
    // working folder, `~+/` the working folder itself) names with
    // `options`, written as the shell would pass them on. A folder that
    // cannot be listed names nothing. Fails (kind usage) once a bound is
    // passed; over_bound() then says so.
    Result<std::vector<std::string>> matches(std::string_view pattern, const GlobOptions& options = {});
    // Whether the last pattern failed for the names it would read or the
    // work it would take rather than for its own text: what it names is
    // then judged on the pattern itself (names_part()).
    bool over_bound() const { return over_bound_; }

private:
    struct Reached;
    // The names in `folder`, or none when it cannot be listed; they count
    // against `pattern_names`, the names the current pattern has read.
    Result<const std::vector<std::string>*> names_in(const std::string& folder, std::size_t& pattern_names);
    // Counts `n` steps of matching.
    Status charge(std::size_t n);
    // Appends to `out` every folder below `from` (and `from` itself), or
    // with `everything` every entry below it, as "**" names them.
    Status below(const Reached& from, bool everything, const GlobOptions& options, std::vector<Reached>& out,
                 std::size_t& pattern_names);

    std::string cwd_;
    std::size_t names_read_ = 0;
    std::size_t test_cost_ = 0;
    bool over_bound_ = false;
    std::unordered_map<std::string, std::vector<std::string>> listings_;
    std::unordered_map<std::string, std::vector<std::string>> results_;  // by pattern
};

// Whether `pattern` ('*' any run, '?' one character) matches all of `text`.
bool wildcard_matches(std::string_view pattern, std::string_view text);

}  // namespace vorn
