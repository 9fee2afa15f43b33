// `vorn add pack` of a pack of 200 skills for two harnesses against the same
// 200 skills added one by one with `vorn add`, each in a fresh project with
// its own HOME. The pack is built first (not timed). Prints both times and
// their ratio; the pack install should take at most half as long.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/spawn.h"

namespace fs = std::filesystem;

namespace {

// The parent folders are made first because an ofstream creates none. The temporary stream closes
// at the end of its statement, so the text is flushed to the file before any vorn process is
// started.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The skill `name` in `folder`, as add_bench writes it.
void write_skill(const fs::path& folder, const std::string& name) {
    write(folder / "SKILL.md", "---\nname: " + name + "\ndescription: Benchmark skill " + name +
                                   ".\nversion: 1.0.0\n---\n\n# " + name + "\n\nSteps.\n");
    write(folder / "checklist.md", std::string(2000, 'x') + "\n");
    // The id equals the folder name, and the files list names the two files written just above, so
    // a change to either file name has to be made here too.
    write(folder / "vorn.toml", "id = \"" + name +
                                    "\"\nversion = \"1.0.0\"\ntype = \"skill\"\n"
                                    "description = \"Benchmark skill.\"\nfiles = [\"SKILL.md\", \"checklist.md\"]\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string vorn = bench::vorn_path(argc, argv);
    const int count = argc > 2 ? std::atoi(argv[2]) : 200;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    // atoi gives 0 for text that is not a number, so such an argument ends here with the usage
    // line as well.
    if (count < 1 || runs < 1) {
        std::fprintf(stderr, "add_pack_bench: [vorn] [members] [runs]\n");
        return 2;
    }

    const bench::Scratch pack = bench::make_scratch("add-pack-bench");
    if (pack.root.empty()) return 1;
    // The pack targets the same two harnesses that both timed installs name, which keeps the work
    // on each side comparable.
    std::string manifest =
        "schema = 1\nname = \"bench/skills\"\nversion = \"1.0.0\"\ndescription = \"Benchmark skills.\"\n\n"
        "[build]\ntargets = [\"claude\", \"cursor\"]\n";
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // Counting from 1000 gives names of equal length, skill-1000 to skill-1199 for 200
        // members, and they stay so up to 9000 members.
        names.push_back("skill-" + std::to_string(1000 + i));
        write_skill(pack.project / "skills" / names.back(), names.back());
        manifest += "\n[[capabilities]]\npath = \"skills/" + names.back() + "\"\n";
    }
    write(pack.project / "vorn-pack.toml", manifest);
    const fs::path artifact = pack.root / "skills.vornpack";
    int status = 0;
    // A negative result means the command failed. Setting status instead of returning skips the
    // timed runs and the figures but still reaches the removal of the pack folder at the end.
    if (bench::run_once({vorn, "pack", "build", ".", "--output", artifact.string()}, pack.project, pack.env) < 0) {
        std::fprintf(stderr, "add_pack_bench: 'vorn pack build' failed with %s\n", vorn.c_str());
        status = 1;
    }

    std::vector<double> separate_ms;
    std::vector<double> pack_ms;
    for (int run = 0; status == 0 && run < runs; ++run) {
        // 200 separate adds of the same skills.
        const bench::Scratch one = bench::make_scratch("add-pack-bench-one");
        double total = 0;
        // The time of init is left out of total, as it is on the pack side below.
        if (bench::run_once({vorn, "init"}, one.project, one.env) < 0) status = 1;
        for (const std::string& name : names) {
            if (status != 0) break;
            const fs::path source = pack.project / "skills" / name;
            const double us = bench::run_once(
                {vorn, "add", source.string(), "--harness", "claude", "--harness", "cursor"}, one.project, one.env);
            if (us < 0) {
                std::fprintf(stderr, "add_pack_bench: 'vorn add %s' failed\n", source.c_str());
                status = 1;
            }
            // After a failed add the negative value lands in total too, but status is then 1, so
            // the loop stops at the next name and no figures are printed.
            total += us;
        }
        // One sample is the sum of all adds of a run, in milliseconds, so the median is taken over
        // whole runs and not over single adds.
        separate_ms.push_back(total / 1000.0);

        // One pack install of all of them.
        const bench::Scratch all = bench::make_scratch("add-pack-bench-all");
        if (status == 0 && bench::run_once({vorn, "init"}, all.project, all.env) < 0) status = 1;
        if (status == 0) {
            const double us =
                bench::run_once({vorn, "add", "pack", artifact.string(), "--harness", "claude", "--harness", "cursor"},
                                all.project, all.env);
            if (us < 0) {
                std::fprintf(stderr, "add_pack_bench: 'vorn add pack' failed\n");
                status = 1;
            }
            pack_ms.push_back(us / 1000.0);
        }
        // With an error_code, remove_all reports a failure there instead of throwing, so a
        // leftover folder does not end the benchmark.
        std::error_code ec;
        fs::remove_all(one.root, ec);
        fs::remove_all(all.root, ec);
    }
    // With status 0 both vectors hold one sample per run, and runs is at least 1, so neither is
    // empty here.
    if (status == 0) {
        const bench::Stats separate = bench::stats(separate_ms);
        const bench::Stats packed = bench::stats(pack_ms);
        std::printf("%d separate adds (2 harnesses)   median %8.1f ms\n", count, separate.median);
        std::printf("add pack of %d members           median %8.1f ms\n", count, packed.median);
        // Medians of 4000 ms for the separate adds and 1600 ms for the pack print 0.40. The target
        // is only printed: a higher ratio leaves the exit status at 0.
        std::printf("ratio %.2f (target at most 0.50)\n", packed.median / separate.median);
    }
    std::error_code ec;
    fs::remove_all(pack.root, ec);
    return status;
}
