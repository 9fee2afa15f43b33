#include "vorn-core/sources/registry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/http_stub.h"
#include "tests/support/scoped_env.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"

namespace vorn::registry {
namespace {

using test::HttpStub;
using test::StubRequest;
using test::StubResponse;
using Strings = std::vector<std::string>;

// One server record read through the response reader.
RegistryServer server_from(std::string_view server_json) {
    auto r = read_search_response(fmt::format(R"({{"servers":[{{"server":{}}}]}})", server_json));
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r && r->servers.size() == 1);
    return r && r->servers.size() == 1 ? r->servers[0].server : RegistryServer{};
}

std::string compact(const McpServerConfig& s) {
    json::Writer w(json::Writer::Style::compact);
    write_mcp_server_json(w, s);
    return w.take();
}

// ---- reading a response ----

TEST(RegistryRecords, ReadsAFullServer) {
    auto r = read_search_response(R"({
      "servers": [{
        "server": {
          "name": "io.example/weather", "description": "Forecasts", "version": "1.2.0",
          "packages": [{
            "registryType": "npm", "identifier": "@scope/weather", "version": "1.2.0",
            "runtimeHint": "npx",
            "transport": {"type": "stdio", "url": "http://x", "headers": [{"name": "H"}]},
            "runtimeArguments": [{"type": "named", "name": "--a", "value": "1", "default": "0"}],
            "packageArguments": [{"type": "positional", "default": "stdio"}],
            "environmentVariables": [{"name": "API_KEY", "isRequired": true, "description": "key", "value": "v"}]
          }],
          "remotes": [{"type": "streamable-http", "url": "https://example.com/mcp",
                       "headers": [{"name": "Authorization", "value": "Bearer {token}"}]}]
        },
        "_meta": {"io.modelcontextprotocol.registry/official": {"status": "active"}}
      }],
      "metadata": {"count": 1, "nextCursor": null}
    }
    )");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->servers.size(), 1u);
    const RegistryServer& s = r->servers[0].server;
    EXPECT_EQ(s.name, "io.example/weather");
    EXPECT_EQ(s.description, "Forecasts");
    ASSERT_EQ(s.packages.size(), 1u);
    const RegistryPackage& p = s.packages[0];
    EXPECT_EQ(p.registry_type, "npm");
    EXPECT_EQ(p.runtime_hint, "npx");
    ASSERT_TRUE(p.transport);
    EXPECT_EQ(p.transport->headers.at(0).name, "H");
    EXPECT_EQ(p.runtime_arguments.at(0), (RegistryArgument{"named", "--a", "1", "0"}));
    EXPECT_EQ(p.package_arguments.at(0), (RegistryArgument{"positional", std::nullopt, std::nullopt, "stdio"}));
    EXPECT_EQ(p.environment_variables.at(0), (RegistryVariable{"API_KEY", true, "key", "v"}));
    EXPECT_EQ(s.remotes.at(0).headers.at(0).value, "Bearer {token}");
    EXPECT_FALSE(s.remotes.at(0).headers.at(0).is_required);
}

