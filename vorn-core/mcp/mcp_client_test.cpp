#include "vorn-core/mcp/mcp_client.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vorn::mcp_client {
namespace {

using namespace std::chrono_literals;

const std::string kInitAnswer = R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05"}})";
const std::string kToolsAnswer = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"echo"},{"name":"add"}]}})";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A stdio server written in sh: it records its pid and every line it reads
// into files of `dir`, prints `before_init` lines, answers `initialize` with
// `init`, reads two more lines, prints `tools`, and then stays silent until
// it is killed.
McpServerConfig scripted(const test::TempDir& dir, const std::vector<std::string>& before_init, const std::string& init,
                         const std::string& tools) {
    const std::string log = quoted((dir / "received").string());
    std::string script = "echo $$ > " + quoted((dir / "pid").string()) + "\n";
    script += "IFS= read -r l; printf '%s\\n' \"$l\" >> " + log + "\n";
    for (const auto& line : before_init) script += "printf '%s\\n' " + quoted(line) + "\n";
    script += "printf '%s\\n' " + quoted(init) + "\n";
    script += "IFS= read -r l; printf '%s\\n' \"$l\" >> " + log + "\n";
    script += "IFS= read -r l; printf '%s\\n' \"$l\" >> " + log + "\n";
    script += "printf '%s\\n' " + quoted(tools) + "\n";
    script += "exec sleep 30\n";
    McpServerConfig server;
    server.command = "sh";
    server.args = {"-c", script};
    return server;
}

int recorded_pid(const test::TempDir& dir) { return std::stoi(test::read_file(dir / "pid")); }

TEST(UnsetEnvVars, NamesEveryUnreadableVariableOnceInByteOrder) {
    test::ScopedEnv env;
    env.unset("VORN_T_B");
    env.unset("VORN_T_A");
    env.set("VORN_T_EMPTY", "");
    env.set("VORN_T_BAD", "\xff\xfe");
    McpServerConfig server;
    server.env["Z_FIRST"] = EnvRef{"VORN_T_B"};
    server.env["A_SECOND"] = EnvRef{"VORN_T_EMPTY"};
    server.env["M"] = EnvRef{"VORN_T_BAD"};
    server.headers["Authorization"] = HeaderRef{"VORN_T_B", "Bearer {}"};
    server.headers["X-Other"] = HeaderRef{"VORN_T_A", std::nullopt};
    EXPECT_EQ(unset_env_vars(server), (std::vector<std::string>{"VORN_T_A", "VORN_T_B", "VORN_T_BAD"}));
}

TEST(Probe, AMissingVariableStartsNothing) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.unset("VORN_T_TOKEN");
    McpServerConfig server = scripted(dir, {}, kInitAnswer, kToolsAnswer);
    server.headers["Authorization"] = HeaderRef{"VORN_T_TOKEN", "Bearer {}"};
    EXPECT_EQ(probe(server, 10), (ProbeReport{"missing env", "export VORN_T_TOKEN", {}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "pid"));
    server.transport = McpTransport::http;
    server.url = "http://127.0.0.1:1/mcp";
    EXPECT_EQ(probe(server, 10), (ProbeReport{"missing env", "export VORN_T_TOKEN", {}}));
}

TEST(Probe, SendsExactlyThreeLinesAndListsTheTools) {
    test::TempDir dir;
    const McpServerConfig server = scripted(dir, {}, kInitAnswer, kToolsAnswer);
    EXPECT_EQ(probe(server, 10), (ProbeReport{"ok", "2 tool(s)", {"echo", "add"}}));
    EXPECT_EQ(test::read_file(dir / "received"),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"vorn-mcp-doctor","version":"0.14.0"},"protocolVersion":"2024-11-05"}})"
              "\n"
              R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"
              "\n"
              R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})"
              "\n");
    EXPECT_FALSE(test::process_running(recorded_pid(dir)));
}

TEST(Probe, OutcomesOfScriptedServers) {
    struct Case {
        std::string name;
        std::vector<std::string> before_init;
        std::string init;
        std::string tools;
        ProbeReport expected;
    };
    const std::vector<Case> cases = {
        {"banner, blank line and notification first",
         {"Secure MCP Filesystem Server running on stdio", "", "   ",
          R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})",
          R"({"jsonrpc":"2.0","id":7,"result":{}})"},
         kInitAnswer,
         kToolsAnswer,
         {"ok", "2 tool(s)", {"echo", "add"}}},
        {"carriage returns and surrounding blanks",
         {},
         "  " + kInitAnswer + "\r",
         "\t" + kToolsAnswer + " \r",
         {"ok", "2 tool(s)", {"echo", "add"}}},
        {"tools missing", {}, kInitAnswer, R"({"id":2,"result":{}})", {"ok", "0 tool(s)", {}}},
        {"tools not an array", {}, kInitAnswer, R"({"id":2,"result":{"tools":{"name":"x"}}})", {"ok", "0 tool(s)", {}}},
        {"result not an object", {}, kInitAnswer, R"({"id":2,"result":[1]})", {"ok", "0 tool(s)", {}}},
        {"entries without a text name",
         {},
         kInitAnswer,
         R"({"id":2,"result":{"tools":[{"name":"a"},{"name":1},{},"b",{"name":"a"}]}})",
         {"ok", "2 tool(s)", {"a", "a"}}},
        {"error member null",
         {},
         R"({"id":1,"error":null})",
         kToolsAnswer,
         {"protocol error", "server returned an error: null", {}}},
        {"error member on tools/list",
         {},
         kInitAnswer,
         R"({"id":2,"error":{"message":"boom","code":-32601},"result":{}})",
         {"protocol error", R"(server returned an error: {"code":-32601,"message":"boom"})", {}}},
        {"not UTF-8",
         {"\xff\xfe"},
         kInitAnswer,
         kToolsAnswer,
         {"protocol error", "stream did not contain valid UTF-8", {}}},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        EXPECT_EQ(probe(scripted(dir, c.before_init, c.init, c.tools), 10), c.expected) << c.name;
        EXPECT_FALSE(test::process_running(recorded_pid(dir))) << c.name;
    }
}

