#include "vorn-core/util/signal_cleanup.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

#include <pthread.h>
#include <unistd.h>

namespace vorn {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kArgumentBytes = 4096;

struct Slot {
    std::atomic<bool> used{false};
    std::atomic<bool> armed{false};
    SignalCleanup::Action action = nullptr;
    std::array<char, kArgumentBytes> argument{};
};

std::array<Slot, 64> slots;

void on_signal(int sig) {
    const int saved = errno;
    // Latest first, as nested owners let go (a file before its folder).
    for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) {
        if (slot->armed.load(std::memory_order_acquire)) slot->action(slot->argument.data());
    }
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

// Installs the handler for each signal the process does not ignore, once.
void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = &on_signal;
        sigemptyset(&action.sa_mask);
        for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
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

SignalCleanup::SignalCleanup(Action action, std::string argument) {
    if (argument.size() >= kArgumentBytes) return;
    install();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        bool expected = false;
        if (!slots[i].used.compare_exchange_strong(expected, true)) continue;
        slots[i].action = action;
        std::memcpy(slots[i].argument.data(), argument.c_str(), argument.size() + 1);
        slots[i].armed.store(true, std::memory_order_release);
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
    slot.armed.store(false, std::memory_order_release);
    slot.used.store(false, std::memory_order_release);
    slot_ = -1;
}

SignalCleanup SignalCleanup::remove_file(std::string path) { return SignalCleanup(&unlink_path, std::move(path)); }

SignalCleanup SignalCleanup::remove_empty_folder(std::string path) {
    return SignalCleanup(&rmdir_path, std::move(path));
}

}  // namespace vorn
