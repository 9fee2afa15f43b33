#include "vorn-core/util/signal_cleanup.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

namespace vorn {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The registrations. `mutex` guards `actions` and is held by every
// `CleanupDeferred`; the clean-up thread takes it for good once a signal has
// arrived, so that nothing registers, lets go or defers after that.
struct Registry {
    std::recursive_mutex mutex;
    std::map<std::uint64_t, SignalCleanup::Action> actions;  // by registration order
    std::uint64_t next = 1;
};

// Never destroyed: a clean-up may still run while the process exits.
Registry& registry() {
    static Registry* const made = new Registry();
    return *made;
}

// The signal that stops the other threads while the clean-up runs, and how
// many have stopped.
int stop_signal() { return SIGRTMIN; }
std::atomic<int> stopped{0};

extern "C" void stand_still(int) {
    stopped.fetch_add(1);
    sigset_t all;
    sigfillset(&all);
    for (;;) ::sigsuspend(&all);  // until the process ends
}

// Stops every thread of the process but the calling one where it stands,
// and returns once each has stopped (or after two seconds, for a thread that
// cannot take the signal).
void stop_other_threads() {
    const pid_t self = ::gettid();
    int sent = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            pid_t tid = 0;
            const char* const end = entry->d_name + std::strlen(entry->d_name);
            const auto [at, parsed] = std::from_chars(entry->d_name, end, tid);
            if (parsed != std::errc() || at != end || tid <= 0 || tid == self) continue;
            if (::tgkill(::getpid(), tid, stop_signal()) == 0) ++sent;
        }
        ::closedir(tasks);
    }
    for (int waited = 0; waited < 2000 && stopped.load() < sent; ++waited) ::usleep(1000);
}

// Runs the clean-up of signal `sig` and ends the process by it.
[[noreturn]] void clean_up_and_end(int sig) {
    Registry& r = registry();
    r.mutex.lock();  // after every step under a `CleanupDeferred`; never let go
    stop_other_threads();
    for (auto it = r.actions.rbegin(); it != r.actions.rend(); ++it) {
        try {
            if (it->second) it->second();
        } catch (...) {
            // A failed clean-up leaves what it could not remove; the next runs still go.
        }
    }
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // a signal whose default action does not end the process
}

void wait_for_signals(sigset_t set) {
    // The clean-up allocates while other threads stand still, perhaps in the
    // middle of an allocation: this thread takes its own heap arena now.
    void* volatile first = std::malloc(64);
    std::free(first);
    for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) == 0) clean_up_and_end(sig);
    }
}

sigset_t cleanup_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    return set;
}

}  // namespace

void start_signal_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kSignals) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
            sigaddset(&set, sig);
        }
        struct sigaction stand {};
        stand.sa_handler = &stand_still;
        sigfillset(&stand.sa_mask);
        if (::sigaction(stop_signal(), &stand, nullptr) != 0) return;
        (void)registry();
        sigset_t before;
        ::pthread_sigmask(SIG_BLOCK, &set, &before);
        try {
            std::thread(wait_for_signals, set).detach();
        } catch (const std::system_error&) {
            ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
            return;
        }
    });
}

CleanupDeferred::CleanupDeferred() { registry().mutex.lock(); }

CleanupDeferred::~CleanupDeferred() { registry().mutex.unlock(); }

CleanupSignalsBlocked::CleanupSignalsBlocked() {
    const sigset_t set = cleanup_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, &before_);
}

CleanupSignalsBlocked::~CleanupSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

SignalCleanup::SignalCleanup(Action action) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    id_ = r.next++;
    r.actions.emplace(id_, std::move(action));
}

SignalCleanup::~SignalCleanup() { release(); }

SignalCleanup::SignalCleanup(SignalCleanup&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

SignalCleanup& SignalCleanup::operator=(SignalCleanup&& other) noexcept {
    if (this != &other) {
        release();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void SignalCleanup::release() {
    if (id_ == 0) return;
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.actions.erase(std::exchange(id_, 0));
}

SignalCleanup SignalCleanup::remove_file(std::filesystem::path path) {
    return SignalCleanup([path = std::move(path)] { ::unlink(path.c_str()); });
}

SignalCleanup SignalCleanup::remove_tree(std::filesystem::path path) {
    return SignalCleanup([path = std::move(path)] {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    });
}

}  // namespace vorn
