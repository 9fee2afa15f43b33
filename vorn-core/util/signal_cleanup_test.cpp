#include "vorn-core/util/signal_cleanup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `body` in a forked child that has started the clean-up thread and
// returns its wait status. The child leaves no core file when a signal ends
// it, and waits for the signal that `body` sends itself.
template <class Body>
int in_child(Body&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        start_signal_cleanup();
        body();
        for (;;) ::pause();
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// An action that appends `mark` to the file at `log`.
SignalCleanup append(const fs::path& log, char mark) {
    return SignalCleanup([log, mark] {
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (fd < 0) return;
        [[maybe_unused]] const ssize_t n = ::write(fd, &mark, 1);
        ::close(fd);
    });
}

// Each signal runs the live registrations, the newest first, removes whole
// folder trees, skips what was let go, and ends the process by that signal.
TEST(SignalCleanup, ActionsRunNewestFirstAndEndTheProcessByTheSignal) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        test::TempDir dir;
        const fs::path log = dir.path() / "log";
        const fs::path released = dir.path() / "released";
        const fs::path tree = dir.path() / "tree";
        const int status = in_child([&] {
            touch(released);
            SignalCleanup* const a = new SignalCleanup(append(log, 'a'));
            SignalCleanup* const dropped = new SignalCleanup(SignalCleanup::remove_file(released));
            fs::create_directories(tree / "deep/er");
            touch(tree / "deep/er/file");
            touch(tree / "file");
            SignalCleanup* const removed = new SignalCleanup(SignalCleanup::remove_tree(tree));
            SignalCleanup* const b = new SignalCleanup(append(log, 'b'));
            dropped->release();
            (void)a, (void)removed, (void)b;
            ::kill(::getpid(), sig);
        });
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(read(log), "ba");
        EXPECT_FALSE(fs::exists(tree));
        EXPECT_TRUE(fs::exists(released));
    }
}

// A registration that moves to another owner stays registered once; one
// that is let go, re-registered and let go again runs nothing.
TEST(SignalCleanup, MovedRegistrationsRunOnceAndReleasedOnesNever) {
    test::TempDir dir;
    const fs::path log = dir.path() / "log";
    const int status = in_child([&] {
        auto* held = new std::vector<SignalCleanup>();
        SignalCleanup owner = append(log, 'm');
        held->push_back(std::move(owner));
        SignalCleanup moved_again = std::move(held->back());
        held->push_back(std::move(moved_again));
        for (int i = 0; i < 3; ++i) {
            SignalCleanup again = append(log, 'r');
            again.release();
        }
        ::kill(::getpid(), SIGTERM);
    });
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(read(log), "m");
}

// While a `CleanupDeferred` lives the clean-up of a signal that has arrived
// waits: the code under it runs whole, and the clean-up follows.
TEST(SignalCleanup, CleanUpWaitsForADeferredStep) {
    test::TempDir dir;
    const fs::path file = dir.path() / "file";
    const fs::path seen = dir.path() / "seen";
    const int status = in_child([&] {
        touch(file);
        auto* cleanup = new SignalCleanup(SignalCleanup::remove_file(file));
        (void)cleanup;
        const CleanupDeferred deferred;
        ::kill(::getpid(), SIGINT);
        // Long enough for the clean-up thread to take the signal had it not
        // waited; it must not run meanwhile.
        for (int i = 0; i < 50; ++i) {
            if (!fs::exists(file)) return;
            ::usleep(2000);
        }
        touch(seen);
    });
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(fs::exists(seen));
    EXPECT_FALSE(fs::exists(file));
}

// A step that waits for another thread's step, with a signal arriving while
// the first holds: both steps run, the second inside the first, and the
// clean-up follows them. The wait is only a watchdog against a hang: were the
// steps run one at a time, the second could never start.
TEST(SignalCleanup, StepsOnSeveralThreadsRunAtOnce) {
    test::TempDir dir;
    const fs::path file = dir.path() / "file";
    const fs::path inner = dir.path() / "inner";
    const fs::path outer = dir.path() / "outer";
    const int status = in_child([&] {
        touch(file);
        auto* cleanup = new SignalCleanup(SignalCleanup::remove_file(file));
        (void)cleanup;
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        {
            const CleanupDeferred step;
            ::kill(::getpid(), SIGTERM);
            std::thread other([&] {
                const CleanupDeferred nested_step;
                // Registering and letting go are steps too.
                SignalCleanup temporary = SignalCleanup::remove_file(inner);
                touch(inner);
                temporary.release();
                const std::lock_guard lock(mutex);
                done = true;
                changed.notify_all();
            });
            std::unique_lock lock(mutex);
            if (changed.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) touch(outer);
            lock.unlock();
            other.detach();
            // The clean-up has not run while the steps lived.
            if (!fs::exists(file)) ::unlink(outer.c_str());
        }
    });
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(fs::exists(inner));
    EXPECT_TRUE(fs::exists(outer));
    EXPECT_FALSE(fs::exists(file));
}

// Another thread that keeps writing into a folder registered for removal
// stands still while the clean-up runs: nothing it writes outlives the
// process.
TEST(SignalCleanup, OtherThreadsStandStillWhileTheCleanUpRuns) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        test::TempDir dir;
        const fs::path stage = dir.path() / "stage";
        const int status = in_child([&] {
            fs::create_directories(stage);
            auto* cleanup = new SignalCleanup(SignalCleanup::remove_tree(stage));
            (void)cleanup;
            auto* started = new std::atomic<bool>(false);
            std::thread([stage, started] {
                for (int i = 0;; ++i) {
                    std::error_code ec;
                    fs::create_directories(stage / std::to_string(i % 7) / std::to_string(i), ec);
                    touch(stage / std::to_string(i % 7) / std::to_string(i) / "file");
                    started->store(true);
                }
            }).detach();
            while (!started->load()) ::usleep(100);
            ::kill(::getpid(), SIGTERM);
        });
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_FALSE(fs::exists(stage));
    }
}

}  // namespace
}  // namespace vorn
