// `vorn mcp doctor` in a scratch project: the real MCP reference servers
// over standard input/output and streamable HTTP, a loopback stub for the
// HTTP failures, scripted and silent programs for the rest.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/http_stub.h"
#include "tests/support/peers.h"
#include "tests/support/processes.h"
#include "tests/support/run.h"
#include "vorn-core/util/process.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// One lockfile record of an mcp-server capability installed for `target`.
json record(const std::string& name, const std::string& target, const json& server) {
    return json{{"name", name},       {"type", "mcp-server"},
                {"version", "1.0.0"}, {"version_scheme", "declared"},
                {"target", target},   {"installed_path", ""},
                {"sha256", ""},       {"source", {{"kind", "local"}, {"path", "servers/" + name}}},
                {"server", server}};
}

json stdio(const std::string& command, const std::vector<std::string>& args, const json& env = json::object()) {
    return json{
        {"transport", "stdio"}, {"command", command}, {"args", args}, {"env", env}, {"headers", json::object()}};
}

json remote(const std::string& url, const json& headers = json::object()) {
    return json{
        {"transport", "http"}, {"url", url}, {"args", json::array()}, {"env", json::object()}, {"headers", headers}};
}

void write_lock(const fs::path& path, const std::vector<json>& records) {
    fs::create_directories(path.parent_path());
    write_file(path, json{{"version", 3}, {"capabilities", records}}.dump(2) + "\n");
}

json rows_by_id(const std::string& out) {
    json rows = json::parse(out);
    json by_id = json::object();
    for (const auto& row : rows) by_id[row["id"].get<std::string>()] = row;
    return by_id;
}

