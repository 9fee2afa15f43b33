/*
 * Runs tables of accepted and refused paths through `validate_relative_path`, comparing the
 * rebuilt text or the error's kind and message.
 */
#include "vorn-core/util/relative_path.h"

#include <tuple>
#include <utility>

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(RelativePath, RebuildsPlainComponentsAndRefusesTraversal) {
    // Only components that are exactly "." or ".." are special, so ".hidden" and "..." pass as
    // plain names. A "." after the first component vanishes, which turns "a/." into "a".
    const std::pair<std::string_view, std::string_view> ok[] = {
        {"x/./y", "x/y"}, {"x//y", "x/y"}, {"x/y/", "x/y"}, {"a/b", "a/b"}, {".hidden/...", ".hidden/..."},
        {"a/.", "a"},
    };
    for (auto [in, out] : ok) {
        auto r = validate_relative_path(in);
        ASSERT_TRUE(r) << in;
        EXPECT_EQ(*r, out);
    }
    // The messages quote the path as it was given, not as rebuilt: "x//.." keeps its double slash.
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
        auto r = validate_relative_path(in);
        ASSERT_FALSE(r) << in;
        EXPECT_EQ(r.error().kind, kind) << in;
        EXPECT_EQ(r.error().message, message);
    }
}

}  // namespace
}  // namespace vorn
