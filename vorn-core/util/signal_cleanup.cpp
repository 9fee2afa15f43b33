#include "vorn-core/util/signal_cleanup.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>

#include <pthread.h>
#include <unistd.h>

namespace vorn {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kArgumentBytes = 4096;
constexpr std::size_t kSlots = 64;

// One registration. `used` is taken by a registering thread before it writes
// the slot; the handler reads only `sequence`, `order`, `action` and
// `argument`. `sequence` is odd while the slot is being written, and every
// write moves it on, so a reader that sees it even and unchanged before and
// after its reads has read one whole registration.
struct Slot {
    std::atomic<bool> used{false};
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::uint64_t> order{0};  // 0: empty; higher: registered later
    std::atomic<SignalCleanup::Action> action{nullptr};
    std::array<std::atomic<char>, kArgumentBytes> argument{};
};

std::array<Slot, kSlots> slots;
std::atomic<std::uint64_t> next_order{1};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<SignalCleanup::Action>::is_always_lock_free);
static_assert(std::atomic<char>::is_always_lock_free);

// Writes a slot under its sequence counter. The caller blocks the signals,
// so the handler never interrupts the write on this thread.
template <class Write>
void write_slot(Slot& slot, Write&& write) {
    const std::uint64_t start = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(start + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    write(slot);
    slot.sequence.store(start + 2, std::memory_order_release);
}

// Whether the slot still holds what was read since `sequence` was seen.
bool unchanged_since(const Slot& slot, std::uint64_t sequence) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return slot.sequence.load(std::memory_order_relaxed) == sequence;
}

void run_actions() {
    // The live registrations with the order they were made in.
    std::array<std::uint64_t, kSlots> order{};
    std::array<std::uint64_t, kSlots> seen{};
    for (std::size_t i = 0; i < kSlots; ++i) {
        const std::uint64_t sequence = slots[i].sequence.load(std::memory_order_acquire);
        if (sequence % 2 != 0) continue;
        const std::uint64_t made = slots[i].order.load(std::memory_order_relaxed);
        if (!unchanged_since(slots[i], sequence)) continue;
        order[i] = made;
        seen[i] = sequence;
    }
    // Newest first, as nested owners let go (a file before its folder).
    char argument[kArgumentBytes];
    for (;;) {
        std::size_t newest = kSlots;
        for (std::size_t i = 0; i < kSlots; ++i) {
            if (order[i] != 0 && (newest == kSlots || order[i] > order[newest])) newest = i;
        }
        if (newest == kSlots) return;
        order[newest] = 0;
        const Slot& slot = slots[newest];
        const SignalCleanup::Action action = slot.action.load(std::memory_order_relaxed);
        std::size_t n = 0;
        for (; n + 1 < kArgumentBytes; ++n) {
            argument[n] = slot.argument[n].load(std::memory_order_relaxed);
            if (argument[n] == '\0') break;
        }
        argument[n] = '\0';
        if (action != nullptr && unchanged_since(slot, seen[newest])) action(argument);
    }
}

void on_signal(int sig) {
    const int saved = errno;
    run_actions();
    // The default action ends the process as if no handler had been there.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    errno = saved;
}

sigset_t cleanup_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    return set;
}

// Installs the handler for each signal the process does not ignore, once.
void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = &on_signal;
        action.sa_mask = cleanup_signals();
        action.sa_flags = SA_RESTART;
        for (int sig : kSignals) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0) continue;
            if (old.sa_handler != SIG_DFL) continue;  // ignored, or handled by someone else
            ::sigaction(sig, &action, nullptr);
        }
    });
}

void unlink_path(const char* path) { ::unlink(path); }
void rmdir_path(const char* path) { ::rmdir(path); }

}  // namespace

CleanupSignalsBlocked::CleanupSignalsBlocked() {
    const sigset_t set = cleanup_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, &before_);
}

CleanupSignalsBlocked::~CleanupSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

SignalCleanup::SignalCleanup(Action action, std::string argument) {
    if (argument.size() >= kArgumentBytes) return;
    install();
    const CleanupSignalsBlocked blocked;
    for (std::size_t i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!slots[i].used.compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
        write_slot(slots[i], [&](Slot& slot) {
            slot.action.store(action, std::memory_order_relaxed);
            for (std::size_t k = 0; k <= argument.size(); ++k) {
                slot.argument[k].store(argument.c_str()[k], std::memory_order_relaxed);
            }
            slot.order.store(next_order.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
        });
        slot_ = static_cast<int>(i);
        return;
    }
}

SignalCleanup::~SignalCleanup() { release(); }

SignalCleanup::SignalCleanup(SignalCleanup&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

SignalCleanup& SignalCleanup::operator=(SignalCleanup&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

void SignalCleanup::release() {
    if (slot_ < 0) return;
    Slot& slot = slots[static_cast<std::size_t>(slot_)];
    {
        const CleanupSignalsBlocked blocked;
        write_slot(slot, [](Slot& s) {
            s.order.store(0, std::memory_order_relaxed);
            s.action.store(nullptr, std::memory_order_relaxed);
        });
    }
    slot.used.store(false, std::memory_order_release);
    slot_ = -1;
}

SignalCleanup SignalCleanup::remove_file(std::string path) { return SignalCleanup(&unlink_path, std::move(path)); }

SignalCleanup SignalCleanup::remove_empty_folder(std::string path) {
    return SignalCleanup(&rmdir_path, std::move(path));
}

}  // namespace vorn
