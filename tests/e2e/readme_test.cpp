// The README's examples run as a reader would copy them: the text is read
// from README.md itself, so an edit that breaks an example fails here.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/hook_calls.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// The text of the level-2 section `heading` of the README, up to the next one.
std::string readme_section(const std::string& heading) {
    const std::string readme = read_file(fs::path(VORN_SOURCE_DIR) / "README.md");
    const auto start = readme.find("\n## " + heading + "\n");
    if (start == std::string::npos) return {};
    const auto end = readme.find("\n## ", start + 1);
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The body of the first fenced block opened by "```<language>" in `text`.
std::string fenced(const std::string& text, const std::string& language) {
    const std::string open = "```" + language + "\n";
    const auto start = text.find(open);
    if (start == std::string::npos) return {};
    const auto body = start + open.size();
    return text.substr(body, text.find("```\n", body) - body);
}

// The words of each command line of a shell block, its comment dropped.
std::vector<std::vector<std::string>> commands(const std::string& block) {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> command;
        for (std::string word; words >> word;) command.push_back(word);
        if (!command.empty()) out.push_back(std::move(command));
    }
    return out;
}

TEST(Readme, PolicyExampleRunsAsWritten) {
    const std::string section = readme_section("Writing a policy");
    ASSERT_FALSE(section.empty());
    // "For example `<path>`:" names the file the toml block is.
    const std::string lead = "For example `";
    const auto at = section.find(lead);
    ASSERT_NE(at, std::string::npos) << section;
    const std::string path = section.substr(at + lead.size(), section.find('`', at + lead.size()) - at - lead.size());
    const std::string manifest = fenced(section, "toml");
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("type = \"policy\"\n"), std::string::npos);
    std::size_t rules = 0;
    for (auto found = manifest.find("[[policy.rules]]"); found != std::string::npos;
         found = manifest.find("[[policy.rules]]", found + 1))
        ++rules;
    EXPECT_EQ(rules, 2u);
    const auto typed = commands(fenced(section, "sh"));
    ASSERT_FALSE(typed.empty());

    Sandbox sb;
    // The hook calls vorn by name, as the text says: vorn is on PATH.
    sb.env()["PATH"] = fs::path(vorn_binary()).parent_path().string() + ":/usr/bin:/bin";
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / path, manifest);
    bool runtime_hook = false;
    for (const auto& command : typed) {
        SCOPED_TRACE(command.size() > 1 ? command[1] : command[0]);
        ASSERT_EQ(command[0], "vorn");
        runtime_hook = runtime_hook || std::find(command.begin(), command.end(), "--runtime-hook") != command.end();
        auto r = sb.vorn(std::vector<std::string>(command.begin() + 1, command.end()));
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    EXPECT_TRUE(runtime_hook);

    // What the text says the install wrote, and the push written another way
    // denied by the registered hook run as Claude Code runs it.
    const auto settings = nlohmann::json::parse(read_file(sb.project() / ".claude/settings.json"));
    EXPECT_EQ(settings["permissions"]["deny"], nlohmann::json({"Bash(git push *)", "Read(/**/.env)"}));
    ASSERT_TRUE(section.find("`Bash(git push *)` and `Read(/**/.env)`") != std::string::npos) << section;
    const std::string hook = settings["hooks"]["PreToolUse"][0]["hooks"][0]["command"];
    auto denied = sb.run("sh", {"-c", hook}, sb.project(), claude_bash("git -C . push origin main"));
    EXPECT_EQ(denied.exit_code, 0) << denied.err;
    const auto answer = nlohmann::json::parse(denied.out);
    EXPECT_EQ(answer["hookSpecificOutput"]["permissionDecision"], "deny");
    EXPECT_NE(
        answer["hookSpecificOutput"]["permissionDecisionReason"].get<std::string>().find("pushes go through review"),
        std::string::npos);
    auto allowed = sb.run("sh", {"-c", hook}, sb.project(), claude_bash("git status"));
    EXPECT_EQ(allowed.exit_code, 0) << allowed.err;
    EXPECT_EQ(allowed.out, "");
    EXPECT_EQ(sb.vorn({"check"}).exit_code, 0);
}

}  // namespace
}  // namespace vorn::test
