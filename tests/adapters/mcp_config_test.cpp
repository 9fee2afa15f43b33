// The adapters' MCP configuration forms: each call goes to the adapter whose
// form the file's path has, as a path the lockfile recorded is handled.
#include "vorn-core/harness/mcp_config.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/adapters/harnesses.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::kClaude;
using test::kCodex;
using test::kOpenCode;

const AgentAdapter& form_of(const std::filesystem::path& path) {
    const std::string_view key = servers_key(path);
    if (key == "mcp_servers") return kCodex;
    if (key == "mcp") return kOpenCode;
    return kClaude;
}

Status validate_config(const std::filesystem::path& path) { return form_of(path).check_mcp_config(path); }

Result<bool> has_server(const std::filesystem::path& path, std::string_view id) {
    return form_of(path).has_mcp_server(path, id);
}

Status register_server(const std::filesystem::path& path, std::string_view id, const nlohmann::json& entry,
                       bool tracked) {
    return form_of(path).write_mcp_server(path, id, entry, tracked);
}

Status remove_tool(const std::filesystem::path& path, std::string_view id) {
    return form_of(path).remove_mcp_server(path, id);
}

// The entry an MCP-native tool registers, always as its own.
Status register_tool(const std::filesystem::path& path, std::string_view id, std::string_view command,
                     const std::vector<std::string>& args) {
    return register_server(path, id, {{"command", command}, {"args", args}}, true);
}

// ---------------------------------------------------------------------------
// Golden files: the bytes before, one operation, the bytes after (none: the
// file does not exist).

enum class Op { add, replace, remove };

struct Golden {
    const char* name;
    std::optional<std::string> before;
    Op op;
    const char* id;
    const char* entry;  // JSON text, for add and replace
    std::optional<std::string> after;
};

