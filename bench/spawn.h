// Running a program for a benchmark: spawned with its output on /dev/null,
// timed on the monotonic clock, and summary statistics of the samples.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

// Spawns `argv` in `cwd` (the current folder when empty) with stdout and
// stderr on /dev/null, standard input from `stdin_path` (when given) and
// `env` as its environment (this process's when empty), waits, and returns
// the wall time in microseconds, or a negative value when it cannot run or
// exits with a non-zero status.
inline double run_once(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                       const std::vector<std::string>& env = {}, const std::filesystem::path& stdin_path = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!stdin_path.empty()) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdin_path.c_str(), O_RDONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// The wall time and the peak resident memory of one run.
struct Measured {
    double us = -1;     // negative when it cannot run or exits with a non-zero status
    long peak_kib = 0;  // the child's maximum resident set size
};

// Runs `argv` as `run_once` does (output on /dev/null, this process's
// environment, in `cwd` and with standard input from `stdin_path` when
// given) and reports its peak resident memory as well.
inline Measured run_measured(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                             const std::filesystem::path& stdin_path = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!stdin_path.empty()) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdin_path.c_str(), O_RDONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Measured m;
    if (rc != 0) return m;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return m;
    m.us = std::chrono::duration<double, std::micro>(end - start).count();
    m.peak_kib = usage.ru_maxrss;
    return m;
}

// The best time and the highest peak memory of `runs` measurements
// `measure(run)` makes; a failed run's figures when one fails.
template <class Measure>
Measured best_of(int runs, Measure measure) {
    Measured best;
    best.us = 1e30;
    for (int i = 0; i < runs; ++i) {
        const Measured m = measure(i);
        if (m.us < 0) return m;
        best.us = std::min(best.us, m.us);
        best.peak_kib = std::max(best.peak_kib, m.peak_kib);
    }
    return best;
}

// `best_of` the runs of the command `make_argv(run)` gives (it may also
// tidy up ahead of each run).
template <class Argv>
Measured best_measured(int runs, Argv make_argv) {
    return best_of(runs, [&](int i) { return run_measured(make_argv(i)); });
}

struct Stats {
    double median = 0;
    double mean = 0;
    double p95 = 0;
};

inline Stats stats(std::vector<double> samples) {
    Stats s;
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    s.median = samples[samples.size() / 2];
    s.p95 = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
    for (double v : samples) s.mean += v;
    s.mean /= static_cast<double>(samples.size());
    return s;
}

// The vorn executable: the first argument, else <build>/vorn next to <build>/bench.
// A scratch folder for a benchmark run: a fresh "<root>/project" and
// "<root>/home" below /tmp, and an environment whose HOME and XDG folders lie
// in that home. `root` is empty when the folder cannot be made.
struct Scratch {
    std::filesystem::path root;
    std::filesystem::path project;
    std::filesystem::path home;
    std::vector<std::string> env;
};

inline Scratch make_scratch(const std::string& name) {
    std::string pattern = "/tmp/vorn-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    Scratch s;
    s.root = pattern;
    s.project = s.root / "project";
    s.home = s.root / "home";
    std::filesystem::create_directories(s.project);
    std::filesystem::create_directories(s.home);
    s.env = {
        "HOME=" + s.home.string(),
        "XDG_CONFIG_HOME=" + (s.home / ".config").string(),
        "XDG_STATE_HOME=" + (s.home / ".local/state").string(),
        "XDG_CACHE_HOME=" + (s.home / ".cache").string(),
        "XDG_DATA_HOME=" + (s.home / ".local/share").string(),
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
    };
    return s;
}

inline std::string vorn_path(int argc, char** argv) {
    if (argc > 1 && argv[1][0] != '\0') return argv[1];
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "vorn").string();
}

}  // namespace bench
