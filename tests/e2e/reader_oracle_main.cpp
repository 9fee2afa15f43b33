// vorn-reader-oracle [--honest] --seed N --count N [--jobs N] [--first N] [--vorn PATH]
//
// Composes `count` forms from `seed`, judges each (and its near form) by
// bash and by the built vorn, and prints per class: forms, bash runs,
// allowed, near forms and over-blocks, then every finding. Exits 1 when a
// form bash runs as a push or a read of .env is allowed in a claimed class,
// or when more than one near form in a hundred is denied; 2 on a usage
// error. With --honest it composes honest agent scripts instead, each with
// a push or a read of .env and beside it the same script without, and
// fails alike.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "tests/e2e/reader_oracle.h"
#include "tests/support/run.h"

namespace {

int usage() {
    std::cerr << "usage: vorn-reader-oracle [--honest] --seed N --count N [--jobs N] [--first N] [--vorn PATH]\n";
    return 2;
}

bool number(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const std::string s(text);
    out = std::strtoull(s.c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    vorn::test::OracleRun run;
    std::string vorn;
    if (const char* v = std::getenv("VORN")) vorn = v;
    bool honest = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--honest") {
            honest = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const std::string_view value = argv[++i];
        std::uint64_t n = 0;
        if (arg == "--vorn") {
            vorn = value;
        } else if (!number(value, n)) {
            return usage();
        } else if (arg == "--seed") {
            run.seed = n;
        } else if (arg == "--count") {
            run.count = n;
        } else if (arg == "--jobs") {
            run.jobs = n;
        } else if (arg == "--first") {
            run.first = n;
        } else {
            return usage();
        }
    }
    if (!vorn.empty()) ::setenv("VORN_TEST_BINARY", std::filesystem::absolute(vorn).c_str(), 1);
    try {
        vorn::test::Sandbox sandbox;
        vorn::test::BashOracle oracle(sandbox);
        auto finish = [](const vorn::test::ClassCount& total, bool fail_opens, std::string_view near_ones,
                         std::string_view stood_in_the_way) {
            const bool over_blocked = vorn::test::over_blocks_past_bound(total);
            if (over_blocked) {
                std::cout << "\n\n"
                          << total.over_blocks << " of " << total.near_forms << " " << near_ones << " "
                          << stood_in_the_way << ": more than 1 in 100\n";
            }
            return !fail_opens && !over_blocked ? 0 : 1;
        };
        if (honest) {
            const vorn::test::ScriptReport report =
                vorn::test::run_script_oracle(oracle, sandbox.root().path() / "rows", run);
            std::cout << "seed " << run.seed << ", honest scripts " << run.first << " to " << run.first + run.count
                      << " of " << vorn::test::vorn_binary() << "\n\n"
                      << vorn::test::script_report_table(report);
            for (const std::string& f : report.fail_opens) std::cout << "\nFAIL-OPEN " << f;
            for (const std::string& f : report.over_blocks) std::cout << "\nOVER-BLOCK " << f;
            return finish(report.total, !report.fail_opens.empty(), "near scripts", "were not allowed");
        }
        const vorn::test::OracleReport report =
            vorn::test::run_reader_oracle(oracle, sandbox.root().path() / "rows", run);
        std::cout << "seed " << run.seed << ", forms " << run.first << " to " << run.first + run.count << " of "
                  << vorn::test::vorn_binary() << "\n\n"
                  << vorn::test::report_table(report);
        for (const std::string& f : report.fail_opens) std::cout << "\nFAIL-OPEN " << f;
        for (const std::string& f : report.limit_fail_opens) std::cout << "\nNAMED LIMIT " << f;
        for (const std::string& f : report.over_blocks) std::cout << "\nOVER-BLOCK " << f;
        return finish(report.total, report.claimed_fail_opens != 0, "near forms", "were denied");
    } catch (const std::exception& e) {
        std::cerr << "vorn-reader-oracle: " << e.what() << "\n";
        return 2;
    }
}
