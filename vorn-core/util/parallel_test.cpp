#include "vorn-core/util/parallel.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ParallelFor, CallsEveryIndexOnceWithWorkersInRange) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{1000}}) {
        std::vector<std::atomic<int>> calls(count);
        std::atomic<bool> worker_in_range{true};
        parallel_for(count, 8, [&](std::size_t worker, std::size_t i) {
            if (worker >= kMaxParallelWorkers) worker_in_range = false;
            calls[i].fetch_add(1);
        });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i << " of " << count;
        EXPECT_TRUE(worker_in_range.load());
    }
}

TEST(ParallelFor, AWorkerIndexBelongsToOneThread) {
    std::mutex mutex;
    std::vector<std::set<std::thread::id>> threads_of(kMaxParallelWorkers);
    parallel_for(4000, 1, [&](std::size_t worker, std::size_t) {
        std::lock_guard lock(mutex);
        threads_of[worker].insert(std::this_thread::get_id());
    });
    for (const auto& ids : threads_of) EXPECT_LE(ids.size(), 1u);
}

TEST(ParallelFor, SmallCountsStayOnTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    std::vector<std::size_t> order;
    parallel_for(100, 64, [&](std::size_t worker, std::size_t i) {
        elsewhere = elsewhere || worker != 0 || std::this_thread::get_id() != caller;
        order.push_back(i);
    });
    EXPECT_FALSE(elsewhere);
    ASSERT_EQ(order.size(), 100u);
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace vorn
