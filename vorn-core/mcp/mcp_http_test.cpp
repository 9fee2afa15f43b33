#include "vorn-core/mcp/mcp_http.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/http_stub.h"
#include "tests/support/scoped_env.h"

namespace vorn::mcp_http {
namespace {

using namespace std::chrono_literals;
using test::HttpStub;
using test::StubRequest;
using test::StubResponse;

const std::string kInitResult = R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26"}})";
const std::string kToolsResult = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"echo"},{"name":"add"}]}})";

std::string method_of(const StubRequest& r) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    return body.is_object() && body.contains("method") ? body["method"].get<std::string>() : "";
}

StubResponse accepted() {
    StubResponse r;
    r.status = 202;
    r.reason = "Accepted";
    return r;
}

std::string sse(const std::string& data) { return "event: message\ndata: " + data + "\n\n"; }

// An MCP server on the loopback stub: `answers` gives the response to each
// method; the notification gets 202 unless the map says otherwise.
class Server {
public:
    explicit Server(std::map<std::string, StubResponse> answers)
        : answers_(std::move(answers)), stub_([this](const StubRequest& r) {
              auto it = answers_.find(method_of(r));
              if (it != answers_.end()) return it->second;
              if (method_of(r) == "notifications/initialized") return accepted();
              return StubResponse::json(404, "{}");
          }) {}
    std::string url() const { return stub_.base_url() + "/mcp"; }
    std::vector<StubRequest> requests() const { return stub_.requests(); }

private:
    std::map<std::string, StubResponse> answers_;
    HttpStub stub_;
};

McpServerConfig http_server(const std::string& url) {
    McpServerConfig server;
    server.transport = McpTransport::http;
    server.url = url;
    return server;
}

HttpResult<std::vector<std::string>> run(const McpServerConfig& server, std::chrono::milliseconds timeout = 10s) {
    return handshake(server, timeout, deadline_after(timeout));
}

class McpHttp : public ::testing::Test {
protected:
    McpHttp() {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            env_.unset(name);
    }
    test::ScopedEnv env_;
};

TEST_F(McpHttp, JsonAnswersCarryTheSessionAndTheNegotiatedVersion) {
    StubResponse init = StubResponse::json(200, kInitResult);
    init.headers.emplace_back("Mcp-Session-Id", "session-1");
    Server server({{"initialize", init}, {"tools/list", StubResponse::json(200, kToolsResult)}});
    auto tools = run(http_server(server.url()));
    ASSERT_TRUE(tools) << tools.error().text;
    EXPECT_EQ(*tools, (std::vector<std::string>{"echo", "add"}));

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].request_line, "POST /mcp HTTP/1.1");
    EXPECT_EQ(seen[0].body,
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"vorn-mcp-doctor","version":"0.14.0"},"protocolVersion":"2024-11-05"}})");
    EXPECT_EQ(seen[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(seen[2].body, R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
    for (const auto& r : seen) {
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("Accept"), "application/json, text/event-stream");
        EXPECT_EQ(r.header("User-Agent"), "vorn/0.14.0");
    }
    EXPECT_FALSE(seen[0].header("mcp-session-id"));
    EXPECT_FALSE(seen[0].header("mcp-protocol-version"));
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(seen[i].header("mcp-session-id"), "session-1");
        EXPECT_EQ(seen[i].header("mcp-protocol-version"), "2025-03-26");
    }
}

TEST_F(McpHttp, NoVersionInTheInitializeAnswerMeansNoVersionHeader) {
    Server server({{"initialize", StubResponse::json(200, R"({"id":1,"result":{"protocolVersion":7}})")},
                   {"tools/list", StubResponse::json(200, kToolsResult)}});
    ASSERT_TRUE(run(http_server(server.url())));
    for (const auto& r : server.requests()) {
        EXPECT_FALSE(r.header("mcp-protocol-version"));
        EXPECT_FALSE(r.header("mcp-session-id"));
    }
}

