// Clean-up that must happen even when the user interrupts the program.
//
// `start_signal_cleanup`, called first thing in `main`, blocks SIGINT,
// SIGTERM, SIGHUP and SIGQUIT in the calling thread, so that every thread
// started later (a library's included) inherits the mask, and starts one
// thread that waits for them. When one arrives, that thread waits until no
// `CleanupDeferred` lives, stops every other thread of the process where it
// stands, runs the registered actions (the newest registration first), and
// ends the process by the signal's default action, so that the shell reports
// the usual status (128 + the signal's number). The actions run on an
// ordinary thread: they may remove whole folder trees. A signal the process
// was started with ignored stays ignored. In a program that never starts the
// thread, registrations are kept and never run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <signal.h>

namespace vorn {

// Starts the clean-up thread as described above; later calls do nothing.
// Call it before any other thread starts. A program's normal exit should not
// overtake a clean-up that has begun (which ends the process by its signal):
// `main` makes its exit take a `CleanupDeferred` first.
void start_signal_cleanup();

class SignalCleanup {
public:
    // Runs while every other thread stands still wherever it was: it must
    // not wait for another thread or a lock that one may hold (allocating
    // memory is fine: the clean-up thread has its own heap arena) and must
    // not throw.
    using Action = std::function<void()>;

    SignalCleanup() = default;  // no registration
    explicit SignalCleanup(Action action);
    ~SignalCleanup();
    SignalCleanup(SignalCleanup&& other) noexcept;
    SignalCleanup& operator=(SignalCleanup&& other) noexcept;
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

    // Drops the registration now (also done by the destructor).
    void release();
    // Whether an action is registered.
    bool registered() const { return id_ != 0; }

    // A registration that removes the file at `path` on a signal.
    static SignalCleanup remove_file(std::filesystem::path path);
    // One that removes the folder at `path` with everything in it; links in
    // it are removed, never followed.
    static SignalCleanup remove_tree(std::filesystem::path path);

private:
    std::uint64_t id_ = 0;
};

// From now until the process ends, a signal's clean-up first writes `line`
// and a line end on standard error, after the lines given before it: for a
// run whose change is applied (a commit under a `CleanupDeferred`) and whose
// own report of it an interrupt would cut off.
void say_on_signal(std::string line);

// While an object of this class lives, the clean-up of a signal waits: a
// step that must not be cut in two (a file created and registered, a folder
// moved into place and recorded) runs whole, and the clean-up runs after it.
// Objects may nest, also on one thread. Steps on several threads run at the
// same time, and one may wait for another thread's step: the clean-up runs
// once none is left.
class CleanupDeferred {
public:
    CleanupDeferred();
    ~CleanupDeferred();
    CleanupDeferred(const CleanupDeferred&) = delete;
    CleanupDeferred& operator=(const CleanupDeferred&) = delete;
};

// While an object of this class lives, the signals that run clean-up are
// blocked in the calling thread (the previous mask is restored when it goes).
// A thread started meanwhile inherits the mask and keeps it: a program that
// handles these signals itself starts its worker threads under one.
class CleanupSignalsBlocked {
public:
    CleanupSignalsBlocked();
    ~CleanupSignalsBlocked();
    CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
    CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

private:
    sigset_t before_;
};

}  // namespace vorn
