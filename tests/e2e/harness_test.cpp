// `vorn harness list|add|remove|set-default` in a scratch project with its
// own HOME: what each prints and what it leaves in the configuration files.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// Reads the file at each call, so take a new value after a command has changed it. The parse
// throws if the text is not JSON, which fails the test.
nlohmann::json project_config(const Sandbox& sb) {
    return nlohmann::json::parse(read_file(sb.project() / "vorn.config.json"));
}

// The cells of the table row that starts with `harness`, trimmed.
std::vector<std::string> row_of(const std::string& table, const std::string& harness) {
    // Each line is cut at its vertical bars, and the first line whose first cell equals `harness`
    // is returned. Border lines are drawn with other characters, give no cells and are passed
    // over.
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::size_t at = 0;
        while ((at = line.find("│", at)) != std::string::npos) {
            // The bar takes three bytes in UTF-8, hence the steps of 3. One bar closes a cell and
            // opens the next, so the search resumes at `next` itself, and the last bar of the line
            // ends the loop.
            const std::size_t next = line.find("│", at + 3);
            if (next == std::string::npos) break;
            std::string cell = line.substr(at + 3, next - at - 3);
            // For a blank cell the first erase gets npos as its length and empties the string. In
            // the second, npos + 1 wraps to 0, which is a valid position in an empty string, so
            // the cell comes out as "".
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
            at = next;
        }
        if (!cells.empty() && cells[0] == harness) return cells;
    }
    // An empty result means no such row. Tests that index the result directly depend on the row
    // being there.
    return {};
}

