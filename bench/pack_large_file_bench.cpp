// `vorn pack build` and `vorn add pack` of a source pack whose one skill
// holds a 1 GiB file (sparse, so that it costs no disk until copied),
// against the same commands on the pack whose skill holds SKILL.md alone.
// Both commands write the file through a piece at a time (into the artifact,
// then out of it into the project): their peak resident memory is expected
// within 64 MiB of the small pack's. Best time and highest peak of a few
// runs each; each build writes a new artifact, each add runs in a fresh
// project.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/sparse_file.h"
#include "bench/spawn.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kLargeBytes = std::uintmax_t{1} << 30;
constexpr int kRuns = 2;

// The source pack bench/<id> 1.0.0 for claude in `root`: the skill <id> with
// SKILL.md and, when `large` is not 0, big.bin of that many bytes (a few at
// each end, a hole between).
void make_pack(const fs::path& root, const std::string& id, std::uintmax_t large) {
    bench::write_text(root / "vorn-pack.toml",
                      "schema = 1\nname = \"bench/" + id +
                          "\"\nversion = \"1.0.0\"\ndescription = \"Benchmark pack.\"\n\n[build]\n"
                          "targets = [\"claude\"]\n\n[[capabilities]]\npath = \"skills/" +
                          id + "\"\n");
    const fs::path skill = root / "skills" / id;
    bench::write_text(skill / "SKILL.md", "---\nname: " + id + "\ndescription: Benchmark skill.\n---\n\n# Big\n");
    bench::write_text(skill / "vorn.toml",
                      "id = \"" + id +
                          "\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = \"Benchmark skill.\"\n"
                          "files = [\"SKILL.md\"" +
                          (large ? ", \"big.bin\"]\n" : "]\n"));
    if (large == 0) return;
    bench::write_sparse(skill / "big.bin", large);
}

// The best time and highest peak of `kRuns` builds of the pack in `root`
// into `artifact`, which holds the last one's artifact afterwards.
bench::Measured measure_build(const std::string& vorn, const fs::path& root, const fs::path& artifact) {
    return bench::best_measured(kRuns, [&](int) {
        std::error_code ec;
        fs::remove(artifact, ec);
        return std::vector<std::string>{vorn, "pack", "build", root.string(), "--output", artifact.string()};
    });
}

// The best time and highest peak of `kRuns` installs of `artifact` for
// claude, each in a fresh project.
bench::Measured measure_add(const std::string& vorn, const bench::Scratch& s, const fs::path& artifact) {
    return bench::best_of(kRuns, [&](int i) {
        const fs::path project = s.root / ("run-" + std::to_string(i));
        fs::create_directories(project);
        if (bench::run_once({vorn, "init"}, project, s.env) < 0) return bench::Measured{};
        const bench::Measured m =
            bench::run_measured({vorn, "add", "pack", artifact.string(), "-a", "claude"}, project);
        std::error_code ec;
        fs::remove_all(project, ec);
        return m;
    });
}

// Prints the two rows of `command` and how much more memory the large pack took.
void print_rows(const std::string& command, const bench::Measured& big, const bench::Measured& small) {
    const double extra_mib = static_cast<double>(big.peak_kib - small.peak_kib) / 1024.0;
    std::printf("  %-28s%9.1f ms   peak %7.1f MiB\n", (command + ", large file").c_str(), big.us / 1000.0,
                static_cast<double>(big.peak_kib) / 1024.0);
    std::printf("  %-28s%9.1f ms   peak %7.1f MiB\n", (command + ", SKILL.md only").c_str(), small.us / 1000.0,
                static_cast<double>(small.peak_kib) / 1024.0);
    std::printf("  %-28s%9.1f MiB (expected at most 64 MiB) %s\n", "peak above the small pack", extra_mib,
                extra_mib <= 64.0 ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    // Absolute: each add runs in its own project folder.
    const std::string vorn = fs::absolute(bench::vorn_path(argc, argv)).string();
    const bench::Scratch s = bench::make_scratch("pack-large-file-bench");
    if (s.root.empty()) return 1;
    // `run_measured` gives its child this process's environment.
    for (const std::string& e : s.env) ::putenv(const_cast<char*>(e.c_str()));

    const fs::path small = s.root / "packs/small";
    const fs::path large = s.root / "packs/large";
    make_pack(small, "small", 0);
    make_pack(large, "large", kLargeBytes);
    const fs::path small_artifact = s.root / "small.vornpack";
    const fs::path large_artifact = s.root / "large.vornpack";

    int status = 0;
    const bench::Measured build_small = measure_build(vorn, small, small_artifact);
    const bench::Measured build_large = measure_build(vorn, large, large_artifact);
    if (build_small.us < 0 || build_large.us < 0) {
        std::fprintf(stderr, "pack_large_file_bench: a build failed (vorn %s)\n", vorn.c_str());
        status = 1;
    }
    const bench::Measured add_small = status == 0 ? measure_add(vorn, s, small_artifact) : bench::Measured{};
    const bench::Measured add_large = status == 0 ? measure_add(vorn, s, large_artifact) : bench::Measured{};
    if (status == 0 && (add_small.us < 0 || add_large.us < 0)) {
        std::fprintf(stderr, "pack_large_file_bench: an add pack failed (vorn %s)\n", vorn.c_str());
        status = 1;
    }
    if (status == 0) {
        std::printf("pack of a skill with a %.0f MiB file (best of %d)\n", static_cast<double>(kLargeBytes) / 1048576.0,
                    kRuns);
        print_rows("vorn pack build", build_large, build_small);
        print_rows("vorn add pack", add_large, add_small);
    }
    std::error_code ec;
    fs::remove_all(s.root, ec);
    return status;
}
