#include "vorn-core/util/scope_lock.h"

#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// flock locks belong to the open file: a second open of the folder in the
// same process stands for a second process.
TEST(ScopeLock, ASecondWriterWaitsSaysSoAndGivesUpNamingTheScope) {
    test::TempDir dir;
    auto first = ScopeLock::acquire(dir.path(), "the project p", nullptr);
    ASSERT_TRUE(first);
    int told = 0;
    auto second = ScopeLock::acquire(dir.path(), "the project p", [&] { ++told; }, {50ms, 200ms});
    ASSERT_FALSE(second);
    EXPECT_EQ(told, 1);
    EXPECT_NE(second.error().message.find("the project p"), std::string::npos) << second.error().message;

    *first = ScopeLock();
    auto third = ScopeLock::acquire(dir.path(), "the project p", [&] { ++told; }, {50ms, 200ms});
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->held());
    EXPECT_EQ(told, 1);
}

TEST(ScopeLock, AMissingFolderIsNamed) {
    test::TempDir dir;
    auto lock = ScopeLock::acquire(dir / "gone", "the project gone", nullptr);
    ASSERT_FALSE(lock);
    EXPECT_NE(lock.error().message.find((dir / "gone").string()), std::string::npos);
}

}  // namespace
}  // namespace vorn
