#include "vorn-core/util/signal_cleanup.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Runs `body` in a forked child and returns its wait status. The child
// leaves no core file when a signal ends it.
template <class Body>
int in_child(Body&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A file registered, a folder registered after it, the file let go, and a
// new file inside the folder registered in the slot the first one freed: a
// signal removes the new file before its folder, and leaves the let-go file.
TEST(SignalCleanup, ActionsRunNewestFirstWhateverSlotTheyHold) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        test::TempDir dir;
        const fs::path released = dir.path() / "released";
        const fs::path folder = dir.path() / "folder";
        const fs::path inner = folder / "inner";
        const int status = in_child([&] {
            touch(released);
            SignalCleanup first = SignalCleanup::remove_file(released.string());
            ::mkdir(folder.c_str(), 0700);
            SignalCleanup second = SignalCleanup::remove_empty_folder(folder.string());
            first.release();
            touch(inner);
            SignalCleanup third = SignalCleanup::remove_file(inner.string());
            ::raise(sig);
        });
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_FALSE(fs::exists(inner));
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_TRUE(fs::exists(released));
    }
}

// A registration that moves to another owner stays registered once; one
// that is let go, re-registered and let go again runs nothing.
TEST(SignalCleanup, MovedRegistrationsRunOnceAndReleasedOnesNever) {
    test::TempDir dir;
    const fs::path moved = dir.path() / "moved";
    const fs::path dropped = dir.path() / "dropped";
    const int status = in_child([&] {
        touch(moved);
        touch(dropped);
        SignalCleanup owner = SignalCleanup::remove_file(moved.string());
        std::vector<SignalCleanup> held;
        held.push_back(std::move(owner));
        for (int i = 0; i < 3; ++i) {
            SignalCleanup again = SignalCleanup::remove_file(dropped.string());
            again.release();
        }
        ::raise(SIGTERM);
    });
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_TRUE(fs::exists(dropped));
}

// While a `CleanupSignalsBlocked` lives, a signal waits: the code under it
// goes on, and the signal is taken, with its clean-up, when the block ends.
TEST(SignalCleanup, BlockedSignalsWaitUntilTheBlockEnds) {
    test::TempDir dir;
    const fs::path file = dir.path() / "file";
    const fs::path reached = dir.path() / "reached";
    const fs::path after = dir.path() / "after";
    const int status = in_child([&] {
        touch(file);
        const SignalCleanup cleanup = SignalCleanup::remove_file(file.string());
        {
            const CleanupSignalsBlocked blocked;
            ::raise(SIGINT);
            touch(reached);
        }
        touch(after);
    });
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(fs::exists(reached));
    EXPECT_FALSE(fs::exists(after));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace vorn
