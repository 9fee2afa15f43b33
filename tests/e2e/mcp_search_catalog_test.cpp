// `vorn mcp search` against a loopback stand-in for the MCP registry, and
// `vorn mcp catalog`, both outside any project.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/http_stub.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vorn::test {
namespace {

// A launchable npm server, a remote one, one that offers only an SSE remote,
// and one whose description runs past 60 characters over two lines.
const std::string kAnswer = R"({"servers": [
  {"server": {"name": "io.example/weather", "description": "Forecasts.", "version": "1.4.0",
    "packages": [{"registryType": "npm", "identifier": "@example/weather-mcp", "version": "1.4.0",
                  "transport": {"type": "stdio"}}]}},
  {"server": {"name": "com.example/tickets", "description": "Tickets.", "version": "2.1.0",
    "remotes": [{"type": "streamable-http", "url": "https://tickets.example.com/mcp"}]}},
  {"server": {"name": "com.example/legacy", "description": "Old.", "version": "0.1.0",
    "remotes": [{"type": "sse", "url": "https://legacy.example.com/sse"}]}},
  {"server": {"name": "org.example/long", "version": "3.0.0",
    "description": "Line one\nline two of a description that is far longer than sixty characters",
    "remotes": [{"type": "streamable-http", "url": "https://long.example.com/mcp"}]}}
]})";

