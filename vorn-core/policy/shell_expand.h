// The two expansions the shell makes of a word before a command sees it that
// can turn one word into others: braces (`.e{n,x}v`) and file name patterns
// (`.e*`). Both work on a word's pattern form: its text with every quoted
// character that has a meaning here (`\ * ? [ ] { } , $`) written after a
// backslash, so that only what was written unquoted expands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn {

// Whether a quoted `c` is written after a backslash in a pattern form.
constexpr bool is_pattern_special(std::uint32_t c) {
    switch (c) {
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

// The text a pattern form stands for: its escaping backslashes taken out.
std::string pattern_text(std::string_view pattern);

// Whether a pattern form holds an unescaped "{" (it may expand).
bool has_brace(std::string_view pattern);

// Whether a pattern form holds an unescaped "*", "?" or "[" (it may name
// files).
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

// Whether `name`, one entry of a folder, matches the one-name pattern form
// `pattern` as the shell matches it: "*", "?", bracket expressions with
// ranges, "!"/"^" and character classes, a backslash making the next
// character plain, and a leading "." matched only by a "." written there.
bool name_matches(std::string_view pattern, std::string_view name);

// Matches file name patterns against the folders they name, as the shell
// does when it runs a command. Folder listings are read once per call and
// every name read or tested counts against the bounds.
class FileGlobber {
public:
    static constexpr std::size_t max_names = 10000;  // names read from folders
    // What testing names against patterns may cost: each test counts the
    // product of the two lengths (plus one each), its worst case.
    static constexpr std::size_t max_test_cost = 100000000;

    explicit FileGlobber(std::string cwd) : cwd_(std::move(cwd)) {}

    // The paths that `pattern` (a pattern form; relative ones from the
    // working folder) names, written as the shell would pass them on. A
    // folder that cannot be listed names nothing. Fails (kind usage) once a
    // bound is passed.
    Result<std::vector<std::string>> matches(std::string_view pattern);

private:
    // The names in `folder`, or none when it cannot be listed.
    Result<const std::vector<std::string>*> names_in(const std::string& folder);

    std::string cwd_;
    std::size_t names_read_ = 0;
    std::size_t test_cost_ = 0;
    std::unordered_map<std::string, std::vector<std::string>> listings_;
    std::unordered_map<std::string, std::vector<std::string>> results_;  // by pattern
};

}  // namespace vorn
