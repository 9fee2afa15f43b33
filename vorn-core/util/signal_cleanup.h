// Clean-up that must happen even when the user interrupts the program: while
// a `SignalCleanup` lives, SIGINT, SIGTERM or SIGHUP first runs its action
// (the latest registration first), then ends the process by the signal's
// default action, so the shell reports the usual status (128 + the signal's
// number). A signal the process was started with ignored stays ignored.
#pragma once

#include <string>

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

    // A registration that removes the file at `path` (unlink) on a signal.
    static SignalCleanup remove_file(std::string path);
    // One that removes the folder at `path` if it is empty by then (rmdir).
    static SignalCleanup remove_empty_folder(std::string path);

private:
    int slot_ = -1;
};

}  // namespace vorn
