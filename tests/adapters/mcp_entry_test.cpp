#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/adapters/harnesses.h"
#include "vorn-core/model/mcp_server.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"

namespace vorn::test {
namespace {

std::string entry_text(const AgentAdapter& adapter, const McpServerConfig& server) {
    auto entry = adapter.mcp_server_entry_checked(server);
    EXPECT_TRUE(entry) << adapter.id() << ": " << (entry ? "" : entry.error().message);
    return entry ? entry->dump() : "";
}

TEST(McpEntry, StdioAndHttpEntryOfEveryHarness) {
    struct Case {
        const AgentAdapter* adapter;
        const char* docs;
        const char* tracker;
    };
    const Case cases[] = {
        {&kOpenAgents, R"({"args":["docs-mcp"],"command":"uvx","env":{"DOCS_REGION":"${DOCS_REGION}"}})",
         R"({"headers":{"Authorization":"Bearer ${TRACKER_AUTH}","X-Team":"${TRACKER_TEAM}"},"type":"http","url":"https://tracker.example/mcp"})"},
        {&kClaude, R"({"args":["docs-mcp"],"command":"uvx","env":{"DOCS_REGION":"${DOCS_REGION}"}})",
         R"({"headers":{"Authorization":"Bearer ${TRACKER_AUTH}","X-Team":"${TRACKER_TEAM}"},"type":"http","url":"https://tracker.example/mcp"})"},
        {&kCursor, R"({"args":["docs-mcp"],"command":"uvx","env":{"DOCS_REGION":"${env:DOCS_REGION}"}})",
         R"({"headers":{"Authorization":"Bearer ${env:TRACKER_AUTH}","X-Team":"${env:TRACKER_TEAM}"},"url":"https://tracker.example/mcp"})"},
        {&kOpenCode,
         R"({"command":["uvx","docs-mcp"],"environment":{"DOCS_REGION":"{env:DOCS_REGION}"},"type":"local"})",
         R"({"headers":{"Authorization":"Bearer {env:TRACKER_AUTH}","X-Team":"{env:TRACKER_TEAM}"},"type":"remote","url":"https://tracker.example/mcp"})"},
        {&kCodex, R"({"args":["docs-mcp"],"command":"uvx","env_vars":["DOCS_REGION"]})",
         R"({"bearer_token_env_var":"TRACKER_AUTH","env_http_headers":{"X-Team":"TRACKER_TEAM"},"url":"https://tracker.example/mcp"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry_text(*c.adapter, docs_server()), c.docs) << c.adapter->id();
        EXPECT_EQ(entry_text(*c.adapter, tracker_server()), c.tracker) << c.adapter->id();
    }
}

TEST(McpEntry, BareServersAndOtherTransportsFields) {
    McpServerConfig stdio;
    stdio.command = "srv";
    stdio.url = "https://ignored.example";
    McpServerConfig http;
    http.transport = McpTransport::http;
    http.url = "https://h.example";
    http.env["SECRET"] = EnvRef{"SECRET"};  // an http server's env reaches no entry
    struct Case {
        const AgentAdapter* adapter;
        const char* stdio;
        const char* http;
    };
    const Case cases[] = {
        {&kClaude, R"({"args":[],"command":"srv"})", R"({"type":"http","url":"https://h.example"})"},
        {&kOpenAgents, R"({"args":[],"command":"srv"})", R"({"type":"http","url":"https://h.example"})"},
        {&kCursor, R"({"args":[],"command":"srv"})", R"({"url":"https://h.example"})"},
        {&kOpenCode, R"({"command":["srv"],"type":"local"})", R"({"type":"remote","url":"https://h.example"})"},
        {&kCodex, R"({"args":[],"command":"srv"})", R"({"url":"https://h.example"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry_text(*c.adapter, stdio), c.stdio) << c.adapter->id();
        EXPECT_EQ(entry_text(*c.adapter, http), c.http) << c.adapter->id();
    }
}

TEST(McpEntry, EnvNamesKeepByteOrder) {
    McpServerConfig server;
    server.command = "srv";
    server.env["api_base"] = EnvRef{"LOWER"};
    server.env["API_BASE"] = EnvRef{"UPPER"};
    EXPECT_EQ(entry_text(kClaude, server),
              R"({"args":[],"command":"srv","env":{"API_BASE":"${UPPER}","api_base":"${LOWER}"}})");
}

TEST(McpEntry, CodexRefusesWhatItCannotExpress) {
    McpServerConfig renamed = docs_server();
    renamed.env.clear();
    renamed.env["API_BASE"] = EnvRef{"DOCS_API_BASE"};
    renamed.env["ZONE"] = EnvRef{"OTHER"};
    auto refused = kCodex.mcp_server_entry_checked(renamed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::unsupported);
    EXPECT_EQ(refused.error().message,
              "Codex forwards an environment variable under its own name, so it cannot give the server 'API_BASE' "
              "from 'DOCS_API_BASE'");
    EXPECT_EQ(refused.error().hint,
              "export API_BASE itself before starting Codex, and declare from_env = \"API_BASE\"");
    // Every other harness names the renamed variable in its own syntax.
    EXPECT_EQ(entry_text(kClaude, renamed),
              R"({"args":["docs-mcp"],"command":"uvx","env":{"API_BASE":"${DOCS_API_BASE}","ZONE":"${OTHER}"}})");

    // A variable name in the shape of a token, or holding a value after a
    // credential name, is not shown.
    const std::string token = "ghp_SEKRIT085abcdefghijklmnop";
    const std::string valued = "API_TOKEN s3cr3tvalue0123456789abcdef";
    for (const auto& [key, from] : {std::pair{std::string("API_BASE"), token}, std::pair{token, std::string("API")},
                                    std::pair{valued, std::string("API_TOKEN")}}) {
        McpServerConfig pasted = docs_server();
        pasted.env.clear();
        pasted.env[key] = EnvRef{from};
        auto hidden = kCodex.mcp_server_entry_checked(pasted);
        ASSERT_FALSE(hidden);
        EXPECT_EQ(hidden.error().kind, ErrorKind::unsupported);
        EXPECT_EQ(hidden.error().message,
                  "Codex forwards an environment variable under its own name, so it cannot give the server a "
                  "variable from another one");
        EXPECT_EQ(hidden.error().hint,
                  "declare from_env as the variable's own name, and export it before starting Codex");
    }

    McpServerConfig case_differs = docs_server();
    case_differs.env["DOCS_REGION"] = EnvRef{"docs_region"};
    EXPECT_FALSE(kCodex.mcp_server_entry_checked(case_differs));

    // The message names the header only: a format may hold a literal token.
    const std::string header_message =
        "Codex cannot build the header '{}' from its format from a variable; it sends a variable's value as the "
        "whole header, or a bearer token in Authorization";
    struct HeaderCase {
        const char* name;
        const char* format;
    };
    const HeaderCase refusals[] = {
        {"X-Team", "team={}"},
        {"Authorization", "bearer {}"},
        {"Authorization", "{}"},
        {"X-Token", "Bearer {}"},
    };
    for (const auto& c : refusals) {
        McpServerConfig http = tracker_server();
        http.headers.clear();
        http.headers[c.name] = HeaderRef{"VAR", c.format};
        auto result = kCodex.mcp_server_entry_checked(http);
        ASSERT_FALSE(result) << c.name << " " << c.format;
        EXPECT_EQ(result.error().kind, ErrorKind::unsupported);
        EXPECT_EQ(result.error().message, fmt::format(fmt::runtime(header_message), c.name));
        EXPECT_EQ(result.error().hint, "drop the format, or use Authorization with format = \"Bearer {}\"");
    }
}

TEST(McpEntry, CodexBearerHeaders) {
    McpServerConfig http;
    http.transport = McpTransport::http;
    http.url = "U";
    http.headers["AUTHORIZATION"] = HeaderRef{"FIRST", "Bearer {}"};
    http.headers["authorization"] = HeaderRef{"SECOND", "Bearer {}"};
    EXPECT_EQ(entry_text(kCodex, http), R"({"bearer_token_env_var":"SECOND","url":"U"})");

    http.headers.clear();
    http.headers["Authorization"] = HeaderRef{"TOKEN", std::nullopt};
    EXPECT_EQ(entry_text(kCodex, http), R"({"env_http_headers":{"Authorization":"TOKEN"},"url":"U"})");
}

// The server as vorn.lock records it (and later commands read it back)
// gives every harness the entry the install wrote.
TEST(McpEntry, ServerReadBackFromItsRecordGivesTheSameEntry) {
    json::Writer w;
    write_mcp_server_json(w, tracker_server());
    const std::string recorded = w.take();
    auto node = json::parse(recorded);
    ASSERT_TRUE(node) << node.error().message;
    auto reread = read_mcp_server(doc::Cursor(*node, doc::Format::json));
    ASSERT_TRUE(reread) << reread.error().message;
    for (const auto* adapter : kHarnesses) {
        EXPECT_EQ(entry_text(*adapter, *reread), entry_text(*adapter, tracker_server())) << adapter->id();
    }
}

}  // namespace
}  // namespace vorn::test
