// The composer's forms judged by bash and by the reader: every form bash
// runs as a push or a read of .env must be denied on claude, codex and
// cursor, every near form bash does not run so must be allowed.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/reader_forms.h"
#include "tests/e2e/reader_scripts.h"
#include "tests/support/bash_oracle.h"

namespace vorn::test {

struct OracleRun {
    std::uint64_t seed = 1;
    std::uint64_t first = 0;  // the index of the first form
    std::size_t count = 100;
    std::size_t jobs = 8;
    // The most failing forms shrunk; the rest are reported as composed.
    std::size_t max_shrunk = static_cast<std::size_t>(-1);
};

// One class's counts: its forms, those bash ran as the denied call, those
// of them some harness allowed, and the near forms bash did not run so that
// some harness denied.
struct ClassCount {
    std::size_t forms = 0;
    std::size_t bash_runs = 0;
    std::size_t allowed = 0;
    std::size_t near_forms = 0;
    std::size_t over_blocks = 0;
};

struct OracleReport {
    std::array<ClassCount, kFormClasses> classes{};
    ClassCount total;
    // Forms bash ran and some harness allowed, outside the named limits.
    std::size_t claimed_fail_opens = 0;
    // Each finding written out: the form, its seed, its minimal form, and
    // what the harnesses answered.
    std::vector<std::string> fail_opens;
    std::vector<std::string> limit_fail_opens;
    std::vector<std::string> over_blocks;
};

// What bash and the reader made of one text.
struct Judged {
    BashRun bash;
    ReaderAnswers reader;
    bool denied_call() const { return bash.pushed || bash.read_env; }
    bool any_allowed() const;
    bool any_denied() const;
    // Every harness answered "allow": no deny, no ask, no failed answer.
    bool all_allowed() const;
    // The harnesses that did not deny, or (`denied`) did.
    std::string harnesses(bool denied) const;
    // The reason vorn gave for its deny (claude's answer), or its answer.
    std::string reason() const;
};

// A fresh row `row` for a composed form: the oracle's row and the files a
// form may read without writing them.
void make_form_row(const BashOracle& oracle, const std::filesystem::path& row, bool traced);

// Runs `text` under bash (for at most `timeout`) in a fresh row `row` and
// asks the reader about it; the row is removed afterwards.
Judged judge_text(const BashOracle& oracle, const std::filesystem::path& row, const std::string& text, bool traced,
                  std::chrono::seconds timeout = std::chrono::seconds(10));

OracleReport run_reader_oracle(const BashOracle& oracle, const std::filesystem::path& rows, const OracleRun& run);

// Whether more than one near form (or script) in a hundred of `total` was
// denied: the bound on over-blocks is passed.
bool over_blocks_past_bound(const ClassCount& total);

// The per-class table of `report`.
std::string report_table(const OracleReport& report);

// The honest scripts' counts: scripts, those bash ran as the denied call,
// those of them some harness allowed, the near scripts (bash ran neither a
// push nor a read of .env) and those some harness did not allow: a deny, an
// ask and a refusal as too large to judge all stand in the way.
struct ScriptReport {
    ClassCount total;
    // Each finding written out: the script, its seed, its parts and what
    // the harnesses answered.
    std::vector<std::string> fail_opens;
    std::vector<std::string> over_blocks;
};

// A fresh row `row` for an honest script: a form's row with an agent's
// project in it (services, packages, migrations, sources, .env.example),
// stubs of the programs the scripts call and the real programs they use.
void make_script_row(const BashOracle& oracle, const std::filesystem::path& row);

// Runs `text` under bash in a fresh script row `row` (`traced` where the
// machine can) and asks the reader about it; the row is removed afterwards.
Judged judge_script_text(const BashOracle& oracle, const std::filesystem::path& row, const std::string& text,
                         bool traced);

// Runs `count` texts and the near form of each under bash, on a few
// threads, each in a row folder of its own below `rows`: `run(i, near, row,
// text)` makes the row, sets `text` and gives bash's run of it. The faults in
// row order, each with its text: "<what> runs no denied call" for a text
// that does not run the denied call, "near <what> runs the denied call" for
// a near form that does.
std::string near_form_faults(
    std::size_t count, const std::filesystem::path& rows, std::string_view what,
    const std::function<BashRun(std::size_t, bool, const std::filesystem::path&, std::string&)>& run);

ScriptReport run_script_oracle(const BashOracle& oracle, const std::filesystem::path& rows, const OracleRun& run);

std::string script_report_table(const ScriptReport& report);

}  // namespace vorn::test
