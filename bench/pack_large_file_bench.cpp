// `vorn pack build` and `vorn add pack` of a source pack whose one skill
// holds a 1 GiB file (sparse, so that it costs no disk until copied),
// against the same commands on the pack whose skill holds SKILL.md alone.
// Both commands write the file through a piece at a time (into the artifact,
// then out of it into the project): their peak resident memory is expected
// within 64 MiB of the small pack's. Then, with a 200 MiB file of random
// bytes, `vorn pack build` of a pack of the project's installed skill (its
// files copied into the pack a piece at a time) and `vorn update --pack`
// that replaces the file (the old one kept on disk, not in memory), each
// against the same command on a skill of SKILL.md alone, with the same
// bound. Best time and highest peak of a few runs each; each build writes a
// new artifact, each add and update runs in a fresh project.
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
constexpr std::uintmax_t kRandomBytes = std::uintmax_t{200} << 20;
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

// The skill <id> `version` with vorn.toml in `folder`, and, when `random` is
// not 0, big.bin of that many random bytes drawn from `seed`.
void make_random_skill(const fs::path& folder, const std::string& id, const std::string& version, std::uintmax_t random,
                       std::uint64_t seed) {
    bench::write_text(folder / "SKILL.md", "---\nname: " + id + "\ndescription: Benchmark skill.\n---\n\n# Big\n");
    bench::write_text(folder / "vorn.toml", "id = \"" + id + "\"\nversion = \"" + version +
                                                "\"\ntype = \"skill\"\ndescription = \"Benchmark skill.\"\n"
                                                "files = [\"SKILL.md\"" +
                                                (random ? ", \"big.bin\"]\n" : "]\n"));
    if (random != 0) bench::write_random(folder / "big.bin", random, seed);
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

// The best time and highest peak of `kRuns` builds of a pack of the skill
// <id> installed in `project` into `artifact`.
bench::Measured measure_project_build(const std::string& vorn, const fs::path& project, const std::string& id,
                                      const fs::path& artifact) {
    return bench::best_of(kRuns, [&](int) {
        std::error_code ec;
        fs::remove(artifact, ec);
        return bench::run_measured(
            {vorn, "pack", "build", "--name", id, "-c", id, "-a", "claude", "-o", artifact.string()}, project);
    });
}

// The best time and highest peak of `kRuns` updates of the pack installed
// from `from` to `to` (both of the skill <id>), each in a fresh project.
bench::Measured measure_update(const std::string& vorn, const bench::Scratch& s, const std::string& id,
                               const fs::path& from, const fs::path& to) {
    return bench::best_of(kRuns, [&](int i) {
        const fs::path project = s.root / ("update-" + std::to_string(i));
        fs::create_directories(project);
        if (bench::run_once({vorn, "init"}, project, s.env) < 0 ||
            bench::run_once({vorn, "add", "pack", from.string(), "-a", "claude"}, project, s.env) < 0)
            return bench::Measured{};
        const bench::Measured m = bench::run_measured({vorn, "update", id, "--pack", to.string()}, project);
        std::error_code ec;
        fs::remove_all(project, ec);
        return m;
    });
}

// Builds the source pack bench/<id> `version` of the skill <id> (big.bin of
// `random` random bytes from `seed` when not 0) into `artifact`.
bool build_random_pack(const std::string& vorn, const fs::path& root, const std::string& id, const std::string& version,
                       std::uintmax_t random, std::uint64_t seed, const fs::path& artifact) {
    bench::write_text(root / "vorn-pack.toml",
                      "schema = 1\nname = \"bench/" + id + "\"\nversion = \"" + version +
                          "\"\ndescription = \"Benchmark pack.\"\n\n[build]\ntargets = [\"claude\"]\n\n"
                          "[[capabilities]]\npath = \"skills/" +
                          id + "\"\n");
    make_random_skill(root / "skills" / id, id, version, random, seed);
    const bool built = bench::run_once({vorn, "pack", "build", root.string(), "--output", artifact.string()}) >= 0;
    std::error_code ec;
    fs::remove_all(root, ec);
    return built;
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
    // A pack of the project's installed skill, and an update of a pack that
    // replaces its file, with random bytes.
    const fs::path project = s.project;
    make_random_skill(project / "src/small", "small", "1.0.0", 0, 0);
    make_random_skill(project / "src/large", "large", "1.0.0", kRandomBytes, 1);
    if (status == 0 && (bench::run_once({vorn, "init"}, project, s.env) < 0 ||
                        bench::run_once({vorn, "add", "src/small", "-a", "claude"}, project, s.env) < 0 ||
                        bench::run_once({vorn, "add", "src/large", "-a", "claude"}, project, s.env) < 0)) {
        std::fprintf(stderr, "pack_large_file_bench: the adds of the installed skills failed (vorn %s)\n",
                     vorn.c_str());
        status = 1;
    }
    const bench::Measured project_small =
        status == 0 ? measure_project_build(vorn, project, "small", s.root / "project-small.vornpack")
                    : bench::Measured{};
    const bench::Measured project_large =
        status == 0 ? measure_project_build(vorn, project, "large", s.root / "project-large.vornpack")
                    : bench::Measured{};
    if (status == 0 && (project_small.us < 0 || project_large.us < 0)) {
        std::fprintf(stderr, "pack_large_file_bench: a project pack build failed (vorn %s)\n", vorn.c_str());
        status = 1;
    }
    fs::remove_all(project / "src", ec);
    fs::remove_all(s.home / ".cache", ec);
    const fs::path releases = s.root / "releases";
    for (const auto& [id, random] : {std::pair{"small", std::uintmax_t{0}}, std::pair{"large", kRandomBytes}}) {
        for (const auto& [version, seed] : {std::pair{"1.0.0", 1}, std::pair{"1.1.0", 2}}) {
            if (status == 0 && !build_random_pack(vorn, releases / "source", id, version, random, seed,
                                                  releases / (std::string(id) + "-" + version + ".vornpack"))) {
                std::fprintf(stderr, "pack_large_file_bench: the build of %s %s failed (vorn %s)\n", id, version,
                             vorn.c_str());
                status = 1;
            }
        }
    }
    const bench::Measured update_small =
        status == 0
            ? measure_update(vorn, s, "small", releases / "small-1.0.0.vornpack", releases / "small-1.1.0.vornpack")
            : bench::Measured{};
    const bench::Measured update_large =
        status == 0
            ? measure_update(vorn, s, "large", releases / "large-1.0.0.vornpack", releases / "large-1.1.0.vornpack")
            : bench::Measured{};
    if (status == 0 && (update_small.us < 0 || update_large.us < 0)) {
        std::fprintf(stderr, "pack_large_file_bench: a pack update failed (vorn %s)\n", vorn.c_str());
        status = 1;
    }
    if (status == 0) {
        std::printf("installed skill with a %.0f MiB file of random bytes (best of %d)\n",
                    static_cast<double>(kRandomBytes) / 1048576.0, kRuns);
        print_rows("vorn pack build -c", project_large, project_small);
        print_rows("vorn update --pack", update_large, update_small);
    }
    fs::remove_all(s.root, ec);
    return status;
}