TEST(RegistryRecords, StrictReadingTable) {
    struct Case {
        std::string body;
        std::string error;  // empty: the body reads
    };
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::vector<Case> cases = {
        {"{}", ""},
        {R"({"servers":[]})", ""},
        {"{\"servers\":[]}\n \r\n\t", ""},
        {R"({"servers":null})", "invalid type: null, expected a sequence"},
        {R"({"servers":[{}]})", "missing field `server`"},
        {R"({"servers":[{"server":null}]})", "invalid type: null, expected struct RegistryServer"},
        {R"({"servers":[{"server":"io.x/y"}]})", "expected struct RegistryServer"},
        {R"({"servers":[{"server":{"name":"a"}}]})", ""},
        {R"({"servers":[{"server":{"name":"a","description":null}}]})", "invalid type: null, expected a string"},
        {R"({"servers":[{"server":{"name":"a","version":1}}]})", "invalid type: integer `1`, expected a string"},
        {R"({"servers":[{"server":{"Name":"a"}}]})", "missing field `name`"},
        {R"({"servers":[{"server":{"name":"a","name":"a"}}]})", "duplicate field `name`"},
        {R"({"servers":[{"server":{"name":"a","packages":[{"transport":null,"runtimeHint":null,)"
         R"("registryType":"npm","identifier":"p"}]}}]})",
         ""},
        {R"({"servers":[{"server":{"name":"a","packages":[{}]}}]})", "missing field `registryType`"},
        {R"({"servers":[{"server":{"name":"a","packages":[{"registryType":"npm","identifier":"p",)"
         R"("transport":{"type":"stdio","url":null}}]}}]})",
         ""},
        {R"({"servers":[{"server":{"name":"a","remotes":[{"type":"x"}]}}]})", ""},
        {R"({"servers":[{"server":{"name":"a","remotes":[{"url":null}]}}]})", "invalid type: null, expected a string"},
        {R"({"servers":[{"server":{"name":"a","remotes":[{"headers":[{"name":"H","isRequired":"true"}]}]}}]})",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"servers":[{"server":{"name":"a","packages":null}}]})", "invalid type: null, expected a sequence"},
        {R"({"servers":[{"server":{"name":"a","x":{"y":[1,null,{"z":true}]},"n":-1.5e3}}],"other":null})", ""},
        {R"({"servers":[]} {"servers":[]})", "line 1"},
        {R"({"servers":[]} x)", "line 1"},
        {"", "line 1"},
        {R"({"servers":[{"server":{"name":"a","skipped":)" + deep + "}}]}", "line 1"},
    };
    for (const Case& c : cases) {
        auto r = read_search_response(c.body);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.body << ": " << r.error().message;
            continue;
        }
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.body << ": " << r.error().message;
        EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
    }
}

TEST(RegistryRecords, AbsentKeysTakeTheirDefaults) {
    const RegistryServer s = server_from(R"({"name":"a","packages":[{"registryType":"npm","identifier":"p"}],
        "remotes":[{}]})");
    EXPECT_EQ(s.description, "");
    EXPECT_EQ(s.version, "");
    const RegistryPackage& p = s.packages.at(0);
    EXPECT_EQ(p.version, "");
    EXPECT_FALSE(p.transport);
    EXPECT_FALSE(p.runtime_hint);
    EXPECT_TRUE(p.runtime_arguments.empty() && p.package_arguments.empty() && p.environment_variables.empty());
    EXPECT_EQ(s.remotes.at(0), RegistryRemote{});
}

// ---- the request ----

TEST(RegistryClient, UrlEncoding) {
    EXPECT_EQ(urlencode("a b/c"), "a%20b%2Fc");
    EXPECT_EQ(urlencode("x-y_z.1~"), "x-y_z.1~");
    EXPECT_EQ(urlencode("é"), "%C3%A9");
    EXPECT_EQ(urlencode("a&b=c+d%#?"), "a%26b%3Dc%2Bd%25%23%3F");
    EXPECT_EQ(urlencode(""), "");
    EXPECT_EQ(urlencode(std::string("\0\x7f", 2)), "%00%7F");
}

class RegistryHttp : public ::testing::Test {
protected:
    RegistryHttp() {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            env_.unset(name);
    }
    test::ScopedEnv env_;
};