bool port_open(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

const std::string kNoServers = "no mcp-server capabilities installed in project scope\n";

TEST(McpDoctor, RealServersOverStandardInputOutput) {
    const TestPeers peers = find_test_peers();
    VORN_REQUIRE_TEST_PEERS(peers);
    Sandbox sb;
    const std::string mark = "vorn-doctor-" + sb.project().filename().string() + sb.root().path().filename().string();
    sb.env()["VORN_T_MARK"] = mark;
    const json env = {{"VORN_PROBE_MARK", {{"from_env", "VORN_T_MARK"}}}};
    const std::string everything =
        (peers.package("@modelcontextprotocol/server-everything") / "dist/index.js").string();
    const std::string filesystem =
        (peers.package("@modelcontextprotocol/server-filesystem") / "dist/index.js").string();
    write_lock(sb.project() / "vorn.lock",
               {record("everything", "claude", stdio("node", {everything, "stdio"}, env)),
                record("filesystem", "claude", stdio("node", {filesystem, sb.project().string()}, env)),
                record("filesystem", "cursor", stdio("node", {filesystem, sb.project().string()}, env))});

    auto r = sb.vorn({"mcp", "doctor", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], "everything");
    EXPECT_EQ(rows[0]["transport"], "stdio");
    EXPECT_EQ(rows[0]["harnesses"], json::array({"claude"}));
    EXPECT_EQ(rows[0]["status"], "ok");
    EXPECT_EQ(rows[0]["detail"], "13 tool(s)");
    ASSERT_EQ(rows[0]["tools"].size(), 13u);
    EXPECT_EQ(rows[0]["tools"][0], "echo");
    EXPECT_EQ(rows[1]["id"], "filesystem");
    EXPECT_EQ(rows[1]["harnesses"], json::array({"claude", "cursor"}));
    EXPECT_EQ(rows[1]["status"], "ok");
    EXPECT_EQ(rows[1]["detail"], "14 tool(s)");
    EXPECT_EQ(rows[1]["tools"].size(), 14u);
    // The fields of a row, in their order.
    EXPECT_NE(r.out.find("\"id\": \"everything\",\n    \"transport\": \"stdio\",\n    \"harnesses\": [\n      "
                         "\"claude\"\n    ],\n    \"status\": \"ok\",\n    \"detail\": \"13 tool(s)\",\n    \"tools\": "
                         "[\n      \"echo\","),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(processes_with_env("VORN_PROBE_MARK=" + mark).empty());

    auto table = sb.vorn({"mcp", "doctor"});
    ASSERT_EQ(table.exit_code, 0) << table.out << table.err;
    EXPECT_NE(table.out.find("│ everything │ stdio     │ claude         │ ✓ ok   │ 13 tool(s) │"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("│ filesystem │ stdio     │ claude, cursor │ ✓ ok   │ 14 tool(s) │"), std::string::npos)
        << table.out;
    EXPECT_EQ(table.out.find("echo"), std::string::npos) << "tool names stay out of the table";
    EXPECT_TRUE(processes_with_env("VORN_PROBE_MARK=" + mark).empty());
}

TEST(McpDoctor, RealServerOverStreamableHttp) {
    const TestPeers peers = find_test_peers();
    VORN_REQUIRE_TEST_PEERS(peers);
    const std::uint16_t port = closed_port();
    ProcessSpec spec;
    spec.program = "node";
    spec.args = {(peers.package("@modelcontextprotocol/server-everything") / "dist/index.js").string(),
                 "streamableHttp"};
    spec.set_env["PORT"] = std::to_string(port);
    auto server = Child::start(spec);
    ASSERT_TRUE(server) << server.error().message;
    for (int i = 0; i < 600 && !port_open(port); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(port_open(port)) << "server-everything did not listen on " << port;

    Sandbox sb;
    sb.env()["no_proxy"] = sb.env()["NO_PROXY"] = "127.0.0.1";
    write_lock(sb.project() / "vorn.lock",
               {record("everything-http", "claude", remote(fmt::format("http://127.0.0.1:{}/mcp", port)))});
    auto r = sb.vorn({"mcp", "doctor", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["transport"], "http");
    EXPECT_EQ(rows[0]["status"], "ok") << rows[0]["detail"];
    EXPECT_EQ(rows[0]["detail"], "13 tool(s)");
    ASSERT_EQ(rows[0]["tools"].size(), 13u);
    EXPECT_EQ(rows[0]["tools"][0], "echo");
}

// A loopback MCP server per path: /ok answers every request (with a session
// id, CRLF events held open), the others fail in their own way.
StubResponse answer(const StubRequest& r) {
    const json body = json::parse(r.body, nullptr, false);
    const std::string method = jsonrpc_method(r);
    const json id = body.is_object() ? body.value("id", json()) : json();
    auto status = [](int code, std::string reason, std::vector<std::pair<std::string, std::string>> headers = {}) {
        StubResponse s;
        s.status = code;
        s.reason = std::move(reason);
        s.headers = std::move(headers);
        return s;
    };
    if (r.target == "/401") return status(401, "Unauthorized", {{"WWW-Authenticate", R"(Bearer realm="mcp")"}});
    if (r.target == "/403") return status(403, "Forbidden");
    if (r.target == "/500") return StubResponse::json(500, "{}");
    if (r.target == "/mismatch") return StubResponse::json(200, R"({"jsonrpc":"2.0","id":99,"result":{}})");
    if (method == "notifications/initialized") return StubResponse::accepted();
    json result = method == "initialize" ? json{{"protocolVersion", "2025-03-26"}}
                                         : json{{"tools", {{{"name", "ping"}}, {{"name", "pong"}}}}};
    const std::string data = json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump();
    StubResponse s = StubResponse::event_stream(
        "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\r\n\r\n"
        "event: message\r\ndata: " +
        data + "\r\n\r\n");
    s.raw->insert(s.raw->find("\r\n\r\n"), "\r\nmcp-session-id: s-42");
    return s;
}

TEST(McpDoctor, EveryStatusWithItsDetailAndTheExitStatus) {
    HttpStub stub(answer);
    Sandbox sb;
    sb.env()["no_proxy"] = sb.env()["NO_PROXY"] = "127.0.0.1";
    sb.env()["VORN_T_TOKEN"] = "s3cret-value";
    sb.env().erase("VORN_T_UNSET");
    const std::string errors = R"(read l; echo '{"jsonrpc":"2.0","id":1,"error":null}'; exec sleep 30)";
    // Records every line it receives, answers both requests after a banner.
    const std::string log = (sb.root().path() / "received").string();
    const std::string recorder =
        "IFS= read -r l; printf '%s\\n' \"$l\" >> \"$LOG\"; echo ready; "
        "echo '{\"id\":1,\"result\":{}}'; "
        "while IFS= read -r l; do printf '%s\\n' \"$l\" >> \"$LOG\"; "
        "case \"$l\" in *tools/list*) echo '{\"id\":2,\"result\":{\"tools\":[{\"name\":\"t\"}]}}';; "
        "esac; done";
    sb.env()["VORN_T_LOG"] = log;
    json no_command = stdio("", {});
    no_command.erase("command");
    const std::uint16_t closed = closed_port();
    const json auth = {{"Authorization", {{"from_env", "VORN_T_TOKEN"}, {"format", "Bearer {}"}}}};
    write_lock(sb.project() / "vorn.lock",
               {
                   record("a-missing", "claude", stdio("true", {}, {{"KEY", {{"from_env", "VORN_T_UNSET"}}}})),
                   record("b-no-command", "claude", no_command),
                   record("c-no-program", "claude", stdio("vorn-no-such-server", {})),
                   record("d-silent", "claude", stdio("sleep", {"30"})),
                   record("e-error", "claude", stdio("sh", {"-c", errors})),
                   record("f-401", "claude", remote(stub.base_url() + "/401", auth)),
                   record("g-403", "claude", remote(stub.base_url() + "/403")),
                   record("h-500", "claude", remote(stub.base_url() + "/500")),
                   record("i-mismatch", "claude", remote(stub.base_url() + "/mismatch")),
                   record("j-closed", "claude", remote(fmt::format("http://127.0.0.1:{}/mcp", closed))),
                   record("k-ok", "claude", remote(stub.base_url() + "/ok", auth)),
                   record("l-no-url", "claude", remote("")),
                   record("m-lines", "claude", stdio("sh", {"-c", recorder}, {{"LOG", {{"from_env", "VORN_T_LOG"}}}})),
               });

    auto r = sb.vorn({"mcp", "doctor", "--json", "--timeout", "1"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err,
              "note: d-silent did not answer within 1s; a server's first start may still be downloading it, so try "
              "again with a longer --timeout (for example --timeout 90)\n");
    const json rows = rows_by_id(r.out);
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"a-missing", "missing env", "export VORN_T_UNSET"},
        {"b-no-command", "spawn failed", "no command configured"},
        {"c-no-program", "spawn failed", "No such file or directory"},
        {"d-silent", "timeout", "no response within 1s"},
        {"e-error", "protocol error", "server returned an error: null"},
        {"f-401", "unauthorized", R"(the server returned 401 Unauthorized (Bearer realm="mcp"))"},
        {"g-403", "unauthorized", "the server returned 403 Forbidden"},
        {"h-500", "protocol error", "the server returned 500 Internal Server Error"},
        {"i-mismatch", "protocol error", "the response did not answer the request"},
        {"k-ok", "ok", "2 tool(s)"},
        {"l-no-url", "protocol error", "no url configured"},
        {"m-lines", "ok", "1 tool(s)"},
    };
    for (const auto& [id, status, detail] : expected) {
        EXPECT_EQ(rows[id]["status"], status) << id << ": " << rows[id]["detail"];
        EXPECT_EQ(rows[id]["detail"], detail) << id;
    }
    EXPECT_EQ(rows["j-closed"]["status"], "unreachable");
    EXPECT_NE(rows["j-closed"]["detail"].get<std::string>().find(std::to_string(closed)), std::string::npos)
        << rows["j-closed"]["detail"];
    EXPECT_EQ(rows["k-ok"]["tools"], json::array({"ping", "pong"}));
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(rows.size(), 13u);
    EXPECT_EQ(read_file(log),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"vorn-mcp-doctor","version":"0.14.0"},"protocolVersion":"2024-11-05"}})"
              "\n"
              R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"
              "\n"
              R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})"
              "\n");

    // The headers and bodies the working server received.
    std::vector<StubRequest> ok;
    for (const auto& req : stub.requests()) {
        if (req.target == "/ok") ok.push_back(req);
    }
    ASSERT_EQ(ok.size(), 3u);
    EXPECT_EQ(ok[0].body,
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"vorn-mcp-doctor","version":"0.14.0"},"protocolVersion":"2024-11-05"}})");
    EXPECT_EQ(ok[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(ok[2].body, R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
    for (const auto& req : ok) {
        EXPECT_EQ(req.request_line, "POST /ok HTTP/1.1");
        EXPECT_EQ(req.header("Authorization"), "Bearer s3cret-value");
        EXPECT_EQ(req.header("Content-Type"), "application/json");
        EXPECT_EQ(req.header("Accept"), "application/json, text/event-stream");
        EXPECT_EQ(req.header("User-Agent"), "vorn/0.14.0");
    }
    EXPECT_FALSE(ok[0].header("mcp-session-id"));
    EXPECT_FALSE(ok[0].header("mcp-protocol-version"));
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(ok[i].header("mcp-session-id"), "s-42");
        EXPECT_EQ(ok[i].header("mcp-protocol-version"), "2025-03-26");
    }

    auto ignored = sb.vorn({"mcp", "doctor", "--json", "--timeout", "1", "--ignore-failures"});
    EXPECT_EQ(ignored.exit_code, 0) << ignored.err;
    EXPECT_EQ(rows_by_id(ignored.out).size(), 13u);

    auto zero = sb.vorn({"mcp", "doctor", "--json", "--timeout", "0"});
    EXPECT_EQ(zero.exit_code, 1);
    const json zero_rows = rows_by_id(zero.out);
    EXPECT_EQ(zero_rows["d-silent"]["detail"], "no response within 0ns");
    EXPECT_EQ(zero_rows["k-ok"]["status"], "timeout");
    EXPECT_EQ(zero_rows["a-missing"]["status"], "missing env");
}

// A variable name that holds a token (a secret pasted where the name goes,
// in a lockfile written before such names were refused) is never shown: not
// in the table, not in JSON, whether the server reads it as a variable or a
// header.
TEST(McpDoctor, AVariableNameHoldingATokenIsNeverShown) {
    Sandbox sb;
    const std::string token = "ghp_SEKRIT085abcdefghijklmnopqrstuvwxyz01";
    sb.env().erase(token);
    sb.env().erase("VORN_T_UNSET");
    write_lock(
        sb.project() / "vorn.lock",
        {
            record("a-env", "claude",
                   stdio("true", {}, {{"KEY", {{"from_env", token}}}, {"OTHER", {{"from_env", "VORN_T_UNSET"}}}})),
            record("b-header", "claude",
                   remote("http://127.0.0.1:9/mcp", {{"Authorization", {{"from_env", "x-" + token}}}})),
        });
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"mcp", "doctor", "--timeout", "1"},
          std::vector<std::string>{"mcp", "doctor", "--json", "--timeout", "1"}}) {
        auto r = sb.vorn(args);
        EXPECT_EQ(r.out.find("SEKRIT"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("SEKRIT"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("missing env"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("VORN_T_UNSET"), std::string::npos) << r.out;
    }
    const json rows = rows_by_id(sb.vorn({"mcp", "doctor", "--json", "--timeout", "1"}).out);
    EXPECT_EQ(rows["a-env"]["detail"], "export VORN_T_UNSET, <a name holding a token>");
    EXPECT_EQ(rows["b-header"]["detail"], "export <a name holding a token>");
}

// An initialize answer of 32 MiB: a JSON text of that size with the
// answer's id and a string member that fills it.
std::string huge_answer() {
    const std::string head = R"({"jsonrpc":"2.0","id":1,"result":{"x":")";
    const std::string tail = R"("}})";
    return head + std::string((std::size_t{32} << 20) - head.size() - tail.size(), 'a') + tail;
}

