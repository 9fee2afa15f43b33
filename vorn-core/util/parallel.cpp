#include "vorn-core/util/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "vorn-core/util/signal_cleanup.h"

namespace vorn {

void parallel_for(std::size_t count, std::size_t min_per_worker,
                  const std::function<void(std::size_t worker, std::size_t index)>& work) {
    const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t wanted = std::min({kMaxParallelWorkers, cores, count / std::max<std::size_t>(1, min_per_worker)});
    if (wanted <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(0, i);
        return;
    }
    // Indexes are handed out in small batches, so that a slow stretch does
    // not hold up the rest.
    constexpr std::size_t kBatch = 16;
    std::atomic<std::size_t> next{0};
    auto run = [&](std::size_t worker) {
        for (;;) {
            const std::size_t first = next.fetch_add(kBatch, std::memory_order_relaxed);
            if (first >= count) return;
            const std::size_t last = std::min(count, first + kBatch);
            for (std::size_t i = first; i < last; ++i) work(worker, i);
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(wanted - 1);
    {
        // The workers start with the clean-up signals blocked, also in a
        // program that takes them on its calling thread rather than on a
        // clean-up thread of its own (`start_signal_cleanup`).
        const CleanupSignalsBlocked blocked;
        for (std::size_t worker = 1; worker < wanted; ++worker) {
            try {
                threads.emplace_back(run, worker);
            } catch (const std::system_error&) {
                break;  // no thread to be had: the others share the work
            }
        }
    }
    run(0);
    for (std::thread& thread : threads) thread.join();
}

}  // namespace vorn