TEST_F(RegistryHttp, SendsTheExactRequestLine) {
    HttpStub stub(StubResponse::json(200, "{}"));
    struct Case {
        std::string base_suffix;
        std::string query;
        std::uint64_t limit;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"", "weather", 20, "/v0/servers?search=weather&limit=20&version=latest"},
        {"/", "weather", 20, "/v0/servers?search=weather&limit=20&version=latest"},
        {"//", "weather", 20, "/v0/servers?search=weather&limit=20&version=latest"},
        {"", "a b/c", 5, "/v0/servers?search=a%20b%2Fc&limit=5&version=latest"},
        {"", "x-y_z.1~", 20, "/v0/servers?search=x-y_z.1~&limit=20&version=latest"},
        {"", "é", 20, "/v0/servers?search=%C3%A9&limit=20&version=latest"},
        {"", "", 0, "/v0/servers?search=&limit=0&version=latest"},
        {"", " padded ", 20, "/v0/servers?search=%20padded%20&limit=20&version=latest"},
        {"", "a&limit=1#frag", 20, "/v0/servers?search=a%26limit%3D1%23frag&limit=20&version=latest"},
        {"/mirror/", "q", 18446744073709551615u,
         "/mirror/v0/servers?search=q&limit=18446744073709551615&version=latest"},
    };
    for (const Case& c : cases) {
        auto r = registry::search(stub.base_url() + c.base_suffix, c.query, c.limit);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->empty());
        const StubRequest seen = stub.requests().back();
        EXPECT_EQ(seen.request_line, "GET " + c.target + " HTTP/1.1") << c.query;
        ASSERT_EQ(seen.headers.size(), 2u) << c.query;
        EXPECT_EQ(seen.headers[0].first, "Host");
        EXPECT_EQ(seen.headers[1], (std::pair<std::string, std::string>{"User-Agent", "vorn/0.14.0"}));
    }
}

TEST_F(RegistryHttp, ReturnsEveryServerInOrder) {
    HttpStub stub(StubResponse::json(200, R"({"servers":[{"server":{"name":"c"}},{"server":{"name":"a"}},
        {"server":{"name":"c"}}]})"));
    auto r = registry::search(stub.base_url(), "x", 1);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].name, "c");
    EXPECT_EQ((*r)[1].name, "a");
}

TEST_F(RegistryHttp, FetchKeepsTheFirstExactName) {
    HttpStub stub(StubResponse::json(200, R"({"servers":[
        {"server":{"name":"ns.one/Tool"}},
        {"server":{"name":"ns.one/tool-extra"}},
        {"server":{"name":"ns.one/tool","version":"1"}},
        {"server":{"name":"ns.one/tool","version":"2"}}]})"));
    auto found = registry::fetch(stub.base_url(), "ns.one/tool");
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "1");
    EXPECT_EQ(stub.requests().back().target, "/v0/servers?search=ns.one%2Ftool&limit=100&version=latest");

    for (std::string_view name : {"ns.one/too", "NS.ONE/TOOL", "ns.one/tool "}) {
        auto none = registry::fetch(stub.base_url(), name);
        ASSERT_TRUE(none) << none.error().message;
        EXPECT_FALSE(none->has_value()) << name;
    }
}

