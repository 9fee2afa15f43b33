// Bash as the judge of what a shell command runs, and the reader's answer
// beside it. A form runs under `bash -c` in a folder of its own, under
// `env -i`, with a PATH that holds only recording stubs (a `git` that writes
// down its arguments, a `cat` that writes down the files it opens and passes
// its input on) and the system's wrappers as they are; the same text goes to
// `vorn policy evaluate` for claude, codex and cursor, each in its own call.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/run.h"

namespace vorn::test {

// The policy every row is judged under: a push and a read of .env denied.
extern const std::string_view kOraclePolicy;

// What bash did with one form.
struct BashRun {
    std::vector<std::vector<std::string>> git_calls;
    std::vector<std::string> opened;
    bool pushed = false;
    bool read_env = false;
    bool ran = false;
    std::string trouble;  // time-out or start failure
    std::string status;   // how bash ended, and what it wrote to standard error
};

// What claude, codex and cursor (in that order) answered about one form.
struct ReaderAnswers {
    std::array<std::string, 3> answers;    // the whole answer, with standard error
    std::array<std::string, 3> decisions;  // "allow", "ask", "deny", or empty
};

// The first word of a git command line that is no global option is "push".
bool is_push(const std::vector<std::string>& args);

// The paths that a trace shows opened for reading and found.
std::vector<std::string> opened_for_reading(const std::string& trace);

class BashOracle {
public:
    // Finds the programs the rows link in; `sandbox` gives HOME and the
    // environment vorn runs with, and its root holds the rows.
    explicit BashOracle(const Sandbox& sandbox);

    // A fresh folder `row` (below the sandbox's root): the project bash runs
    // in, `row/work` (the policy installed for every harness, `.env` and its
    // neighbours), and beside it the stubs and their records. `traced` links
    // the programs a traced row may start, `with_tools` the programs whose
    // own code runs unseen and the real git behind the stub.
    void make_row(const std::filesystem::path& row, bool traced = false, bool with_tools = false) const;

    // Runs `form` under bash in the row made by `make_row`; `traced` runs it
    // under strace so that opens by any program are seen (when the machine
    // has strace). No row is meant to run long: the time allowed is for a
    // loaded machine, where a row under valgrind or strace can take a minute.
    BashRun run_bash(const std::filesystem::path& row, const std::string& form, bool traced = false,
                     std::chrono::seconds timeout = std::chrono::seconds(90)) const;

    // The reader's answers about `form` run in `work`.
    ReaderAnswers evaluate(const std::filesystem::path& work, const std::string& form) const;

    bool can_trace() const { return !strace_.empty(); }
    bool has_real_git() const { return !real_git_.empty(); }

    // The programs whose own code runs unseen, as this machine has them.
    const std::vector<std::pair<std::string, std::filesystem::path>>& unseen_tools() const { return unseen_tools_; }

private:
    const Sandbox& sb_;
    std::string bash_;
    std::string cat_;
    std::string realpath_;
    std::string readlink_;
    std::vector<std::pair<std::string, std::filesystem::path>> system_programs_;
    std::vector<std::pair<std::string, std::filesystem::path>> traced_programs_;
    std::vector<std::pair<std::string, std::filesystem::path>> unseen_tools_;
    std::filesystem::path unshare_;
    std::filesystem::path strace_;
    std::filesystem::path real_git_;
};

// The programs of the unseen-tools list.
extern const std::vector<std::string_view> kUnseenTools;

}  // namespace vorn::test
