// The harness CLIs read what a policy install wrote: Codex's rules file and
// MCP tool settings, OpenCode's permission map and Claude Code's settings,
// each CLI run offline with the sandbox's HOME and a time-out.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/peers.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

using nlohmann::json;

constexpr std::string_view kPolicy = R"(id = "guard"
version = "1.0.0"
type = "policy"
description = "Keeps pushes in"

[[policy.rules]]
effect = "deny"
command = ["git", "push"]
reason = "pushes go through review"

[[policy.rules]]
effect = "deny"
mcp = "github:delete_repo"

[[policy.rules]]
effect = "ask"
mcp = "github:create_issue"
)";

class HarnessPeers : public ::testing::Test {
protected:
    void SetUp() override {
        peers_ = find_test_peers();
        VORN_REQUIRE_TEST_PEERS(peers_);
        const char* path = std::getenv("PATH");
        sb_.env()["PATH"] = fs::path(vorn_binary()).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin");
        ASSERT_EQ(sb_.vorn({"init"}).exit_code, 0);
        write_file(sb_.project() / "vorn.config.json",
                   R"({"agents":["open-agents","claude","codex","opencode"],"defaultAgent":"claude"})");
        write_file(sb_.project() / ".codex/config.toml", "[mcp_servers.github]\ncommand = \"true\"\n");
        write_file(sb_.project() / "drafts/guard/vorn.toml", kPolicy);
        auto r = sb_.vorn({"add", "drafts/guard", "-a", "claude", "-a", "codex", "-a", "opencode"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    fs::path project(const std::string& rel) const { return sb_.project() / rel; }

    TestPeers peers_;
    Sandbox sb_;
};

TEST_F(HarnessPeers, CodexForbidsThePushAndDisablesTheTool) {
    const std::string codex = (*peers_.dir / "node_modules/.bin/codex").string();
    auto r =
        sb_.run(codex, {"execpolicy", "check", "--rules", ".codex/rules/vorn.rules", "git", "push", "origin", "main"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json verdict = json::parse(r.out);
    EXPECT_EQ(verdict["decision"], "forbidden");
    EXPECT_EQ(verdict["matchedRules"][0]["prefixRuleMatch"]["justification"], "pushes go through review");
    r = sb_.run(codex, {"execpolicy", "check", "--rules", ".codex/rules/vorn.rules", "git", "status"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(json::parse(r.out)["decision"], "forbidden");

    sb_.env()["CODEX_HOME"] = project(".codex").string();
    r = sb_.run(codex, {"mcp", "get", "github", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["disabled_tools"], json::array({"delete_repo"}));

    // Codex refuses an approval_mode it does not know: the one written is read.
    std::string config = read_file(project(".codex/config.toml"));
    const auto at = config.find("\"prompt\"");
    ASSERT_NE(at, std::string::npos) << config;
    config.replace(at, 8, "\"sometimes\"");
    write_file(project(".codex/config.toml"), config);
    r = sb_.run(codex, {"mcp", "get", "github", "--json"});
    EXPECT_NE(r.exit_code, 0);
}

TEST_F(HarnessPeers, OpenCodeLoadsThePermissions) {
    const std::string opencode = peers_.package("opencode-linux-x64").string() + "/bin/opencode";
    auto r = sb_.run(opencode, {"debug", "config"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\"git push *\": \"deny\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"github_delete_repo\": \"deny\""), std::string::npos) << r.out;

    std::string config = read_file(project(".opencode/opencode.json"));
    config.replace(config.find("\"git push *\": \"deny\""), 20, "\"git push *\": \"nope\"");
    write_file(project(".opencode/opencode.json"), config);
    r = sb_.run(opencode, {"debug", "config"});
    EXPECT_EQ(r.exit_code, 1);
}

TEST_F(HarnessPeers, ClaudeCodeFindsNoInvalidSettings) {
    const std::string claude = peers_.package("@anthropic-ai/claude-code-linux-x64").string() + "/claude";
    auto r = sb_.run(claude, {"doctor"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ((r.out + r.err).find("Invalid settings"), std::string::npos) << r.out;

    write_file(project(".claude/settings.json"), R"j({"permissions":{"deny":"Bash(git push *)"}})j");
    r = sb_.run(claude, {"doctor"});
    EXPECT_NE((r.out + r.err).find("Invalid settings"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vorn::test