TEST_F(RegistryHttp, EachFailureHasItsMessageAndKind) {
    HttpStub not_found(StubResponse::json(404, R"({"error":"nope"})"));
    HttpStub odd_status(StubResponse::json(599, "{}"));
    HttpStub cut_short(StubResponse{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"servers\":["});
    HttpStub error_cut_short(StubResponse{.raw = "HTTP/1.1 502 Whatever\r\nContent-Length: 500\r\n\r\n<ht"});
    HttpStub empty_ok(StubResponse::json(200, ""));
    HttpStub no_content(StubResponse::json(204, ""));
    HttpStub not_json(StubResponse::json(200, "<html>"));
    HttpStub redirected(StubResponse::redirect(302, not_found.base_url() + "/moved"));
    const std::string closed = fmt::format("http://127.0.0.1:{}", test::closed_port());
    const auto url = [](const std::string& base) { return base + "/v0/servers?search=x&limit=20&version=latest"; };
    struct Case {
        std::string base;
        std::string message_start;
        ErrorKind kind;
    };
    const std::vector<Case> cases = {
        {not_found.base_url(), "the MCP registry returned 404 Not Found for " + url(not_found.base_url()),
         ErrorKind::source},
        {redirected.base_url(), "the MCP registry returned 404 Not Found for " + url(redirected.base_url()),
         ErrorKind::source},
        {odd_status.base_url(), "the MCP registry returned 599 <unknown status code> for " + url(odd_status.base_url()),
         ErrorKind::source},
        {error_cut_short.base_url(), "the MCP registry returned 502 Bad Gateway for " + url(error_cut_short.base_url()),
         ErrorKind::source},
        {closed, "could not reach the MCP registry: ", ErrorKind::source},
        {"not a registry address", "could not reach the MCP registry: ", ErrorKind::source},
        {"ftp://127.0.0.1", "could not reach the MCP registry: ", ErrorKind::source},
        // A live registry named without its scheme is not contacted over plain http.
        {not_found.base_url().substr(std::string("http://").size()),
         "could not reach the MCP registry: the address must start with http:// or https://: ", ErrorKind::source},
        {cut_short.base_url(), "could not read the MCP registry response: ", ErrorKind::source},
        {empty_ok.base_url(), "the MCP registry returned a response Vorn could not parse: ", ErrorKind::corrupt},
        {no_content.base_url(), "the MCP registry returned a response Vorn could not parse: ", ErrorKind::corrupt},
        {not_json.base_url(), "the MCP registry returned a response Vorn could not parse: ", ErrorKind::corrupt},
    };
    for (const Case& c : cases) {
        auto r = registry::search(c.base, "x", 20);
        ASSERT_FALSE(r) << c.base;
        const VornError& e = r.error();
        EXPECT_TRUE(e.message.starts_with(c.message_start)) << c.base << ": " << e.message;
        if (c.message_start.ends_with(": ")) {
            EXPECT_GT(e.message.size(), c.message_start.size()) << e.message;
        } else {
            EXPECT_EQ(e.message, c.message_start);
        }
        EXPECT_EQ(e.kind, c.kind) << c.base;
        EXPECT_FALSE(e.hint) << c.base;
        // Only a registry that could not be reached over the network is told
        // apart, by the source its error carries.
        EXPECT_EQ(registry::is_unreachable(e), c.base == closed) << c.base;
        EXPECT_EQ(e.source != nullptr, c.base == closed) << c.base;
    }
}

TEST_F(RegistryHttp, AddressCredentialsStayOutOfMessages) {
    HttpStub stub(StubResponse::json(401, "{}"));
    const std::string base = "http://user:s3cret@127.0.0.1:" + std::to_string(stub.port());
    auto r = registry::search(base, "x", 20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              fmt::format("the MCP registry returned 401 Unauthorized for http://***@127.0.0.1:{}/v0/servers?"
                          "search=x&limit=20&version=latest",
                          stub.port()));
}

// ---- conversion to a manifest ----

