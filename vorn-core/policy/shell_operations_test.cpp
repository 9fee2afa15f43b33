#include "vorn-core/policy/shell_operations.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/words.h"

namespace vorn {
namespace {

bool prints(const std::string& line) {
    const std::vector<std::string> words = test::split_words(line);
    return prints_exactly(words);
}

// What the table does not hold is unknown, whatever its kind. Whether each
// row it holds is what bash does is the end-to-end test built from the
// table (tests/e2e/operations_table_test.cpp).
TEST(ShellOperations, WhatTheTableDoesNotHoldIsUnknown) {
    EXPECT_FALSE(applies_exactly(OperationKind::transform, "@Z"));
    EXPECT_FALSE(applies_exactly(OperationKind::printf_conversion, "y"));
    EXPECT_FALSE(applies_exactly(OperationKind::shell_option, "no_such_option"));
    // A name of one kind is not another kind's.
    EXPECT_TRUE(has_row(OperationKind::parameter_operator, "#"));
    EXPECT_FALSE(applies_exactly(OperationKind::transform, "#"));
}

TEST(ShellOperations, WhatABuiltinPrints) {
    EXPECT_TRUE(prints("echo -n push"));
    EXPECT_TRUE(prints("printf %s push"));
    EXPECT_TRUE(prints("command -v git"));
    EXPECT_TRUE(prints("type -P git"));
    EXPECT_TRUE(prints("git push"));  // no builtin: the program's own output
    EXPECT_TRUE(prints("compgen -W 'zz push' -- pu"));
    EXPECT_FALSE(prints("compgen -A command pu"));
    EXPECT_FALSE(prints("command -V git"));
    EXPECT_FALSE(prints("type git"));
    EXPECT_FALSE(prints("hash -t git"));
    EXPECT_FALSE(prints("hash"));
    EXPECT_FALSE(prints("alias p"));
    EXPECT_TRUE(prints("alias p=ls"));
    EXPECT_FALSE(prints("declare -p x"));
    EXPECT_TRUE(prints("pwd"));
    EXPECT_TRUE(prints("pwd -P"));
    EXPECT_FALSE(prints("pwd -Px"));
}

}  // namespace
}  // namespace vorn
