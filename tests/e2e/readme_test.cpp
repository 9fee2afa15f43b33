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
#include "tests/support/oci_registry.h"
#include "tests/support/run.h"
#include "tests/support/words.h"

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
        std::vector<std::string> command = split_words(line.substr(0, line.find('#')));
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

// The text between `lead` and the next backquote in `text`: the path a
// sentence such as "For example `<path>`:" names.
std::string named_path(const std::string& text, const std::string& lead) {
    const auto at = text.find(lead);
    if (at == std::string::npos) return {};
    const auto start = at + lead.size();
    return text.substr(start, text.find('`', start) - start);
}

// The text of `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The local registry the README describes is the one the tests run, and its
// commands work as written against it; the pack it installs is then checked
// over plain HTTP without being told again.
TEST(Readme, LocalRegistryExampleRunsAsWritten) {
    const std::string section = readme_section("A local registry for `pack push` and `pack pull`");
    ASSERT_FALSE(section.empty());
    const std::string config = fenced(section, "yaml");
    const std::string example_host = "127.0.0.1:5000";
    EXPECT_EQ(config, plain_registry_config("/tmp/vorn-registry", 5000));

    OciRegistry registry;
    REQUIRE_REGISTRY(registry);
    Sandbox sb;
    sb.env()["no_proxy"] = sb.env()["NO_PROXY"] = "127.0.0.1";
    write_file(sb.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
    const fs::path source = sb.root().path() / "team-pack";
    write_file(source / "vorn-pack.toml",
               "schema = 1\nname = \"team/tools\"\nversion = \"1.2.0\"\ndescription = \"Team tools.\"\n\n[build]\n"
               "targets = [\"claude-code\"]\n\n[[capabilities]]\npath = \"capabilities/lint\"\n");
    write_file(
        source / "capabilities/lint/vorn.toml",
        "id = \"lint\"\nversion = \"0.3.0\"\ntype = \"skill\"\ndescription = \"Lints.\"\nfiles = [\"SKILL.md\"]\n");
    write_file(source / "capabilities/lint/SKILL.md", "---\nname: lint\ndescription: Lints.\n---\n\nLint.\n");
    const CommandResult built = sb.vorn({"pack", "build", source.string(), "--output", "team.vornpack"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const auto lines = commands(fenced(section, "sh"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (std::vector<std::string>{"docker-registry", "serve", "registry.yml", "&"}));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].front(), "vorn");
        std::vector<std::string> args;
        for (std::size_t w = 1; w < lines[i].size(); ++w)
            args.push_back(replaced(lines[i][w], example_host, registry.host()));
        const CommandResult r = sb.vorn(args);
        EXPECT_EQ(r.exit_code, 0) << lines[i][1] << " " << lines[i][2] << "\n" << r.err;
    }
    const CommandResult checked = sb.vorn({"outdated", "--json"});
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
    const auto rows = nlohmann::json::parse(checked.out);
    ASSERT_FALSE(rows.empty()) << checked.out;
    for (const auto& row : rows) EXPECT_EQ(row["status"], "up to date") << row.dump();
    const CommandResult update = sb.vorn({"update", "lint", "--check"});
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.out, "pack team/tools is already up to date (1.2.0)\n");
}

TEST(Readme, HookExampleRunsAsWritten) {
    const std::string section = readme_section("Writing a hook");
    ASSERT_FALSE(section.empty());
    const std::string manifest_path = named_path(section, "For example `");
    // "and `<path>`, which ..." right after the manifest names the script.
    const std::string script_path = named_path(section.substr(section.find("```toml")), "```\n\nand `");
    ASSERT_FALSE(manifest_path.empty());
    ASSERT_FALSE(script_path.empty());
    const std::string manifest = fenced(section, "toml");
    const std::string script = fenced(section, "bash");
    ASSERT_NE(manifest.find("\n[hook]\n"), std::string::npos) << manifest;
    // Every key the text names is in the example.
    for (const char* key : {"event", "command", "working_directory"}) {
        EXPECT_NE(section.find(std::string("`") + key + "`"), std::string::npos) << key;
        EXPECT_NE(manifest.find(std::string("\n") + key + " = "), std::string::npos) << key;
    }
    const auto typed = commands(fenced(section, "sh"));
    ASSERT_FALSE(typed.empty());

    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / manifest_path, manifest);
    write_file(sb.project() / script_path, script);
    for (const auto& command : typed) {
        SCOPED_TRACE(command.size() > 1 ? command[1] : command[0]);
        ASSERT_EQ(command[0], "vorn");
        auto r = sb.vorn(std::vector<std::string>(command.begin() + 1, command.end()));
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }

    // The registration the text names, run as Claude Code runs it: from the
    // project folder, the call on standard input.
    const auto settings = nlohmann::json::parse(read_file(sb.project() / ".claude/settings.json"));
    const std::string hook = settings["hooks"]["PreToolUse"][0]["hooks"][0]["command"];
    EXPECT_NE(section.find("`" + hook + "`"), std::string::npos) << hook;
    const std::string call = claude_bash("ls");
    auto ran = sb.run("sh", {"-c", hook}, sb.project(), call);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    ASSERT_NE(section.find("`.claude/tool-calls.log`"), std::string::npos);
    EXPECT_EQ(read_file(sb.project() / ".claude/tool-calls.log"), call + "\n");

    ASSERT_NE(section.find("`vorn delete log-calls`"), std::string::npos);
    EXPECT_EQ(sb.vorn({"delete", "log-calls"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(sb.project() / ".claude/hooks/log-calls"));
    EXPECT_EQ(read_file(sb.project() / ".claude/settings.json").find("log-calls"), std::string::npos);
}

// A hook folder whose vorn.toml lacks the table is told which keys it needs.
TEST(Readme, AHookWithoutItsTableIsToldItsKeys) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / "h/vorn.toml",
               "id = \"h\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"A hook\"\n");
    const auto r = sb.vorn({"add", "hook", "./h", "-a", "claude"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "error: hook capability requires a [hook] section\n"
              "hint: give it `event` (one of 'vorn hooks spec'), `command` (run by bash) and, optionally, "
              "`working_directory` (where the command runs, default \".\")\n");
    EXPECT_FALSE(fs::exists(sb.project() / ".claude/hooks/h"));
}

}  // namespace
}  // namespace vorn::test