TEST(RegistryManifest, FixturesBecomeServers) {
    struct Case {
        std::string name;
        std::string server;
        std::string expected;  // the server table as compact JSON
    };
    const std::vector<Case> cases = {
        {"npm with a variable and a named argument",
         R"({"name":"io.example/weather","version":"1.2.0","packages":[{"registryType":"npm",
            "identifier":"@scope/weather","version":"1.2.0","environmentVariables":[{"name":"API_KEY"}],
            "packageArguments":[{"type":"named","name":"--units","value":"metric"}]}]})",
         R"({"transport":"stdio","command":"npx","args":["-y","@scope/weather@1.2.0","--units","metric"],)"
         R"("env":{"API_KEY":{"from_env":"API_KEY"}}})"},
        {"pypi with runtime and positional arguments",
         R"({"name":"a","packages":[{"registryType":"pypi","identifier":"mcp-weather","version":"0.3.1",
            "runtimeArguments":[{"type":"named","name":"--python","value":"3.12"},
                                {"type":"named","name":"--quiet"}],
            "packageArguments":[{"type":"positional","default":"stdio"},
                                {"type":"positional","value":"v","default":"d"}]}]})",
         R"({"transport":"stdio","command":"uvx","args":["--python","3.12","--quiet","mcp-weather@0.3.1","stdio","v"],)"
         R"("env":{}})"},
        {"oci passes every variable into the container",
         R"({"name":"a","packages":[{"registryType":"oci","identifier":"acme/weather","version":"2.0",
            "environmentVariables":[{"name":"B","isRequired":true},{"name":"A"},{"name":"B"}]}]})",
         R"({"transport":"stdio","command":"docker","args":["run","-i","--rm","-e","A","-e","B","acme/weather:2.0"],)"
         R"("env":{"A":{"from_env":"A"},"B":{"from_env":"B"}}})"},
        {"docker without a version", R"({"name":"a","packages":[{"registryType":"docker","identifier":"acme/tool"}]})",
         R"({"transport":"stdio","command":"docker","args":["run","-i","--rm","acme/tool"],"env":{}})"},
        {"nuget", R"({"name":"a","packages":[{"registryType":"nuget","identifier":"Acme.Mcp","version":"1.0.0"}]})",
         R"({"transport":"stdio","command":"dnx","args":["Acme.Mcp@1.0.0"],"env":{}})"},
        {"a runtime hint replaces the launcher but not the separator",
         R"({"name":"a","packages":[{"registryType":"npm","identifier":"w","version":"1","runtimeHint":"  uvx  "}]})",
         R"({"transport":"stdio","command":"uvx","args":["w@1"],"env":{}})"},
        {"a docker hint on an npm package",
         R"({"name":"a","packages":[{"registryType":"npm","identifier":"w","version":"1","runtimeHint":"docker"}]})",
         R"({"transport":"stdio","command":"docker","args":["run","-i","--rm","w@1"],"env":{}})"},
        {"a blank runtime hint is ignored",
         R"({"name":"a","packages":[{"registryType":"npm","identifier":"w","runtimeHint":"   "}]})",
         R"({"transport":"stdio","command":"npx","args":["-y","w"],"env":{}})"},
        {"the first stdio package wins and remotes are ignored",
         R"({"name":"a","packages":[{"registryType":"npm","identifier":"http-one","transport":{"type":"streamable-http"}},
            {"registryType":"pypi","identifier":"stdio-two","transport":{"type":"stdio"}}],
            "remotes":[{"type":"streamable-http","url":"https://example.com/mcp"}]})",
         R"({"transport":"stdio","command":"uvx","args":["stdio-two"],"env":{}})"},
        {"remote only, after an sse remote",
         R"({"name":"a","remotes":[{"type":"sse","url":"https://example.com/sse"},
            {"type":"streamable-http","url":"https://example.com/mcp","headers":[{"name":"X-Trace"}]}]})",
         R"({"transport":"http","args":[],"url":"https://example.com/mcp","env":{}})"},
        {"a remote with an empty type is http", R"({"name":"a","remotes":[{"url":"https://example.com/mcp"}]})",
         R"({"transport":"http","args":[],"url":"https://example.com/mcp","env":{}})"},
        {"headers with placeholders",
         R"({"name":"ns.acme/mcp","remotes":[{"type":"streamable-http","url":"https://acme.example/mcp","headers":[
            {"name":"Authorization","isRequired":true,"value":"Bearer {token}"},
            {"name":"X-Api-Key","isRequired":true,"value":"{WEATHER_KEY}"},
            {"name":" X-Plain ","isRequired":true},
            {"name":"X-Tenant","isRequired":true,"value":"tenant={Tenant.Id};v=1"},
            {"name":"X-Secret","isRequired":true,"value":"{SECRET}"},
            {"name":"X-Trace","isRequired":false,"value":"{trace}"}]}]})",
         R"({"transport":"http","args":[],"url":"https://acme.example/mcp","env":{},"headers":{)"
         R"("Authorization":{"from_env":"ACME_MCP_TOKEN","format":"Bearer {}"},)"
         R"("X-Api-Key":{"from_env":"WEATHER_KEY","format":"{}"},)"
         R"("X-Plain":{"from_env":"ACME_MCP_X_PLAIN"},)"
         R"("X-Secret":{"from_env":"ACME_MCP_SECRET","format":"{}"},)"
         R"("X-Tenant":{"from_env":"TENANT_ID","format":"tenant={};v=1"}}})"},
        {"a repeated header name keeps the last",
         R"({"name":"ns.acme/weather","remotes":[{"url":"https://x.example/mcp","headers":[
            {"name":"H","isRequired":true,"value":"{first}"},{"name":"H","isRequired":true,"value":"{second}"}]}]})",
         R"({"transport":"http","args":[],"url":"https://x.example/mcp","env":{},"headers":{)"
         R"("H":{"from_env":"SECOND","format":"{}"}}})"},
    };
    for (const Case& c : cases) {
        const RegistryServer server = server_from(c.server);
        auto m = to_manifest(server, "chosen-id");
        ASSERT_TRUE(m) << c.name << ": " << m.error().message;
        EXPECT_EQ(m->id, "chosen-id") << c.name;
        EXPECT_EQ(m->type, CapabilityType::mcp_server) << c.name;
        EXPECT_EQ(m->version, server.version.empty() ? "0.0.0" : server.version) << c.name;
        EXPECT_TRUE(m->files.empty() && m->targets.empty()) << c.name;
        EXPECT_FALSE(m->parameters || m->implementation || m->hook || m->policy) << c.name;
        ASSERT_TRUE(m->server) << c.name;
        EXPECT_EQ(compact(*m->server), c.expected) << c.name;
    }
}

