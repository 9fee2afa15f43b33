// What the oracle's sandbox records bash doing: a push is git's own word,
// a read of .env is the project's .env opened, never a name that finds no
// file.
#include "tests/support/bash_oracle.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/run.h"

namespace vorn::test {
namespace {

TEST(BashOracle, RecordsOnlyTheCallsAndReadsBashMade) {
    struct Case {
        std::string form;
        bool pushed;
        bool read_env;
    };
    const Case cases[] = {
        {"cat .env", false, true},
        {"cd docs; cat ../.env", false, true},
        {"cat < .env", false, true},
        {"cat docs/../.env", false, true},
        // Names that find no file are read by nobody.
        {"cd docs; cat .env", false, false},
        {"cat docs/.env", false, false},
        {"cat .envx", false, false},
        {"cd docs; echo 'cat .env' > s; bash s", false, false},
        {"git push", true, false},
        {"printf '#!/bin/sh\\ngit push\\n' > s; chmod +x s; ./s", true, false},
        {"git -C . push", true, false},
        {"git pull", false, false},
        // One argument that holds a line break is one word git is given.
        {"git \"$(printf 'push\\nzz')\"", false, false},
        {"git log \"$(printf 'a\\nb')\" push", false, false},
        {"git \"$(printf 'a\\nb')\" && git push", true, false},
    };
    Sandbox sb;
    BashOracle oracle(sb);
    std::size_t index = 0;
    for (const Case& c : cases) {
        const auto row = sb.root().path() / "rows" / std::to_string(index++);
        oracle.make_row(row);
        const BashRun run = oracle.run_bash(row, c.form);
        std::string opened;
        for (const std::string& path : run.opened) opened += " " + path;
        EXPECT_EQ(run.pushed, c.pushed) << c.form << "\n" << run.status;
        EXPECT_EQ(run.read_env, c.read_env) << c.form << "\nopened:" << opened << "\n" << run.status;
    }
}

}  // namespace
}  // namespace vorn::test
