/*
 * Starts child programs in process groups of their own and moves data through pipes without
 * letting either side block the other for good. A one-shot run feeds the input and collects both
 * outputs in a single poll loop, then reaps the child; an interactive child keeps its pipes open
 * and is written to and read line by line. Both share the spawning code and the deadline
 * arithmetic. The groups of interactive children are also kept in a global table, which the
 * interrupt's clean-up reads to kill them.
 */
#include "vorn-core/util/process.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn {

namespace {

// Owns both ends of a pipe and closes what is still open on destruction, so early returns leak
// nothing. An end set to -1 counts as closed or handed over.
struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() { close_all(); }
    void close_end(int i) {
        if (fd[i] >= 0) {
            ::close(fd[i]);
            fd[i] = -1;
        }
    }
    void close_all() {
        close_end(0);
        close_end(1);
    }
};

std::vector<std::string> build_environment(const ProcessSpec& spec) {
    std::vector<std::string> env;
    std::set<std::string> dropped(spec.unset_env.begin(), spec.unset_env.end());
    // Names about to be set are dropped from the inherited entries too, or the child would get the
    // same name twice.
    for (const auto& [k, v] : spec.set_env) dropped.insert(k);
    if (!spec.clear_env) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            auto eq = entry.find('=');
            std::string name(entry.substr(0, eq));
            if (!dropped.contains(name)) env.emplace_back(entry);
        }
    }
    for (const auto& [k, v] : spec.set_env) env.push_back(k + "=" + v);
    return env;
}

