// `vorn mcp doctor` against an HTTP server that redirects: the headers taken
// from the server's configuration go to its own origin only.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/http_stub.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vorn::test {
namespace {

// A working MCP server: answers initialize and tools/list with one event each.
StubResponse mcp_answer(const StubRequest& r) {
    const json body = json::parse(r.body, nullptr, false);
    const std::string method = jsonrpc_method(r);
    if (method == "notifications/initialized") return StubResponse::accepted();
    const json result =
        method == "initialize" ? json{{"protocolVersion", "2025-03-26"}} : json{{"tools", {{{"name", "ping"}}}}};
    return StubResponse::json(200,
                              json{{"jsonrpc", "2.0"}, {"id", body.value("id", json())}, {"result", result}}.dump());
}

json http_server(const std::string& url) {
    return json{{"transport", "http"},
                {"url", url},
                {"args", json::array()},
                {"env", json::object()},
                {"headers",
                 {{"Authorization", {{"from_env", "VORN_T_TOKEN"}, {"format", "Bearer {}"}}},
                  {"X-Api-Key", {{"from_env", "VORN_T_KEY"}}}}}};
}

json record(const std::string& name, const json& server) {
    return json{{"name", name},       {"type", "mcp-server"},
                {"version", "1.0.0"}, {"version_scheme", "declared"},
                {"target", "claude"}, {"installed_path", ""},
                {"sha256", ""},       {"source", {{"kind", "local"}, {"path", "servers/" + name}}},
                {"server", server}};
}

// Each server is probed through a 307: "same" to a path of its own origin,
// "other" to another port of the loopback address, another origin.
TEST(McpDoctorRedirect, ConfiguredHeadersStayWithTheirOrigin) {
    HttpStub other(mcp_answer);
    HttpStub start([&](const StubRequest& r) {
        if (r.target == "/same") return StubResponse::redirect(307, "/landing");
        if (r.target == "/landing") return mcp_answer(r);
        return StubResponse::redirect(307, other.base_url() + "/landing");
    });
    Sandbox sb;
    sb.env()["no_proxy"] = sb.env()["NO_PROXY"] = "127.0.0.1";
    sb.env()["VORN_T_TOKEN"] = "t0ken-value";
    sb.env()["VORN_T_KEY"] = "k3y-value";
    write_file(sb.project() / "vorn.lock", json{{"version", 3},
                                                {"capabilities",
                                                 {record("a-same", http_server(start.base_url() + "/same")),
                                                  record("b-other", http_server(start.base_url() + "/other"))}}}
                                                   .dump(2) +
                                               "\n");

    auto r = sb.vorn({"mcp", "doctor", "--json", "--timeout", "10"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    for (const auto& row : rows) {
        EXPECT_EQ(row["status"], "ok") << row.dump();
        EXPECT_EQ(row["detail"], "1 tool(s)") << row.dump();
    }

    // The starting server saw both headers on every request, and so did the
    // same-origin landing; the other origin saw neither.
    const auto started = start.requests();
    ASSERT_EQ(started.size(), 9u);
    for (const auto& req : started) {
        EXPECT_EQ(req.header("Authorization"), "Bearer t0ken-value") << req.request_line;
        EXPECT_EQ(req.header("X-Api-Key"), "k3y-value") << req.request_line;
    }
    const auto landed = other.requests();
    ASSERT_EQ(landed.size(), 3u);
    for (const auto& req : landed) {
        EXPECT_EQ(req.request_line, "POST /landing HTTP/1.1");
        EXPECT_FALSE(req.header("Authorization"));
        EXPECT_FALSE(req.header("X-Api-Key")) << *req.header("X-Api-Key");
        EXPECT_EQ(req.header("User-Agent"), "vorn/0.14.0");
        EXPECT_EQ(req.header("Content-Type"), "application/json");
    }
}

}  // namespace
}  // namespace vorn::test
