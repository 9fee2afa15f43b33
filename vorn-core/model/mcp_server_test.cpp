#include "vorn-core/model/mcp_server.h"

#include <gtest/gtest.h>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/toml_writer.h"

namespace vorn {
namespace {

// Reads the `server` table of a TOML document.
Result<McpServerConfig> server_from_toml(std::string_view text) {
    auto node = VORN_TRY(toml::parse(text));
    doc::Cursor root(node, doc::Format::toml);
    for (const auto& m : node.members()) {
        if (m.key == "server") return read_mcp_server(doc::Cursor(m.value, root, m.key));
    }
    return fail(VornError::usage("no server table"));
}

Result<McpServerConfig> server_from_json(std::string_view text) {
    auto node = VORN_TRY(json::parse(text));
    return read_mcp_server(doc::Cursor(node, doc::Format::json));
}

std::string to_toml(const McpServerConfig& s) {
    toml::Table t;
    add_mcp_server_toml(t, s);
    return toml::render(t).value();
}

std::string to_json(const McpServerConfig& s) {
    json::Writer w;
    write_mcp_server_json(w, s);
    return w.take();
}

TEST(McpServer, TomlRoundTripDropsUnknownKeysAndWritesDefaults) {
    auto s = server_from_toml(R"([server]
transport = "stdio"
command = "example-server"
timeout = 5
env = { SERVICE_AUTH = { from_env = "MY_SERVICE_AUTH" } }

[server.metadata]
tools_summary = "search, fetch"
colour = "red"
)");
    ASSERT_TRUE(s) << s.error().message;
    const std::string expected = R"([server]
transport = "stdio"
command = "example-server"
args = []

[server.env.SERVICE_AUTH]
from_env = "MY_SERVICE_AUTH"

[server.metadata]
tools_summary = "search, fetch"
)";
    EXPECT_EQ(to_toml(*s), expected);
    auto again = server_from_toml(expected);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *s);
}

TEST(McpServer, EmptyFormsInTomlAndJson) {
    McpServerConfig s;
    s.transport = McpTransport::http;
    s.url = "https://example.test/mcp";
    s.metadata = McpServerMetadata{};
    EXPECT_EQ(to_toml(s), R"([server]
transport = "http"
args = []
url = "https://example.test/mcp"

[server.env]

[server.metadata]
)");
    EXPECT_EQ(to_json(s), R"({
  "transport": "http",
  "args": [],
  "url": "https://example.test/mcp",
  "env": {},
  "metadata": {}
})");
}

TEST(McpServer, JsonRoundTripWithHeaders) {
    auto s = server_from_json(R"({"transport": "http", "url": "u", "command": null,
        "headers": {"b": {"from_env": "B"}, "Authorization": {"from_env": "TOKEN", "format": "Bearer {}"}},
        "env": {"X": {"from_env": "ONE"}, "X": {"from_env": "TWO"}}})");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_FALSE(s->command.has_value());
    EXPECT_EQ(s->env.at("X").from_env, "TWO");  // the last of a repeated key wins
    const std::string text = to_json(*s);
    EXPECT_EQ(text, R"({
  "transport": "http",
  "args": [],
  "url": "u",
  "env": {
    "X": {
      "from_env": "TWO"
    }
  },
  "headers": {
    "Authorization": {
      "from_env": "TOKEN",
      "format": "Bearer {}"
    },
    "b": {
      "from_env": "B"
    }
  }
})");
    auto back = server_from_json(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *s);
    // The same record in the other form reads back unchanged.
    auto via_toml = server_from_toml(to_toml(*s));
    ASSERT_TRUE(via_toml) << via_toml.error().message;
    EXPECT_EQ(*via_toml, *s);
}

TEST(McpServer, InlineAndSeparateReferenceTablesReadAlike) {
    auto a = server_from_toml("[server.env]\nNAME = { from_env = \"NAME\" }\n");
    auto b = server_from_toml("[server.env.NAME]\nfrom_env = \"NAME\"\n");
    auto c = server_from_toml("[server]\nenv.NAME.from_env = \"NAME\"\n");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *c);
}

TEST(McpServer, ReaderRefusals) {
    const std::pair<const char*, const char*> cases[] = {
        {"[server]\ntransport = \"sse\"\n",
         "unknown variant `sse`, expected `stdio` or `http` for key `server.transport` at line 2 column 13"},
        {"[server]\ntransport = \"HTTP\"\n",
         "unknown variant `HTTP`, expected `stdio` or `http` for key `server.transport` at line 2 column 13"},
        {"[server.env]\nNAME = \"secret\"\n",
         "invalid type: string \"secret\", expected struct EnvRef for key `server.env.NAME` at line 2 column 8"},
        {"[server.headers]\nA = { from_env = \"T\", url = \"x\" }\n",
         "unknown field `url`, expected `from_env` or `format` for key `server.headers.A` at line 2 column 29"},
        {"[server.env]\nA = { from_env = \"T\", format = \"{}\" }\n",
         "unknown field `format`, expected `from_env` for key `server.env.A` at line 2 column 32"},
        {"[server.env]\nA = { }\n", "missing field `from_env` for key `server.env.A` at line 2 column 5"},
        {"[server]\nenv = \"\"\n", "invalid type: string \"\", expected a map for key `server.env` at line 2 column 7"},
        {"[server]\nargs = \"--x\"\n",
         "invalid type: string \"--x\", expected a sequence for key `server.args` at line 2 column 8"},
        {"[server]\ncommand = 5\n",
         "invalid type: integer `5`, expected a string for key `server.command` at line 2 column 11"},
        {"[server.headers]\nA = { from_env = 1 }\n",
         "invalid type: integer `1`, expected a string for key `server.headers.A.from_env` at line 2 column 18"},
        {"server = \"x\"\n",
         "invalid type: string \"x\", expected struct McpServerConfig for key `server` at line 1 column 10"},
        {"[server]\nmetadata = []\n",
         "invalid type: sequence, expected struct McpServerMetadata for key `server.metadata` at line 2 column 12"},
    };
    for (auto [input, message] : cases) {
        auto s = server_from_toml(input);
        ASSERT_FALSE(s) << input;
        EXPECT_EQ(s.error().message, message);
    }
    auto dup = server_from_json(R"({"env": {"A": {"from_env": "X", "from_env": "Y"}}})");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message, "duplicate field `from_env` at line 1 column 42");
    auto null_ref = server_from_json(R"({"env": {"A": null}})");
    ASSERT_FALSE(null_ref);
    EXPECT_EQ(null_ref.error().message, "invalid type: null, expected struct EnvRef at line 1 column 18");
}

