// `vorn pack verify` on an artifact of 1,000 files (50 MB), compared with
// `openssl dgst -sha256` of the same file. Verification reads the file once
// and hashes each byte twice (every body, then the whole image), so it is
// expected within about 3x of a single hash. Best of several runs each, on a
// warm page cache.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/spawn.h"
#include "vorn-core/pack/artifact.h"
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
    return 0;
}