void run_goldens(std::string_view rel, std::span<const Golden> cases) {
    for (const Golden& c : cases) {
        SCOPED_TRACE(std::string(rel) + ": " + c.name);
        test::TempDir dir;
        auto path = dir / rel;
        if (c.before) dir.write(rel, *c.before);
        Status done;
        if (c.op == Op::remove) {
            done = remove_tool(path, c.id);
        } else {
            done = register_server(path, c.id, nlohmann::json::parse(c.entry), c.op == Op::replace);
        }
        ASSERT_TRUE(done) << done.error().message;
        if (c.after) {
            ASSERT_TRUE(std::filesystem::exists(path));
            EXPECT_EQ(dir.read(rel), *c.after);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

constexpr const char* kStdioEntry =
    R"({"args":["-y","@scope/files"],"command":"npx","env":{"API_TOKEN":"${API_TOKEN}"}})";

constexpr const char* kFilesPretty = R"(    "files": {
      "args": [
        "-y",
        "@scope/files"
      ],
      "command": "npx",
      "env": {
        "API_TOKEN": "${API_TOKEN}"
      }
    })";

std::string with_files(std::string_view head, std::string_view tail) {
    return std::string(head) + kFilesPretty + std::string(tail);
}

TEST(McpConfigGolden, JsonFiles) {
    const Golden cases[] = {
        {"new file", std::nullopt, Op::add, "files", kStdioEntry, with_files("{\n  \"mcpServers\": {\n", "\n  }\n}\n")},
        {"blank file", "  \n\t\n", Op::add, "files", kStdioEntry, with_files("{\n  \"mcpServers\": {\n", "\n  }\n}\n")},
        {"foreign content is kept and sorted",
         R"({"mcpServers":{"zeta":{"command":"z","args":[]}},"allowed":{"b":true,"a":[1,2.50,"\u00e9\u0001"]}})",
         Op::add, "files", kStdioEntry,
         with_files("{\n"
                    "  \"allowed\": {\n"
                    "    \"a\": [\n"
                    "      1,\n"
                    "      2.50,\n"
                    "      \"\xC3\xA9\\u0001\"\n"
                    "    ],\n"
                    "    \"b\": true\n"
                    "  },\n"
                    "  \"mcpServers\": {\n",
                    ",\n"
                    "    \"zeta\": {\n"
                    "      \"args\": [],\n"
                    "      \"command\": \"z\"\n"
                    "    }\n"
                    "  }\n"
                    "}\n")},
        {"tracked entry replaced", R"({"mcpServers":{"files":{"command":"old","cwd":"/x"},"a":{"url":"u"}}})",
         Op::replace, "files", kStdioEntry,
         with_files("{\n  \"mcpServers\": {\n    \"a\": {\n      \"url\": \"u\"\n    },\n", "\n  }\n}\n")},
        {"one of two removed", with_files("{\n  \"mcpServers\": {\n", ",\n    \"zeta\": {}\n  }\n}\n"), Op::remove,
         "files", nullptr, "{\n  \"mcpServers\": {\n    \"zeta\": {}\n  }\n}\n"},
        {"last one removed, mcpServers stays", R"({"other": 1, "mcpServers": {"files": {"command": "npx"}}})",
         Op::remove, "files", nullptr, "{\n  \"mcpServers\": {},\n  \"other\": 1\n}\n"},
        {"absent id leaves the bytes alone", "{ \"mcpServers\" : { \"b\":1 } }", Op::remove, "files", nullptr,
         "{ \"mcpServers\" : { \"b\":1 } }"},
        {"no servers key", "{\"z\":1}", Op::remove, "files", nullptr, "{\"z\":1}"},
        {"missing file stays missing", std::nullopt, Op::remove, "files", nullptr, std::nullopt},
    };
    for (std::string_view rel : {".mcp.json", ".cursor/mcp.json", ".agents/mcp.json"}) run_goldens(rel, cases);
}

constexpr const char* kCodexEntry = R"({"command":"npx","args":["-y","@scope/files"],"env_vars":["API_TOKEN"]})";

TEST(McpConfigGolden, CodexToml) {
    const Golden cases[] = {
        {"new file", std::nullopt, Op::add, "files", kCodexEntry,
         "[mcp_servers.files]\n"
         "command = \"npx\"\n"
         "args = [\"-y\", \"@scope/files\"]\n"
         "env_vars = [\"API_TOKEN\"]\n"},
        {"foreign content is kept byte for byte; keys command, args, then sorted",
         "# Codex settings\r\nmodel = 'o3'   # the default\r\n\r\n[profiles.fast]\r\nmodel = "
         "\"mini\"\r\n",
         Op::add, "files",
         R"({"url":"https://x","startup_timeout_sec":30,"env":{"B":"2","A":"1 \"q\""},"command":"npx","args":[],"big":18446744073709551615})",
         "# Codex settings\r\nmodel = 'o3'   # the default\r\n\r\n[profiles.fast]\r\nmodel = "
         "\"mini\"\r\n"
         "\r\n"
         "[mcp_servers.files]\r\n"
         "command = \"npx\"\r\n"
         "args = []\r\n"
         "url = \"https://x\"\r\n"
         "big = 18446744073709552000.0\r\n"
         "env = { A = \"1 \\\"q\\\"\", B = \"2\" }\r\n"
         "startup_timeout_sec = 30\r\n"},
        {"new server after the existing ones",
         "[mcp_servers.a]\ncommand = \"a\"\n\n[mcp_servers.a.env]\nX = \"1\"\n\n[other]\nk = 1\n", Op::add, "files",
         R"({"command":"npx"})",
         "[mcp_servers.a]\ncommand = \"a\"\n\n[mcp_servers.a.env]\nX = \"1\"\n\n"
         "[mcp_servers.files]\ncommand = \"npx\"\n\n[other]\nk = 1\n"},
        {"tracked entry replaced in place, tool settings kept after the new keys",
         "model = \"o3\"\n\n"
         "[mcp_servers.files]\n"
         "command = \"old\"\n"
         "args = []\n"
         "disabled_tools = [\"write\"]\n"
         "startup_timeout_sec = 5\n"
         "\n"
         "[mcp_servers.files.tools.read]\n"
         "approval_mode = \"approve\"\n"
         "\n"
         "[mcp_servers.other]\n"
         "command = \"o\"\n",
         Op::replace, "files", kCodexEntry,
         "model = \"o3\"\n\n"
         "[mcp_servers.files]\n"
         "command = \"npx\"\n"
         "args = [\"-y\", \"@scope/files\"]\n"
         "env_vars = [\"API_TOKEN\"]\n"
         "disabled_tools = [\"write\"]\n"
         "\n"
         "[mcp_servers.files.tools.read]\n"
         "approval_mode = \"approve\"\n"
         "\n"
         "[mcp_servers.other]\n"
         "command = \"o\"\n"},
        {"tracked inline entry replaced in its place",
         "[mcp_servers]\nfiles = { command = \"old\", tools = { read = { approval_mode = "
         "\"approve\" } } }\nz = { url = \"u\" }\n",
         Op::replace, "files", kCodexEntry,
         "[mcp_servers]\nfiles = { command = \"npx\", args = [\"-y\", \"@scope/files\"], env_vars "
         "= [\"API_TOKEN\"], tools = { read = { approval_mode = \"approve\" } } }\nz = { url = "
         "\"u\" }\n"},
        {"tracked entry made only of tool tables", "[mcp_servers.files.tools.read]\napproval_mode = \"approve\"\n",
         Op::replace, "files", kCodexEntry,
         "[mcp_servers.files]\ncommand = \"npx\"\nargs = [\"-y\", \"@scope/files\"]\nenv_vars = "
         "[\"API_TOKEN\"]\n[mcp_servers.files.tools.read]\napproval_mode = \"approve\"\n"},
        {"tracked dotted entry",
         "[mcp_servers]\nfiles.command = \"old\"\nfiles.disabled_tools = []\nother.command = "
         "\"o\"\n",
         Op::replace, "files", kCodexEntry,
         "[mcp_servers]\nfiles.command = \"npx\"\nfiles.args = [\"-y\", "
         "\"@scope/files\"]\nfiles.env_vars = [\"API_TOKEN\"]\nfiles.disabled_tools = "
         "[]\nother.command = \"o\"\n"},
        {"tracked entry that is not a table", "[mcp_servers]\nfiles = 3\n", Op::replace, "files", kCodexEntry,
         "[mcp_servers]\n\n[mcp_servers.files]\ncommand = \"npx\"\nargs = [\"-y\", "
         "\"@scope/files\"]\nenv_vars = [\"API_TOKEN\"]\n"},
        {"inline mcp_servers", "mcp_servers = { a = { command = \"a\" } }\n", Op::add, "files", kCodexEntry,
         "mcp_servers = { a = { command = \"a\" }, files = { command = \"npx\", args = [\"-y\", "
         "\"@scope/files\"], env_vars = [\"API_TOKEN\"] } }\n"},
        {"one of two removed with its sub-tables",
         "model = \"o3\"\n\n"
         "[mcp_servers.files]\ncommand = \"npx\"\n\n[mcp_servers.files.tools.read]\napproval_mode "
         "= \"approve\"\n\n"
         "[mcp_servers.other]\ncommand = \"o\"\n",
         Op::remove, "files", nullptr, "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"o\"\n"},
        {"last one removed from a file with other content",
         "model = \"o3\"\n\n[mcp_servers.files]\ncommand = \"npx\"\nargs = []\n", Op::remove, "files", nullptr,
         "model = \"o3\"\n"},
        {"last one removed, a comment stays", "# keep me\n\n[mcp_servers.files]\ncommand = \"npx\"\n", Op::remove,
         "files", nullptr, "# keep me\n"},
        {"emptied file is deleted", "\n[mcp_servers.files]\ncommand = \"npx\"\nargs = []\n\n", Op::remove, "files",
         nullptr, std::nullopt},
        {"emptied file with a header of its own is deleted", "[mcp_servers]\n[mcp_servers.files]\ncommand = \"npx\"\n",
         Op::remove, "files", nullptr, std::nullopt},
        {"absent id leaves the bytes alone", "[mcp_servers.a]   \ncommand='a'\n", Op::remove, "files", nullptr,
         "[mcp_servers.a]   \ncommand='a'\n"},
    };
    run_goldens(".codex/config.toml", cases);
}

constexpr const char* kOpenCodeEntry =
    R"({"command":["npx","-y","@scope/files"],"environment":{"API_TOKEN":"{env:API_TOKEN}"},"type":"local"})";

constexpr const char* kOpenCodeFiles = R"(    "files": {
      "command": [
        "npx",
        "-y",
        "@scope/files"
      ],
      "environment": {
        "API_TOKEN": "{env:API_TOKEN}"
      },
      "type": "local"
    })";