// A standard input/output server that does not answer in time may be one
// whose first start is still fetching its package: the run says so and names
// --timeout, in both output forms, and only for such servers.
TEST(McpDoctor, ASilentStdioServerPointsAtTheTimeoutOption) {
    Sandbox sb;
    const std::uint16_t closed = closed_port();
    write_lock(sb.project() / "vorn.lock",
               {record("fetching", "claude", stdio("sh", {"-c", "exec sleep 30"})),
                record("later", "claude", stdio("sh", {"-c", "read -r line; exec sleep 30"})),
                record("remote", "claude", remote(fmt::format("http://127.0.0.1:{}/mcp", closed)))});
    const std::string note =
        "note: fetching, later did not answer within 1s; a server's first start may still be downloading it, so "
        "try again with a longer --timeout (for example --timeout 90)\n";
    for (const bool as_json : {true, false}) {
        SCOPED_TRACE(as_json ? "json" : "table");
        std::vector<std::string> args = {"mcp", "doctor", "--timeout", "1"};
        if (as_json) args.push_back("--json");
        const auto r = sb.vorn(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, note);
        if (as_json) {
            const json rows = rows_by_id(r.out);
            EXPECT_EQ(rows["fetching"]["detail"], "no response within 1s");
            EXPECT_EQ(rows["remote"]["status"], "unreachable");
        } else {
            EXPECT_NE(r.out.find("no response within 1s"), std::string::npos) << r.out;
        }
    }
    // A server that answers, or one that cannot start, draws no such note.
    write_lock(sb.project() / "vorn.lock", {record("absent", "claude", stdio("vorn-no-such-server", {}))});
    const auto r = sb.vorn({"mcp", "doctor", "--timeout", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
}

TEST(McpDoctor, AnAnswerOverSixteenMebibytesEndsThatProbeAndTheRunStaysSmall) {
    const std::string huge = huge_answer();
    HttpStub stub([&](const StubRequest& r) {
        if (r.target == "/declared") return StubResponse::json(200, huge);
        if (r.target == "/undeclared") {
            StubResponse s;
            s.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + huge;
            return s;
        }
        return StubResponse::event_stream("event: message\ndata: " + huge + "\n\n");
    });
    Sandbox sb;
    sb.env()["no_proxy"] = sb.env()["NO_PROXY"] = "127.0.0.1";
    // Writes an initialize answer of the given size in bytes with its line
    // feed not counted, then answers tools/list and waits to be killed.
    const std::string answer_of_size =
        R"(IFS= read -r l; head='{"jsonrpc":"2.0","id":1,"result":{"x":"'; printf '%s' "$head"; )"
        R"(head -c $(($0 - ${#head} - 3)) /dev/zero | tr '\0' a; printf '"}}\n'; IFS= read -r l; IFS= read -r l; )"
        R"(echo '{"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"t"}]}}'; exec sleep 300)";
    write_lock(
        sb.project() / "vorn.lock",
        {
            record("a-line", "claude", stdio("sh", {"-c", answer_of_size, std::to_string(32 << 20)})),
            record("b-line-at-the-bound", "claude", stdio("sh", {"-c", answer_of_size, std::to_string(16 << 20)})),
            record("c-line-over-the-bound", "claude",
                   stdio("sh", {"-c", answer_of_size, std::to_string((16 << 20) + 1)})),
            record("d-declared", "claude", remote(stub.base_url() + "/declared")),
            record("e-undeclared", "claude", remote(stub.base_url() + "/undeclared")),
            record("f-event", "claude", remote(stub.base_url() + "/event")),
        });

    // Within 256 MiB of resident memory, and ended by the harness if it
    // runs on. No probe waits for its time-out, so a generous one only keeps
    // a busy machine from turning the size verdicts into time-outs.
    auto r = vorn_within_memory(sb, 262144, {"mcp", "doctor", "--json", "--timeout", "300"}, std::chrono::seconds(900));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "");
    nlohmann::ordered_json expected = nlohmann::ordered_json::array();
    for (const auto& [id, transport] :
         std::vector<std::pair<std::string, std::string>>{{"a-line", "stdio"},
                                                          {"b-line-at-the-bound", "stdio"},
                                                          {"c-line-over-the-bound", "stdio"},
                                                          {"d-declared", "http"},
                                                          {"e-undeclared", "http"},
                                                          {"f-event", "http"}}) {
        const bool fits = id == "b-line-at-the-bound";
        expected.push_back({{"id", id},
                            {"transport", transport},
                            {"harnesses", {"claude"}},
                            {"status", fits ? "ok" : "protocol error"},
                            {"detail", fits ? "1 tool(s)" : "answer larger than 16 MiB"},
                            {"tools", fits ? nlohmann::ordered_json::array({"t"}) : nlohmann::ordered_json::array()}});
    }
    EXPECT_EQ(r.out, expected.dump(2) + "\n");
}

