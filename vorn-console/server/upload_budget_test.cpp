#include "vorn-console/server/upload_budget.h"

#include <utility>

#include <gtest/gtest.h>

#include "vorn-console/server/router.h"

namespace vorn::console::server {
namespace {

TEST(UploadBudget, TakesRoomUpToTheBoundAndGivesItBack) {
    const UploadBudget budget(100);
    std::optional<UploadBudget::Hold> first = budget.take(60);
    ASSERT_TRUE(first);
    std::optional<UploadBudget::Hold> second = budget.take(40);
    ASSERT_TRUE(second);
    EXPECT_EQ(budget.held(), 100u);
    // One byte past the bound does not fit beside the others.
    EXPECT_FALSE(budget.take(1));
    EXPECT_EQ(budget.held(), 100u);

    // A hold moved keeps its room once; destroyed, it gives it back.
    UploadBudget::Hold moved = std::move(*second);
    second.reset();
    EXPECT_EQ(budget.held(), 100u);
    { UploadBudget::Hold gone = std::move(moved); }
    EXPECT_EQ(budget.held(), 60u);
    EXPECT_TRUE(budget.take(40));
    first.reset();
    EXPECT_EQ(budget.held(), 0u);
}

TEST(UploadBudget, AnUploadAloneGoesThroughWhateverItsSize) {
    const UploadBudget budget(100);
    std::optional<UploadBudget::Hold> big = budget.take(1000);
    ASSERT_TRUE(big);
    EXPECT_FALSE(budget.take(1));
    big.reset();
    EXPECT_TRUE(budget.take(1));
}

TEST(UploadBudget, RoomGrowsWithTheDeclaredLengthUpToTheBodyLimit) {
    EXPECT_LT(upload_room(1000), upload_room(2000));
    EXPECT_GE(upload_room(1000), 1000u);
    // An undeclared length counts as the largest body; a declared one past
    // the limit is refused elsewhere and costs no more.
    EXPECT_EQ(upload_room(std::nullopt), upload_room(kBodyLimit));
    EXPECT_EQ(upload_room(kBodyLimit * 4), upload_room(kBodyLimit));
    // The default bound takes the largest upload, and many small ones at once.
    EXPECT_LE(upload_room(kBodyLimit), kDefaultUploadMemory);
    EXPECT_GE(kDefaultUploadMemory / upload_room(1024 * 1024), 16u);
}

TEST(UploadBudget, ValuesTakeRoomBeyondTheirLength) {
    // A report of ordinary records (about 30 bytes a value) needs no more
    // than its length's room; an array of zeros (2 bytes a value) does.
    EXPECT_LE(values_room(1'000'000 / 30), upload_room(1'000'000));
    EXPECT_GT(values_room(1'000'000 / 2), upload_room(1'000'000));
    // 16 MB of zeros needs more than the whole default bound.
    EXPECT_GT(values_room(8'000'000), kDefaultUploadMemory);
    EXPECT_EQ(values_room(0), 0u);
    EXPECT_GT(values_room(std::uint64_t{1} << 62), kDefaultUploadMemory);
}

}  // namespace
}  // namespace vorn::console::server
