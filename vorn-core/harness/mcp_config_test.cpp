/*
 * Covers two readers that start from a path: servers_key, which needs only the path's text, and
 * toml_entry, which reads one server from a file on disk. The TOML cases write their input into a
 * temporary folder of their own. Each result is checked in two layers, because a server that is
 * not there is a success holding an empty optional, while an error is a failed Result.
 */
#include "vorn-core/harness/mcp_config.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

TEST(ServersKey, FollowsTheFileKind) {
    // The suffix test is case-sensitive, so "config.TOML" falls through to the JSON key, and
    // "opencode.jsonc" does too because the whole file name has to match.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {".codex/config.toml", "mcp_servers"}, {"/home/u/.codex/config.toml", "mcp_servers"},
        {"x/config.TOML", "mcpServers"},       {".opencode/opencode.json", "mcp"},
        {"any/where/opencode.json", "mcp"},    {"opencode.jsonc", "mcpServers"},
        {".mcp.json", "mcpServers"},           {".cursor/mcp.json", "mcpServers"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(servers_key(path), want) << path;
}

TEST(TomlEntry, ReturnsTheServerWithoutToolSettings) {
    test::TempDir dir;
    auto path = dir.write(".codex/config.toml",
                          "# comment\n[mcp_servers.srv]\ncommand = \"npx\"\nargs = [\"-y\"]\nenv = "
                          "{ B = \"1\", A = 2 }\n"
                          "disabled_tools = [\"x\"]\nenabled = true\nratio = 0.5\n"
                          "[mcp_servers.srv.tools.write]\napproval_mode = \"prompt\"\n");
    auto got = toml_entry(path, "srv");
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, nlohmann::json::parse(
                         R"({"args":["-y"],"command":"npx","enabled":true,"env":{"A":2,"B":"1"},"ratio":0.5})"));

    auto absent = toml_entry(path, "other");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    auto no_file = toml_entry(dir / "missing.toml", "srv");
    ASSERT_TRUE(no_file);
    EXPECT_FALSE(*no_file);
    // A folder is not a regular file, so it reads as absent and not as a read failure.
    auto folder = toml_entry(dir / ".codex", "srv");
    ASSERT_TRUE(folder);
    EXPECT_FALSE(*folder);
    // Here the servers key holds a number instead of a table; that counts as having no servers,
    // not as a corrupt file.
    auto no_table = toml_entry(dir.write("b.toml", "mcp_servers = 1\n"), "srv");
    ASSERT_TRUE(no_table);
    EXPECT_FALSE(*no_table);
}

TEST(TomlEntry, InvalidTomlIsCorruptNamingThePath) {
    test::TempDir dir;
    auto path = dir.write("config.toml", "[mcp_servers\n");
    auto got = toml_entry(path, "srv");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::corrupt);
    // Only the prefix is compared, since the parser's own wording follows it.
    EXPECT_TRUE(got.error().message.starts_with("invalid MCP config at " + path.string() + ": not valid TOML: "))
        << got.error().message;
    EXPECT_FALSE(got.error().hint);
}

}  // namespace
}  // namespace vorn