// `text` (ASCII and U+00E9 only) in UTF-16, little-endian after a byte order
// mark, or big-endian without one.
std::string utf16(const std::string& text, bool little_endian) {
    std::string out = little_endian ? "\xFF\xFE" : "";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t unit = static_cast<unsigned char>(text[i]);
        if (text.compare(i, 2, "\xC3\xA9") == 0) {
            unit = 0xE9;
            ++i;
        }
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        out += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

// A tools/list answer just under the bound on a message: 1.37 million tools
// with empty names, each a tiny value of its own.
std::string many_tools_answer() {
    std::string text = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)";
    for (int i = 0; i < 1'370'000; ++i) text += i == 0 ? R"({"name":""})" : R"(,{"name":""})";
    return text + "]}}";
}

TEST(McpDoctor, AMillionToolsAreCountedInLittleMemoryOverEveryTransport) {
    const std::string answer = many_tools_answer();
    ASSERT_LT(answer.size() + 1, std::size_t{16} << 20);
    const std::string init = R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05"}})";
    HttpStub stub([&](const StubRequest& r) {
        const std::string method = jsonrpc_method(r);
        if (method == "notifications/initialized") return StubResponse::accepted();
        const std::string& text = method == "initialize" ? init : answer;
        if (r.target == "/event") return StubResponse::event_stream("event: message\ndata: " + text + "\n\n");
        return StubResponse::json(200, text);
    });
    Sandbox sb;
    sb.env()["no_proxy"] = sb.env()["NO_PROXY"] = "127.0.0.1";
    const fs::path file = sb.root().path() / "tools.json";
    write_file(file, answer + "\n");
    const std::string server =
        "IFS= read -r l; printf '%s\\n' '" + init + "'; IFS= read -r l; IFS= read -r l; cat \"$0\"; exec sleep 300";
    // One server a run: each run keeps the names of the tools it listed for
    // its report, so the bound is on reading one answer.
    const std::vector<std::pair<std::string, json>> servers = {
        {"stdio", stdio("sh", {"-c", server, file.string()})},
        {"http", remote(stub.base_url() + "/json")},
        {"http", remote(stub.base_url() + "/event")},
    };
    for (const auto& [transport, config] : servers) {
        SCOPED_TRACE(config.dump().substr(0, 120));
        write_lock(sb.project() / "vorn.lock", {record("many", "claude", config)});
        // Within 256 MiB of resident memory, and ended by the harness if it
        // runs on.
        auto r = vorn_within_memory(sb, 262144, {"mcp", "doctor", "--timeout", "60"}, std::chrono::seconds(120));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string padded = transport + std::string(9 - transport.size(), ' ');
        EXPECT_EQ(r.out,
                  "┌──────┬───────────┬───────────┬────────┬─────────────────┐\n"
                  "│ ID   │ TRANSPORT │ HARNESSES │ STATUS │ DETAIL          │\n"
                  "├──────┼───────────┼───────────┼────────┼─────────────────┤\n"
                  "│ many │ " +
                      padded +
                      " │ claude    │ ✓ ok   │ 1370000 tool(s) │\n"
                      "└──────┴───────────┴───────────┴────────┴─────────────────┘\n");
    }
}