std::string with_opencode_files(std::string_view head, std::string_view tail) {
    return std::string(head) + kOpenCodeFiles + std::string(tail);
}

TEST(McpConfigGolden, OpenCodeJson) {
    const Golden cases[] = {
        {"new file: $schema, then mcp", std::nullopt, Op::add, "files", kOpenCodeEntry,
         with_opencode_files("{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n", "\n  }\n}\n")},
        {"foreign content keeps its order; new server appended",
         R"({"model":"x","mcp":{"zz":{"url":"u","type":"remote"}},"agent":{"b":1,"a":[]}})", Op::add, "files",
         kOpenCodeEntry,
         with_opencode_files("{\n"
                             "  \"model\": \"x\",\n"
                             "  \"mcp\": {\n"
                             "    \"zz\": {\n"
                             "      \"url\": \"u\",\n"
                             "      \"type\": \"remote\"\n"
                             "    },\n",
                             "\n"
                             "  },\n"
                             "  \"agent\": {\n"
                             "    \"b\": 1,\n"
                             "    \"a\": []\n"
                             "  }\n"
                             "}\n")},
        {"no mcp yet: appended at the end of the root", R"({"z":1,"a":2})", Op::add, "files", kOpenCodeEntry,
         with_opencode_files("{\n  \"z\": 1,\n  \"a\": 2,\n  \"mcp\": {\n", "\n  }\n}\n")},
        {"tracked entry replaced in its place", R"({"mcp":{"z":{},"files":{"type":"remote"},"a":{}}})", Op::replace,
         "files", kOpenCodeEntry,
         with_opencode_files("{\n  \"mcp\": {\n    \"z\": {},\n", ",\n    \"a\": {}\n  }\n}\n")},
        {"one of two removed", R"({"mcp":{"z":{},"files":{},"a":{}},"b":0})", Op::remove, "files", nullptr,
         "{\n  \"mcp\": {\n    \"z\": {},\n    \"a\": {}\n  },\n  \"b\": 0\n}\n"},
        {"last one removed, other keys stay in order", R"({"$schema":"s","mcp":{"files":{}},"model":"m"})", Op::remove,
         "files", nullptr, "{\n  \"$schema\": \"s\",\n  \"model\": \"m\"\n}\n"},
        {"emptied file is deleted", R"({"$schema":"s","mcp":{"files":{}}})", Op::remove, "files", nullptr,
         std::nullopt},
        {"emptied file without $schema is deleted", R"({"mcp":{"files":{}}})", Op::remove, "files", nullptr,
         std::nullopt},
        {"absent id leaves the bytes alone", "{\"mcp\":{\"a\":{}}, \"z\":1}", Op::remove, "files", nullptr,
         "{\"mcp\":{\"a\":{}}, \"z\":1}"},
    };
    run_goldens(".opencode/opencode.json", cases);
    // The file name decides the kind, in any folder.
    run_goldens("elsewhere/opencode.json", std::span(cases, 1));
}

