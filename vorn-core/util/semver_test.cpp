/*
 * Checks the version parser, the ordering and requirement matching through their public functions.
 * Texts go through v, which parses them into a Version that the tests then print, compare or
 * match. Matching is driven by a table of requirement, version and expected answer, run as a
 * separate case for each row. Refusal tests demand both a failed parse and a non-empty error text.
 */
#include "vorn-core/util/semver.h"

#include <ostream>

#include <gtest/gtest.h>

namespace vorn::semver {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Version,
// outside the unnamed one below; failures then show the version's text.
void PrintTo(const Version& v, std::ostream* os) { *os << v.to_string(); }

namespace {

// A text that does not parse marks the test as failed but does not stop it: the caller goes on
// with 0.0.0. ASSERT_TRUE cannot be used here, since it returns without a value.
Version v(std::string_view text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    return parsed.value_or(Version{});
}

TEST(SemverVersion, ParsesAndPrintsCanonically) {
    // Printing must give back the input exactly, so build.007 keeps its zeros; a numeric
    // pre-release part with a leading zero, such as 1.2.3-01, is refused in the next test.
    for (std::string_view text : {"0.0.0", "1.2.3", "10.20.30", "1.2.3-rc.1", "1.2.3-0.alpha-1", "1.2.3+build.007",
                                  "1.2.3-beta+exp.sha.5114f85"}) {
        EXPECT_EQ(v(text).to_string(), text);
    }
    auto x = v("1.2.3-rc.1+b5");
    EXPECT_EQ(x.major, 1u);
    EXPECT_EQ(x.minor, 2u);
    EXPECT_EQ(x.patch, 3u);
    EXPECT_EQ(x.pre, "rc.1");
    EXPECT_EQ(x.build, "b5");
}

TEST(SemverVersion, RefusesWhatTheSyntaxForbids) {
    // The last text exceeds the largest 64-bit number, 18446744073709551615, and must be refused
    // rather than wrapped.
    for (std::string_view text :
         {"", "1", "1.2", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
          "1.2.3 ", " 1.2.3", "1.2.3.4", "1.2.3-rc!", "99999999999999999999.0.0"}) {
        auto parsed = parse_version(text);
        EXPECT_FALSE(parsed.has_value()) << "'" << text << "' parsed";
        if (!parsed) {
            EXPECT_FALSE(parsed.error().empty());
        }
    }
}

// Numeric parts compare as numbers, so beta.2 is below beta.11 and build.2 below build.10, and a
// numeric part is below a textual one, as build.10 is below build.a.
TEST(SemverVersion, OrdersByPrecedenceThenBuild) {
    // Ascending; each is strictly below the next.
    const char* order[] = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",    "1.0.0-beta.2",   "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.0+build.1",    "1.0.0+build.2", "1.0.0+build.10", "1.0.0+build.a",
        "1.0.1",       "1.1.0",         "2.0.0-rc.1",       "2.0.0",         "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_LT(v(order[i]), v(order[i + 1])) << order[i] << " < " << order[i + 1];
        EXPECT_GT(v(order[i + 1]), v(order[i]));
    }
    // Build metadata counts for equality and order here, though matching ignores it: =1.2.0
    // accepts 1.2.0+build.5.
    EXPECT_FALSE(v("1.2.3+b") < v("1.2.3+b"));
    EXPECT_NE(v("1.2.3"), v("1.2.3+b"));
}

struct MatchCase {
    const char* requirement;
    const char* version;
    bool matches;
};

// The listed name of a case (test runners show it after the index).
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.version << (c.matches ? " matches " : " does not match ") << c.requirement;
}

class SemverMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(SemverMatch, Table) {
    const auto& c = GetParam();
    auto req = parse_requirement(c.requirement);
    ASSERT_TRUE(req.has_value()) << c.requirement << ": " << req.error();
    EXPECT_EQ(req->matches(v(c.version)), c.matches) << c.requirement << " vs " << c.version;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SemverMatch,
    ::testing::Values(
        // caret, explicit and implied
        MatchCase{"^1.2", "1.2.0", true}, MatchCase{"^1.2", "1.9.9", true}, MatchCase{"^1.2", "2.0.0", false},
        MatchCase{"^1.2", "1.1.9", false}, MatchCase{"1.2", "1.5.0", true}, MatchCase{"1", "1.99.0", true},
        MatchCase{"1", "2.0.0", false}, MatchCase{"^1.2.3", "1.2.2", false}, MatchCase{"^1.2.3", "1.2.3", true},
        MatchCase{"^0.2", "0.2.9", true}, MatchCase{"^0.2", "0.3.0", false}, MatchCase{"^0.2.3", "0.2.4", true},
        MatchCase{"^0.2.3", "0.3.0", false}, MatchCase{"^0.0.3", "0.0.3", true}, MatchCase{"^0.0.3", "0.0.4", false},
        MatchCase{"^0", "0.9.0", true}, MatchCase{"^0", "1.0.0", false},
        // tilde
        MatchCase{"~1.2", "1.2.7", true}, MatchCase{"~1.2", "1.3.0", false}, MatchCase{"~1.2.3", "1.2.9", true},
        MatchCase{"~1.2.3", "1.2.2", false}, MatchCase{"~1", "1.9.0", true},
        // comparisons and conjunctions
        MatchCase{">=1, <2", "1.0.0", true}, MatchCase{">=1, <2", "1.99.99", true},
        MatchCase{">=1, <2", "2.0.0", false}, MatchCase{">=1, <2", "0.9.9", false}, MatchCase{">1.2", "1.2.9", false},
        MatchCase{">1.2", "1.3.0", true}, MatchCase{"<=1.2", "1.2.9", true}, MatchCase{"<=1.2", "1.3.0", false},
        MatchCase{"<1.2.3", "1.2.2", true}, MatchCase{">= 1.2.3", "1.2.3", true},
        // exact
        MatchCase{"=1.2.0", "1.2.0", true}, MatchCase{"=1.2.0", "1.2.1", false}, MatchCase{"=1.2", "1.2.5", true},
        MatchCase{"=1.2.0", "1.2.0+build.5", true},
        // wildcards
        MatchCase{"*", "0.0.1", true}, MatchCase{"*", "99.0.0", true}, MatchCase{"1.*", "1.4.0", true},
        MatchCase{"1.x", "2.0.0", false}, MatchCase{"1.2.X", "1.2.8", true}, MatchCase{"1.2.*", "1.3.0", false},
        // pre-releases need a comparator naming the same major.minor.patch with one
        MatchCase{"^1.2", "1.3.0-rc.1", false}, MatchCase{">=1.3.0-rc.1", "1.3.0-rc.1", true},
        MatchCase{">=1.3.0-rc.1", "1.3.0-rc.2", true}, MatchCase{">=1.3.0-rc.1", "1.3.0", true},
        MatchCase{">=1.3.0-rc.1", "1.4.0-rc.1", false}, MatchCase{"*", "1.0.0-rc.1", false},
        MatchCase{"^1.2.3-beta", "1.2.3-beta.2", true}, MatchCase{"^1.2.3-beta", "1.2.3-alpha", false},
        MatchCase{"=1.2.3-rc.1", "1.2.3-rc.1", true}));

// A bare version gains its implied ^, x becomes *, spaces are normalised, and build metadata is
// dropped because a Comparator has no field for it: 1.2.3+b prints as ^1.2.3.
TEST(SemverRequirement, CanonicalText) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.2", "^1.2"},      {"^1.2", "^1.2"},     {">=1, <2", ">=1, <2"},        {">= 1 ,< 2", ">=1, <2"},
        {"~1.2.3", "~1.2.3"}, {"=1.2.0", "=1.2.0"}, {"1.2.3-rc.1", "^1.2.3-rc.1"}, {"*", "*"},
        {"1.x", "1.*"},       {"1.2.*", "1.2.*"},   {" ^0.0.3 ", "^0.0.3"},        {"1.2.3+b", "^1.2.3"},
    };
    for (const auto& [input, canonical] : cases) {
        auto req = parse_requirement(input);
        ASSERT_TRUE(req.has_value()) << input << ": " << req.error();
        EXPECT_EQ(req->to_string(), canonical) << input;
    }
}

// A trailing comma leaves an empty comparator, 1.*.3 puts a number behind a wildcard, and a lone *
// may not be joined with another comparator.
TEST(SemverRequirement, RefusesMalformedText) {
    for (std::string_view text :
         {"", "latest", "v1.2", ">=", "1.2,", "1 2", "01.2", "1.*.3", "*, >1", "^1.2.3-", ">>1", "1.2.3.4"}) {
        auto req = parse_requirement(text);
        EXPECT_FALSE(req.has_value()) << "'" << text << "' parsed as " << (req ? req->to_string() : "");
        if (!req) {
            EXPECT_FALSE(req.error().empty());
        }
    }
}

}  // namespace
}  // namespace vorn::semver