// A loopback MCP server whose answers carry a charset: the path names it
// ("/none" for a Content-Type without one, %22 for a quote, a "sse-" prefix
// for an event stream, "long-N" for a name of N letters), and the one tool's name is "café" written in that
// charset.
StubResponse charset_answer(const StubRequest& r) {
    const std::string method = jsonrpc_method(r);
    if (method == "notifications/initialized") return StubResponse::accepted();
    std::string charset = r.target.substr(1);
    for (auto at = charset.find("%22"); at != std::string::npos; at = charset.find("%22")) charset.replace(at, 3, "\"");
    const bool stream = charset.starts_with("sse-");
    if (stream) charset.erase(0, 4);
    if (charset.starts_with("long-")) charset = std::string(std::stoul(charset.substr(5)), 'x');
    const std::string text = method == "initialize"
                                 ? R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                 : R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"caf\u00e9"}]}})";
    // The tool's name as UTF-8, then in the answer's charset.
    std::string answer = json::parse(text).dump();
    const std::string lower = [&] {
        std::string l = charset;
        for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return l;
    }();
    if (lower == "utf-16") {
        answer = utf16(answer, true);
    } else if (lower == "utf-16be") {
        answer = utf16(answer, false);
    } else if (lower != "utf-8" && lower != "none") {
        for (auto at = answer.find("\xC3\xA9"); at != std::string::npos; at = answer.find("\xC3\xA9"))
            answer.replace(at, 2, "\xE9");
    }
    StubResponse s = StubResponse::json(200, stream ? "event: message\ndata: " + answer + "\n\n" : answer);
    const std::string type = stream ? "text/event-stream" : "application/json";
    s.headers = {{"Content-Type", charset == "none" ? type : type + "; charset=" + charset}};
    return s;
}