TEST_F(McpHttp, EventStreamsHeldOpenAreReadUpToTheAnswer) {
    // Each answer comes after a notification event and the stream stays open;
    // the handshake must not wait for it to close.
    Server server(
        {{"initialize",
          StubResponse::event_stream(sse(R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})") +
                                     sse(kInitResult))},
         {"tools/list", StubResponse::event_stream("data: {\"id\":2,\r\ndata: \"result\":{\"tools\":[{\"name\""
                                                   ":\"a\"}]}}\r\n\r\n")}});
    const auto before = std::chrono::steady_clock::now();
    auto tools = run(http_server(server.url()));
    ASSERT_TRUE(tools) << tools.error().text;
    EXPECT_EQ(*tools, (std::vector<std::string>{"a"}));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(McpHttp, FailuresAndTheirTexts) {
    auto with_status = [](int status, std::string reason, std::vector<std::pair<std::string, std::string>> headers) {
        StubResponse r;
        r.status = status;
        r.reason = std::move(reason);
        r.headers = std::move(headers);
        return r;
    };
    struct Case {
        std::string name;
        std::map<std::string, StubResponse> answers;
        ErrorClass error_class;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"401 with a challenge",
         {{"initialize", with_status(401, "Unauthorized", {{"WWW-Authenticate", R"(Bearer realm="mcp")"}})}},
         ErrorClass::unauthorized,
         R"(the server returned 401 Unauthorized (Bearer realm="mcp"))"},
        {"403 without one",
         {{"initialize", with_status(403, "Forbidden", {})}},
         ErrorClass::unauthorized,
         "the server returned 403 Forbidden"},
        {"500",
         {{"initialize", StubResponse::json(500, "{}")}},
         ErrorClass::protocol,
         "the server returned 500 Internal Server Error"},
        {"a JSON answer to another id",
         {{"initialize", StubResponse::json(200, R"({"id":2,"result":{}})")}},
         ErrorClass::protocol,
         "the response did not answer the request"},
        {"not JSON",
         {{"initialize", StubResponse::json(200, "<html>")}},
         ErrorClass::protocol,
         "the response was not valid JSON: expected value at line 1 column 1"},
        {"an error member",
         {{"initialize", StubResponse::json(200, R"({"id":1,"error":{"code":-1}})")}},
         ErrorClass::protocol,
         R"(initialize returned an error: {"code":-1})"},
        {"an error member on tools/list",
         {{"initialize", StubResponse::json(200, kInitResult)},
          {"tools/list", StubResponse::json(200, R"({"id":2,"error":null})")}},
         ErrorClass::protocol,
         "tools/list returned an error: null"},
        {"a stream that ends without the closing blank line",
         {{"initialize", StubResponse{.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                             "Connection: close\r\n\r\ndata: " +
                                             kInitResult + "\n"}}},
         ErrorClass::protocol,
         "the event stream ended before answering the request"},
        {"a notification answered with 404",
         {{"initialize", StubResponse::json(200, kInitResult)},
          {"notifications/initialized", StubResponse::json(404, "{}")}},
         ErrorClass::protocol,
         "the server returned 404 Not Found"},
    };
    for (const Case& c : cases) {
        Server server(c.answers);
        auto tools = run(http_server(server.url()));
        ASSERT_FALSE(tools) << c.name;
        EXPECT_EQ(tools.error().error_class, c.error_class) << c.name << ": " << tools.error().text;
        EXPECT_EQ(tools.error().text, c.text) << c.name;
    }
}

TEST_F(McpHttp, ABrokenStreamAndABrokenBodyNameTheClientsText) {
    for (const std::string type : {"text/event-stream", "application/json"}) {
        HttpStub stub(StubResponse{.raw = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                          "\r\nContent-Length: 500\r\n\r\ndata: {\"id\":1"});
        auto tools = run(http_server(stub.base_url()));
        ASSERT_FALSE(tools);
        EXPECT_EQ(tools.error().error_class, ErrorClass::protocol);
        const std::string prefix =
            type == "application/json" ? "could not read the response: " : "the event stream failed: ";
        EXPECT_TRUE(tools.error().text.starts_with(prefix)) << tools.error().text;
        EXPECT_GT(tools.error().text.size(), prefix.size());
    }
}

TEST_F(McpHttp, UrlsThatGoNowhere) {
    const std::string closed = fmt::format("http://user:s3cret@127.0.0.1:{}/mcp", test::closed_port());
    auto refused = run(http_server(closed));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_class, ErrorClass::unreachable);
    EXPECT_EQ(refused.error().text.find("s3cret"), std::string::npos) << refused.error().text;

    for (const std::string blank : {"", "  "}) {
        auto none = run(http_server(blank));
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().error_class, ErrorClass::protocol);
        EXPECT_EQ(none.error().text, "no url configured");
    }
    McpServerConfig missing = http_server("");
    missing.url.reset();
    EXPECT_EQ(run(missing).error().text, "no url configured");

    auto garbage = run(http_server("not a url"));
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().error_class, ErrorClass::protocol);
    EXPECT_FALSE(garbage.error().text.empty());
}

