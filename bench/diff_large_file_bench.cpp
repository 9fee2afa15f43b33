// `vorn diff` of a skill holding one large file (sparse in its source, so it
// costs no disk until installed) whose installed copy had its first bytes
// changed, against the diff of a skill with no such file whose SKILL.md was
// edited. The diff hashes each file as a stream and reports a file too large
// for a patch by its sizes and digests: its peak memory is expected within
// 64 MiB of the small diff's. Two sizes: 1 GiB, and 400 MiB (below the size
// at which libgit2 stops reading a file to diff it, so a diff that hands it
// the file shows). Best time and highest peak of a few runs each.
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

constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;
constexpr std::uintmax_t kLargeSizes[] = {1024 * kMiB, 400 * kMiB};
constexpr int kRuns = 3;

std::string large_name(std::uintmax_t bytes) { return "large-" + std::to_string(bytes / kMiB); }

}  // namespace

int main(int argc, char** argv) {
    // Absolute: each command runs in the project folder.
    const std::string vorn = fs::absolute(bench::vorn_path(argc, argv)).string();
    const bench::Scratch s = bench::make_scratch("diff-large-file-bench");
    if (s.root.empty()) return 1;
    // `run_measured` gives its child this process's environment.
    for (const std::string& e : s.env) ::putenv(const_cast<char*>(e.c_str()));

    std::vector<std::string> names = {"small"};
    bench::make_large_skill(s.project / "src/small", 0);
    for (const std::uintmax_t bytes : kLargeSizes) {
        names.push_back(large_name(bytes));
        bench::make_large_skill(s.project / "src" / names.back(), bytes);
    }
    int status = bench::run_once({vorn, "init"}, s.project) < 0 ? 1 : 0;
    for (const std::string& name : names) {
        if (status == 0 &&
            bench::run_once({vorn, "add", (s.project / "src" / name).string(), "-a", "claude"}, s.project) < 0) {
            std::fprintf(stderr, "diff_large_file_bench: the add of %s failed (vorn %s)\n", name.c_str(), vorn.c_str());
            status = 1;
        }
    }
    // One edit in each installed copy.
    const fs::path installed = s.project / ".claude/skills";
    std::ofstream(installed / "small/SKILL.md", std::ios::binary | std::ios::app) << "\nEdited.\n";
    for (const std::uintmax_t bytes : kLargeSizes)
        std::ofstream(installed / large_name(bytes) / "big.bin", std::ios::binary | std::ios::in) << "HEAD";

    // The best time and highest peak of `kRuns` diffs of `name`.
    const auto diff_of = [&](const std::string& name) {
        return bench::best_of(kRuns, [&](int) {
            return bench::run_measured({vorn, "diff", name, "-a", "claude"}, s.project);
        });
    };
    const bench::Measured plain = status == 0 ? diff_of("small") : bench::Measured{};
    if (status == 0 && plain.us < 0) {
        std::fprintf(stderr, "diff_large_file_bench: the diff of small failed (vorn %s)\n", vorn.c_str());
        status = 1;
    }
    if (status == 0) {
        std::printf("diff of a skill with a large file changed (best of %d)\n", kRuns);
        std::printf("  vorn diff, SKILL.md only      %8.1f ms   peak %7.1f MiB\n", plain.us / 1000.0,
                    plain.peak_kib / 1024.0);
    }
    for (const std::uintmax_t bytes : kLargeSizes) {
        if (status != 0) break;
        const bench::Measured big = diff_of(large_name(bytes));
        if (big.us < 0) {
            std::fprintf(stderr, "diff_large_file_bench: the diff of %s failed (vorn %s)\n", large_name(bytes).c_str(),
                         vorn.c_str());
            status = 1;
            break;
        }
        const double extra_mib = static_cast<double>(big.peak_kib - plain.peak_kib) / 1024.0;
        std::printf("  vorn diff, %5ju MiB file     %8.1f ms   peak %7.1f MiB\n", bytes / kMiB, big.us / 1000.0,
                    big.peak_kib / 1024.0);
        std::printf("    peak above the small diff   %8.1f MiB (expected at most 64 MiB) %s\n", extra_mib,
                    extra_mib <= 64.0 ? "ok" : "OVER");
    }
    std::error_code ec;
    fs::remove_all(s.root, ec);
    return status;
}