TEST(McpConfig, ToolEntryReplacesAnyEntry) {
    test::TempDir dir;
    const std::vector<std::string> args{"run", "--flag=\"x\""};
    auto path = dir.write(".codex/config.toml", "[mcp_servers.t]\ncommand = \"old\"\nenabled = false\n");
    ASSERT_TRUE(register_tool(path, "t", "/opt/tool bin", args));
    EXPECT_EQ(dir.read(".codex/config.toml"),
              "[mcp_servers.t]\ncommand = \"/opt/tool bin\"\nargs = [\"run\", \"--flag=\\\"x\\\"\"]\n");
    auto json_path = dir / ".agents/mcp.json";
    ASSERT_TRUE(register_tool(json_path, "t", "node", {}));
    EXPECT_EQ(dir.read(".agents/mcp.json"),
              "{\n  \"mcpServers\": {\n    \"t\": {\n      \"args\": [],\n      \"command\": "
              "\"node\"\n    }\n  }\n}\n");
    ASSERT_TRUE(register_tool(json_path, "t", "deno", args));
    auto back = nlohmann::json::parse(dir.read(".agents/mcp.json"));
    EXPECT_EQ(back["mcpServers"]["t"], nlohmann::json::parse(R"({"args":["run","--flag=\"x\""],"command":"deno"})"));
}