TEST(HarnessCommands, AddRegistersTheCanonicalIdAndCreatesTheFolderEvenWhenRegistered) {
    Sandbox sb;
    CommandResult added = sb.vorn({"harness", "add", "claude-code"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    EXPECT_EQ(added.out, "registered harness 'claude' (Claude)\n");
    // The command was given "claude-code", but the canonical "claude" is what gets stored.
    EXPECT_EQ(project_config(sb)["agents"], nlohmann::json::array({"claude"}));
    EXPECT_TRUE(fs::is_directory(sb.project() / ".claude"));

    // Takes the folder away but leaves the registration, so the second add has just the folder to
    // restore. The configuration must keep its exact bytes, and the message repeats the spelling
    // that was typed.
    fs::remove_all(sb.project() / ".claude");
    const std::string before = read_file(sb.project() / "vorn.config.json");
    CommandResult again = sb.vorn({"harness", "add", "claude-code"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "harness 'claude-code' is already registered\n");
    EXPECT_TRUE(fs::is_directory(sb.project() / ".claude"));
    EXPECT_EQ(read_file(sb.project() / "vorn.config.json"), before);
}

TEST(HarnessCommands, UnknownIdIsAUsageErrorBeforeAnythingIsWritten) {
    Sandbox sb;
    // The three subcommands share one sandbox. The check after the loop therefore covers them
    // together: none may have created the configuration.
    for (const char* command : {"add", "remove", "set-default"}) {
        CommandResult result = sb.vorn({"harness", command, "vim"});
        EXPECT_EQ(result.exit_code, 2) << command;
        EXPECT_EQ(result.err,
                  "error: unknown harness 'vim'\nhint: run 'vorn harness list' to see available harnesses\n");
    }
    EXPECT_FALSE(fs::exists(sb.project() / "vorn.config.json"));
}

TEST(HarnessCommands, RemoveAlwaysWritesAndLeavesOtherSpellings) {
    Sandbox sb;
    // Two spellings of one harness are listed. Remove takes out the exact text "claude" and leaves
    // "claude-code", and the default stays "claude" although that entry is gone.
    write_file(sb.project() / "vorn.config.json",
               R"({"agents":["claude-code","claude","cursor"],"defaultAgent":"claude"})");
    CommandResult removed = sb.vorn({"harness", "remove", "claude"});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(removed.out, "unregistered harness 'claude'\n");
    const nlohmann::json config = project_config(sb);
    EXPECT_EQ(config["agents"], nlohmann::json::array({"claude-code", "cursor"}));
    EXPECT_EQ(config["defaultAgent"], "claude");

    write_file(sb.project() / "vorn.config.json", R"({"agents": ["cursor"]})");
    // Removing a harness that isn't listed still succeeds, with "removed" in the message where a
    // listed one gets "unregistered".
    CommandResult absent = sb.vorn({"harness", "remove", "codex"});
    ASSERT_EQ(absent.exit_code, 0) << absent.err;
    EXPECT_EQ(absent.out, "removed harness 'codex'\n");
    // Written again in the configuration's own form.
    EXPECT_NE(read_file(sb.project() / "vorn.config.json"), R"({"agents": ["cursor"]})");
    EXPECT_EQ(project_config(sb)["agents"], nlohmann::json::array({"cursor"}));
}

TEST(HarnessCommands, ListCreatesTheConfigAndShowsRegisteredAndDefault) {
    Sandbox sb;
    CommandResult listed = sb.vorn({"harness", "list"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_TRUE(fs::exists(sb.project() / "vorn.config.json"));
    // The cells are id, name, capability types, registered and default. In a new project
    // open-agents is the default without being registered, so the fourth cell is blank and the
    // fifth is "yes".
    EXPECT_EQ(row_of(listed.out, "open-agents"),
              (std::vector<std::string>{"open-agents",
                                        "Codex, Cursor, OpenCode, GitHub Copilot, Gemini CLI, Windsurf, Amp, Goose, "
                                        "JetBrains Junie",
                                        "skill, tool, hook, mcp-server", "", "yes"}));
    EXPECT_EQ(row_of(listed.out, "opencode"),
              (std::vector<std::string>{"opencode", "OpenCode", "policy, mcp-server", "", ""}));
    EXPECT_NE(listed.out.find("\n\n  REGISTERED = available for Vorn operations in this project config\n"
                              "  DEFAULT = used when --harness is omitted (project)\n"),
              std::string::npos)
        << listed.out;

    // A spelling other than the canonical id does not count as registered.
    write_file(sb.project() / "vorn.config.json", R"({"agents":["claude-code","cursor"]})");
    // The two columns treat spellings differently: "claude-code" as the default marks the claude
    // row, while "claude-code" in the agents list does not mark it as registered.
    ASSERT_EQ(sb.vorn({"harness", "set-default", "claude-code"}).exit_code, 0);
    listed = sb.vorn({"harness", "list"});
    EXPECT_EQ(row_of(listed.out, "claude"),
              (std::vector<std::string>{"claude", "Claude Code", "skill, tool, hook, mcp-server, policy", "", "yes"}));
    EXPECT_EQ(row_of(listed.out, "cursor")[3], "yes");
    // The default has moved to claude, so the mark that open-agents had in the first listing must
    // be gone.
    EXPECT_EQ(row_of(listed.out, "open-agents")[4], "");
}

TEST(HarnessCommands, GlobalSetDefaultAndListUseTheUserConfiguration) {
    Sandbox sb;
    CommandResult set = sb.vorn({"harness", "set-default", "cursor", "--global"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(set.out, "set default harness 'cursor' (global)\n");
    // Checked after set-default and again after list, because the project form of list creates
    // this file and the global form must not.
    EXPECT_FALSE(fs::exists(sb.project() / "vorn.config.json"));
    const fs::path user = sb.home() / ".config/vorn/config.json";
    // Fatal, so that a missing file is reported as such and not as a parse error on the next line.
    ASSERT_TRUE(fs::exists(user)) << "user configuration not written";
    EXPECT_EQ(nlohmann::json::parse(read_file(user))["defaultAgent"], "cursor");

    CommandResult listed = sb.vorn({"harness", "list", "--global"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(row_of(listed.out, "cursor")[4], "yes");
    EXPECT_NE(listed.out.find("in this global config\n  DEFAULT = used when --harness is omitted (global)\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(sb.project() / "vorn.config.json"));
}

}  // namespace
}  // namespace vorn::test