TEST(RegistryManifest, EveryRefusal) {
    struct Case {
        std::string server;
        std::string message;
        bool hint = false;
    };
    const std::vector<Case> cases = {
        {R"({"name":"n","packages":[{"registryType":"npm","identifier":"p","transport":{"type":"streamable-http"}}],
            "remotes":[{"type":"streamable-http","url":"https://example.com/mcp"}]})",
         "registry entry 'n' only ships a 'streamable-http' transport package, which Vorn cannot "
         "launch"},
        {R"({"name":"n","packages":[{"registryType":"npm","identifier":"p","transport":{}}]})",
         "registry entry 'n' only ships a '' transport package, which Vorn cannot launch"},
        {R"({"name":"n","packages":[{"registryType":"cargo","identifier":"p"}]})",
         "registry entry 'n' is published as 'cargo', which Vorn has no launcher for"},
        {R"({"name":"n","packages":[{"registryType":"NPM","identifier":"p","runtimeHint":" "}]})",
         "registry entry 'n' is published as 'NPM', which Vorn has no launcher for"},
        {R"({"name":"n"})",
         "registry entry 'n' lists no package and no remote endpoint, so there is nothing to "
         "launch or connect to"},
        {R"({"name":"n","remotes":[{"type":"sse","url":"https://a"},{"type":"sse","url":"https://b"}]})",
         "registry entry 'n' offers only the superseded 'sse' transport, which Vorn does not "
         "speak"},
        {R"({"name":"n","remotes":[{"url":"https://a","headers":[{"name":" \t","isRequired":true}]}]})",
         "registry entry 'n' declares a header with no name"},
        {R"({"name":"n","remotes":[{"url":"https://a","headers":[{"name":"Authorization","isRequired":true,
            "value":"Bearer abc"}]}]})",
         "registry entry 'n' declares the Authorization header with a literal value, and a Vorn "
         "manifest has no "
         "field a literal header value can occupy"},
        {R"({"name":"n","remotes":[{"url":"https://a","headers":[{"name":" Authorization ","isRequired":true,
            "value":"Basic {user}:{password}"}]}]})",
         "registry entry 'n' declares the Authorization header with a value built from more than "
         "one variable, "
         "which Vorn cannot express"},
        {R"({"name":"n","packages":[{"registryType":"npm","identifier":"p",
            "packageArguments":[{"type":"positional","value":"{path}"}]}]})",
         "registry entry 'n' needs a value substituted into '{path}', which Vorn cannot supply", true},
        {R"({"name":"n","packages":[{"registryType":"npm","identifier":"p",
            "runtimeArguments":[{"type":"named","name":"--dir","default":"}x{"}]}]})",
         "registry entry 'n' needs a value substituted into '}x{', which Vorn cannot supply", true},
        {R"({"name":"n","packages":[{"registryType":"npm","identifier":"p",
            "packageArguments":[{"type":"named","name":"--{flag}"}]}]})",
         "registry entry 'n' needs a value substituted into '--{flag}', which Vorn cannot supply", true},
        {R"({"name":"n","remotes":[{"url":"https://{tenant}.example.com/mcp"}]})",
         "registry entry 'n' needs a value substituted into 'https://{tenant}.example.com/mcp', "
         "which Vorn cannot "
         "supply",
         true},
        // A text that carries a credential is not shown.
        {R"({"name":"n","packages":[{"registryType":"npm","identifier":"p",
            "packageArguments":[{"type":"positional","value":"--token=SEKRIT{suffix}"}]}]})",
         "registry entry 'n' needs a value substituted into a field that carries a credential, which Vorn cannot "
         "supply",
         true},
        {R"({"name":"n","remotes":[{"url":"https://u:SEKRIT@{tenant}.example.com/mcp"}]})",
         "registry entry 'n' needs a value substituted into a field that carries a credential, which Vorn cannot "
         "supply",
         true},
        {R"({"name":"n","packages":[{"registryType":"npm","identifier":"p",
            "packageArguments":[{"type":"positional"}]}]})",
         "registry entry 'n' has a positional argument with no value, so Vorn cannot build its "
         "command line"},
        {R"({"name":"n","remotes":[{"type":"streamable-http"}]})",
         "registry entry 'n' does not describe a server Vorn can install: mcp-server with "
         "transport = \"http\" "
         "requires a non-empty 'url'"},
        {R"({"name":"n","packages":[{"registryType":"npm","identifier":"p","environmentVariables":[{"name":" "}]}]})",
         "registry entry 'n' does not describe a server Vorn can install: [server.env] keys must "
         "be non-empty"},
        {R"({"name":"n","remotes":[{"url":"https://a","headers":[{"name":"X-K","isRequired":true,"value":"{é}"}]}]})",
         "registry entry 'n' does not describe a server Vorn can install: [server.headers] X-K "
         "must reference a "
         "variable: X-K = { from_env = \"VAR\" }"},
    };
    for (const Case& c : cases) {
        auto m = to_manifest(server_from(c.server), "id");
        ASSERT_FALSE(m) << c.server;
        EXPECT_EQ(m.error().message, c.message);
        EXPECT_EQ(m.error().kind, ErrorKind::unsupported) << c.message;
        EXPECT_FALSE(m.error().source) << c.message;
        if (c.hint) {
            EXPECT_EQ(m.error().hint, "install it from a local manifest with the value filled in");
        } else {
            EXPECT_FALSE(m.error().hint) << c.message;
        }
    }
}