TEST(McpDoctor, AnAnswerIsReadInTheCharsetItNames) {
    HttpStub stub(charset_answer);
    Sandbox sb;
    sb.env()["no_proxy"] = sb.env()["NO_PROXY"] = "127.0.0.1";
    const std::vector<std::tuple<std::string, std::string, std::string, json>> cases = {
        // path, status, detail, tools
        {"none", "ok", "1 tool(s)", {"caf\xC3\xA9"}},
        {"utf-8", "ok", "1 tool(s)", {"caf\xC3\xA9"}},
        {"iso-8859-1", "ok", "1 tool(s)", {"caf\xC3\xA9"}},
        {"%22ISO-8859-1%22", "ok", "1 tool(s)", {"caf\xC3\xA9"}},
        {"US-ASCII", "ok", "1 tool(s)", {"caf\xEF\xBF\xBD"}},
        {"windows-1252", "ok", "1 tool(s)", {"caf\xC3\xA9"}},
        {"CP1252", "ok", "1 tool(s)", {"caf\xC3\xA9"}},
        {"iso-8859-15", "ok", "1 tool(s)", {"caf\xC3\xA9"}},
        {"utf-16", "ok", "1 tool(s)", {"caf\xC3\xA9"}},
        {"UTF-16BE", "ok", "1 tool(s)", {"caf\xC3\xA9"}},
        {"x-no-such-charset", "protocol error", "unsupported charset 'x-no-such-charset'", json::array()},
        {"utf-8//IGNORE", "protocol error", "unsupported charset 'utf-8//IGNORE'", json::array()},
        // An event stream is UTF-8 whatever its Content-Type says.
        {"sse-windows-1252", "ok", "1 tool(s)", {"caf\xEF\xBF\xBD"}},
        {"sse-utf-8", "ok", "1 tool(s)", {"caf\xC3\xA9"}},
    };
    std::vector<json> records;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        records.push_back(
            record(fmt::format("s{:02}", i), "claude", remote(stub.base_url() + "/" + std::get<0>(cases[i]))));
    }
    write_lock(sb.project() / "vorn.lock", records);
    auto r = sb.vorn({"mcp", "doctor", "--json", "--timeout", "10"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [path, status, detail, tools] = cases[i];
        EXPECT_EQ(rows[i]["status"], status) << path << ": " << rows[i]["detail"];
        EXPECT_EQ(rows[i]["detail"], detail) << path;
        EXPECT_EQ(rows[i]["tools"], tools) << path;
    }
}

