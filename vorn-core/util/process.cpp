#include "vorn-core/util/process.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn {

namespace {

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

void ignore_sigpipe_once() {
    static const bool done = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

}  // namespace

Result<ProcessResult> run_process(const ProcessSpec& spec) {
    ignore_sigpipe_once();
    Pipe in, out, err;
    if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
        return fail(VornError::from_io(std::error_code(errno, std::system_category())));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigset_t nomask;
    sigemptyset(&nomask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &nomask);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv_s;
    argv_s.push_back(spec.program);
    argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_s = build_environment(spec);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return fail(
            VornError::make(ErrorKind::io, fmt::format("could not run '{}': {}", spec.program, std::strerror(rc)))
                .with_source(std::make_shared<IoErrorSource>(std::error_code(rc, std::system_category()))));
    }
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);

    ProcessResult result;
    std::size_t written = 0;
    if (spec.stdin_data.empty()) in.close_end(1);
    if (in.fd[1] >= 0) ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + spec.timeout;
    bool overflow = false;
    char buf[65536];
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
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        int pr = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto drain = [&](int idx, Pipe& p, std::string& sink) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(p.fd[0], buf, sizeof buf);
            if (got > 0) {
                sink.append(buf, static_cast<std::size_t>(got));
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
            if (put < 0 && errno != EAGAIN && errno != EINTR) in.close_end(1);
            if (written >= spec.stdin_data.size()) in.close_end(1);
        }
        if (overflow) break;
    }
    in.close_all();
    if (result.timed_out || overflow) ::kill(-pid, SIGKILL);

    int status = 0;
    if (!result.timed_out && !overflow) {
        // The streams are closed; give the child until the deadline to exit.
        while (true) {
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) break;
            if (w < 0 && errno != EINTR) break;
            if (std::chrono::steady_clock::now() >= deadline) {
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

}  // namespace vorn
