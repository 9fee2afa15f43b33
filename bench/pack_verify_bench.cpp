// `vorn pack verify` on an artifact of 1,000 files (50 MB), compared with
// `openssl dgst -sha256` of the same file. Verification reads the file once
// and hashes each byte twice (every body, then the whole image), so it is
// expected within about 3x of a single hash. Best of several runs each, on a
// warm page cache.
//
// Then `vorn pack extract` against `vorn pack verify` on a 1 GiB artifact
// (64 files of 16 MiB, written here a piece at a time): extraction reads the
// artifact in the same single streaming pass and writes each file while it is
// hashed, so its peak memory is expected within 64 MiB of verification's and
// its time within 3x.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/large_artifact.h"
#include "bench/spawn.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/util/sha256.h"
#include "vorn-core/util/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1000;
constexpr std::size_t kTotalBytes = 50u << 20;
constexpr int kRuns = 7;

std::vector<vorn::pack::PackArtifactContent> make_contents() {
    std::mt19937_64 rng(7);
    std::vector<vorn::pack::PackArtifactContent> out;
    const std::size_t each = kTotalBytes / kFiles;
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes(each, '\0');
        for (std::size_t k = 0; k < bytes.size(); k += 8) {
            const std::uint64_t r = rng();
            std::memcpy(bytes.data() + k, &r, std::min<std::size_t>(8, bytes.size() - k));
        }
        out.push_back({"targets/claude/.claude/skills/bulk/file" + std::to_string(i) + ".bin", std::move(bytes)});
    }
    out.push_back({"sources/bulk/vorn.toml", "id = \"bulk\"\nversion = \"1.0.0\"\ntype = \"skill\"\n"});
    return out;
}

vorn::pack::PackArtifactMetadata make_metadata(const std::vector<vorn::pack::PackArtifactContent>& contents) {
    vorn::pack::PackArtifactMetadata m;
    m.name = "bench/bulk";
    m.version = "1.0.0";
    m.capabilities = {{"bulk", vorn::CapabilityType::skill, "1.0.0", "", "bulk"}};
    vorn::pack::PackArtifactTargetCapability tc{"bulk", ".claude/skills/bulk", std::string(64, 'a'), {}, {}};
    for (const auto& c : contents) {
        if (c.path.starts_with("targets/claude/")) tc.emitted_files.push_back(c.path.substr(15));
    }
    std::sort(tc.emitted_files.begin(), tc.emitted_files.end());
    m.targets = {{"claude", {tc}}};
    return m;
}

double best_ms(const std::vector<std::string>& argv) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const double us = bench::run_once(argv);
        if (us < 0) return -1;
        best = std::min(best, us / 1000.0);
    }
    return best;
}

constexpr int kLargeRuns = 3;

// Extraction of the 1 GiB artifact against its verification; false when a
// run failed.
bool large_extraction(const std::string& vorn, const fs::path& folder) {
    const fs::path artifact = folder / "large.vornpack";
    if (!bench::write_large_artifact(artifact)) {
        std::fprintf(stderr, "cannot write the large artifact\n");
        return false;
    }
    const fs::path output = folder / "extracted";
    const bench::Measured verify = bench::best_measured(kLargeRuns, [&](int) {
        return std::vector<std::string>{vorn, "pack", "verify", artifact.string()};
    });
    // Each extraction starts from no output folder.
    const bench::Measured extract = bench::best_measured(kLargeRuns, [&](int) {
        std::error_code ec;
        fs::remove_all(output, ec);
        return std::vector<std::string>{vorn, "pack",   "extract", artifact.string(),
                                        "-a", "claude", "-o",      output.string()};
    });
    std::error_code ec;
    fs::remove_all(output, ec);
    fs::remove(artifact, ec);
    if (verify.us < 0 || extract.us < 0) {
        std::fprintf(stderr, "a large run failed (vorn %s)\n", vorn.c_str());
        return false;
    }
    const double ratio = extract.us / verify.us;
    std::printf("pack_extract: %d files, %.1f MB artifact\n", bench::kLargeFiles,
                static_cast<double>(bench::kLargeFiles * bench::kLargeFileBytes) / 1e6);
    bench::print_against_verify("extract", verify, extract);
    std::printf("  extract / verify time   %8.2fx (expected at most 3x) %s\n", ratio, ratio <= 3.0 ? "ok" : "OVER");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    auto temp = vorn::TempFolder::create({}, "vorn-bench-");
    if (!temp) {
        std::fprintf(stderr, "cannot create a temporary folder: %s\n", temp.error().message.c_str());
        return 1;
    }
    const fs::path artifact = temp->path() / "bulk.vornpack";
    auto contents = make_contents();
    auto metadata = make_metadata(contents);
    auto written = vorn::pack::write_artifact(artifact, std::move(metadata), std::move(contents));
    if (!written) {
        std::fprintf(stderr, "cannot write the artifact: %s\n", written.error().message.c_str());
        return 1;
    }
    const std::string vorn = bench::vorn_path(argc, argv);
    const double verify = best_ms({vorn, "pack", "verify", artifact.string()});
    const double openssl = best_ms({"openssl", "dgst", "-sha256", artifact.string()});
    if (verify < 0 || openssl < 0) {
        std::fprintf(stderr, "a run failed (vorn %s)\n", vorn.c_str());
        return 1;
    }
    std::printf("pack_verify_bench: %d files, %.1f MB artifact\n", kFiles,
                static_cast<double>(fs::file_size(artifact)) / 1e6);
    std::printf("  vorn pack verify        %8.1f ms\n", verify);
    std::printf("  openssl dgst -sha256    %8.1f ms\n", openssl);
    std::printf("  ratio                   %8.2fx (expected within 3x)\n", verify / openssl);
    fs::remove(artifact);
    return large_extraction(vorn, temp->path()) ? 0 : 1;
}