TEST(McpDoctor, AnUnknownCharsetIsShownByItsStartOnly) {
    HttpStub stub(charset_answer);
    Sandbox sb;
    sb.env()["no_proxy"] = sb.env()["NO_PROXY"] = "127.0.0.1";
    const std::string x64(64, 'x');
    const std::vector<std::pair<std::string, std::string>> cases = {
        // path, detail
        {"long-64", "unsupported charset '" + x64 + "'"},
        {"long-65", "unsupported charset '" + x64 + "\u2026'"},
        {"long-100000", "unsupported charset '" + x64 + "\u2026'"},
    };
    std::vector<json> records;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        records.push_back(record(fmt::format("s{:02}", i), "claude", remote(stub.base_url() + "/" + cases[i].first)));
    }
    write_lock(sb.project() / "vorn.lock", records);
    auto r = sb.vorn({"mcp", "doctor", "--json", "--timeout", "10"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_LT(r.out.size(), 2000u);
    const json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[i]["status"], "protocol error") << cases[i].first;
        EXPECT_EQ(rows[i]["detail"], cases[i].second) << cases[i].first;
    }
    // The table a person reads is as short.
    auto table = sb.vorn({"mcp", "doctor", "--timeout", "10"});
    EXPECT_EQ(table.exit_code, 1) << table.err;
    EXPECT_LT(table.out.size() + table.err.size(), 4000u) << table.err;
}

TEST(McpDoctor, AnInterruptEndsTheProbedServerThenTheProgramByTheSameSignal) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Sandbox sb;
        const std::string mark = "vorn-interrupt-" + sb.root().path().filename().string();
        const fs::path ready = sb.root().path() / "ready";
        sb.env()["VORN_T_MARK"] = mark;
        sb.env()["VORN_T_READY"] = ready.string();
        // A server that answers nothing, ignores the end of its input and
        // the signals a terminal sends, and keeps a child of its own.
        const std::string stubborn = R"(trap '' HUP INT TERM; : > "$READY"; while :; do sleep 1; done)";
        write_lock(sb.project() / "vorn.lock", {record("stubborn", "claude",
                                                       stdio("sh", {"-c", stubborn},
                                                             {{"READY", {{"from_env", "VORN_T_READY"}}},
                                                              {"VORN_PROBE_MARK", {{"from_env", "VORN_T_MARK"}}}}))});
        BackgroundVorn doctor(sb, {"mcp", "doctor", "--timeout", "600"});
        ASSERT_GT(doctor.pid(), 0);
        for (int i = 0; i < 1200 && !fs::exists(ready); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(ready)) << "the server did not start";
        const std::string entry = "VORN_PROBE_MARK=" + mark;
        ASSERT_FALSE(processes_with_env(entry).empty());

        ASSERT_EQ(::kill(doctor.pid(), signal), 0);
        const auto status = doctor.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status) << "vorn kept running";
        EXPECT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), signal);
        EXPECT_EQ(doctor.out(), "");
        // Killed processes may take a moment to be gone from /proc.
        std::vector<int> left = processes_with_env(entry);
        for (int i = 0; i < 200 && !left.empty(); ++i) {
            std::this_thread::sleep_for(50ms);
            left = processes_with_env(entry);
        }
        EXPECT_EQ(left, std::vector<int>{}) << "probed server processes outlived vorn";
        for (int pid : left) ::kill(pid, SIGKILL);
    }
}

