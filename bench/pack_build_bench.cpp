// `vorn pack build` of a source pack of 20 skills holding 1,000 files of
// random bytes (50 MB), rendered for one harness, compared with `tar czf` of
// the same pack folder. The build reads every source, renders and hashes one
// target tree and writes both into the artifact; it is expected no slower
// than the compressing archiver (1.0x). Best of several runs each, on a warm
// page cache; the artifact of each run is removed before the next.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/spawn.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSkills = 20;
constexpr int kFilesPerSkill = 50;
constexpr std::size_t kTotalBytes = 50u << 20;
constexpr int kRuns = 5;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The pack folder: vorn-pack.toml for the open-agents harness and the skills
// capabilities/skill-NN, each with a SKILL.md and its random files.
void write_pack(const fs::path& root) {
    std::mt19937_64 rng(11);
    const std::size_t each = kTotalBytes / (kSkills * kFilesPerSkill);
    std::string pack =
        "schema = 1\nname = \"bench/bulk\"\nversion = \"1.0.0\"\ndescription = \"Bulk.\"\n\n[build]\n"
        "targets = [\"open-agents\"]\n";
    for (int s = 0; s < kSkills; ++s) {
        char id[16];
        std::snprintf(id, sizeof id, "skill-%02d", s);
        const fs::path folder = root / "capabilities" / id;
        pack += std::string("\n[[capabilities]]\npath = \"capabilities/") + id + "\"\n";
        std::string files = "\"SKILL.md\"";
        for (int f = 0; f < kFilesPerSkill; ++f) {
            std::string bytes(each, '\0');
            for (std::size_t k = 0; k < bytes.size(); k += 8) {
                const std::uint64_t r = rng();
                std::memcpy(bytes.data() + k, &r, std::min<std::size_t>(8, bytes.size() - k));
            }
            const std::string name = "data/file" + std::to_string(f) + ".bin";
            write(folder / name, bytes);
            files += ", \"" + name + "\"";
        }
        write(folder / "SKILL.md", std::string("---\nname: ") + id + "\n---\nBulk data.\n");
        write(folder / "vorn.toml", std::string("id = \"") + id +
                                        "\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = \"Bulk.\"\n"
                                        "files = [" +
                                        files + "]\n");
    }
    write(root / "vorn-pack.toml", pack);
}

// The best wall time of `argv` in milliseconds; `output` is removed after every run.
double best_ms(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env,
               const fs::path& output) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        std::error_code ec;
        fs::remove(output, ec);
        const double us = bench::run_once(argv, cwd, env);
        if (us < 0) return -1;
        best = std::min(best, us / 1000.0);
    }
    std::error_code ec;
    fs::remove(output, ec);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Scratch scratch = bench::make_scratch("pack-build-bench");
    if (scratch.root.empty()) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        return 1;
    }
    const fs::path pack = scratch.project / "bulk";
    write_pack(pack);
    const fs::path tmp = scratch.root / "tmp";
    fs::create_directories(tmp);
    std::vector<std::string> env = scratch.env;
    env.push_back("TMPDIR=" + tmp.string());

    const std::string vorn = bench::vorn_path(argc, argv);
    const fs::path artifact = scratch.root / "bulk.vornpack";
    const fs::path archive = scratch.root / "bulk.tar.gz";
    const double build =
        best_ms({vorn, "pack", "build", pack.string(), "--output", artifact.string()}, scratch.project, env, artifact);
    const double tar = best_ms({"tar", "czf", archive.string(), "-C", scratch.project.string(), "bulk"},
                               scratch.project, env, archive);
    fs::remove_all(scratch.root);
    if (build < 0 || tar < 0) {
        std::fprintf(stderr, "a run failed (vorn %s)\n", vorn.c_str());
        return 1;
    }
    std::printf("pack_build_bench: %d skills, %d files, %.1f MB, one harness\n", kSkills, kSkills * kFilesPerSkill,
                static_cast<double>(kTotalBytes) / 1e6);
    std::printf("  vorn pack build         %8.1f ms\n", build);
    std::printf("  tar czf                 %8.1f ms\n", tar);
    std::printf("  ratio                   %8.2fx (expected at most 1.0x)\n", build / tar);
    return 0;
}