// Ids and values from manifests and registries are quoted and escaped, never
// pasted: what is read back equals what was registered.
TEST(McpConfig, AwkwardIdsAndValuesRoundTrip) {
    const std::string id = "a.b \"c\"\n]";
    const nlohmann::json entry = nlohmann::json::parse(
        R"({"command":"x\"; rm -rf / #\n[evil]","args":["'",  "\\", "\u0007"],"env":{"K.1 =":"v"}})");
    for (std::string_view rel : {".codex/config.toml", ".mcp.json", ".opencode/opencode.json"}) {
        SCOPED_TRACE(rel);
        test::TempDir dir;
        auto path = dir.write(rel, rel.ends_with(".toml") ? "[evil]\nk = 1\n" : "{}");
        ASSERT_TRUE(register_server(path, id, entry, false));
        auto present = has_server(path, id);
        ASSERT_TRUE(present) << present.error().message;
        EXPECT_TRUE(*present);
        if (rel.ends_with(".toml")) {
            auto back = toml_entry(path, id);
            ASSERT_TRUE(back && *back) << dir.read(rel);
            EXPECT_EQ(**back, entry);
            EXPECT_NE(dir.read(rel).find("[mcp_servers.\"a.b \\\"c\\\"\\n]\"]\n"), std::string::npos) << dir.read(rel);
            auto other = toml_entry(path, "evil");
            ASSERT_TRUE(other);
            EXPECT_FALSE(*other);
        } else {
            auto back = nlohmann::json::parse(dir.read(rel));
            EXPECT_EQ(back[std::string(servers_key(path))][id], entry);
        }
        ASSERT_TRUE(remove_tool(path, id));
        EXPECT_FALSE(*has_server(path, id));
    }
}

TEST(McpConfig, UntrackedEntryIsRefusedAndTheFileUntouched) {
    const std::pair<std::string_view, std::string_view> files[] = {
        {".mcp.json", "{\"mcpServers\": {\"files\": {\"command\": \"mine\"}}}"},
        {".codex/config.toml", "# mine\n[mcp_servers.files]\ncommand = \"mine\"\n"},
        {".opencode/opencode.json", "{\"mcp\":{\"files\":{}}}"},
    };
    for (const auto& [rel, text] : files) {
        test::TempDir dir;
        auto path = dir.write(rel, text);
        auto done = register_server(path, "files", nlohmann::json::parse(R"({"command":"npx"})"), false);
        ASSERT_FALSE(done) << rel;
        EXPECT_EQ(done.error().kind, ErrorKind::refused);
        EXPECT_EQ(done.error().message, "refusing to overwrite untracked MCP server 'files' in " + path.string());
        EXPECT_EQ(done.error().hint, "remove it by hand, or choose a different capability id");
        EXPECT_EQ(dir.read(rel), text);
        EXPECT_TRUE(*has_server(path, "files"));
    }
}