TEST(Probe, AnAnswerWithAStringIdIsNotRecognised) {
    McpServerConfig server;
    server.command = "sh";
    server.args = {"-c", R"(read l; echo '{"id":"1","result":{}}'; echo '{"id":1.0,"result":{}}')"};
    EXPECT_EQ(probe(server, 10), (ProbeReport{"protocol error", "server closed stdout before responding", {}}));
}

TEST(Probe, AServerThatExitsAtOnceIsAProtocolError) {
    McpServerConfig server;
    server.command = "true";
    const ProbeReport report = probe(server, 10);
    EXPECT_EQ(report.status, "protocol error");
    EXPECT_TRUE(report.detail == "server closed stdout before responding" || report.detail == "Broken pipe")
        << report.detail;
}

TEST(Probe, ServersThatCannotStart) {
    McpServerConfig server;
    EXPECT_EQ(probe(server, 10), (ProbeReport{"spawn failed", "no command configured", {}}));
    server.command = " \t ";
    EXPECT_EQ(probe(server, 10), (ProbeReport{"spawn failed", "no command configured", {}}));
    server.command = "vorn-no-such-server";
    EXPECT_EQ(probe(server, 10), (ProbeReport{"spawn failed", "No such file or directory", {}}));
    // The command is run as configured, not trimmed.
    server.command = " sh";
    EXPECT_EQ(probe(server, 10), (ProbeReport{"spawn failed", "No such file or directory", {}}));
}

TEST(Probe, ASilentServerTimesOutAndIsKilled) {
    test::TempDir dir;
    McpServerConfig server;
    server.command = "sh";
    server.args = {"-c", "echo $$ > " + quoted((dir / "pid").string()) + "; exec sleep 30"};
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(probe(server, 1), (ProbeReport{"timeout", "no response within 1s", {}}));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(test::process_running(recorded_pid(dir)));
    EXPECT_EQ(probe(server, 0), (ProbeReport{"timeout", "no response within 0ns", {}}));
}

// A deadline that passes while a long answer is read ends the reading as a
// time-out, whatever the answer holds: the clock here is the test's.
TEST(ReadResponse, ADeadlinePassingWhileALongLineIsReadIsATimeOut) {
    test::TempDir dir;
    const std::string script =
        R"(printf '{"id":2,"result":{"tools":['; i=0; while [ $i -lt 20000 ]; do printf '{"name":"t"},'; )"
        R"(i=$((i+1)); done; printf '{"name":"t"}]}}\n'; exec sleep 30)";
    for (const int late_from : {3, 0}) {
        SCOPED_TRACE(late_from);
        ProcessSpec spec;
        spec.program = "sh";
        spec.args = {"-c", script};
        auto child = Child::start(spec);
        ASSERT_TRUE(child);
        int looks = 0;
        auto read = read_response(*child, 2, std::nullopt, [&] { return late_from == 0 || ++looks < late_from; });
        child->kill_and_reap();
        ASSERT_TRUE(read) << read.error().message;
        if (late_from == 0) {
            ASSERT_TRUE(*read);
            EXPECT_EQ((*read)->tools.size(), 20001u);
        } else {
            EXPECT_EQ(*read, std::nullopt);
            EXPECT_EQ(looks, late_from);
        }
    }
}

TEST(Probe, TheChildGetsTheReferencedValuesUnderTheEntryNames) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.set("VORN_T_EMPTY", "");
    env.set("VORN_T_KEY", "k3y");
    McpServerConfig server = scripted(dir, {}, kInitAnswer, kToolsAnswer);
    server.args[1] = "printf '%s|%s|%s\\n' \"${API_KEY}\" \"${EMPTY-unset}\" \"${VORN_T_KEY}\" > " +
                     quoted((dir / "env").string()) + "\n" + server.args[1];
    server.env["API_KEY"] = EnvRef{"VORN_T_KEY"};
    server.env["EMPTY"] = EnvRef{"VORN_T_EMPTY"};
    EXPECT_EQ(probe(server, 10).status, "ok");
    // The tool's own environment is inherited as well.
    EXPECT_EQ(test::read_file(dir / "env"), "k3y||k3y\n");
}

TEST(FormatTimeout, WholeSecondsAndZero) {
    EXPECT_EQ(format_timeout(10), "10s");
    EXPECT_EQ(format_timeout(1), "1s");
    EXPECT_EQ(format_timeout(0), "0ns");
}

}  // namespace
}  // namespace vorn::mcp_client
