// One writer per scope: an exclusive advisory lock (flock) on the scope's
// folder itself, so no lock file ever appears in it. The lock lasts as long
// as its owner and ends with the process, however that ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "vorn-core/model/error.h"

namespace vorn {

class ScopeLock {
public:
    struct Waits {
        std::chrono::milliseconds notice_after{1000};  // `waiting` is called once after this long
        std::chrono::milliseconds give_up_after{60000};
    };

    // Locks `folder` (which must exist) for `scope` (its name in messages:
    // "the project /p" or "the global scope"). While another process holds
    // it, waits, calling `waiting` once `waits.notice_after` has passed; after
    // `waits.give_up_after` fails with kind `io` naming the scope. A folder
    // that cannot be opened fails with kind `io` naming it.
    static Result<ScopeLock> acquire(const std::filesystem::path& folder, const std::string& scope,
                                     const std::function<void()>& waiting, Waits waits);
    static Result<ScopeLock> acquire(const std::filesystem::path& folder, const std::string& scope,
                                     const std::function<void()>& waiting) {
        return acquire(folder, scope, waiting, Waits{});
    }

    ScopeLock() = default;
    ~ScopeLock();
    ScopeLock(ScopeLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ScopeLock& operator=(ScopeLock&& other) noexcept;
    ScopeLock(const ScopeLock&) = delete;
    ScopeLock& operator=(const ScopeLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    explicit ScopeLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace vorn