// A file that cannot be read as its kind is refused by every operation,
// before anything is written.
TEST(McpConfig, MalformedFilesAreRefusedBeforeAnyWrite) {
    struct Case {
        std::string_view rel;
        std::string_view text;
        std::string_view detail;  // the message after "invalid MCP config at <path>: "
    };
    const Case cases[] = {
        {".mcp.json", "{", "EOF while parsing"},
        {".cursor/mcp.json", "[]", "root must be a JSON object"},
        {".agents/mcp.json", "{\"mcpServers\": []}", "field 'mcpServers' must be a JSON object"},
        {".agents/mcp.json", "{\"mcpServers\": {}} x", "trailing characters"},
        {".opencode/opencode.json", "3", "root must be a JSON object"},
        {".opencode/opencode.json", "{\"mcp\": \"x\"}", "field 'mcp' must be a JSON object"},
        {".opencode/opencode.json", "{\"a\":}", "expected value"},
        {".codex/config.toml", "[mcp_servers\n", "not valid TOML: "},
        {".codex/config.toml", "mcp_servers = 1\n", "field 'mcp_servers' must be a table"},
        {".codex/config.toml", "[[mcp_servers]]\nx = 1\n", "field 'mcp_servers' must be a table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rel) + ": " + std::string(c.text));
        test::TempDir dir;
        auto path = dir.write(c.rel, c.text);
        const std::string prefix = "invalid MCP config at " + path.string() + ": ";
        auto check = [&](const VornError& error) {
            EXPECT_EQ(error.kind, ErrorKind::corrupt);
            EXPECT_TRUE(error.message.starts_with(prefix + std::string(c.detail))) << error.message;
        };
        auto valid = validate_config(path);
        ASSERT_FALSE(valid);
        check(valid.error());
        auto has = has_server(path, "files");
        ASSERT_FALSE(has);
        check(has.error());
        auto added = register_server(path, "files", nlohmann::json::parse(R"({"command":"npx"})"), true);
        ASSERT_FALSE(added);
        check(added.error());
        auto removed = remove_tool(path, "files");
        ASSERT_FALSE(removed);
        check(removed.error());
        EXPECT_EQ(dir.read(c.rel), c.text);
    }
}

TEST(McpConfig, TomlEntriesMustBeObjectsWithoutNulls) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"("npx")", "an MCP entry must be an object"},
        {R"({"command":"npx","env":{"A":null}})", "an MCP entry holds a null, which TOML cannot represent"},
        {R"({"args":[1,[null]]})", "an MCP entry holds a null, which TOML cannot represent"},
    };
    for (const auto& [entry, detail] : cases) {
        test::TempDir dir;
        const std::string before = "# settings\n";
        auto path = dir.write(".codex/config.toml", before);
        auto done = register_server(path, "files", nlohmann::json::parse(entry), false);
        ASSERT_FALSE(done) << entry;
        EXPECT_EQ(done.error().kind, ErrorKind::corrupt);
        EXPECT_EQ(done.error().message, "invalid MCP config at " + path.string() + ": " + std::string(detail));
        EXPECT_EQ(dir.read(".codex/config.toml"), before);
        // A missing file stays missing.
        auto missing = dir / "new/config.toml";
        EXPECT_FALSE(register_server(missing, "files", nlohmann::json::parse(entry), false));
        EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
    }
}

TEST(McpConfig, HasServerAndValidateOnMissingAndBlankFiles) {
    test::TempDir dir;
    for (std::string_view rel : {"no/such/.mcp.json", "no/such/config.toml", "no/such/opencode.json"}) {
        auto path = dir / rel;
        auto has = has_server(path, "files");
        ASSERT_TRUE(has) << rel;
        EXPECT_FALSE(*has);
        EXPECT_TRUE(validate_config(path)) << rel;
    }
    EXPECT_TRUE(validate_config(dir.write("a/.mcp.json", " \n ")));
    EXPECT_TRUE(validate_config(dir.write("b/opencode.json", "\n")));
    EXPECT_TRUE(validate_config(dir.write("c/config.toml", " \n")));
    EXPECT_FALSE(*has_server(dir.write("d/.mcp.json", "{\"other\": {\"files\": 1}}"), "files"));
    EXPECT_TRUE(*has_server(dir.write("e/config.toml", "[mcp_servers]\nfiles = { command = \"x\" }\n"), "files"));
    EXPECT_FALSE(*has_server(dir.write("f/config.toml", "[servers.files]\n"), "files"));
    EXPECT_TRUE(*has_server(dir.write("g/opencode.json", "{\"mcp\": {\"files\": 1}}"), "files"));
    // A folder in place of the file cannot be read.
    std::filesystem::create_directories(dir / "h/.mcp.json");
    auto folder = has_server(dir / "h/.mcp.json", "files");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ErrorKind::io);
}

}  // namespace
}  // namespace vorn