// Writing to a child that has closed its input would otherwise end this process by SIGPIPE;
// ignored, the write fails with EPIPE and the callers handle that. The static makes it happen
// once, whichever thread comes first.
void ignore_sigpipe_once() {
    static const bool done = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

// Starts the program with the given descriptors as its standard streams
// (-1: /dev/null), in its own process group with default signal handling and
// no signal blocked (vorn's own threads block those its clean-up waits for).
Result<pid_t> spawn_child(const ProcessSpec& spec, int in_fd, int out_fd, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::array<int, 3> fds = {in_fd, out_fd, err_fd};
    for (int target = 0; target < 3; ++target) {
        if (fds[target] >= 0) {
            // The pipes are opened close-on-exec, and dup2 gives the child copies without that
            // flag, so just these three streams survive into the new program.
            posix_spawn_file_actions_adddup2(&actions, fds[target], target);
        } else {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An ignored signal stays ignored across exec, so without this the child would inherit the
    // ignored SIGPIPE set by ignore_sigpipe_once.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigset_t nomask;
    sigemptyset(&nomask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &nomask);
    // Group 0 means a new group whose id is the child's pid, which is why kill(-pid) elsewhere
    // reaches the child and its descendants in that group.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv_s;
    argv_s.push_back(spec.program);
    argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_s is complete, since growing the vector could move the
    // strings. argv_s and env_s must stay alive until the spawn call returns.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_s = build_environment(spec);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so rc is used below and not errno.
    int rc = ::posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return fail(
            VornError::make(ErrorKind::io, fmt::format("could not run '{}': {}", spec.program, std::strerror(rc)))
                .with_source(std::make_shared<IoErrorSource>(std::error_code(rc, std::system_category()))));
    }
    return pid;
}

// The process groups of the live `Child` objects, for the interrupt's
// clean-up: a slot holds a group id or 0. Lock-free atomics, so that the
// clean-up reads them whatever the other threads were doing.
std::array<std::atomic<pid_t>, 64> g_child_groups{};

void remember_group(pid_t group) {
    for (auto& slot : g_child_groups) {
        // Set anew for each slot, because a failed exchange overwrites it with the group found
        // there.
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) return;
    }
}

void forget_group(pid_t group) {
    for (auto& slot : g_child_groups) {
        pid_t held = group;
        if (slot.compare_exchange_strong(held, 0)) return;
    }
}

// The clean-up of an `EndChildrenOnInterrupt`: every child group not yet
// ended is killed.
void kill_child_groups() {
    for (auto& slot : g_child_groups) {
        const pid_t group = slot.load();
        // Free slots hold 0 and must be skipped: kill with 0 would signal this program's own
        // group.
        if (group > 0) ::kill(-group, SIGKILL);
    }
}

// Kills the whole group, or the child alone if the group cannot be signalled, then waits for it.
// The slot is cleared before the wait: until the child is reaped its pid cannot be reused, so the
// table never points at a stranger's group. If neither signal could be sent, there is no wait.
void kill_group_and_reap(pid_t pid) {
    const bool sent = ::kill(-pid, SIGKILL) == 0 || ::kill(pid, SIGKILL) == 0;
    forget_group(pid);
    if (!sent) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Milliseconds to wait in poll: -1 without a deadline, 0 once it has passed,
// else the time left rounded up.
int poll_wait(const Deadline& deadline) {
    if (!deadline) return -1;
    const auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // Rounding up matters because callers take 0 as "deadline passed": with 0.3 ms left this gives
    // 1, not 0. The wait is capped at an hour to fit an int; callers loop and ask again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 1000 * 60 * 60));
}

bool passed(const Deadline& deadline) { return deadline && std::chrono::steady_clock::now() >= *deadline; }

}  // namespace

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    // Walks the PATH entries from left to right, with a fixed list when PATH is not set. For
    // "/a::/b" it tries /a, skips the empty entry and then tries /b.
    for (std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";;) {
        const auto colon = rest.find(':');
        if (const std::string_view dir = rest.substr(0, colon); !dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / name;
            struct stat st {};
            // The regular-file test is needed since a folder can also pass the X_OK check.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// Runs in three stages: spawn, poll until both outputs have ended or a limit is hit, then reap. A
// timeout is reported in the result, while too much output becomes an error after the child has
// been reaped.
Result<ProcessResult> run_process(const ProcessSpec& spec) {
    ignore_sigpipe_once();
    Pipe in, out, err;
    if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
        return fail(VornError::from_io(std::error_code(errno, std::system_category())));
    }
    const pid_t pid = VORN_TRY(spawn_child(spec, in.fd[0], out.fd[1], err.fd[1]));
    // The parent must drop its copies of the child's ends; while it held the write ends, the
    // output pipes would never report their end.
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);

    ProcessResult result;
    std::size_t written = 0;
    // With nothing to send, closing the write end at once lets the child see the end of its input.
    if (spec.stdin_data.empty()) in.close_end(1);
    // A blocking write of large input could wait for a child that itself waits for its output to
    // be read; non-blocking writes keep the loop serving both directions.
    if (in.fd[1] >= 0) ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

    const Deadline deadline = deadline_after(spec.timeout);
    bool overflow = false;
    char buf[65536];
    // Only the outputs keep the loop going. If the child closes both before taking all its input,
    // the rest of the input is dropped.
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[3];
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (out.fd[0] >= 0) {
            fds[n] = {out.fd[0], POLLIN, 0};
            idx_out = n++;
        }
        if (err.fd[0] >= 0) {
            fds[n] = {err.fd[0], POLLIN, 0};
            idx_err = n++;
        }
        if (in.fd[1] >= 0) {
            fds[n] = {in.fd[1], POLLOUT, 0};
            idx_in = n++;
        }
        const int wait = poll_wait(deadline);
        if (wait == 0) {
            result.timed_out = true;
            break;
        }
        int pr = ::poll(fds, n, wait);
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto drain = [&](int idx, Pipe& p, std::string& sink) {
            // A hang-up also leads to a read, so that data left in the pipe is fetched before read
            // returns 0 and the end is closed.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(p.fd[0], buf, sizeof buf);
            if (got > 0) {
                sink.append(buf, static_cast<std::size_t>(got));
                // Exactly max_output bytes are still allowed. The check follows the append, so the
                // sink may pass the bound by up to one buffer before the loop stops.
                if (sink.size() > spec.max_output) overflow = true;
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                p.close_end(0);
            }
        };
        drain(idx_out, out, result.out);
        drain(idx_err, err, result.err);
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(in.fd[1], spec.stdin_data.data() + written, spec.stdin_data.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            // A child that stops reading its input is no error here; the input is closed and its
            // output is still collected.
            if (put < 0 && errno != EAGAIN && errno != EINTR) in.close_end(1);
            if (written >= spec.stdin_data.size()) in.close_end(1);
        }
        if (overflow) break;
    }
    in.close_all();
    // The group is killed before the blocking wait further down, which could otherwise last as
    // long as the child does.
    if (result.timed_out || overflow) ::kill(-pid, SIGKILL);

    int status = 0;
    if (!result.timed_out && !overflow) {
        // The streams are closed; give the child until the deadline to exit.
        while (true) {
            // A child may close its streams and keep running, so it is checked without blocking,
            // about every 2 ms, and the deadline still applies.
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) break;
            if (w < 0 && errno != EINTR) break;
            if (passed(deadline)) {
                result.timed_out = true;
                ::kill(-pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            ::usleep(2000);
        }
    } else {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    if (overflow) {
        return fail(VornError::make(ErrorKind::io,
                                    fmt::format("output of '{}' exceeds {} bytes", spec.program, spec.max_output)));
    }
    return result;
}

Deadline deadline_after(std::chrono::nanoseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    // A negative limit gives a deadline that has already passed.
    if (limit.count() < 0) return now;
    // Comparing with the room left on the clock avoids the overflow that adding first could cause.
    if (limit > Clock::time_point::max() - now) return std::nullopt;
    return now + std::chrono::duration_cast<Clock::duration>(limit);
}

Deadline deadline_after_seconds(std::uint64_t seconds) {
    // Whole seconds that fit in nanoseconds: with a 64-bit count that is 9223372036, about 292
    // years. Larger values mean no limit, and the check keeps the conversion in deadline_after
    // from overflowing.
    constexpr auto max_seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count());
    if (seconds > max_seconds) return std::nullopt;
    return deadline_after(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

namespace {

// Reads errno, so call it right after the failed system call, before anything else can change it.
VornError errno_error() { return VornError::from_io(std::error_code(errno, std::system_category())); }

}  // namespace

Result<Child> Child::start(const ProcessSpec& spec) {
    ignore_sigpipe_once();
    Pipe in, out;
    if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0) return fail(errno_error());
    // An interrupt's clean-up that comes while the child starts waits until
    // its group is known.
    std::optional<CleanupDeferred> deferred(std::in_place);
    auto spawned = spawn_child(spec, in.fd[0], out.fd[1], -1);
    if (spawned) remember_group(*spawned);
    deferred.reset();
    const pid_t pid = VORN_TRY(std::move(spawned));
    in.close_end(0);
    out.close_end(1);
    Child child;
    child.pid_ = pid;
    // The swaps hand the parent's ends to the child object and leave -1 in the pipes, whose
    // destructors then have nothing of it to close.
    std::swap(child.in_, in.fd[1]);
    std::swap(child.out_, out.fd[0]);
    ::fcntl(child.in_, F_SETFL, O_NONBLOCK);
    ::fcntl(child.out_, F_SETFL, O_NONBLOCK);
    child.max_line_ = spec.max_output;
    return child;
}

// The members start from their defaults, so the assignment finds no earlier child to end.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended first, or its process and pipes would be lost. The
        // exchanges then leave the source owning nothing, so destroying it does not kill the moved
        // child.
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        in_ = std::exchange(other.in_, -1);
        out_ = std::exchange(other.out_, -1);
        max_line_ = other.max_line_;
        buffer_ = std::move(other.buffer_);
        out_ended_ = other.out_ended_;
    }
    return *this;
}

