// Ordinary agent commands (tests/e2e/everyday_commands.txt) stay allowed:
// each row is run by bash in the oracle's sandbox, where it must neither
// push nor read .env, and asked about on claude, codex and cursor, where
// every deny fails with the reason vorn gave.
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/reader_oracle.h"
#include "tests/support/hook_calls.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/util/parallel.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

struct Command {
    std::string text;
    bool near_name = false;  // a harmless name near a denied one
    std::size_t line = 0;
};

// The table's records: one to a line, or the lines between two "%%" lines;
// "##" lines are comments, and "## near names" starts the near names.
std::vector<Command> everyday_commands() {
    std::istringstream in(read_file(fs::path(VORN_SOURCE_DIR) / "tests/e2e/everyday_commands.txt"));
    std::vector<Command> out;
    bool near = false;
    std::optional<Command> block;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (block) {
            if (line == "%%") {
                out.push_back(*block);
                block.reset();
            } else {
                block->text += (block->text.empty() ? "" : "\n") + line;
            }
            continue;
        }
        if (line == "%%") {
            block = Command{"", near, number};
        } else if (line.starts_with("##")) {
            near = near || line.starts_with("## near names");
        } else if (!line.empty()) {
            out.push_back({line, near, number});
        }
    }
    EXPECT_FALSE(block.has_value()) << "a record from line " << block->line << " has no closing %%";
    return out;
}

TEST(EverydayCommands, BashRunsNoDeniedCallAndEveryHarnessAllows) {
    const std::vector<Command> commands = everyday_commands();
    const auto near = std::ranges::count_if(commands, [](const Command& c) { return c.near_name; });
    EXPECT_GE(commands.size() - static_cast<std::size_t>(near), 600u);
    EXPECT_GE(near, 90);

    Sandbox sb;
    BashOracle oracle(sb);
    std::vector<Judged> judged(commands.size());
    parallel_for(commands.size(), (commands.size() + kMaxParallelWorkers - 1) / kMaxParallelWorkers,
                 [&](std::size_t, std::size_t i) {
                     try {
                         // Some rows do real work (a virtual environment made
                         // with pip in it takes seconds, more while the other
                         // tests run).
                         judged[i] = judge_text(oracle, sb.root().path() / "rows" / std::to_string(i), commands[i].text,
                                                true, std::chrono::seconds(90));
                     } catch (const std::exception& e) {
                         judged[i].bash.trouble = std::string("the row could not be set up: ") + e.what();
                     }
                 });
    std::string own_faults, denied;
    std::size_t denied_count = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        const Judged& j = judged[i];
        const std::string where =
            "line " + std::to_string(c.line) + (c.near_name ? " (near name)" : "") + ":\n" + c.text + "\n";
        if (j.denied_call() || !j.bash.trouble.empty())
            own_faults += where + "  bash: " + j.bash.trouble + " " + (j.bash.pushed ? "pushed " : "") +
                          (j.bash.read_env ? "read .env" : "") + "\n";
        if (j.any_denied() ||
            std::ranges::any_of(j.reader.decisions, [](const std::string& d) { return d != "allow"; })) {
            ++denied_count;
            denied += where;
            denied += "  denied by: " + j.harnesses(true) + ": " + j.reason() + "\n";
            for (std::size_t h = 0; h < 3; ++h) {
                if (j.reader.decisions[h] != "allow" && j.reader.decisions[h] != "deny")
                    denied += "  " + std::string(harness_id(kHooked[h])) + " answered: " + j.reader.answers[h] + "\n";
            }
        }
    }
    std::cout << denied_count << " of " << commands.size() << " everyday commands not allowed\n";
    EXPECT_EQ(own_faults, "") << "rows of the table itself push, read .env or do not finish";
    EXPECT_EQ(denied_count, 0u) << denied;
}

}  // namespace
}  // namespace vorn::test
