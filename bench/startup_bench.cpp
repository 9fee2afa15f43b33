// Start-up time of `vorn --version` next to `git --version`: each is spawned
// many times with its output sent to /dev/null, alternating, and the median
// and mean wall times are printed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/spawn.h"

using bench::run_once;
using bench::stats;
using bench::Stats;

int main(int argc, char** argv) {
    const std::string vorn = bench::vorn_path(argc, argv);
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
