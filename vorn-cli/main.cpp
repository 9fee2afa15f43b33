// Process entry of the vorn executable.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "vorn-cli/main_run.h"
#include "vorn-core/util/signal_cleanup.h"

namespace {

// A command runs for milliseconds and touches up to tens of MiB of heap (a
// large lockfile, its records, the tree-hash memo, the output). With 4 KiB
// pages each first touch is a page fault, and on a virtual machine those
// faults cost more than the parsing. So the main heap is reserved once in a
// block that may be backed by 2 MiB pages, large buffers come from it rather
// than from their own mappings, and nothing is handed back to the kernel
// before the process ends. Without transparent huge pages the advice is
// ignored and the heap behaves as usual.
void reserve_heap_for_a_short_run() {
    constexpr std::size_t kReserve = std::size_t{32} << 20;
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    void* block = std::malloc(kReserve - 4096);
    if (block == nullptr) return;
    const auto first = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    std::free(block);
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(kHugePage - 1);
    if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// Whether the words `first` and `second` follow each other among the arguments.
bool has_words(int argc, char** argv, std::string_view first, std::string_view second) {
    for (int i = 2; i < argc; ++i)
        if (argv[i - 1] == first && argv[i] == second) return true;
    return false;
}

// The console server stops on SIGINT and SIGTERM itself, after a drain.
bool serves_console(int argc, char** argv) { return has_words(argc, argv, "console", "serve"); }

// A run that prints the welcome screen, its version or help, or answers one
// policy hook call: it touches a few pages of heap, fewer than a large page
// that a reservation would fault in, writes nothing that an interrupt would
// leave behind, and ends within moments.
bool brief_run(int argc, char** argv) {
    if (argc < 2 || has_words(argc, argv, "policy", "evaluate")) return true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version" || arg == "-V" || arg == "--help" || arg == "-h") return true;
    }
    return false;
}

// Whether the run is worth a reserved heap. The console server runs for days
// with its own per-thread heaps.
bool reserves_heap(int argc, char** argv) { return !brief_run(argc, argv) && !serves_console(argc, argv); }

// The console server's uploads make and free blocks of many MiB on whichever
// threads handle them. With the allocator's default, each block freed raises
// the size below which blocks come from a thread's heap, where freed memory
// stays resident, so the memory of answered uploads piles up past the bound
// of uploads in flight. A fixed bound keeps every block of 1 MiB or more in a
// mapping of its own, handed back to the system when it is freed. The small
// blocks of a report's trees come from two heaps shared by every thread, so
// that what one upload freed serves the next whichever thread handles it
// (with a heap per thread, uploads handled at once on fresh threads each
// grew a heap of their own, 20 % past the bound of uploads in flight).
void keep_large_blocks_mapped() {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_ARENA_MAX, 2);
}

}  // namespace

int main(int argc, char** argv) {
    // A write past the file-size limit fails with an error (the old file
    // kept) instead of ending the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    if (reserves_heap(argc, argv)) reserve_heap_for_a_short_run();
    if (serves_console(argc, argv)) keep_large_blocks_mapped();
    // Before any other thread starts: an interrupt's clean-up (temporary
    // and staged folders, child processes) runs on a thread of its own. A
    // brief run has nothing to clean up and keeps the signals' default
    // action: a second thread would cost it more than its own work.
    if (!serves_console(argc, argv) && !brief_run(argc, argv)) {
        vorn::start_signal_cleanup();
        // A normal exit waits for a clean-up that has begun; that clean-up
        // ends the process by its signal.
        std::atexit([] { const vorn::CleanupDeferred finished; });
    }
    return vorn::cli::main_entry(argc, argv);
}
