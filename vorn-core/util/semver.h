// Semantic versions (Semantic Versioning 2.0.0) and version requirements:
// parsing, ordering, matching and canonical texts.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // without the leading "-"; empty for none
    std::string build;  // without the leading "+"; empty for none

    // MAJOR.MINOR.PATCH with "-pre" and "+build" when present. No "v".
    std::string to_string() const;
};

// Parses a complete version (no "v", no white space). The error is a
// lower-case text saying what is wrong.
std::expected<Version, std::string> parse_version(std::string_view text);

// Total order: numbers, then pre-release by precedence (none is greater than
// any), then build metadata (none first).
std::strong_ordering compare(const Version& a, const Version& b);
inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

enum class Op : std::uint8_t { exact, greater, greater_eq, less, less_eq, tilde, caret, wildcard };

// One comparator of a requirement: an operator and a possibly partial version.
struct Comparator {
    Op op = Op::caret;
    std::uint64_t major = 0;
    std::optional<std::uint64_t> minor;
    std::optional<std::uint64_t> patch;
    std::string pre;  // only with a patch number

    std::string to_string() const;
};

// Comparators that must all hold; none means "*" (every version without a
// pre-release).
struct Requirement {
    std::vector<Comparator> comparators;

    // True when every comparator holds; a version with a pre-release matches
    // only when some comparator names its major.minor.patch with a pre-release.
    bool matches(const Version& version) const;
    // Comparators joined with ", ", each as operator and version ("*" when none).
    std::string to_string() const;
};

// Parses comparators separated by ","; an operator is one of = > >= < <= ~ ^
// or none (meaning ^); a part may be "*", "x" or "X"; "*" alone matches all.
std::expected<Requirement, std::string> parse_requirement(std::string_view text);

}  // namespace vorn::semver
