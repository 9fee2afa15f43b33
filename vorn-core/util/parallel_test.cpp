/*
 * Checks what callers of parallel_for rely on: each index is visited once, a worker number stays
 * with one thread, started threads block the clean-up signals, and small jobs run in order on the
 * caller. The callbacks may run at once, so they record what they see through atomics or under a
 * mutex, and the expectations are checked after parallel_for has returned and its threads are
 * joined.
 */
#include "vorn-core/util/parallel.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

namespace vorn {
namespace {

TEST(ParallelFor, CallsEveryIndexOnceWithWorkersInRange) {
    // With at least 8 indexes per worker, 15 / 8 = 1 keeps the work on the calling thread, while
    // 1000 / 8 = 125 leaves the limit to the core count and kMaxParallelWorkers. 1000 is also no
    // multiple of the batch of 16, so the last batch is cut to 8.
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
    // A worker number that took no batch leaves an empty set, hence at most one id and not exactly
    // one.
    for (const auto& ids : threads_of) EXPECT_LE(ids.size(), 1u);
}

// Threads started for the work block the signals that run clean-up; the
// calling thread keeps its own mask.
TEST(ParallelFor, WorkerThreadsBlockTheCleanupSignals) {
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::set<std::thread::id> others;
    bool unblocked_elsewhere = false;
    bool blocked_on_caller = false;
    // Slow calls, so that every worker takes some.
    parallel_for(64, 1, [&](std::size_t, std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // With a null set, pthread_sigmask changes nothing and only reports the current mask.
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        std::lock_guard lock(mutex);
        const bool all = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                         sigismember(&mask, SIGHUP) == 1 && sigismember(&mask, SIGQUIT) == 1;
        const bool any = sigismember(&mask, SIGINT) == 1 || sigismember(&mask, SIGTERM) == 1 ||
                         sigismember(&mask, SIGHUP) == 1 || sigismember(&mask, SIGQUIT) == 1;
        if (std::this_thread::get_id() == caller) {
            blocked_on_caller = blocked_on_caller || any;
        } else {
            others.insert(std::this_thread::get_id());
            unblocked_elsewhere = unblocked_elsewhere || !all;
        }
    });
    // On one core the calling thread does all the work, so there would be no other thread to
    // judge.
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no worker thread is started";
    EXPECT_FALSE(others.empty());
    EXPECT_FALSE(unblocked_elsewhere);
    EXPECT_FALSE(blocked_on_caller);
}

TEST(ParallelFor, SmallCountsStayOnTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    std::vector<std::size_t> order;
    // 100 / 64 = 1 worker, so the calls come one after another and the vector needs no lock.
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
