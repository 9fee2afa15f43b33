#include "vorn-core/util/signal_cleanup.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

namespace vorn {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The registrations. `steps` is held shared by every `CleanupDeferred` and
// every change of `actions`, so that steps on several threads run at once;
// the clean-up thread takes it exclusively, for good, once a signal has
// arrived, so that it starts after every step and nothing registers, lets go
// or defers after that. Readers are preferred: a step that waits for another
// thread's step is not held up by a clean-up waiting for both. `mutex` guards
// `actions` among the holders of `steps`.
struct Registry {
    pthread_rwlock_t steps;
    std::mutex mutex;
    std::map<std::uint64_t, SignalCleanup::Action> actions;  // by registration order
    std::uint64_t next = 1;
    std::vector<std::string> lines;  // written before the actions run

    Registry() {
        pthread_rwlockattr_t kind;
        ::pthread_rwlockattr_init(&kind);
        ::pthread_rwlockattr_setkind_np(&kind, PTHREAD_RWLOCK_PREFER_READER_NP);
        ::pthread_rwlock_init(&steps, &kind);
        ::pthread_rwlockattr_destroy(&kind);
    }
};

// Never destroyed: a clean-up may still run while the process exits.
Registry& registry() {
    static Registry* const made = new Registry();
    return *made;
}

// How many holds of `steps` this thread has: only the first takes the lock,
// so that steps may nest on one thread.
thread_local int steps_held = 0;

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
    // After every step under a `CleanupDeferred`; never let go. A step that an
    // action itself would take counts as held already.
    steps_held = 1;
    ::pthread_rwlock_wrlock(&r.steps);
    stop_other_threads();
    for (const std::string& line : r.lines) {
        // write(2) alone: a stopped thread may hold the standard streams' locks.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    }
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

void say_on_signal(std::string line) {
    Registry& r = registry();
    line += '\n';
    const CleanupDeferred step;
    const std::lock_guard lock(r.mutex);
    r.lines.push_back(std::move(line));
}

CleanupDeferred::CleanupDeferred() {
    if (steps_held++ == 0) ::pthread_rwlock_rdlock(&registry().steps);
}

CleanupDeferred::~CleanupDeferred() {
    if (--steps_held == 0) ::pthread_rwlock_unlock(&registry().steps);
}

CleanupSignalsBlocked::CleanupSignalsBlocked() {
    const sigset_t set = cleanup_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, &before_);
}

CleanupSignalsBlocked::~CleanupSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

SignalCleanup::SignalCleanup(Action action) {
    Registry& r = registry();
    const CleanupDeferred step;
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
    const CleanupDeferred step;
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
