// Start-up time of `vorn --version` next to `git --version`: each is spawned
// many times with its output sent to /dev/null, alternating, and the median
// and mean wall times are printed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Spawns `argv` with stdout and stderr on /dev/null, waits, and returns the
// wall time in microseconds (negative when it cannot run).
double run_once(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::micro>(end - start).count();
}

struct Stats {
    double median = 0;
    double mean = 0;
};

Stats stats(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    Stats s;
    s.median = samples[samples.size() / 2];
    for (double v : samples) s.mean += v;
    s.mean /= static_cast<double>(samples.size());
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string vorn = argc > 1 ? argv[1] : "";
    if (vorn.empty()) {
        // The benchmark lives in <build>/bench, the executable in <build>.
        vorn =
            (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "vorn")
                .string();
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::vector<std::string> vorn_cmd = {vorn, "--version"};
    const std::vector<std::string> git_cmd = {"git", "--version"};
    for (int i = 0; i < 10; ++i) {  // warm the page cache
        run_once(vorn_cmd);
        run_once(git_cmd);
    }
    std::vector<double> vorn_times, git_times;
    for (int i = 0; i < rounds; ++i) {
        double v = run_once(vorn_cmd);
        double g = run_once(git_cmd);
        if (v < 0 || g < 0) {
            std::fprintf(stderr, "startup_bench: could not run %s or git\n", vorn.c_str());
            return 1;
        }
        vorn_times.push_back(v);
        git_times.push_back(g);
    }
    Stats v = stats(vorn_times), g = stats(git_times);
    std::printf("startup (%d runs)    median      mean\n", rounds);
    std::printf("vorn --version    %7.0f us %7.0f us\n", v.median, v.mean);
    std::printf("git --version     %7.0f us %7.0f us\n", g.median, g.mean);
    std::printf("vorn / git (median): %.2f\n", v.median / g.median);
    return 0;
}
