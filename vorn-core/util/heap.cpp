#include "vorn-core/util/heap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vorn {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The room `use_huge_pages_for_heap` may make; none until allowed, and
// again once made.
std::atomic<std::size_t> g_allowed{0};

}  // namespace

void allow_huge_page_heap(std::size_t bytes) { g_allowed.store(bytes); }

void use_huge_pages_for_heap() {
    const std::size_t bytes = g_allowed.exchange(0);
    if (bytes == 0) return;
    constexpr int kLargestHeapBlock = 32 << 20;  // glibc's limit for M_MMAP_THRESHOLD
    ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    ::mallopt(M_TOP_PAD, static_cast<int>(bytes));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes));
    // A block larger than what is left at the heap's top grows the heap by
    // the block and the padding; freed, it stays there as room.
    const auto low = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    void* block = std::malloc(std::size_t{1} << 20);
    if (block == nullptr) return;
    std::free(block);
    const auto high = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t begin = (low + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = high & ~(kHugePage - 1);
    if (high <= low || end <= begin) return;
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace vorn