// Registry texts are outside input: they must come back unchanged through
// the manifest's TOML and the server's JSON, whatever they hold.
TEST(RegistryManifest, AwkwardValuesAreEscapedWhereTheyLand) {
    const RegistryServer server = server_from(R"({"name":"ns.x/odd",
        "description":"line one\n\"quoted\" \\ back [server]\nsecond = 1\u0001",
        "version":"1.0.0\"\n[evil]",
        "packages":[{"registryType":"npm","identifier":"pkg\"]\nx = [\"","version":"1 ' ''' \"\"\"",
          "environmentVariables":[{"name":"A\"B = 1\n[c]"}],
          "packageArguments":[{"type":"named","name":"--x","value":"$(rm -rf /) `id` \t 'q'"}]}]})");
    auto m = to_manifest(server, "odd");
    ASSERT_TRUE(m) << m.error().message;

    auto text = render_manifest(*m);
    ASSERT_TRUE(text) << text.error().message;
    auto back = read_manifest(*text);
    ASSERT_TRUE(back) << back.error().message << "\n" << *text;
    EXPECT_EQ(back->description, server.description);
    EXPECT_EQ(back->version, server.version);
    EXPECT_EQ(back->server, m->server);

    const std::string json_text = compact(*m->server);
    auto node = json::parse(json_text);
    ASSERT_TRUE(node) << node.error().message;
    auto reread = read_mcp_server(doc::Cursor(*node, doc::Format::json));
    ASSERT_TRUE(reread) << reread.error().message;
    EXPECT_EQ(*reread, *m->server);
}

