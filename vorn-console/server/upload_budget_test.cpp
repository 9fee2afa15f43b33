#include "vorn-console/server/upload_budget.h"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "vorn-console/server/router.h"
#include "vorn-console/server/server_test_support.h"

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

TEST(UploadBudget, RoomGrowsWithTheLengthUpToTheBodyLimit) {
    EXPECT_LT(upload_room(1000), upload_room(2000));
    EXPECT_GE(upload_room(1000), 1000u);
    // A length past the limit is refused elsewhere and costs no more.
    EXPECT_EQ(upload_room(kBodyLimit * 4), upload_room(kBodyLimit));
    // The default bound takes the largest upload, and many small ones at once.
    EXPECT_LE(upload_room(kBodyLimit), kDefaultUploadMemory);
    EXPECT_GE(kDefaultUploadMemory / upload_room(1024 * 1024), 16u);
}

// A body of no declared length holds what has arrived of it: its room grows
// while it fits beside the others, and an upload alone grows whatever its
// size.
TEST(UploadBudget, AHoldGrowsWhileItFits) {
    const UploadBudget budget(100);
    std::optional<UploadBudget::Hold> arriving = budget.take(0);
    ASSERT_TRUE(arriving);
    EXPECT_TRUE(arriving->taken());
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_TRUE(arriving->grow_to(50));
    EXPECT_TRUE(arriving->grow_to(30));
    EXPECT_EQ(arriving->bytes(), 50u);
    EXPECT_EQ(budget.held(), 50u);
    std::optional<UploadBudget::Hold> small = budget.take(40);
    ASSERT_TRUE(small);
    // 40 beside 70 passes the bound: the hold stays as it was.
    EXPECT_FALSE(arriving->grow_to(70));
    EXPECT_EQ(arriving->bytes(), 50u);
    EXPECT_EQ(budget.held(), 90u);
    EXPECT_TRUE(arriving->grow_to(60));
    small.reset();
    EXPECT_TRUE(arriving->grow_to(1000));
    EXPECT_EQ(budget.held(), 1000u);
    arriving.reset();
    EXPECT_EQ(budget.held(), 0u);
    // Room of no budget never grows.
    UploadBudget::Hold none;
    EXPECT_FALSE(none.taken());
    EXPECT_FALSE(none.grow_to(1));
}

// An upload whose body is complete waits for the room to handle it while
// the others give theirs back; meanwhile no new upload is let in, and a
// second one that would wait as well is answered at once.
TEST(UploadBudget, AWaitingUploadGetsTheRoomTheOthersGiveBack) {
    namespace asio = boost::asio;
    using namespace std::chrono_literals;
    const UploadBudget budget(100);
    std::optional<UploadBudget::Hold> other = budget.take(60);
    ASSERT_TRUE(other);
    UploadBudget::Hold waiting = *budget.take(10);
    UploadBudget::Hold second = *budget.take(10);
    asio::io_context io;
    std::optional<bool> grown;
    std::optional<bool> second_grown;
    bool others_kept_out = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto growing = waiting.grow_waiting(100, 10s);
            grown = co_await std::move(growing);
        },
        asio::detached);
    asio::steady_timer later(io, 50ms);
    later.async_wait([&](boost::system::error_code) {
        others_kept_out = !budget.take(1);
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto growing = second.grow_waiting(40, 10s);
                second_grown = co_await std::move(growing);
                // Answered, it gives its room back.
                second = UploadBudget::Hold();
                other.reset();
            },
            asio::detached);
    });
    io.run();
    EXPECT_TRUE(others_kept_out);
    EXPECT_EQ(second_grown, false);
    EXPECT_EQ(grown, true);
    EXPECT_EQ(waiting.bytes(), 100u);
    EXPECT_EQ(budget.held(), 100u);
    // Once it has its room, uploads are let in again as it fits.
    waiting = UploadBudget::Hold();
    EXPECT_TRUE(budget.take(1));
}

// A wait that the room does not come to ends by its time, the hold as it was.
TEST(UploadBudget, AWaitEndsByItsTime) {
    const UploadBudget budget(100);
    std::optional<UploadBudget::Hold> other = budget.take(60);
    UploadBudget::Hold waiting = *budget.take(10);
    EXPECT_FALSE(test::run_to_end(waiting.grow_waiting(50, std::chrono::milliseconds(30))));
    EXPECT_EQ(waiting.bytes(), 10u);
    EXPECT_EQ(budget.held(), 70u);
    EXPECT_TRUE(budget.take(30));
}

TEST(UploadBudget, ValuesTakeRoomBeyondTheirLength) {
    // A report of ordinary records (about 30 bytes a value) needs no more
    // than its length's room; an array of zeros (2 bytes a value) does.
    EXPECT_LE(values_room({.values = 1'000'000 / 30}), upload_room(1'000'000));
    EXPECT_GT(values_room({.values = 1'000'000 / 2}), upload_room(1'000'000));
    // 16 MB of zeros needs more than the whole default bound.
    EXPECT_GT(values_room({.values = 8'000'000}), kDefaultUploadMemory);
    EXPECT_EQ(values_room({}), 0u);
    EXPECT_GT(values_room({.values = std::uint64_t{1} << 62}), kDefaultUploadMemory);
}

TEST(UploadBudget, MembersAndLongKeysTakeRoomOfTheirOwn) {
    // One object of distinct keys, 12 bytes a member: more than the room of
    // its length, which its values alone stay under.
    const std::uint64_t members = 1'000'000 / 12;
    EXPECT_LT(values_room({.values = members}), upload_room(1'000'000));
    EXPECT_GT(values_room({.values = members + 1, .members = members}), upload_room(1'000'000));
    // Keys too long for the string itself cost their bytes.
    EXPECT_GT(values_room({.values = 2, .members = 1, .long_key_bytes = 100'000}),
              values_room({.values = 2, .members = 1}) + 100'000);
    // Counts past any body saturate instead of wrapping.
    const std::uint64_t huge = std::uint64_t{1} << 62;
    EXPECT_GT(values_room({.values = huge, .members = huge, .long_key_bytes = huge}), kDefaultUploadMemory);
}

}  // namespace
}  // namespace vorn::console::server
