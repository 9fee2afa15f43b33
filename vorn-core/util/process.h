// Running a child program with piped standard streams, a deadline and a
// clean environment of the caller's choosing: to completion (`run_process`)
// or interactively, line by line (`Child`).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/util/signal_cleanup.h"

namespace vorn {

struct ProcessSpec {
    std::string program;            // looked up on PATH when it has no "/"
    std::vector<std::string> args;  // without the program name
    std::optional<std::filesystem::path> cwd;
    // Environment changes on top of the parent's environment.
    std::map<std::string, std::string> set_env;
    std::vector<std::string> unset_env;
    bool clear_env = false;  // start from an empty environment instead
    std::string stdin_data;
    std::chrono::milliseconds timeout{std::chrono::minutes(5)};
    std::size_t max_output = 64u << 20;  // per stream; more is an error
};

struct ProcessResult {
    int exit_code = -1;      // the exit status, or -1 when killed by a signal
    int signal = 0;          // the signal that ended it, if any
    bool timed_out = false;  // killed because the deadline passed
    std::string out;
    std::string err;
};

// Runs the program to completion (or to its deadline, when the whole process
// group is killed). Fails only when the program cannot be started or its
// output exceeds the limit; a non-zero exit is a result, not an error.
Result<ProcessResult> run_process(const ProcessSpec& spec);

// The executable file `name` in the first folder of this process's PATH that
// holds one (an empty PATH entry, the current folder, is skipped), or none.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

}  // namespace vorn

namespace vorn {

// A point on the monotonic clock after which an operation gives up; none
// means no limit.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// now + `limit`, or none when that point cannot be represented.
Deadline deadline_after(std::chrono::nanoseconds limit);
// now + `seconds`, or none when that point cannot be represented.
Deadline deadline_after_seconds(std::uint64_t seconds);

// What one read of a line gave.
struct LineRead {
    enum class Kind : std::uint8_t {
        line,       // `text` holds the line without its "\n" (nor a "\r" before it)
        end,        // the output ended (a last line without "\n" comes before this)
        timed_out,  // the deadline passed first
        too_long,   // the line is longer than the bound; nothing more is read
    };
    Kind kind = Kind::end;
    std::string text;
};

// A child program the caller talks to while it runs: its standard input and
// output are pipes, read and written against a deadline; standard error goes
// to /dev/null. The child leads its own process group, and the whole group is
// killed (SIGKILL) and the child reaped when `kill_and_reap` is called or the
// object is destroyed, whatever happened before, or when the program is
// interrupted while an `EndChildrenOnInterrupt` lives.
class Child {
public:
    // Starts `spec.program` with `spec.args`, `spec.cwd` and the environment
    // built from `spec` (`stdin_data` and `timeout` are not used;
    // `max_output` bounds the length of one line). Fails (kind `io`, the
    // system error kept as source) when the program cannot be started.
    static Result<Child> start(const ProcessSpec& spec);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Writes all of `data` to the child's standard input. False when the
    // deadline passed first; kind `io` with the system's text on a write
    // error (a closed pipe included).
    Result<bool> write_all(std::string_view data, const Deadline& deadline);

    // The next line of the child's standard output. A line longer than the
    // `ProcessSpec`'s `max_output` bytes (without its end) is `too_long`,
    // once that many bytes and one more have arrived. Kind `io` on a read
    // error.
    Result<LineRead> read_line(const Deadline& deadline);

    // Kills the child's process group and waits for the child; later calls
    // do nothing.
    void kill_and_reap();

    int pid() const { return pid_; }

private:
    Child() = default;
    void close_pipes();

    int pid_ = -1;
    int in_ = -1;   // the child's standard input (write end)
    int out_ = -1;  // the child's standard output (read end)
    std::size_t max_line_ = 0;
    std::string buffer_;  // read but not yet returned
    bool out_ended_ = false;
};

// While an object of this class lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT end the
// process group of every `Child` not yet ended (SIGKILL), then end the
// program by that signal with its default action, so that its exit status
// is the usual one for the signal (128 + its number in a shell). A signal
// the program was started with ignored stays ignored (a `SignalCleanup`).
class EndChildrenOnInterrupt {
public:
    EndChildrenOnInterrupt();

private:
    SignalCleanup cleanup_;
};

}  // namespace vorn