TEST(McpDoctor, TheTableShowsTheStyledStatusAndNoColourWithoutATerminal) {
    Sandbox sb;
    json no_command = stdio("", {});
    no_command.erase("command");
    write_lock(sb.project() / "vorn.lock",
               {record("zeta", "claude", stdio("true", {}, {{"K", {{"from_env", "VORN_T_UNSET"}}}})),
                record("Alpha", "cursor", no_command), record("Alpha", "claude", no_command)});
    auto r = sb.vorn({"mcp", "doctor"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "┌───────┬───────────┬────────────────┬────────────────┬───────────────────────┐\n"
              "│ ID    │ TRANSPORT │ HARNESSES      │ STATUS         │ DETAIL                │\n"
              "├───────┼───────────┼────────────────┼────────────────┼───────────────────────┤\n"
              "│ Alpha │ stdio     │ claude, cursor │ ✗ spawn failed │ no command configured │\n"
              "│ zeta  │ stdio     │ claude         │ ? missing env  │ export VORN_T_UNSET   │\n"
              "└───────┴───────────┴────────────────┴────────────────┴───────────────────────┘\n");
    auto ignored = sb.vorn({"mcp", "doctor", "--ignore-failures"});
    EXPECT_EQ(ignored.exit_code, 0);
    EXPECT_EQ(ignored.out, r.out);
}

TEST(McpDoctor, HarnessFilterAndScopes) {
    Sandbox sb;
    write_lock(sb.project() / "vorn.lock", {record("fs", "claude", stdio("vorn-no-such-server", {})),
                                            record("fs", "cursor", stdio("vorn-no-such-server", {})),
                                            record("other", "codex", stdio("vorn-no-such-server", {}))});
    auto cursor = sb.vorn({"mcp", "doctor", "--json", "-a", "cursor", "--ignore-failures"});
    ASSERT_EQ(cursor.exit_code, 0) << cursor.err;
    const json rows = json::parse(cursor.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], "fs");
    EXPECT_EQ(rows[0]["harnesses"], json::array({"claude", "cursor"}));

    for (const std::vector<std::string>& args : {std::vector<std::string>{"--harness", "claude-code"},
                                                 std::vector<std::string>{"--harness", "opencode", "--json"}}) {
        std::vector<std::string> all = {"mcp", "doctor"};
        all.insert(all.end(), args.begin(), args.end());
        auto none = sb.vorn(all);
        EXPECT_EQ(none.exit_code, 0) << none.err;
        EXPECT_EQ(none.out, kNoServers);
    }

    // The global scope reads the user state folder's lockfile only.
    auto missing_global = sb.vorn({"mcp", "doctor", "--global"});
    EXPECT_EQ(missing_global.exit_code, 1);
    EXPECT_EQ(missing_global.out, "");
    EXPECT_NE(missing_global.err.find("vorn.lock is missing"), std::string::npos) << missing_global.err;
    write_lock(sb.home() / ".local/state/vorn/vorn.lock", {});
    auto global = sb.vorn({"mcp", "doctor", "-g", "--json"});
    EXPECT_EQ(global.exit_code, 0) << global.err;
    EXPECT_EQ(global.out, "no mcp-server capabilities installed in global scope\n");
}

TEST(McpDoctor, WithoutServersOrWithoutALockfile) {
    Sandbox sb;
    auto missing = sb.vorn({"mcp", "doctor"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("vorn.lock is missing"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(sb.project() / "vorn.lock"));

    write_lock(sb.project() / "vorn.lock", {});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"mcp", "doctor"}, std::vector<std::string>{"mcp", "doctor", "--json"}}) {
        auto r = sb.vorn(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, kNoServers);
    }
}

}  // namespace
}  // namespace vorn::test