TEST(McpServer, EmptyReferenceNamesAreReadButRefusedByValidation) {
    auto s = server_from_toml("[server]\ncommand = \"x\"\n[server.env]\nA = { from_env = \"\" }\n");
    ASSERT_TRUE(s);
    auto v = validate_mcp_server(*s);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "[server.env] A must reference a variable: A = { from_env = \"VAR\" }");
}

McpServerConfig stdio(std::optional<std::string> command) {
    McpServerConfig s;
    s.command = std::move(command);
    return s;
}

McpServerConfig http(std::optional<std::string> url) {
    McpServerConfig s;
    s.transport = McpTransport::http;
    s.url = std::move(url);
    return s;
}

TEST(McpServer, ValidationRulesInOrder) {
    const std::string A = "mcp-server with transport = \"http\" requires a non-empty 'url'";
    const std::string B = "mcp-server with transport = \"stdio\" requires a non-empty 'command'";
    const std::string E =
        "[server.headers] applies to transport = \"http\"; a stdio server passes secrets through [server.env]";
    struct Case {
        McpServerConfig server;
        std::string message;  // empty: valid
    };
    std::vector<Case> cases;
    cases.push_back({McpServerConfig{}, B});
    cases.push_back({stdio(""), B});
    cases.push_back({http("   "), A});
    {
        auto s = http(std::nullopt);
        s.command = "x";
        cases.push_back({s, A});
    }
    {
        auto s = stdio("x");
        s.url = "u";
        cases.push_back({s, ""});
    }
    {
        auto s = stdio("x");
        s.env["b"] = EnvRef{""};
        s.env["A"] = EnvRef{" "};
        cases.push_back({s, "[server.env] A must reference a variable: A = { from_env = \"VAR\" }"});
    }
    {
        auto s = stdio("x");
        s.env[" "] = EnvRef{"V"};
        cases.push_back({s, "[server.env] keys must be non-empty"});
    }
    {
        auto s = stdio("x");
        s.env[" AUTH "] = EnvRef{"V"};
        cases.push_back({s, ""});
    }
    {
        auto s = stdio("x");
        s.env["A"] = EnvRef{"\t"};
        s.headers["H"] = HeaderRef{"V", std::nullopt};
        cases.push_back({s, "[server.env] A must reference a variable: A = { from_env = \"VAR\" }"});
    }
    {
        auto s = stdio("x");
        s.headers["H"] = HeaderRef{"V", "Bearer {}"};
        cases.push_back({s, E});
    }
    {
        auto s = http("u");
        s.headers["\t"] = HeaderRef{"V", std::nullopt};
        cases.push_back({s, "[server.headers] keys must be non-empty"});
    }
    {
        auto s = http("u");
        s.headers["H"] = HeaderRef{"  ", std::nullopt};
        cases.push_back({s, "[server.headers] H must reference a variable: H = { from_env = \"VAR\" }"});
    }
    const std::pair<const char*, const char*> formats[] = {
        {"Bearer {}", ""},
        {"{{}}", ""},
        // The format is never shown: without a placeholder it is often the token itself.
        {"Bearer sk-live-123", "[server.headers] H: format would discard the value"},
        {"{ }", "[server.headers] H: format would discard the value"},
        {"", "[server.headers] H: format would discard the value"},
        {"{}:{}", "[server.headers] H: format would repeat the value"},
    };
    for (auto [format, message] : formats) {
        auto s = http("u");
        s.headers["H"] = HeaderRef{"V", std::string(format)};
        cases.push_back({s, message});
    }
    for (const auto& c : cases) {
        auto r = validate_mcp_server(c.server);
        if (c.message.empty()) {
            EXPECT_TRUE(r) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        bool is_h = c.message.find(": format ") != std::string::npos;
        EXPECT_EQ(r.error().hint.has_value(), is_h) << c.message;
        if (is_h) {
            EXPECT_EQ(*r.error().hint, "format must contain exactly one {} placeholder, as in \"Bearer {}\"");
        }
    }
}

TEST(McpServer, HeaderRender) {
    EXPECT_EQ((HeaderRef{"T", "Bearer {}"}.render("abc")), "Bearer abc");
    EXPECT_EQ((HeaderRef{"T", "{}-{}"}.render("abc")), "abc-{}");
    EXPECT_EQ((HeaderRef{"T", "static"}.render("abc")), "static");
    EXPECT_EQ((HeaderRef{"T", std::nullopt}.render("abc")), "abc");
}

TEST(McpServer, MapsAreOrderedByKeyBytes) {
    auto s = server_from_toml("[server.env]\na = { from_env = \"1\" }\nB = { from_env = \"2\" }\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->env.begin()->first, "B");
}

}  // namespace
}  // namespace vorn
