/*
 * Runs vorn with --version in a sandbox and checks its exit code and output.
 */
#include <gtest/gtest.h>

#include "tests/support/run.h"

namespace vorn::test {
namespace {

TEST(Version, PrintsTheReleaseVersion) {
    Sandbox sb;
    auto r = sb.vorn({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    // Compared whole, final newline included, so a version bump must change this literal too.
    EXPECT_EQ(r.out, "vorn 0.14.0\n");
}

}  // namespace
}  // namespace vorn::test
