// `vorn pack push` and `vorn pack pull` of a 50 MB artifact on a loopback
// docker-registry, compared with curl doing the bare minimum: a monolithic
// blob upload (POST for an upload session, then one PUT of the file with its
// digest) and one GET of the blob into a file. The push also verifies the
// artifact, builds the manifest, checks the tag and both blobs, publishes
// the manifest and reads it back (expected within 1.5x of curl's upload); the
// pull resolves and validates the manifest, hashes every byte as it arrives
// and verifies the whole file again (expected within 3x of curl's download).
// Best of several runs each, every push to a repository of its own.
//
// Then `vorn pack push` of a 1 GiB artifact against `vorn pack verify` of
// it: the push verifies and hashes the artifact in one streamed pass and
// uploads the blob from the file, so its peak memory is expected within
// 64 MiB of verification's. Measured first, while this process is small (a
// child started by it counts its starter's memory in its own peak).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/large_artifact.h"
#include "bench/spawn.h"
#include "tests/support/oci_registry.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/util/sha256.h"
#include "vorn-core/util/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFiles = 5;
constexpr std::size_t kTotalBytes = 50u << 20;
constexpr int kRuns = 5;

vorn::Result<std::string> write_bulk_artifact(const fs::path& path) {
    std::mt19937_64 rng(11);
    std::vector<vorn::pack::PackArtifactContent> contents;
    vorn::pack::PackArtifactTargetCapability tc{"bulk", ".claude/skills/bulk", std::string(64, 'a'), {}, {}};
    for (std::size_t i = 0; i < kFiles; ++i) {
        std::string bytes(kTotalBytes / kFiles, '\0');
        for (std::size_t k = 0; k < bytes.size(); k += 8) {
            const std::uint64_t r = rng();
            std::memcpy(bytes.data() + k, &r, std::min<std::size_t>(8, bytes.size() - k));
        }
        tc.emitted_files.push_back(".claude/skills/bulk/file" + std::to_string(i) + ".bin");
        contents.push_back({"targets/claude/.claude/skills/bulk/file" + std::to_string(i) + ".bin", std::move(bytes)});
    }
    contents.push_back({"sources/bulk/vorn.toml", "id = \"bulk\"\nversion = \"1.0.0\"\ntype = \"skill\"\n"});
    vorn::pack::PackArtifactMetadata m;
    m.name = "bench/bulk";
    m.version = "1.0.0";
    m.capabilities = {{"bulk", vorn::CapabilityType::skill, "1.0.0", "", "bulk"}};
    m.targets = {{"claude", {tc}}};
    return vorn::pack::write_artifact(path, std::move(m), std::move(contents));
}

template <class Argv>
double best_ms(Argv make_argv) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const double us = bench::run_once(make_argv(i));
        if (us < 0) return -1;
        best = std::min(best, us / 1000.0);
    }
    return best;
}

constexpr int kLargeRuns = 2;

// The push of the 1 GiB artifact against its verification; false when a
// run failed.
bool large_push(const std::string& vorn, const fs::path& folder, const std::string& host) {
    const fs::path artifact = folder / "large.vornpack";
    if (!bench::write_large_artifact(artifact)) {
        std::fprintf(stderr, "cannot write the large artifact\n");
        return false;
    }
    const bench::Measured verify = bench::best_measured(kLargeRuns, [&](int) {
        return std::vector<std::string>{vorn, "pack", "verify", artifact.string()};
    });
    const bench::Measured push = bench::best_measured(kLargeRuns, [&](int i) {
        return std::vector<std::string>{
            vorn,          "pack", "push", artifact.string(), host + "/bench/large" + std::to_string(i) + ":1.0.0",
            "--plain-http"};
    });
    std::error_code ec;
    fs::remove(artifact, ec);
    if (verify.us < 0 || push.us < 0) {
        std::fprintf(stderr, "a large run failed (vorn %s)\n", vorn.c_str());
        return false;
    }
    std::printf("oci_bench: %.1f MB artifact pushed, loopback docker-registry\n",
                static_cast<double>(bench::kLargeFiles * bench::kLargeFileBytes) / 1e6);
    bench::print_against_verify("push", verify, push);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::string why = vorn::test::registry_unavailable(); !why.empty()) {
        std::printf("oci_bench: skipped: %s\n", why.c_str());
        return 0;
    }
    vorn::test::OciRegistry registry;
    if (!registry.failure().empty()) {
        std::fprintf(stderr, "the registry did not start: %s\n", registry.failure().c_str());
        return 1;
    }
    auto temp = vorn::TempFolder::create({}, "vorn-bench-");
    if (!temp) return 1;
    const std::string vorn = bench::vorn_path(argc, argv);
    if (!large_push(vorn, temp->path(), registry.host())) return 1;
    const fs::path artifact = temp->path() / "bulk.vornpack";
    auto hex = write_bulk_artifact(artifact);
    if (!hex) {
        std::fprintf(stderr, "cannot write the artifact: %s\n", hex.error().message.c_str());
        return 1;
    }
    const std::string digest = "sha256:" + *hex;
    const std::string host = registry.host();
    const std::string base = registry.base_url();

    if (const char* keep = std::getenv("VORN_OCI_BENCH_ARTIFACT")) fs::copy_file(artifact, keep);
    const double push = best_ms([&](int i) {
        return std::vector<std::string>{
            vorn,          "pack", "push", artifact.string(), host + "/bench/vorn" + std::to_string(i) + ":1.0.0",
            "--plain-http"};
    });
    const double curl_push = best_ms([&](int i) {
        const std::string script =
            "loc=$(curl -sSf -o /dev/null -w '%header{location}' -X POST " + base + "/v2/bench/curl" +
            std::to_string(i) + "/blobs/uploads/) && case $loc in /*) loc=" + base +
            "$loc;; esac && curl -sSf -o /dev/null -H 'Content-Type: application/octet-stream' -T " +
            artifact.string() + " \"$loc&digest=" + digest + "\"";
        return std::vector<std::string>{"sh", "-c", script};
    });
    const double pull = best_ms([&](int i) {
        return std::vector<std::string>{vorn,          "pack",
                                        "pull",        host + "/bench/vorn0:1.0.0",
                                        "--output",    (temp->path() / ("pulled" + std::to_string(i))).string(),
                                        "--plain-http"};
    });
    const double curl_pull = best_ms([&](int i) {
        return std::vector<std::string>{"curl", "-sSf", "-o", (temp->path() / ("curl" + std::to_string(i))).string(),
                                        base + "/v2/bench/vorn0/blobs/" + digest};
    });
    if (push < 0 || curl_push < 0 || pull < 0 || curl_pull < 0) {
        std::fprintf(stderr, "a run failed (vorn %s): push %.0f, curl upload %.0f, pull %.0f, curl -o %.0f\n",
                     vorn.c_str(), push, curl_push, pull, curl_pull);
        return 1;
    }
    std::printf("oci_bench: %.1f MB artifact, loopback docker-registry\n",
                static_cast<double>(fs::file_size(artifact)) / 1e6);
    std::printf("  vorn pack push          %8.1f ms\n", push);
    std::printf("  curl monolithic upload  %8.1f ms\n", curl_push);
    std::printf("  ratio                   %8.2fx (expected within 1.5x)\n", push / curl_push);
    std::printf("  vorn pack pull          %8.1f ms\n", pull);
    std::printf("  curl -o                 %8.1f ms\n", curl_pull);
    std::printf("  ratio                   %8.2fx (expected within 3x)\n", pull / curl_pull);
    return 0;
}
