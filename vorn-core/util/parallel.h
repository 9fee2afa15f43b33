// Spreading independent pieces of work over a few threads: the drift checks
// of a large project wait on thousands of small system calls that the
// kernel serves side by side.
#pragma once

#include <cstddef>
#include <functional>

namespace vorn {

// The most threads `parallel_for` uses, the calling one included.
inline constexpr std::size_t kMaxParallelWorkers = 8;

// Calls `work(worker, index)` once for every index in [0, count) and returns
// when all calls have finished. The calls run on up to kMaxParallelWorkers
// threads (never more than the machine has cores, and only as many as give
// each at least `min_per_worker` indexes), otherwise in order on the calling
// thread. `worker` is below kMaxParallelWorkers and is the same for calls on
// the same thread, so per-worker state may be kept in an array of that size.
// `work` must not throw; calls with different indexes may run at once. The
// threads started here block the signals that run clean-up
// (`CleanupSignalsBlocked`), so a signal is handled on the calling thread.
void parallel_for(std::size_t count, std::size_t min_per_worker,
                  const std::function<void(std::size_t worker, std::size_t index)>& work);

}  // namespace vorn