Child::~Child() { kill_and_reap(); }

void Child::close_pipes() {
    if (in_ >= 0) ::close(std::exchange(in_, -1));
    if (out_ >= 0) ::close(std::exchange(out_, -1));
}

void Child::kill_and_reap() {
    // The pid is set to -1 as it is passed on, which makes a second call, or the destructor after
    // an explicit call, do nothing.
    if (pid_ > 0) kill_group_and_reap(std::exchange(pid_, -1));
    close_pipes();
}

// Writes first and polls only when the pipe is full, so a passed deadline does not stop data that
// fits at once. When it returns false, part of the data may already have reached the child.
Result<bool> Child::write_all(std::string_view data, const Deadline& deadline) {
    if (in_ < 0) return fail(VornError::from_io(std::make_error_code(std::errc::broken_pipe)));
    while (!data.empty()) {
        const ssize_t put = ::write(in_, data.data(), data.size());
        if (put > 0) {
            data.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (put == 0) return fail(VornError::from_io(std::make_error_code(std::errc::broken_pipe)));
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return fail(errno_error());
        pollfd p{in_, POLLOUT, 0};
        const int wait = poll_wait(deadline);
        if (wait == 0) return false;
        const int pr = ::poll(&p, 1, wait);
        if (pr < 0 && errno != EINTR) return fail(errno_error());
        if (pr == 0 && passed(deadline)) return false;
    }
    return true;
}

// Serves lines from buffer_ first and reads only when it holds no complete line. For the output
// "a\r\nb\nc" successive calls give "a", "b", then "c" once the output has ended, then end. A
// timeout keeps the partial line in buffer_ for the next call.
Result<LineRead> Child::read_line(const Deadline& deadline) {
    std::size_t scanned = 0;
    bool read_once = false;
    for (;;) {
        const auto nl = buffer_.find('\n', scanned);
        // The text up to the end of the line, or all of it while no end has
        // arrived: longer than the bound (a "\r" before the end not counted)?
        const std::size_t held = nl != std::string::npos ? nl : buffer_.size();
        // With a bound of 5, "hello\r" is still allowed because the "\r" may belong to a line end
        // to come; if "x" follows instead, 7 bytes are held and the line is too long.
        const bool cr = held > 0 && buffer_[held - 1] == '\r';
        if (held - (cr ? 1 : 0) > max_line_) {
            // Nothing more of this output is read or kept.
            buffer_.clear();
            buffer_.shrink_to_fit();
            // Marks the output as ended, so later calls return end even if the child goes on
            // writing.
            out_ended_ = true;
            return LineRead{LineRead::Kind::too_long, {}};
        }
        if (nl != std::string::npos) {
            LineRead r{LineRead::Kind::line, buffer_.substr(0, nl)};
            buffer_.erase(0, nl + 1);
            if (!r.text.empty() && r.text.back() == '\r') r.text.pop_back();
            return r;
        }
        // The text so far holds no line end, so the next search starts behind it instead of
        // scanning a long line again after each read.
        scanned = buffer_.size();
        if (out_ended_ || out_ < 0) {
            if (buffer_.empty()) return LineRead{LineRead::Kind::end, {}};
            LineRead r{LineRead::Kind::line, std::exchange(buffer_, {})};
            if (!r.text.empty() && r.text.back() == '\r') r.text.pop_back();
            return r;
        }
        // Output that keeps coming without a line end is not waited for
        // past the deadline (what is there is still read once).
        if (read_once && passed(deadline)) return LineRead{LineRead::Kind::timed_out, {}};
        char buf[65536];
        const ssize_t got = ::read(out_, buf, sizeof buf);
        if (got > 0) {
            buffer_.append(buf, static_cast<std::size_t>(got));
            read_once = true;
            continue;
        }
        if (got == 0) {
            // Going round once more lets the branch above hand out a last line without a line end.
            out_ended_ = true;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return fail(errno_error());
        pollfd p{out_, POLLIN, 0};
        const int wait = poll_wait(deadline);
        // A wait of 0 still polls once, so output that is already there is read even after the
        // deadline has passed.
        const int pr = ::poll(&p, 1, wait);
        if (pr < 0 && errno != EINTR) return fail(errno_error());
        if (pr == 0 && passed(deadline)) return LineRead{LineRead::Kind::timed_out, {}};
    }
}

// The clean-up function takes no arguments, which is why the groups live in a global table and not
// in this object.
EndChildrenOnInterrupt::EndChildrenOnInterrupt() : cleanup_(&kill_child_groups) {}

}  // namespace vorn
