/*
 * Checks two manifest validators of the pack namespace: one refuses blank values, the other
 * normalises a relative path or refuses it. Both hand back a result that holds either a value or
 * an error, so the tests compare the error's kind and exact message as well as success.
 */
#include "vorn-core/pack.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(PackChecks, NonEmptyRefusesBlankValues) {
    // The last value is a no-break space, so blank covers more than ASCII whitespace.
    for (std::string_view blank : {"", "   ", "\t", "\u00a0"}) {
        auto r = pack::validate_non_empty("capability.version", blank);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_EQ(r.error().message, "pack manifest field 'capability.version' must be a non-empty string");
    }
    EXPECT_TRUE(pack::validate_non_empty("name", " a "));
}

TEST(PackChecks, RelativePath) {
    // A "." after the first segment is dropped, and names such as "..." are kept.
    const std::pair<std::string_view, std::string_view> ok[] = {
        {"x/./y", "x/y"}, {"x//y", "x/y"}, {"x/y/", "x/y"}, {"a/b", "a/b"}, {".hidden/...", ".hidden/..."}, {"a/.", "a"},
    };
    for (auto [in, out] : ok) {
        auto r = pack::validate_relative_path(in);
        ASSERT_TRUE(r) << in;
        EXPECT_EQ(*r, out);
    }
    // A leading "." is refused although "x/./y" passes, and ".." is refused wherever it stands.
    const std::tuple<std::string_view, ErrorKind, std::string_view> bad[] = {
        {"", ErrorKind::usage, "path must be a non-empty relative path: "},
        {"/x", ErrorKind::usage, "path must be a non-empty relative path: /x"},
        {".", ErrorKind::refused, "path traversal is not allowed: ."},
        {"./x", ErrorKind::refused, "path traversal is not allowed: ./x"},
        {"..", ErrorKind::refused, "path traversal is not allowed: .."},
        {"x/../y", ErrorKind::refused, "path traversal is not allowed: x/../y"},
        {"x//..", ErrorKind::refused, "path traversal is not allowed: x//.."},
    };
    for (auto [in, kind, message] : bad) {
        auto r = pack::validate_relative_path(in);
        ASSERT_FALSE(r) << in;
        EXPECT_EQ(r.error().kind, kind) << in;
        EXPECT_EQ(r.error().message, message);
    }
}

}  // namespace
}  // namespace vorn
