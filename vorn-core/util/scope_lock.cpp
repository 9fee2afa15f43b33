/*
 * Holds an exclusive `flock` on a folder for as long as a `ScopeLock` lives. `acquire` polls
 * instead of blocking, which lets it report the wait once and give up after a limit.
 */
#include "vorn-core/util/scope_lock.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include "vorn-core/util/text_file.h"

namespace vorn {

Result<ScopeLock> ScopeLock::acquire(const std::filesystem::path& folder, const std::string& scope,
                                     const std::function<void()>& waiting, Waits waits) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(io_error_at("lock", folder, std::error_code(errno, std::generic_category())));
    // Takes over the descriptor before the loop, so the error returns below close it.
    ScopeLock lock(fd);
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK)
            return fail(io_error_at("lock", folder, std::error_code(errno, std::generic_category())));
        const auto waited = std::chrono::steady_clock::now() - start;
        // Tested before the notice, so a limit no longer than `notice_after` gives up without one.
        if (waited >= waits.give_up_after)
            return fail(
                VornError::make(
                    ErrorKind::io,
                    fmt::format("gave up after {} seconds waiting for another vorn command that "
                                "is changing {}",
                                std::chrono::duration_cast<std::chrono::seconds>(waits.give_up_after).count(), scope))
                    .with_hint("let that command finish, then run this one again"));
        if (!told && waited >= waits.notice_after) {
            told = true;
            if (waiting) waiting();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lock;
}

ScopeLock::~ScopeLock() {
    // Closing the descriptor releases the lock, and the close-on-exec flag keeps programs started
    // meanwhile from holding it open.
    if (fd_ >= 0) ::close(fd_);
}

ScopeLock& ScopeLock::operator=(ScopeLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // The -1 left behind keeps the moved-from object from closing the descriptor too.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

}  // namespace vorn