// Fixture for the registry tests. GoogleTest builds a new object for each TEST_F, so the sandbox
// and its environment start fresh each time. The stub belongs to the test body and is passed by
// reference, so it must stay alive while the command runs.
class McpSearch : public ::testing::Test {
protected:
    // Both spellings are set because HTTP clients differ in which one they read. Without them, a
    // proxy named in the environment could receive the loopback requests instead of the stub. The
    // sandbox is declared further down but is already built when this body runs, since members are
    // initialised before it.
    McpSearch() { sb.env()["no_proxy"] = sb.env()["NO_PROXY"] = "127.0.0.1"; }
    // Runs in a folder that is no project.
    CommandResult search(HttpStub& stub, std::vector<std::string> extra) {
        // The caller's arguments go between the subcommand and the registry flag: {"weather"}
        // becomes mcp search weather --registry followed by the stub's URL.
        std::vector<std::string> args = {"mcp", "search"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--registry", stub.base_url()});
        return sb.vorn(args, {}, sb.home());
    }
    Sandbox sb;
};

// One row for each install outcome: an npm package over stdio gives npx, a streamable-http remote
// gives http, and an entry with nothing but an sse remote gives unsupported yet is still listed.
TEST_F(McpSearch, TableWithInstallCellsAndTheHint) {
    HttpStub stub(StubResponse::json(200, kAnswer));
    auto r = search(stub, {"weather"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Compared whole, so column widths count too. The last description is 75 characters once its
    // line break becomes a space; its cell keeps 58 of them plus the ellipsis, and those 59 set
    // the width of the column.
    EXPECT_EQ(r.out,
              "┌─────────────────────┬─────────┬─────────────┬─────────────────────────────────────────────────────────"
              "────┐\n"
              "│ NAME                │ VERSION │ INSTALL     │ DESCRIPTION                                             "
              "    │\n"
              "├─────────────────────┼─────────┼─────────────┼─────────────────────────────────────────────────────────"
              "────┤\n"
              "│ io.example/weather  │ 1.4.0   │ npx         │ Forecasts.                                              "
              "    │\n"
              "│ com.example/tickets │ 2.1.0   │ http        │ Tickets.                                                "
              "    │\n"
              "│ com.example/legacy  │ 0.1.0   │ unsupported │ Old.                                                    "
              "    │\n"
              "│ org.example/long    │ 3.0.0   │ http        │ Line one line two of a description that is far longer "
              "than… │\n"
              "└─────────────────────┴─────────┴─────────────┴─────────────────────────────────────────────────────────"
              "────┘\n"
              "install one with: vorn add mcp <NAME>\n");
    // Read after the command has ended. A size of one also shows that a search makes a single
    // request.
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    // No --limit was passed, so the 20 is the command's default.
    EXPECT_EQ(seen[0].target, "/v0/servers?search=weather&limit=20&version=latest");
    // The version is written out here, so this line has to change whenever the program's version
    // does.
    EXPECT_EQ(seen[0].header("User-Agent"), "vorn/0.14.0");
}

TEST_F(McpSearch, JsonInRegistryOrderWithSortedKeys) {
    HttpStub stub(StubResponse::json(200, kAnswer));
    auto r = search(stub, {"file system", "--limit", "5", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The space in the query must arrive as %20, and --limit replaces the default of 20.
    EXPECT_EQ(stub.requests().at(0).target, "/v0/servers?search=file%20system&limit=5&version=latest");
    const json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 4u);
    // The id is the part of the name after the slash, so io.example/weather gives weather. An
    // installable entry has a null detail; one that is not installable carries the reason there,
    // as the third row shows.
    EXPECT_EQ(rows[0], (json{{"description", "Forecasts."},
                             {"detail", nullptr},
                             {"id", "weather"},
                             {"installable", true},
                             {"name", "io.example/weather"},
                             {"version", "1.4.0"}}));
    EXPECT_EQ(rows[1]["id"], "tickets");
    EXPECT_EQ(rows[2]["installable"], false);
    EXPECT_EQ(rows[2]["detail"],
              "registry entry 'com.example/legacy' offers only the superseded 'sse' transport, which Vorn does not "
              "speak");
    // JSON output keeps the line break and the full length that the table folds and cuts.
    EXPECT_EQ(rows[3]["description"], "Line one\nline two of a description that is far longer than sixty characters");
    // Parsed objects compare equal whatever their key order, so order and indentation are checked
    // on the raw text.
    EXPECT_TRUE(
        r.out.starts_with("[\n  {\n    \"description\": \"Forecasts.\",\n    \"detail\": null,\n    \"id\": "
                          "\"weather\",\n    \"installable\": true,\n    \"name\": \"io.example/weather\",\n    "
                          "\"version\": \"1.4.0\"\n  },"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("}\n]\n"));
}

TEST_F(McpSearch, NoMatch) {
    HttpStub stub(StubResponse::json(200, R"({"servers": []})"));
    // Finding nothing is a success with exit code 0. The quotes inside the query are printed as
    // typed, not escaped.
    auto table = search(stub, {"zz 'top'"});
    EXPECT_EQ(table.exit_code, 0) << table.err;
    EXPECT_EQ(table.out, "no servers in the registry match 'zz 'top''\n");
    // With --json an empty result is still a valid array, so a script can parse it without a
    // special case.
    auto js = search(stub, {"zz", "--json"});
    EXPECT_EQ(js.exit_code, 0) << js.err;
    EXPECT_EQ(js.out, "[]\n");
}

// Three ways to fail: an error status, a 200 whose body is not JSON, and a connection that cannot
// be made. Standard output stays empty in each, so a reader of --json never gets half a document.
TEST_F(McpSearch, RegistryFailuresPrintNothingAndFail) {
    HttpStub error(StubResponse::json(500, "{}"));
    HttpStub garbage(StubResponse::json(200, "<html>"));
    auto failed = search(error, {"x"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find(fmt::format("the MCP registry returned 500 Internal Server Error for {}/v0/servers",
                                          error.base_url())),
              std::string::npos)
        << failed.err;
    auto unreadable = search(garbage, {"x", "--json"});
    EXPECT_EQ(unreadable.exit_code, 1);
    EXPECT_EQ(unreadable.out, "");
    // The check stops at the colon, leaving the text that follows it free to change.
    EXPECT_NE(unreadable.err.find("the MCP registry returned a response Vorn could not parse: "), std::string::npos)
        << unreadable.err;
    // There is no stub to hand to search(), so the same command line is spelled out with a closed
    // port.
    auto unreachable =
        sb.vorn({"mcp", "search", "x", "--registry", fmt::format("http://127.0.0.1:{}", closed_port())}, {}, sb.home());
    EXPECT_EQ(unreachable.exit_code, 1);
    EXPECT_EQ(unreachable.out, "");
    EXPECT_NE(unreachable.err.find("could not reach the MCP registry: "), std::string::npos) << unreachable.err;
}

TEST(McpCatalog, TableAndJsonOfTheBuiltInCatalogOutsideAProject) {
    Sandbox sb;
    auto table = sb.vorn({"mcp", "catalog"}, {}, sb.home());
    ASSERT_EQ(table.exit_code, 0) << table.err;
    EXPECT_TRUE(table.out.ends_with("install one with: vorn add mcp <ID>\n")) << table.out;
    EXPECT_NE(table.out.find("│ ID "), std::string::npos);
    EXPECT_NE(table.out.find("│ VERSION │ TRANSPORT │ VARIABLES "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("│ filesystem "), std::string::npos);
    EXPECT_NE(table.out.find("│ github "), std::string::npos);
    EXPECT_NE(table.out.find("GITHUB_PERSONAL_ACCESS_TOKEN"), std::string::npos);
    EXPECT_NE(table.out.find("│ — "), std::string::npos);
    // Header, 14 rows; the frame lines and the hint make 5 more.
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 14 + 1 + 4);

    auto js = sb.vorn({"mcp", "catalog", "--json"}, {}, sb.home());
    // Stops here on failure, because json::parse throws on output that is not JSON.
    ASSERT_EQ(js.exit_code, 0) << js.err;
    const json entries = json::parse(js.out);
    ASSERT_EQ(entries.size(), 14u);
    EXPECT_EQ(entries[0], (json{{"command", "npx -y @modelcontextprotocol/server-filesystem ."},
                                {"description", "Read, write, and search files in the project directory."},
                                {"id", "filesystem"},
                                {"needs_key", false},
                                {"tools", {"read_file", "write_file", "list_directory", "search_files", "move_file"}},
                                {"transport", "stdio"},
                                {"variables", json::array()},
                                {"version", "1.0.0"}}));
    EXPECT_TRUE(
        js.out.starts_with("[\n  {\n    \"command\": \"npx -y @modelcontextprotocol/server-filesystem .\",\n"
                           "    \"description\": "))
        << js.out;
    // Without this flag the URL check in the loop would pass unnoticed if the catalog had no http
    // entry.
    bool saw_http = false;
    for (const auto& e : entries) {
        // The two fields must agree: filesystem has no variables, so its needs_key is false.
        EXPECT_EQ(e["needs_key"], !e["variables"].empty()) << e["id"];
        if (e["transport"] == "http") {
            saw_http = true;
            // For an http entry the command field holds the server's URL instead of a command line
            // to start.
            EXPECT_TRUE(e["command"].get<std::string>().starts_with("https://")) << e["id"];
        }
    }
    EXPECT_TRUE(saw_http);
    // Listing the catalog must not turn the folder it runs in into a project.
    EXPECT_FALSE(fs::exists(sb.home() / "vorn.lock"));
}

}  // namespace
}  // namespace vorn::test
