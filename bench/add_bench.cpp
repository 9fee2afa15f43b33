// Time per `vorn add` as a project grows: a fresh project (with its own HOME
// and XDG folders) gets 200 skill folders added one by one for two harnesses,
// each add a separate run of the vorn executable, as a user would type them.
// Prints the median, mean and 95th percentile per add, and the mean of the
// first and last 20 adds, which shows how an add scales with the lockfile
// and the capability index it rewrites.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/spawn.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

double mean_of(const std::vector<double>& samples, std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i) sum += samples[i];
    return sum / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string vorn = bench::vorn_path(argc, argv);
    const int count = argc > 2 ? std::atoi(argv[2]) : 200;
    if (count < 20) {
        std::fprintf(stderr, "add_bench: at least 20 adds\n");
        return 2;
    }

    char pattern[] = "/tmp/vorn-add-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    const fs::path project = root / "project";
    const fs::path home = root / "home";
    fs::create_directories(project);
    fs::create_directories(home);
    const std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
    };

    int status = 0;
    if (bench::run_once({vorn, "init"}, project, env) < 0) {
        std::fprintf(stderr, "add_bench: 'vorn init' failed with %s\n", vorn.c_str());
        status = 1;
    }
    for (int i = 0; status == 0 && i < count; ++i) {
        const std::string name = "skill-" + std::to_string(1000 + i);
        const fs::path folder = project / "drafts" / name;
        write(folder / "SKILL.md", "---\nname: " + name + "\ndescription: Benchmark skill " + name +
                                       ".\nversion: 1.0.0\n---\n\n# " + name + "\n\nSteps.\n");
        write(folder / "checklist.md", std::string(2000, 'x') + "\n");
        write(folder / "vorn.toml",
              "id = \"" + name +
                  "\"\nversion = \"1.0.0\"\ntype = \"skill\"\n"
                  "description = \"Benchmark skill.\"\nfiles = [\"SKILL.md\", \"checklist.md\"]\n");
    }

    std::vector<double> samples;
    for (int i = 0; status == 0 && i < count; ++i) {
        const std::string source = "drafts/skill-" + std::to_string(1000 + i);
        const double us =
            bench::run_once({vorn, "add", source, "--harness", "claude", "--harness", "cursor"}, project, env);
        if (us < 0) {
            std::fprintf(stderr, "add_bench: 'vorn add %s' failed\n", source.c_str());
            status = 1;
            break;
        }
        samples.push_back(us / 1000.0);
    }
    if (status == 0) {
        const bench::Stats s = bench::stats(samples);
        std::printf("add (%d skills, 2 harnesses each)   median %6.1f ms   mean %6.1f ms   p95 %6.1f ms\n", count,
                    s.median, s.mean, s.p95);
        std::printf("first 20 adds mean %6.1f ms, last 20 adds mean %6.1f ms\n", mean_of(samples, 0, 20),
                    mean_of(samples, samples.size() - 20, 20));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
