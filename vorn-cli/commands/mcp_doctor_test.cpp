/*
 * Checks the exact bytes of the STATUS cell, first with NO_COLOR set and then with stdout pointed
 * at a pseudo-terminal.
 */
#include "vorn-cli/commands/mcp_doctor.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "tests/support/scoped_env.h"

namespace vorn::cli {
namespace {

TEST(StyleDoctorStatus, IconsByExactStatus) {
    test::ScopedEnv env;
    env.set("NO_COLOR", "1");
    EXPECT_EQ(style_doctor_status("ok"), "✓ ok");
    EXPECT_EQ(style_doctor_status("missing env"), "? missing env");
    // Near misses such as "OK", "ok " and the double-spaced "missing  env" get the cross, so
    // matching neither trims nor folds case.
    for (const char* other : {"timeout", "spawn failed", "protocol error", "unauthorized", "unreachable", "OK", "ok ",
                              "missing  env", ""}) {
        EXPECT_EQ(style_doctor_status(other), std::string("✗ ") + other) << other;
    }
}

TEST(StyleDoctorStatus, IconAndStatusArePaintedSeparatelyOnATerminal) {
    test::ScopedEnv env;
    env.unset("NO_COLOR");
    // Flushed before the swap so that text already buffered goes to the real stdout, not to the
    // terminal.
    std::fflush(stdout);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    const std::string ok = style_doctor_status("ok");
    const std::string missing = style_doctor_status("missing env");
    const std::string failed = style_doctor_status("timeout");
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(slave);
    ::close(master);
    // The expectations wait until descriptor 1 is restored, so a failure message is not written to
    // the closed terminal.
    EXPECT_EQ(ok, "\x1b[32m✓\x1b[0m \x1b[32mok\x1b[0m");
    EXPECT_EQ(missing, "\x1b[33m?\x1b[0m \x1b[33mmissing env\x1b[0m");
    EXPECT_EQ(failed, "\x1b[31m✗\x1b[0m \x1b[31mtimeout\x1b[0m");
}

}  // namespace
}  // namespace vorn::cli