TEST_F(McpHttp, HeaderReferences) {
    env_.set("VORN_T_TOKEN", "t0ken");
    env_.set("VORN_T_TYPE", "text/plain");
    env_.unset("VORN_T_GONE");
    Server server(
        {{"initialize", StubResponse::json(200, kInitResult)}, {"tools/list", StubResponse::json(200, kToolsResult)}});
    McpServerConfig config = http_server(server.url());
    config.headers["Authorization"] = HeaderRef{"VORN_T_TOKEN", "Bearer {}"};
    config.headers["authorization"] = HeaderRef{"VORN_T_TOKEN", "Token {} {}"};
    config.headers["Content-Type"] = HeaderRef{"VORN_T_TYPE", std::nullopt};
    config.headers["X-Gone"] = HeaderRef{"VORN_T_GONE", std::nullopt};
    ASSERT_TRUE(run(config));
    const auto first = server.requests().at(0);
    // Of two names that differ only in case, the later in byte order wins.
    std::vector<std::string> auth, types;
    for (const auto& [name, value] : first.headers) {
        if (name == "Authorization" || name == "authorization") auth.push_back(value);
        if (name == "Content-Type") types.push_back(value);
    }
    EXPECT_EQ(auth, (std::vector<std::string>{"Token t0ken {}"}));
    EXPECT_EQ(types, (std::vector<std::string>{"text/plain", "application/json"}));
    EXPECT_FALSE(first.header("X-Gone"));

    env_.set("VORN_T_TOKEN", "line\nbreak");
    auto bad_value = run(config);
    ASSERT_FALSE(bad_value);
    EXPECT_EQ(bad_value.error().error_class, ErrorClass::protocol);
    EXPECT_EQ(bad_value.error().text, "the value of VORN_T_TOKEN is not valid in an HTTP header");

    McpServerConfig bad_name = http_server(server.url());
    bad_name.headers["X Bad"] = HeaderRef{"VORN_T_TYPE", std::nullopt};
    EXPECT_EQ(run(bad_name).error().text, "'X Bad' is not a valid header name");
}

TEST_F(McpHttp, TheDeadlineIsATimeOutAndARequestsOwnTimeOutIsUnreachable) {
    HttpStub silent(StubResponse{.raw = "", .hold_open = true});
    McpServerConfig config = http_server(silent.base_url() + "/mcp");

    auto timed = handshake(config, 10s, deadline_after(300ms));
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().error_class, ErrorClass::timed_out);

    auto zero = handshake(config, 0s, deadline_after(0s));
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().error_class, ErrorClass::timed_out);

    auto own = handshake(config, 300ms, std::nullopt);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().error_class, ErrorClass::unreachable);
    EXPECT_TRUE(own.error().text.starts_with("the server did not respond in time: ")) << own.error().text;
}

// A deadline that passes while a long answer is read is a time-out, in a
// JSON body and in an event stream alike: the clock here is the test's.
TEST_F(McpHttp, ADeadlinePassingWhileAnAnswerIsReadIsATimeOut) {
    std::string tools;
    for (int i = 0; i < 30000; ++i) tools += R"({"name":"t"},)";
    tools.pop_back();
    const std::string answer = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)" + tools + "]}}";
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream);
        Server server(
            {{"initialize", StubResponse::json(200, kInitResult)},
             {"tools/list", stream ? StubResponse::event_stream(sse(answer)) : StubResponse::json(200, answer)}});
        int looks = 0;
        auto late = handshake(http_server(server.url()), 10s, deadline_after(10s), [&] { return ++looks < 3; });
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().error_class, ErrorClass::timed_out);
        EXPECT_EQ(looks, 3);

        auto in_time = handshake(http_server(server.url()), 10s, deadline_after(10s), [] { return true; });
        ASSERT_TRUE(in_time) << in_time.error().text;
        EXPECT_EQ(in_time->size(), 30000u);
    }
}

TEST(HeaderChecks, NamesAreTokensAndValuesHaveNoControlCharacters) {
    EXPECT_TRUE(valid_header_name("X-Api-Key"));
    EXPECT_TRUE(valid_header_name("a!#$%&'*+-.^_`|~9"));
    for (const char* name : {"", "X Key", "X:Key", "Ключ", "X\tKey"}) EXPECT_FALSE(valid_header_name(name)) << name;
    EXPECT_TRUE(valid_header_value("Bearer a\tb ~"));
    EXPECT_TRUE(valid_header_value("caf\xc3\xa9"));
    for (const char* value : {"a\nb", "a\rb", "a\x7f", "\x01"}) EXPECT_FALSE(valid_header_value(value));
}

}  // namespace
}  // namespace vorn::mcp_http
