// Running the built vorn executable as a user would: in a scratch project
// folder with its own HOME and XDG folders.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorn::test {

struct CommandResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class Sandbox {
public:
    // `Reach::every_user` for a sandbox that `vorn_unprivileged` runs in.
    explicit Sandbox(Reach reach = Reach::owner);

    const std::filesystem::path& project() const { return project_; }
    const std::filesystem::path& home() const { return home_; }
    const TempDir& root() const { return root_; }
    std::map<std::string, std::string>& env() { return env_; }

    // Runs `vorn args...` in the project folder (or `cwd`), with stdin fed.
    CommandResult vorn(const std::vector<std::string>& args, const std::string& stdin_data = {},
                       const std::filesystem::path& cwd = {}) const;
    // Runs `vorn args...` in the project folder without root's privileges,
    // for tests of permission failures. As root (CI) the whole sandbox is
    // handed to user and group 65534 and vorn, from a place that user can
    // reach, runs under setpriv as that user; otherwise it runs as the
    // current user. This is the one way tests drop privileges; the sandbox
    // must be made with `Reach::every_user`.
    CommandResult vorn_unprivileged(const std::vector<std::string>& args) const;
    // Runs any program with the sandbox's environment; it is killed after
    // `timeout`.
    CommandResult run(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd = {}, const std::string& stdin_data = {},
                      std::chrono::seconds timeout = std::chrono::seconds(120)) const;

    // Runs git with a fixed test identity in `cwd` (the project when empty);
    // a failure fails the current test. Returns stdout without its final
    // newlines.
    std::string git(std::vector<std::string> args, const std::filesystem::path& cwd = {}) const;

    // Every "NAME=value" of the environment that `run` gives a program.
    std::vector<std::string> environment() const;

private:
    TempDir root_;
    Reach reach_;
    std::filesystem::path project_;
    std::filesystem::path home_;
    std::map<std::string, std::string> env_;
};

// `vorn args...` started in the background as `Sandbox::vorn` runs it (the
// project folder, the sandbox's environment), with standard input from
// /dev/null and its output and errors kept in files of the sandbox. Killed and reaped
// when destroyed while it still runs.
class BackgroundVorn {
public:
    BackgroundVorn(const Sandbox& sandbox, const std::vector<std::string>& args);
    ~BackgroundVorn();
    BackgroundVorn(const BackgroundVorn&) = delete;
    BackgroundVorn& operator=(const BackgroundVorn&) = delete;

    // The process id, or -1 when it could not be started.
    int pid() const { return pid_; }
    // Its wait status once it has ended, or none when it still runs after
    // `limit`.
    std::optional<int> wait(std::chrono::seconds limit);
    // What it wrote to standard output so far.
    std::string out() const;
    // What it wrote to standard error so far.
    std::string err() const;
    // Its peak resident memory in KiB as `wait` saw it while it ran (read
    // every 20 ms).
    long peak_kib() const { return peak_kib_; }

private:
    std::filesystem::path err_path() const { return std::filesystem::path(out_).replace_extension(".err"); }

    int pid_ = -1;
    long peak_kib_ = 0;
    std::filesystem::path out_;
};

// The peak resident memory of the running process `pid` so far (VmHWM), in
// KiB; 0 once it has ended.
long resident_peak_kib(int pid);

// The path of the vorn executable under test.
std::string vorn_binary();

// `text` as one word of a POSIX shell command line, in single quotes (a path
// of the clone may hold blanks); the empty text for one holding a NUL byte,
// which no command line can carry.
std::string sh_quoted(std::string_view text);

// `vorn args...` run as `Sandbox::vorn` runs it, in the project, killed
// after `timeout`. The test fails when its peak resident memory passes `kib`
// KiB: the figure of its wait status (wait4's ru_maxrss, its own and that of
// the children it waited for), as GNU time reports it. GNU time starts it
// from its own small process: a program started from the test's process
// would carry that process's peak in its figure. `stdin_data` is its input.
CommandResult vorn_within_memory(const Sandbox& sb, std::size_t kib, const std::vector<std::string>& args,
                                 std::chrono::seconds timeout = std::chrono::seconds(120),
                                 const std::string& stdin_data = {});

}  // namespace vorn::test
