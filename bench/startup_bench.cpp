// Start-up time, paired in one run: `vorn --version` next to `git --version`,
// and a `vorn policy evaluate` call (one Bash call against a 20-rule policy,
// as a harness hook runs it) next to `vorn --version`. Each command is
// spawned many times with its output sent to /dev/null, in turn, and the
// median and mean wall times and the two ratios of medians are printed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/policy_sample.h"
#include "bench/spawn.h"

namespace fs = std::filesystem;

using bench::run_once;
using bench::stats;
using bench::Stats;

int main(int argc, char** argv) {
    const std::string vorn = fs::absolute(bench::vorn_path(argc, argv)).string();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    char pattern[] = "/tmp/vorn-startup-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path project = pattern;
    fs::create_directories(project / ".claude/policies/bench");
    std::ofstream(project / ".claude/policies/bench/policy.toml") << bench::twenty_rules();
    const fs::path call = project / "call.json";
    std::ofstream(call) << R"({"hook_event_name":"PreToolUse","tool_name":"Bash",)"
                        << R"("tool_input":{"command":"git status && npm test 2>&1 | tee build/log.txt"}})";

    const std::vector<std::string> vorn_cmd = {vorn, "--version"};
    const std::vector<std::string> git_cmd = {"git", "--version"};
    const std::vector<std::string> eval_cmd = {vorn, "policy", "evaluate", "--harness", "claude", "--policy", "bench"};
    for (int i = 0; i < 10; ++i) {  // warm the page cache
        run_once(vorn_cmd);
        run_once(git_cmd);
        run_once(eval_cmd, project, {}, call);
    }
    std::vector<double> vorn_times, git_times, eval_times;
    for (int i = 0; i < rounds; ++i) {
        const double v = run_once(vorn_cmd);
        const double g = run_once(git_cmd);
        const double e = run_once(eval_cmd, project, {}, call);
        if (v < 0 || g < 0 || e < 0) {
            std::fprintf(stderr, "startup_bench: could not run %s or git\n", vorn.c_str());
            fs::remove_all(project);
            return 1;
        }
        vorn_times.push_back(v);
        git_times.push_back(g);
        eval_times.push_back(e);
    }
    fs::remove_all(project);
    const Stats v = stats(vorn_times), g = stats(git_times), e = stats(eval_times);
    std::printf("startup (%d runs)         median      mean\n", rounds);
    std::printf("vorn --version         %7.0f us %7.0f us\n", v.median, v.mean);
    std::printf("git --version          %7.0f us %7.0f us\n", g.median, g.mean);
    std::printf("vorn policy evaluate   %7.0f us %7.0f us\n", e.median, e.mean);
    std::printf("vorn --version / git --version (median): %.2f (target <= 1.05)\n", v.median / g.median);
    std::printf("policy evaluate / vorn --version (median): %.2f (target <= 1.25)\n", e.median / v.median);
    return 0;
}
