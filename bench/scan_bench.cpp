// `vorn scan --json` over a project holding 1,000 skill folders: 600 in the
// claude skills folder, 400 in the shared .agents skills folder, every fourth
// of them with a vorn.toml and the others a SKILL.md with front matter; a
// tenth are tracked in vorn.lock. Prints the median, mean and 95th percentile
// of 21 runs (target: median at most 150 ms).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/spawn.h"
#include "vorn-core/lock/lockfile.h"

namespace fs = std::filesystem;

namespace {

// Builds a project of generated skill folders in a scratch folder, then times repeated runs of the
// scan over it. The project is made once, before the timing, so each sample covers only the
// spawned process. A failed build or run sets the exit status and skips the statistics, while the
// times themselves are only printed.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool build_project(const fs::path& project, int count) {
    vorn::Lockfile lockfile;
    for (int i = 0; i < count; ++i) {
        const std::string name = "skill-" + std::to_string(1000 + i);
        // The remainder of i by 5 sends three of every five skills to the first folder: of 1,000,
        // i % 5 of 0, 1 or 2 gives 600 and 3 or 4 gives 400.
        const std::string folder = (i % 5 < 3 ? ".claude/skills/" : ".agents/skills/") + name;
        if (i % 4 == 0) {
            write(project / folder / "vorn.toml", "id = \"" + name +
                                                      "\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = "
                                                      "\"Bench skill.\"\nfiles = [\"SKILL.md\"]\n");
        }
        write(project / folder / "SKILL.md", "---\nname: " + name + "\ndescription: Bench skill " + std::to_string(i) +
                                                 ".\nversion: 0.1.0\n---\n\n# " + name + "\n\nDo the thing.\n");
        if (i % 10 == 0) {
            // The lockfile is keyed by skill name, and names are unique because each holds 1000 +
            // i. The paths stay relative to the project.
            vorn::CapabilityLockEntry& entry = lockfile.capabilities[name];
            entry.version = "1.0.0";
            entry.source = vorn::LocalSource{folder};
            vorn::TargetLockEntry target;
            target.installed_path = folder;
            target.sha256 = std::string(64, 'a');
            target.ownership = vorn::TargetOwnership::imported;
            entry.targets.emplace(i % 5 < 3 ? "claude" : "open-agents", target);
        }
    }
    return vorn::write_lockfile(project, lockfile).has_value();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string vorn = bench::vorn_path(argc, argv);
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    constexpr int kRuns = 21;

    const bench::Scratch scratch = bench::make_scratch("scan-bench");
    if (scratch.root.empty()) return 1;
    int status = 0;
    if (!build_project(scratch.project, count)) {
        std::fprintf(stderr, "scan_bench: could not build the project\n");
        // Sets the status instead of returning, so that the scratch folder is still removed at the
        // end.
        status = 1;
    }
    std::vector<double> samples;
    for (int i = 0; status == 0 && i < kRuns; ++i) {
        // The scratch environment replaces this process's own, so HOME and the XDG folders point
        // into the scratch home and not at the user's files.
        const double us = bench::run_once({vorn, "scan", "--json"}, scratch.project, scratch.env);
        if (us < 0) {
            std::fprintf(stderr, "scan_bench: 'vorn scan --json' failed\n");
            status = 1;
            break;
        }
        samples.push_back(us / 1000.0);
    }
    if (status == 0) {
        // With 21 sorted samples the median is index 10 and p95 is index 21 * 95 / 100 = 19, the
        // second slowest.
        const bench::Stats s = bench::stats(samples);
        std::printf("vorn scan --json (%d skill folders)   median %6.1f ms   mean %6.1f ms   p95 %6.1f ms\n", count,
                    s.median, s.mean, s.p95);
    }
    std::error_code ec;
    // Setting the variable to any value, even an empty one, keeps the folder. The error code
    // overload keeps a failed removal from throwing or changing the status.
    if (std::getenv("SCAN_BENCH_KEEP") == nullptr) fs::remove_all(scratch.root, ec);
    return status;
}
