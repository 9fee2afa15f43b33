// Throughput of the tree hash over a tree of 10,000 files (200 MB), compared
// with sha256sum over the same files. Both run on a warm page cache; each
// figure is the best of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vorn-core/sources/cache.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/process.h"
#include "vorn-core/util/temp_folder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr std::size_t kTotalBytes = 200u << 20;
constexpr int kRuns = 5;

// Writes the files; sizes vary around the mean so that reads are not uniform.
std::vector<std::string> make_tree(const fs::path& root) {
    // The fixed seed gives the same sizes and contents on every run, so figures from different
    // runs compare the same tree.
    std::mt19937_64 rng(42);
    const std::size_t files = kFolders * kFilesPerFolder;
    const std::size_t mean = kTotalBytes / files;
    std::vector<std::size_t> sizes(files);
    std::size_t sum = 0;
    for (auto& s : sizes) {
        // The mean is 20,971 bytes, so sizes go from 10,485 to 31,455.
        s = mean / 2 + rng() % mean;  // 0.5x .. 1.5x of the mean
        sum += s;
    }
    // The last file takes what the sum lacks to reach the total. A sum already above it adds
    // nothing, and the tree is then somewhat larger than 200 MiB.
    sizes.back() += kTotalBytes - std::min(sum, kTotalBytes);
    std::string buffer;
    std::vector<std::string> relative;
    std::size_t k = 0;
    for (int d = 0; d < kFolders; ++d) {
        fs::create_directories(root / ("dir" + std::to_string(d)));
        for (int f = 0; f < kFilesPerFolder; ++f, ++k) {
            buffer.resize(sizes[k]);
            // Filled eight bytes at a time; the last copy is cut to what is left, 5 bytes for a
            // file of 10,485.
            for (std::size_t i = 0; i < buffer.size(); i += 8) {
                std::uint64_t r = rng();
                std::memcpy(buffer.data() + i, &r, std::min<std::size_t>(8, buffer.size() - i));
            }
            std::string rel = "dir" + std::to_string(d) + "/file" + std::to_string(f) + ".bin";
            // The temporary stream closes at the end of the statement, so each file is written out
            // before the next begins.
            std::ofstream(root / rel, std::ios::binary)
                .write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            relative.push_back(std::move(rel));
        }
    }
    return relative;
}

template <class F>
double best_seconds(F&& run) {
    // Starts above any real duration, so the first run replaces it. The minimum is kept because
    // disturbances only add time.
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    auto temp = vorn::TempFolder::create({}, "vorn-bench-");
    if (!temp) {
        std::fprintf(stderr, "cannot create a temporary folder: %s\n", temp.error().message.c_str());
        return 1;
    }
    const fs::path root = temp->path() / "tree";
    auto files = make_tree(root);
    // Read back from the disk, since the total can exceed the constant.
    std::uintmax_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(root / f);

    vorn::ProcessSpec sum;
    sum.program = "sha256sum";
    // The paths are relative to the tree, which is why the working folder is set to its root.
    sum.args = files;
    sum.cwd = root;
    // Warm the page cache for both.
    if (!vorn::hash_tree(root) || !vorn::run_process(sum)) return 1;

    bool ok = true;
    // After a failure the remaining hashes are skipped and take almost no time, so `ours` means
    // something only once `ok` has been checked.
    double ours = best_seconds([&] { ok = ok && vorn::hash_tree(root).has_value(); });
    double theirs = best_seconds([&] {
        auto r = vorn::run_process(sum);
        ok = ok && r && r->exit_code == 0;
    });
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double mb = static_cast<double>(bytes) / (1 << 20);
    std::printf("hash_tree_bench: %zu files, %.1f MB, best of %d runs\n", files.size(), mb, kRuns);
    std::printf("  hash_tree  %7.3f s  %8.1f MB/s\n", ours, mb / ours);
    std::printf("  sha256sum  %7.3f s  %8.1f MB/s\n", theirs, mb / theirs);
    // Both handle the same bytes, so the throughput ratio is the inverse ratio of the times: 0.2 s
    // against 0.4 s prints 2.00x.
    std::printf("  ratio (hash_tree / sha256sum throughput): %.2fx\n", theirs / ours);
    return 0;
}
