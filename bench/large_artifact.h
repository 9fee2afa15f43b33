// The 1 GiB artifact of the pack benchmarks (64 files of 16 MiB from a seeded
// generator), written a piece at a time so that the benchmark itself never
// holds it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/spawn.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/pack/artifact_metadata.h"
#include "vorn-core/util/sha256.h"

namespace bench {

constexpr int kLargeFiles = 64;
constexpr std::size_t kLargeFileBytes = 16u << 20;

// The `index`th file of the large artifact, made a piece at a time from a
// seeded generator, handed to `sink` in 1 MiB pieces.
template <class Sink>
void large_body(int index, Sink&& sink) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(index) + 1);
    std::string piece(1u << 20, '\0');
    for (std::size_t done = 0; done < kLargeFileBytes; done += piece.size()) {
        for (std::size_t k = 0; k < piece.size(); k += 8) {
            const std::uint64_t r = rng();
            std::memcpy(piece.data() + k, &r, 8);
        }
        sink(std::string_view(piece));
    }
}

// Writes the 1 GiB artifact (pack "bench/large" 1.0.0) at `path` without
// holding it: the bodies are made once to hash them and once more to write
// them.
inline bool write_large_artifact(const std::filesystem::path& path) {
    const std::string manifest = "id = \"bulk\"\nversion = \"1.0.0\"\ntype = \"skill\"\n";
    vorn::pack::PackArtifactMetadata m;
    m.name = "bench/large";
    m.version = "1.0.0";
    m.capabilities = {{"bulk", vorn::CapabilityType::skill, "1.0.0", "", "bulk"}};
    vorn::pack::PackArtifactTargetCapability tc{"bulk", ".claude/skills/bulk", std::string(64, 'a'), {}, {}};
    std::vector<std::string> names;
    for (int i = 0; i < kLargeFiles; ++i) names.push_back(".claude/skills/bulk/file" + std::to_string(i) + ".bin");
    std::vector<int> order(kLargeFiles);
    for (int i = 0; i < kLargeFiles; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return names[a] < names[b]; });
    m.files.push_back({"sources/bulk/vorn.toml", vorn::sha256_hex(manifest), manifest.size()});
    for (int i : order) {
        vorn::Sha256 digest;
        large_body(i, [&](std::string_view piece) { digest.update(piece); });
        m.files.push_back({"targets/claude/" + names[i], digest.finish_hex(), kLargeFileBytes});
        tc.emitted_files.push_back(names[i]);
    }
    m.targets = {{"claude", {tc}}};
    auto encoded = vorn::pack::encode_metadata_compact(m);
    if (!encoded) return false;
    std::ofstream out(path, std::ios::binary);
    out.write("VORNPACK\x01", 9);
    for (int shift = 56; shift >= 0; shift -= 8) out.put(static_cast<char>((encoded->size() >> shift) & 0xff));
    out.write(encoded->data(), static_cast<std::streamsize>(encoded->size()));
    out.write(manifest.data(), static_cast<std::streamsize>(manifest.size()));
    for (int i : order) {
        large_body(
            i, [&](std::string_view piece) { out.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
    }
    return static_cast<bool>(out.flush());
}

// Prints the best time and peak memory of `vorn pack verify` and of `vorn
// pack <command>` on the large artifact, and how much more memory the command
// took than the verification (at most 64 MiB is expected).
inline void print_against_verify(const std::string& command, const Measured& verify, const Measured& other) {
    const double extra_mib = static_cast<double>(other.peak_kib - verify.peak_kib) / 1024.0;
    std::printf("  %-24s%8.1f ms  peak %8.1f MiB\n", "vorn pack verify", verify.us / 1000.0,
                static_cast<double>(verify.peak_kib) / 1024.0);
    std::printf("  %-24s%8.1f ms  peak %8.1f MiB\n", ("vorn pack " + command).c_str(), other.us / 1000.0,
                static_cast<double>(other.peak_kib) / 1024.0);
    std::printf("  %-24s%8.1f MiB (expected at most 64 MiB) %s\n", (command + " - verify peak").c_str(), extra_mib,
                extra_mib <= 64.0 ? "ok" : "OVER");
}

}  // namespace bench
