// Clean-up that must happen even when the user interrupts the program: while
// a `SignalCleanup` lives, SIGINT, SIGTERM, SIGHUP or SIGQUIT first runs its
// action (the newest registration first), then ends the process by the
// signal's default action, so the shell reports the usual status (128 + the
// signal's number). A signal the process was started with ignored stays
// ignored.
//
// The handler may run on any thread. It reads each registration under a
// sequence counter and skips one that is being written or changes while it
// is read, so an action never sees a torn argument. Threads that vorn starts
// block these signals (`CleanupSignalsBlocked` around their start), so the
// handler runs on the thread that owns the registrations wherever it can.
#pragma once

#include <string>

#include <signal.h>

namespace vorn {

class SignalCleanup {
public:
    // The action runs inside the signal handler: it must only make
    // async-signal-safe calls (unlink, rmdir, kill, close ...).
    using Action = void (*)(const char* argument);

    SignalCleanup() = default;  // no registration
    // Registers `action(argument)`; `argument` is copied. Without a free slot
    // (more than 64 live registrations) nothing is registered.
    SignalCleanup(Action action, std::string argument);
    ~SignalCleanup();
    SignalCleanup(SignalCleanup&& other) noexcept;
    SignalCleanup& operator=(SignalCleanup&& other) noexcept;
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

    // Drops the registration now (also done by the destructor).
    void release();
    // Whether an action is registered.
    bool registered() const { return slot_ >= 0; }

    // A registration that removes the file at `path` (unlink) on a signal.
    static SignalCleanup remove_file(std::string path);
    // One that removes the folder at `path` if it is empty by then (rmdir).
    static SignalCleanup remove_empty_folder(std::string path);

private:
    int slot_ = -1;
};

// While an object of this class lives, the signals that run clean-up are
// blocked in the calling thread; one that arrives meanwhile waits and is
// taken when the object goes (the previous mask is restored). A thread
// started meanwhile inherits the mask and keeps it: start worker threads
// under one, so that no signal handler runs on them.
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