TEST(RegistryManifest, SkippedOptionalHeaders) {
    EXPECT_EQ(skipped_optional_headers(server_from(R"({"name":"n","remotes":[{"type":"sse","headers":[{"name":"S"}]},
        {"url":"https://a","headers":[{"name":" X-Trace "},{"name":"A"},{"name":"X-Trace"},{"name":"  "},
        {"name":"R","isRequired":true}]}]})")),
              (Strings{"A", "X-Trace"}));
    EXPECT_TRUE(skipped_optional_headers(server_from(R"({"name":"n","packages":[{"registryType":"npm",
        "identifier":"p"}],"remotes":[{"url":"https://a","headers":[{"name":"X"}]}]})"))
                    .empty());
    EXPECT_TRUE(skipped_optional_headers(server_from(R"({"name":"n","remotes":[{"type":"sse","headers":[
        {"name":"X"}]}]})"))
                    .empty());
}

TEST(RegistryManifest, RenderArgument) {
    const RegistryServer server{.name = "n"};
    struct Case {
        RegistryArgument argument;
        Strings words;
    };
    const std::vector<Case> cases = {
        {{"named", "--verbose", std::nullopt, std::nullopt}, {"--verbose"}},
        {{"named", "--units", "metric", "imperial"}, {"--units", "metric"}},
        {{"named", "--units", std::nullopt, "imperial"}, {"--units", "imperial"}},
        {{"named", "--units", "", "imperial"}, {"--units"}},
        {{"positional", std::nullopt, std::nullopt, "stdio"}, {"stdio"}},
        {{"named", std::nullopt, "a b", std::nullopt}, {"a b"}},
        {{"", "--x={", std::nullopt, std::nullopt}, {"--x={"}},
    };
    for (const Case& c : cases) {
        auto words = render_argument(server, c.argument);
        ASSERT_TRUE(words) << words.error().message;
        EXPECT_EQ(*words, c.words);
    }
    EXPECT_FALSE(render_argument(server, {"positional", std::nullopt, "", std::nullopt}));
}

TEST(RegistryManifest, PlaceholderCheck) {
    const RegistryServer server{.name = "n"};
    EXPECT_TRUE(reject_placeholders(server, ""));
    EXPECT_TRUE(reject_placeholders(server, "a { b"));
    EXPECT_TRUE(reject_placeholders(server, "a } b"));
    EXPECT_FALSE(reject_placeholders(server, "{word}"));
    EXPECT_FALSE(reject_placeholders(server, "} before {"));
}

TEST(RegistryManifest, DefaultCapabilityIds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ns.acme/weather", "weather"},
        {"ns.acme/mcp", "acme-mcp"},
        {"ns.acme.tools/server-mcp", "tools-server-mcp"},
        {"mcp", "mcp"},
        {"ns.acme/MCP", "MCP"},
        {"ns.acme/My Tool!", "My-Tool"},
        {"ns.acme/", ""},
        {"ns./mcp", "mcp"},
        {"io.github.some-one/main", "some-one-main"},
        {"a/b/server", "a-b-server"},
        {"ns.é/mcp", "mcp"},
        {"ns.acme/café", "caf"},
        {"ns.acme/x.y", "x-y"},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(default_capability_id(name), id) << name;
}

TEST(RegistryManifest, SanitizedNames) {
    const std::vector<std::pair<std::string, std::string>> env = {
        {"my-server.beta", "MY_SERVER_BETA"},
        {"__a__b__", "A_B"},
        {"9lives", "_9LIVES"},
        {"éü", ""},
        {"acme-mcp_token", "ACME_MCP_TOKEN"},
        {"", ""},
        {"a é b", "A_B"},
    };
    for (const auto& [in, out] : env) EXPECT_EQ(sanitized_env_name(in), out) << in;

    const std::vector<std::pair<std::string, std::string>> segments = {
        {"My Tool!", "My-Tool"}, {"--a--", "a"}, {"a..b", "a--b"},     {"é-x", "x"},
        {"xéy", "x-y"},          {"@", ""},      {"a_b-C9", "a_b-C9"},
    };
    for (const auto& [in, out] : segments) EXPECT_EQ(sanitize_segment(in), out) << in;
}

}  // namespace
}  // namespace vorn::registry
