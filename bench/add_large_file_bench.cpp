// `vorn add` of a skill folder holding one 1 GiB file (sparse, so it costs
// no disk until copied) against `cp` plus `sha256sum` of the same file, and
// its peak resident memory against the add of a skill with no such file.
// The add copies the file into place and into the content cache and hashes
// it as it goes, a piece at a time: its time is expected within 3x of the
// copy and the hash, its peak memory within 64 MiB of the small add's. Best
// time and highest peak of a few runs each, each add in a fresh project.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/sparse_file.h"
#include "bench/spawn.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kLargeBytes = std::uintmax_t{1} << 30;
constexpr int kRuns = 3;

// The best time and highest peak of `kRuns` adds of `source`, each in a
// fresh project with an empty cache.
bench::Measured measure_add(const std::string& vorn, const bench::Scratch& s, const std::string& source) {
    return bench::best_of(kRuns, [&](int i) {
        const fs::path project = s.root / ("run-" + std::to_string(i));
        fs::create_directories(project);
        if (bench::run_once({vorn, "init"}, project, s.env) < 0) return bench::Measured{};
        const bench::Measured m = bench::run_measured({vorn, "add", source, "-a", "claude"}, project);
        std::error_code ec;
        fs::remove_all(project, ec);
        fs::remove_all(s.home / ".cache", ec);
        return m;
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Absolute: each add runs in its own project folder.
    const std::string vorn = fs::absolute(bench::vorn_path(argc, argv)).string();
    const bench::Scratch s = bench::make_scratch("add-large-file-bench");
    if (s.root.empty()) return 1;
    // `run_measured` gives its child this process's environment.
    for (const std::string& e : s.env) ::putenv(const_cast<char*>(e.c_str()));

    const fs::path small = s.root / "sources/small";
    const fs::path large = s.root / "sources/large";
    bench::make_large_skill(small, 0);
    bench::make_large_skill(large, kLargeBytes);

    int status = 0;
    double copy_and_hash = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const fs::path copy = s.root / "copy.bin";
        const double cp = bench::run_once({"cp", (large / "big.bin").string(), copy.string()});
        const double hash = bench::run_once({"sha256sum", (large / "big.bin").string()});
        std::error_code ec;
        fs::remove(copy, ec);
        if (cp < 0 || hash < 0) {
            std::fprintf(stderr, "add_large_file_bench: cp or sha256sum failed\n");
            status = 1;
            break;
        }
        copy_and_hash = std::min(copy_and_hash, (cp + hash) / 1000.0);
    }
    const bench::Measured plain = status == 0 ? measure_add(vorn, s, small.string()) : bench::Measured{};
    const bench::Measured big = status == 0 ? measure_add(vorn, s, large.string()) : bench::Measured{};
    if (status == 0 && (plain.us < 0 || big.us < 0)) {
        std::fprintf(stderr, "add_large_file_bench: an add failed (vorn %s)\n", vorn.c_str());
        status = 1;
    }
    if (status == 0) {
        const double ratio = big.us / 1000.0 / copy_and_hash;
        const double extra_mib = static_cast<double>(big.peak_kib - plain.peak_kib) / 1024.0;
        std::printf("add of a skill with a %.0f MiB file (best of %d)\n", static_cast<double>(kLargeBytes) / 1048576.0,
                    kRuns);
        std::printf("  vorn add, large file      %8.1f ms   peak %7.1f MiB\n", big.us / 1000.0, big.peak_kib / 1024.0);
        std::printf("  vorn add, SKILL.md only   %8.1f ms   peak %7.1f MiB\n", plain.us / 1000.0,
                    plain.peak_kib / 1024.0);
        std::printf("  cp + sha256sum            %8.1f ms\n", copy_and_hash);
        std::printf("  time / (cp + sha256sum)   %8.2fx (expected at most 3x) %s\n", ratio,
                    ratio <= 3.0 ? "ok" : "OVER");
        std::printf("  peak above the small add  %8.1f MiB (expected at most 64 MiB) %s\n", extra_mib,
                    extra_mib <= 64.0 ? "ok" : "OVER");
    }
    std::error_code ec;
    fs::remove_all(s.root, ec);
    return status;
}
