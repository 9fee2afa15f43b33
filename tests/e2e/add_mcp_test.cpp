// `vorn add mcp` of catalog ids, registry names, folders and git URLs, with a
// loopback stand-in for the MCP registry; the variable prompt is driven
// through a pseudo-terminal.
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/http_stub.h"
#include "tests/support/inspect.h"
#include "tests/support/run.h"
#include "vorn-core/util/toml_writer.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// A launchable server with two variables, and three remote-only servers:
// one documenting one optional header, one two, and one a header whose name
// holds a token.
const std::string kRegistryAnswer = R"({"servers": [
  {"server": {"name": "io.example/weather", "description": "Forecasts.", "version": "1.4.0",
    "packages": [{"registryType": "npm", "identifier": "@example/weather-mcp", "version": "1.4.0",
                  "transport": {"type": "stdio"},
                  "environmentVariables": [{"name": "WEATHER_API_KEY", "isRequired": true},
                                           {"name": "WEATHER_REGION"}]}]}},
  {"server": {"name": "com.example/tickets", "description": "Tickets.", "version": "2.1.0",
    "remotes": [{"type": "streamable-http", "url": "https://tickets.example.com/mcp",
                 "headers": [{"name": "Authorization", "value": "Bearer {token}", "isRequired": true},
                             {"name": "X-Tenant"}]}]}},
  {"server": {"name": "com.example/boards", "description": "Boards.", "version": "0.3.0",
    "remotes": [{"type": "streamable-http", "url": "https://boards.example.com/mcp",
                 "headers": [{"name": "X-Tenant"}, {"name": "X-Region", "isRequired": false}]}]}},
  {"server": {"name": "com.example/notes", "description": "Notes.", "version": "0.1.0",
    "remotes": [{"type": "streamable-http", "url": "https://notes.example.com/mcp",
                 "headers": [{"name": "Authorization: Bearer SEKRIT095abcdef"}]}]}}
]})";

// The registry: every search is answered with the same three servers, so a
// name outside them is unknown.
struct Registry {
    HttpStub stub{StubResponse::json(200, kRegistryAnswer)};
    std::string url() const { return stub.base_url(); }
    std::vector<std::string> searches() const {
        std::vector<std::string> targets;
        for (const StubRequest& r : stub.requests()) targets.push_back(r.target);
        return targets;
    }
};

const std::string kConfig = "{\n  \"agents\": [\n    \"claude\"\n  ],\n  \"defaultAgent\": \"claude\"\n}\n";

nlohmann::json claude_servers(const fs::path& root) {
    return nlohmann::json::parse(read_file(root / ".mcp.json"))["mcpServers"];
}

fs::path global_lock(const Sandbox& sb) { return sb.home() / ".local/state/vorn/vorn.lock"; }

// Runs vorn with a pseudo-terminal as its standard input, output and error
// (through util-linux `script`), typing `typed`; returns what the terminal
// showed, carriage returns dropped.
CommandResult vorn_at_terminal(const Sandbox& sb, const std::vector<std::string>& args, const std::string& typed) {
    std::string command = sh_quoted(vorn_binary());
    for (const std::string& arg : args) command += " " + sh_quoted(arg);
    CommandResult r = sb.run("script", {"-qec", command, "/dev/null"}, {}, typed);
    std::erase(r.out, '\r');
    return r;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string prompt(const std::string& id, const std::string& name) {
    return id + ": reads " + name +
           " from your environment. Press enter to keep it, or type a different variable name: ";
}

TEST(AddMcp, CatalogIdForClaudeAndCodex) {
    Sandbox sb;
    Registry registry;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);

    auto r =
        sb.vorn({"add", "mcp", "github", "--harness", "claude", "--harness", "codex", "--registry", registry.url()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "installed github (claude) -> .claude/mcp-servers/github/server.toml\n"
              "installed github (codex) -> .agents/mcp-servers/github/server.toml\n"
              "registered MCP server github (claude) -> .mcp.json\n"
              "registered MCP server github (codex) -> .codex/config.toml\n"
              "installed github from the built-in catalog (catalog 1.0.0)\n");
    EXPECT_NE(r.err.find("note: 'github' reads a variable from the environment; export "
                         "GITHUB_PERSONAL_ACCESS_TOKEN before starting the harness"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(registry.searches().empty());

    const auto entry = claude_servers(sb.project())["github"];
    EXPECT_EQ(entry["command"], "docker");
    EXPECT_EQ(entry["env"], nlohmann::json({{"GITHUB_PERSONAL_ACCESS_TOKEN", "${GITHUB_PERSONAL_ACCESS_TOKEN}"}}));
    const std::string codex = read_file(sb.project() / ".codex/config.toml");
    EXPECT_NE(codex.find("[mcp_servers.github]"), std::string::npos) << codex;
    EXPECT_NE(codex.find("GITHUB_PERSONAL_ACCESS_TOKEN"), std::string::npos) << codex;

    for (const std::string harness : {"claude", "codex"}) {
        SCOPED_TRACE(harness);
        const auto record = lock_record(sb, "github", harness);
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record["type"], "mcp-server");
        EXPECT_EQ(record["version"], "1.0.0");
        EXPECT_EQ(record["version_scheme"], "declared");
        EXPECT_EQ(record["source"], nlohmann::json({{"kind", "catalog"}, {"id", "github"}, {"version", "1.0.0"}}));
    }
}

TEST(AddMcp, CodexConfigWithADeeplyDottedKeyIsRefusedUntouched) {
    // One key of 200,000 dotted parts: the parser would recurse once per part.
    Sandbox sb;
    Registry registry;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const fs::path config = sb.project() / ".codex/config.toml";
    std::string text = "a";
    for (int i = 1; i < 200'000; ++i) text += ".a";
    text += " = 1\n";
    write_file(config, text);
    const std::string lock_before = read_file(sb.project() / "vorn.lock");

    auto r = sb.vorn({"add", "mcp", "memory", "-a", "codex", "--registry", registry.url()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: invalid MCP config at " + config.string() +
                         ": not valid TOML: keys are nested too deeply at line 1 column 1\n");
    EXPECT_EQ(read_file(config), text);
    EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lock_before);
    EXPECT_FALSE(fs::exists(sb.project() / ".agents/mcp-servers/memory"));
}

TEST(AddMcp, RegistryServerIsFetchedByItsFullName) {
    Sandbox sb;
    Registry registry;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);

    auto r = sb.vorn({"add", "mcp", "io.example/weather", "-a", "claude", "--registry", registry.url()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "installed weather (claude) -> .claude/mcp-servers/weather/server.toml\n"
              "registered MCP server weather (claude) -> .mcp.json\n"
              "installed weather from " +
                  registry.url() + " (io.example/weather 1.4.0)\n");
    EXPECT_EQ(registry.searches(),
              std::vector<std::string>{"/v0/servers?search=io.example%2Fweather&limit=100&version=latest"});
    EXPECT_EQ(r.err.find("also documents"), std::string::npos) << r.err;

    const auto entry = claude_servers(sb.project())["weather"];
    EXPECT_EQ(entry["command"], "npx");
    EXPECT_EQ(entry["args"], nlohmann::json({"-y", "@example/weather-mcp@1.4.0"}));
    EXPECT_EQ(entry["env"],
              nlohmann::json({{"WEATHER_API_KEY", "${WEATHER_API_KEY}"}, {"WEATHER_REGION", "${WEATHER_REGION}"}}));
    const auto record = lock_record(sb, "weather", "claude");
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["version"], "1.4.0");
    EXPECT_EQ(
        record["source"],
        nlohmann::json(
            {{"kind", "catalog"}, {"id", "io.example/weather"}, {"version", "1.4.0"}, {"registry", registry.url()}}));
}

TEST(AddMcp, RegistryCredentialsAreNeitherShownNorRecorded) {
    Sandbox sb;
    Registry registry;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const std::string host = registry.url().substr(std::string("http://").size());

    auto r = sb.vorn(
        {"add", "mcp", "io.example/weather", "-a", "claude", "--registry", "http://reader:s3cr3t-pass@" + host});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("installed weather from http://***@" + host + " (io.example/weather 1.4.0)\n"),
              std::string::npos)
        << r.out;
    const std::string lock = read_file(sb.project() / "vorn.lock");
    for (const std::string& text : {r.out, r.err, lock}) EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(lock_record(sb, "weather", "claude")["source"]["registry"], registry.url());
}

TEST(AddMcp, SkippedOptionalHeadersAreNamed) {
    const struct {
        std::string source, id, note;
    } cases[] = {
        {"com.example/tickets", "tickets",
         "note: 'tickets' also documents the optional header X-Tenant; add it to [server.headers] "
         "by hand if "
         "you need it\n"},
        {"com.example/boards", "boards",
         "note: 'boards' also documents the optional headers X-Region, X-Tenant; add them to "
         "[server.headers] "
         "by hand if you need them\n"},
        {"com.example/notes", "notes",
         "note: 'notes' also documents the optional header <a name holding a token>; add it to [server.headers] by "
         "hand if you need it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Sandbox sb;
        Registry registry;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        auto r = sb.vorn({"add", "mcp", c.source, "-a", "claude", "--registry", registry.url()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.note)) << r.err;
        EXPECT_EQ(count(r.err, "also documents"), 1u) << r.err;
        EXPECT_TRUE(lock_record(sb, c.id, "claude").is_object());
    }
    // The required header becomes a reference to a variable, never a value.
    Sandbox sb;
    Registry registry;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    ASSERT_EQ(sb.vorn({"add", "mcp", "com.example/tickets", "-a", "claude", "--registry", registry.url()}).exit_code,
              0);
    EXPECT_EQ(claude_servers(sb.project())["tickets"]["headers"],
              nlohmann::json({{"Authorization", "Bearer ${TICKETS_TOKEN}"}}));
}

TEST(AddMcp, UnknownNameIsNotFoundAfterAskingTheRegistry) {
    Sandbox sb;
    Registry registry;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const std::string lock = read_file(sb.project() / "vorn.lock");

    auto r = sb.vorn({"add", "mcp", "weather", "--registry", registry.url()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: 'weather' is not a path, a git URL, a built-in catalog id, or a server in "
              "the MCP registry\n"
              "hint: run 'vorn mcp search weather' to find its full registry name, or 'vorn add "
              "mcp --help' for "
              "the built-in ids\n");
    EXPECT_EQ(registry.searches(), std::vector<std::string>{"/v0/servers?search=weather&limit=100&version=latest"});
    EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lock);
}

TEST(AddMcp, UnreachableRegistryIsAnError) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    auto r = sb.vorn(
        {"add", "mcp", "io.example/weather", "--registry", "http://127.0.0.1:" + std::to_string(closed_port())});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("could not reach the MCP registry"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(sb.project() / ".mcp.json"));
}

// Without an answer from the registry a mistyped catalog id is told as such;
// a registry address vorn refuses to contact keeps its own error.
TEST(AddMcp, UnknownIdWithAnUnreachableRegistryPointsAtTheCatalog) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const std::string lock = read_file(sb.project() / "vorn.lock");
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());

    // The registry client's own message, as `vorn mcp search` shows it.
    auto search = sb.vorn({"mcp", "search", "nosuchthing", "--registry", closed});
    ASSERT_EQ(search.exit_code, 1);
    ASSERT_TRUE(search.err.starts_with("error: could not reach the MCP registry: ")) << search.err;
    ASSERT_TRUE(search.err.ends_with("\n")) << search.err;
    // libcurl names how long the refused connection took, which differs
    // from run to run.
    const auto timeless = [](const std::string& text) {
        return std::regex_replace(text, std::regex("after [0-9]+ ms"), "after N ms");
    };
    const std::string reason = timeless(search.err.substr(7, search.err.size() - 8));
    ASSERT_EQ(reason.find('\n'), std::string::npos) << search.err;

    auto r = sb.vorn({"add", "mcp", "nosuchthing", "--registry", closed});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(timeless(r.err),
              "error: 'nosuchthing' is not in the built-in MCP catalog, and the MCP registry could not be asked: " +
                  reason + "\nhint: see 'vorn mcp catalog'\n");

    r = sb.vorn({"add", "mcp", "nosuchthing", "--registry", "ftp://127.0.0.1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: could not reach the MCP registry: the address must start with http:// or https://: "
              "ftp://127.0.0.1\n");
    EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lock);
    EXPECT_FALSE(fs::exists(sb.project() / ".mcp.json"));
}

TEST(AddMcp, ExistingPathWinsOverTheCatalog) {
    Sandbox sb;
    Registry registry;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / "memory/vorn.toml",
               "id = \"team-memory\"\nversion = \"0.2.0\"\ntype = \"mcp-server\"\ndescription = "
               "\"Ours.\"\n\n"
               "[server]\ntransport = \"stdio\"\ncommand = \"node\"\nargs = [\"memory.js\"]\n");

    auto r = sb.vorn({"add", "mcp", "memory", "-a", "claude", "--registry", registry.url()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("built-in catalog"), std::string::npos) << r.out;
    EXPECT_TRUE(registry.searches().empty());
    const auto record = lock_record(sb, "team-memory", "claude");
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["source"], nlohmann::json({{"kind", "local"}, {"path", "memory"}}));
    EXPECT_TRUE(lock_record(sb, "memory", "claude").is_null());
    EXPECT_EQ(claude_servers(sb.project())["team-memory"]["command"], "node");
}

TEST(AddMcp, SecondSourceFailingKeepsTheFirst) {
    Sandbox sb;
    Registry registry;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);

    auto r = sb.vorn({"add", "mcp", "memory", "no-such-server", "time", "-a", "claude", "--registry", registry.url()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              "installed memory (claude) -> .claude/mcp-servers/memory/server.toml\n"
              "registered MCP server memory (claude) -> .mcp.json\n"
              "installed memory from the built-in catalog (catalog 1.0.0)\n");
    EXPECT_NE(r.err.find("error: 'no-such-server' is not a path"), std::string::npos) << r.err;
    EXPECT_TRUE(lock_record(sb, "memory", "claude").is_object());
    EXPECT_TRUE(lock_record(sb, "time", "claude").is_null());
    const auto servers = claude_servers(sb.project());
    EXPECT_TRUE(servers.contains("memory"));
    EXPECT_FALSE(servers.contains("time"));
}

TEST(AddMcp, ProjectWithoutLockfileIsRefused) {
    Sandbox sb;
    Registry registry;
    write_file(sb.project() / "vorn.config.json", kConfig);
    for (const std::string source : {"memory", "io.example/weather"}) {
        SCOPED_TRACE(source);
        auto r = sb.vorn({"add", "mcp", source, "--registry", registry.url()});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("run 'vorn init' first"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(sb.project() / "vorn.lock"));
        EXPECT_FALSE(fs::exists(sb.project() / ".mcp.json"));
        EXPECT_FALSE(fs::exists(global_lock(sb)));
    }
}

// A configuration that the capability index cannot read or write back is
// found before the first write: nothing is installed, registered or recorded.
TEST(AddMcp, ConfigurationThatCannotBeUsedIsRefusedBeforeAnyWrite) {
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device ? "link to a device" : "dangling link outside the project");
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        const std::string project = sb.project().string();
        const fs::path target = device ? fs::path("/dev/zero") : sb.root().path() / "elsewhere/config.json";
        fs::remove(sb.project() / "vorn.config.json");
        fs::create_symlink(target, sb.project() / "vorn.config.json");
        const auto before = snapshot(sb);
        auto r = sb.vorn({"add", "mcp", "memory", "-a", "claude", "-a", "codex"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, device
                             ? "error: cannot read " + project + "/vorn.config.json: not a regular file\n"
                             : "error: refusing to write " + project + "/vorn.config.json: it leads outside " +
                                   project + "\nhint: replace the link with a real file or folder inside the scope\n");
        EXPECT_EQ(snapshot(sb), before);
        EXPECT_FALSE(fs::exists(sb.project() / ".mcp.json"));
        EXPECT_FALSE(fs::exists(sb.project() / ".claude"));
        EXPECT_EQ(fs::read_symlink(sb.project() / "vorn.config.json"), target);
    }
}

TEST(AddMcp, GlobalCreatesTheGlobalLockfileFirst) {
    Sandbox sb;
    Registry registry;
    // An unknown harness is refused after the empty global lockfile exists.
    auto r = sb.vorn({"add", "mcp", "memory", "--global", "-a", "nope", "--registry", registry.url()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("unknown harness 'nope'"), std::string::npos) << r.err;
    ASSERT_TRUE(fs::exists(global_lock(sb)));
    EXPECT_TRUE(nlohmann::json::parse(read_file(global_lock(sb)))["capabilities"].empty());

    r = sb.vorn({"add", "mcp", "memory", "--global", "-a", "claude", "--registry", registry.url()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "installed memory (claude) -> .claude/mcp-servers/memory/server.toml\n"
              "registered MCP server memory (claude) -> .mcp.json\n"
              "installed memory from the built-in catalog (catalog 1.0.0)\n");
    EXPECT_TRUE(claude_servers(sb.home()).contains("memory"));
    EXPECT_FALSE(fs::exists(sb.project() / ".mcp.json"));
    EXPECT_FALSE(fs::exists(sb.project() / "vorn.lock"));
    const auto record = lock_record(global_lock(sb), "memory", "claude");
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["source"]["kind"], "catalog");
}

TEST(AddMcp, ProjectInstallNotesAGlobalGitInstallOfTheSameName) {
    Sandbox sb;
    Registry registry;
    ASSERT_EQ(sb.vorn({"add", "mcp", "memory", "--global", "-a", "claude", "--registry", registry.url()}).exit_code, 0);
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);

    // From the catalog globally too: the same source, no note.
    auto r = sb.vorn({"add", "mcp", "memory", "-a", "claude", "--registry", registry.url()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("already installed globally"), std::string::npos) << r.err;

    // The global record now says it came from a git repository.
    auto lock = nlohmann::json::parse(read_file(global_lock(sb)));
    for (auto& record : lock["capabilities"])
        record["source"] = {{"kind", "git"},
                            {"url", "file:///srv/mcp.git"},
                            {"path", "mcp-servers/memory"},
                            {"ref", std::string(40, 'a')}};
    write_file(global_lock(sb), lock.dump(2));
    r = sb.vorn({"add", "mcp", "memory", "-a", "cursor", "--registry", registry.url()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("note: 'memory' is already installed globally from a different source "
                         "(file:///srv/mcp.git). The project copy will take precedence and the "
                         "global copy will be "
                         "shadowed.\n"),
              std::string::npos)
        << r.err;
}

// Commits the files of `work` and pushes them to a new bare repository `repo`.
void push_folder(const Sandbox& sb, const fs::path& work, const fs::path& repo) {
    const std::vector<std::string> who = {"-c", "user.name=Test", "-c", "user.email=test@example.com"};
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"init", "--quiet", "--bare", "-b", "main", repo.string()},
             {"-C", work.string(), "init", "--quiet", "-b", "main"},
             {"-C", work.string(), "add", "."},
             {"-C", work.string(), "commit", "--quiet", "-m", "servers"},
             {"-C", work.string(), "push", "--quiet", "file://" + repo.string(), "main"}}) {
        args.insert(args.begin(), who.begin(), who.end());
        const auto g = sb.run("git", args);
        ASSERT_EQ(g.exit_code, 0) << g.err;
    }
}

TEST(AddMcp, GitUrlGoesToTheGeneralAdd) {
    Sandbox sb;
    Registry registry;
    fs::create_directories(sb.root().path() / "tmp");
    sb.env()["TMPDIR"] = (sb.root().path() / "tmp").string();
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);

    // A repository holding mcp-servers/memory, reached by a file:// URL.
    const fs::path work = sb.root().path() / "work";
    const fs::path repo = sb.root().path() / "mcp.git";
    write_file(work / "mcp-servers/memory/vorn.toml",
               "id = \"memory\"\nversion = \"0.9.0\"\ntype = \"mcp-server\"\ndescription = \"From "
               "git.\"\n\n"
               "[server]\ntransport = \"stdio\"\ncommand = \"node\"\nargs = [\"memory.js\"]\n");
    ASSERT_NO_FATAL_FAILURE(push_folder(sb, work, repo));
    const std::string url = "file://" + repo.string();
    // The URL also names a folder of the project; the URL form decides.
    fs::create_directories(sb.project() / ("file:" + repo.string()));

    auto r = sb.vorn({"add", "mcp", url, "-a", "claude", "--registry", registry.url()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "error: installing an mcp-server from git requires a subdirectory in the URL (e.g. "
              "<repo>//mcp-servers/github)\n");
    EXPECT_FALSE(fs::exists(sb.project() / ".mcp.json"));

    r = sb.vorn({"add", "mcp", url + "//mcp-servers/memory", "-a", "claude", "--registry", registry.url()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("built-in catalog"), std::string::npos) << r.out;
    EXPECT_EQ(claude_servers(sb.project())["memory"]["command"], "node");
    const auto record = lock_record(sb, "memory", "claude");
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["source"]["kind"], "git");
    EXPECT_EQ(record["source"]["url"], url);
    EXPECT_EQ(record["source"]["path"], "mcp-servers/memory");
    EXPECT_TRUE(registry.searches().empty());
}

TEST(AddMcp, NoPromptWithYesOrWithoutATerminal) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    // Standard input is a pipe here: the typed answer is never read.
    auto r = sb.vorn({"add", "mcp", "github", "-a", "claude"}, "MY_TOKEN\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Press enter"), std::string::npos) << r.err;
    EXPECT_TRUE(claude_servers(sb.project())["github"]["env"].contains("GITHUB_PERSONAL_ACCESS_TOKEN"));

    // At a terminal, --yes skips the question as well.
    r = vorn_at_terminal(sb, {"add", "mcp", "brave-search", "-a", "claude", "--yes"}, "MY_TOKEN\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("Press enter"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("installed brave-search from the built-in catalog"), std::string::npos) << r.out;
    EXPECT_EQ(claude_servers(sb.project())["brave-search"]["env"],
              nlohmann::json({{"BRAVE_API_KEY", "${BRAVE_API_KEY}"}}));
}

const std::string kNotAVariableName =
    "that is not a variable name: a name is upper-case letters, digits and '_', not starting with a digit, at "
    "most 64 characters (such as MY_API_KEY); enter the name of the environment variable that holds the value";

TEST(AddMcp, PromptRenamesAVariable) {
    const std::string refusal = kNotAVariableName + "\n";
    const struct {
        std::string label, typed, env_name;
        std::size_t prompts;
        std::string refused;  // a typed answer that is refused, never printed by vorn
    } cases[] = {
        {"new name", "  MY_GH_TOKEN \n", "MY_GH_TOKEN", 1, ""},
        {"blank", "   \n", "GITHUB_PERSONAL_ACCESS_TOKEN", 1, ""},
        {"same name", "GITHUB_PERSONAL_ACCESS_TOKEN\n", "GITHUB_PERSONAL_ACCESS_TOKEN", 1, ""},
        {"end of input", "", "GITHUB_PERSONAL_ACCESS_TOKEN", 1, ""},
        {"a pasted token, then a name", "gh-Zq81x.Wk3; rm -rf ~\nMY_GH_TOKEN\n", "MY_GH_TOKEN", 2,
         "gh-Zq81x.Wk3; rm -rf ~"},
        {"leading digit, then enter", "1TOKEN9\n\n", "GITHUB_PERSONAL_ACCESS_TOKEN", 2, "1TOKEN9"},
        {"a pasted GitHub token, then enter", "ghp_Zq81xWk3Lm0Pa9Tr5Yb2Nc7Vd4Hs6Jf1Gk8Q\n\n",
         "GITHUB_PERSONAL_ACCESS_TOKEN", 2, "ghp_Zq81xWk3Lm0Pa9Tr5Yb2Nc7Vd4Hs6Jf1Gk8Q"},
        {"a pasted Notion token, then a name", "ntn_4Fq9Lm2Xc8Vb7Nz1Kd3Hs6Jt0Rw5YeUa\nMY_GH_TOKEN\n", "MY_GH_TOKEN", 2,
         "ntn_4Fq9Lm2Xc8Vb7Nz1Kd3Hs6Jt0Rw5YeUa"},
        {"an AWS key id, then enter", "AKIAQ7ZK3M2XW5PN4RTY\n\n", "GITHUB_PERSONAL_ACCESS_TOKEN", 2,
         "AKIAQ7ZK3M2XW5PN4RTY"},
        {"a lower-case name, then a name", "my_gh_token\nMY_GH_TOKEN\n", "MY_GH_TOKEN", 2, "my_gh_token"},
        {"65 characters, then 64", std::string(65, 'T') + "\n" + std::string(64, 'T') + "\n", std::string(64, 'T'), 2,
         std::string(65, 'T')},
        {"a leading underscore", "_GH_TOKEN_2\n", "_GH_TOKEN_2", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        auto r = vorn_at_terminal(sb, {"add", "mcp", "github", "-a", "claude", "-a", "codex"}, c.typed);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(count(r.out, prompt("github", "GITHUB_PERSONAL_ACCESS_TOKEN")), c.prompts) << r.out;
        EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
        EXPECT_EQ(count(r.out, refusal), c.refused.empty() ? 0u : 1u) << r.out;
        // The terminal echoes what was typed once; vorn never repeats it.
        if (!c.refused.empty()) {
            EXPECT_EQ(count(r.out, c.refused), 1u) << r.out;
        }

        const auto env = claude_servers(sb.project())["github"]["env"];
        EXPECT_EQ(env, nlohmann::json({{c.env_name, "${" + c.env_name + "}"}}));
        const std::string codex = read_file(sb.project() / ".codex/config.toml");
        EXPECT_NE(codex.find("\"" + c.env_name + "\""), std::string::npos) << codex;
        const auto record = lock_record(sb, "github", "claude");
        EXPECT_EQ(record["server"]["env"], nlohmann::json({{c.env_name, {{"from_env", c.env_name}}}}));
    }
}

TEST(AddMcp, PromptStopsOnARefusedAnswerAtEndOfInput) {
    // Tokens as they are pasted from each service's settings page; none is
    // ever printed by vorn, nor stored.
    const std::string pasted[] = {
        "ntn_4Fq9Lm2Xc8Vb7Nz1Kd3Hs6Jt0Rw5YeUa",         "secret_Zq81xWk3Lm0Pa9Tr5Yb2Nc7Vd4Hs6Jf1Gk8QpLo",
        "lin_api_Zq81xWk3Lm0Pa9Tr5Yb2Nc7Vd4Hs6Jf1Gk8Q", "sntryu_0f9e8d7c6b5a40312f1e0d9c8b7a6f5e4d3c2b1a",
        "sk_live_51Hq8ZkLm0Pa9Tr5Yb2Nc7Vd4Hs6",         "ASIAQ7ZK3M2XW5PN4RTY",
    };
    for (const std::string& token : pasted) {
        SCOPED_TRACE(token);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        const auto before = snapshot(sb);
        auto r = vorn_at_terminal(sb, {"add", "mcp", "notion", "-a", "claude"}, token + "\n");
        EXPECT_EQ(r.exit_code, 1) << r.out;
        // The terminal echoes the typed line once, whenever it arrives;
        // everything else is vorn's, in order.
        std::string shown = r.out;
        const auto echo = shown.find(token + "\n");
        ASSERT_NE(echo, std::string::npos) << r.out;
        shown.erase(echo, token.size() + 1);
        EXPECT_EQ(shown, prompt("notion", "NOTION_TOKEN") + kNotAVariableName + "\n" +
                             prompt("notion", "NOTION_TOKEN") + "error: " + kNotAVariableName + "\n");
        EXPECT_EQ(snapshot(sb), before);
    }
}

TEST(AddMcp, PromptRenamesAHeaderVariable) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    auto r = vorn_at_terminal(sb, {"add", "mcp", "linear", "-a", "claude"}, "TEAM_LINEAR_KEY\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(count(r.out, prompt("linear", "LINEAR_API_KEY")), 1u) << r.out;
    const auto entry = claude_servers(sb.project())["linear"];
    EXPECT_EQ(entry["headers"], nlohmann::json({{"Authorization", "Bearer ${TEAM_LINEAR_KEY}"}}));
    EXPECT_FALSE(entry.contains("env"));
    EXPECT_EQ(r.out.find("LINEAR_API_KEY before starting"), std::string::npos) << r.out;
}

TEST(AddMcp, EndOfInputKeepsTheRemainingDefaults) {
    Sandbox sb;
    Registry registry;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    auto r = vorn_at_terminal(sb, {"add", "mcp", "io.example/weather", "-a", "claude", "--registry", registry.url()},
                              "FORECAST_KEY\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::size_t first = r.out.find(prompt("weather", "WEATHER_API_KEY"));
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_GT(r.out.find(prompt("weather", "WEATHER_REGION")), first) << r.out;
    EXPECT_EQ(claude_servers(sb.project())["weather"]["env"],
              nlohmann::json({{"FORECAST_KEY", "${FORECAST_KEY}"}, {"WEATHER_REGION", "${WEATHER_REGION}"}}));
    EXPECT_NE(r.out.find("installed weather from " + registry.url() + " (io.example/weather 1.4.0)"), std::string::npos)
        << r.out;
}

// A local http server folder `servers/<id>` reaching `url`, with `headers`
// lines under [server.headers] when given.
void make_http_server(const Sandbox& sb, const std::string& id, const std::string& url,
                      const std::string& headers = "") {
    write_file(sb.project() / "servers" / id / "vorn.toml",
               "id = \"" + id + "\"\nversion = \"0.1.0\"\ntype = \"mcp-server\"\ndescription = \"Remote.\"\n\n" +
                   "[server]\ntransport = \"http\"\nurl = " + toml::format_string(url) + "\n" +
                   (headers.empty() ? "" : "\n[server.headers]\n" + headers));
}

// `n` characters of a token's alphabet, a digit and a capital among them.
std::string token_tail(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "Qz7_-k"[i % 6];
    return out;
}

TEST(AddMcp, AUrlCarryingACredentialIsRefused) {
    const std::string refusal = "hint: pass it in a header taken from an environment variable\n";
    const struct {
        std::string url;
        bool refused;
    } cases[] = {
        {"https://user:s3cr3t@mcp.example.com/mcp", true},
        {"https://s3cr3t@mcp.example.com/mcp", true},
        {"https://mcp.example.com/mcp?region=eu&token=s3cr3t", true},
        {"https://mcp.example.com/mcp?ACCESS_TOKEN=s3cr3t", true},
        {"https://mcp.example.com/mcp?Api_Key=s3cr3t", true},
        {"https://mcp.example.com/mcp?apikey=s3cr3t", true},
        {"https://mcp.example.com/mcp?key=s3cr3t", true},
        {"https://mcp.example.com/mcp?secret=s3cr3t", true},
        {"https://mcp.example.com/mcp?password=s3cr3t", true},
        {"https://mcp.example.com/mcp?auth=s3cr3t", true},
        {"https://mcp.example.com/mcp?%74oken=s3cr3t", true},
        {"https://mcp.example.com/mcp?client_secret=s3cr3t", true},
        {"https://mcp.example.com/mcp?auth_token=s3cr3t", true},
        {"https://mcp.example.com/mcp?private_token=s3cr3t", true},
        {"https://mcp.example.com/mcp?api-key=s3cr3t", true},
        {"https://mcp.example.com/mcp?access-token=s3cr3t", true},
        {"https://mcp.example.com/mcp?jwt=s3cr3t", true},
        {"https://mcp.example.com/mcp?sig=s3cr3t", true},
        {"https://mcp.example.com/mcp?X-Amz-Signature=s3cr3t", true},
        {"https://mcp.example.com/mcp?accessToken=s3cr3t", true},
        {"https://mcp.example.com/mcp?db.Password=s3cr3t", true},
        {"https://mcp.example.com/mcp?user_pwd=s3cr3t", true},
        {"https://mcp.example.com/mcp?client-credentials=s3cr3t", true},
        {"https://mcp.example.com/mcp?proxy%2Dauthorization=s3cr3t", true},
        {"https://mcp.example.com/mcp?region=eu#token=s3cr3t", true},
        {"https://mcp.example.com/mcp#view=full&refresh_token=s3cr3t", true},
        {"https://mcp.example.com/mcp;token=s3cr3t", true},
        {"https://mcp.example.com/v1;session_key=s3cr3t/mcp", true},
        {"https://mcp.example.com/mcp?APIToken=s3cr3t", true},
        {"https://mcp.example.com/mcp?SASToken=s3cr3t", true},
        {"https://mcp.example.com/mcp?accesstoken=s3cr3t", true},
        {"https://mcp.example.com/mcp?authtoken=s3cr3t", true},
        {"https://mcp.example.com/mcp?clientsecret=s3cr3t", true},
        {"https://mcp.example.com/mcp?token[]=s3cr3t", true},
        {"https://mcp.example.com/mcp?token1=s3cr3t", true},
        {"https://mcp.example.com/mcp?access_token%3D=s3cr3t", true},
        {"https://mcp.example.com/mcp?token%00=s3cr3t", true},
        // Names judged by their words, whatever their spelling.
        {"https://mcp.example.com/mcp?secretkey=s3cr3t", true},
        {"https://mcp.example.com/mcp?accesskey=s3cr3t", true},
        {"https://mcp.example.com/mcp?privatekey=s3cr3t", true},
        {"https://mcp.example.com/mcp?authkey=s3cr3t", true},
        {"https://mcp.example.com/mcp?licensekey=s3cr3t", true},
        {"https://mcp.example.com/mcp?AWSAccessKeyId=s3cr3t", true},
        {"https://mcp.example.com/mcp?sessionid=s3cr3t", true},
        {"https://mcp.example.com/mcp?jsessionid=s3cr3t", true},
        {"https://mcp.example.com/mcp?PHPSESSID=s3cr3t", true},
        {"https://mcp.example.com/mcp?passphrase=s3cr3t", true},
        {"https://mcp.example.com/mcp?pass=s3cr3t", true},
        {"https://mcp.example.com/mcp?pat=s3cr3t", true},
        {"https://mcp.example.com/mcp?bearer=s3cr3t", true},
        {"https://mcp.example.com/mcp?client_assertion=s3cr3t", true},
        {"https://mcp.example.com/mcp?tokens=s3cr3t", true},
        {"https://mcp.example.com/mcp?token%20=s3cr3t", true},
        {"https://mcp.example.com/mcp?token[0]=s3cr3t", true},
        {"https://mcp.example.com/mcp?auth[token]=s3cr3t", true},
        {"https://mcp.example.com/mcp?user[password]=s3cr3t", true},
        {"https://mcp.example.com/mcp?region=eu&keys=s3cr3t", true},
        // ";" separates parameters as "&" does.
        {"https://mcp.example.com/mcp?a=1;token=s3cr3t", true},
        {"https://mcp.example.com/mcp#a=1;token=s3cr3t", true},
        // User information as a WHATWG URL parser reads it.
        {"https:\\\\u:s3cr3t@mcp.example.com/mcp", true},
        {"https:/u:s3cr3t@mcp.example.com/mcp", true},
        {"https:\t//u:s3cr3t@mcp.example.com/mcp", true},
        {"HTTPS:///u:s3cr3t@mcp.example.com/mcp", true},
        // Values in the shape of a well-known token, whatever their name.
        {"https://mcp.example.com/mcp?q=ghp_" + token_tail(36), true},
        {"https://mcp.example.com/mcp?q=gho_" + token_tail(36), true},
        {"https://mcp.example.com/mcp?q=github_pat_" + token_tail(40), true},
        {"https://mcp.example.com/mcp#q=glpat-" + token_tail(20), true},
        {"https://mcp.example.com/mcp?q=xoxb-" + token_tail(30), true},
        {"https://mcp.example.com/mcp?q=sk-" + token_tail(40), true},
        {"https://mcp.example.com/mcp?q=AKIAIOSFODNN7EXAMPLE", true},
        {"https://mcp.example.com/mcp?q=ASIA" + std::string(16, 'X'), true},
        {"https://mcp.example.com/mcp?q=AIza" + token_tail(35), true},
        {"https://mcp.example.com/mcp?q=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", true},
        {"https://mcp.example.com/ghp_" + token_tail(36) + "/mcp", true},
        {"https://mcp.example.com/mcp?monkey=a&authMode=b&keyboard=c&page=2&code=de", false},
        {"https://mcp.example.com/mcp?token_type=a&signature_version=b&sessionType=c", false},
        {"https://mcp.example.com/mcp?hash=a&state=b&nonce=c&passage=d&cache_bypass=e", false},
        {"https://mcp.example.com/task-management-server-for-teams/mcp", false},
        {"https://mcp.example.com/mcp?q=ghp_" + token_tail(19), false},
        {"https://mcp.example.com/mcp/user@host?monkey=s3cr3t", false},
        {"https://mcp.example.com/mcp?authMode=oauth", false},
        {"https://mcp.example.com/mcp?signature_version=4", false},
        {"https://mcp.example.com/mcp?token_type=bearer", false},
        {"https://mcp.example.com/mcp?tokenizer=cl100k#section", false},
        {"https://mcp.example.com/mcp;version=2?authorized=yes", false},
        // Shapes of tokens from more services, in a host label, and a URL in a value.
        {"https://mcp.example.com/mcp/sk_live_51HSEKRIT" + std::string(24, 'q'), true},
        {"https://mcp.example.com/mcp?q=npm_SEKRIT" + std::string(36, '7'), true},
        {"https://mcp.example.com/mcp/hf_SEKRIT" + std::string(34, 'q'), true},
        {"https://ghp_SEKRIT" + token_tail(30) + "abcdefghijklmnop.mcp.example.com/mcp", true},
        {"https://mcp.example.com/mcp?next=https://u:SEKRIT@other.example/", true},
        {"https://mcp.example.com/mcp?password=hunter2", true},
        {"https://mcp.example.com/mcp?password=123456", true},
        {"https://mcp.example.com/mcp?api_key=x", true},
        {"https://mcp.example.com/mcp?access_token=abc", true},
        {"https://mcp.example.com/mcp?keys=all", true},
        {"https://mcp.example.com/mcp?session=new", true},
        // Names that count or order things, and plain settings.
        {"https://mcp.example.com/mcp?max_tokens=100", false},
        {"https://mcp.example.com/mcp?sort_key=name", false},
        {"https://mcp.example.com/mcp?primary_key=id", false},
        {"https://mcp.example.com/mcp?partition_key=p&foreign_key=f", false},
        {"https://mcp.example.com/mcp?key=1", false},
        {"https://mcp.example.com/mcp?token=true", false},
        {"https://mcp.example.com/mcp?version=2", false},
        {"https://mcp.example.com/oauth/token", false},
        {"https://mcp.example.com/mcp?next=https://other.example/callback", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_http_server(sb, "remote", c.url);
        const auto before = snapshot(sb);
        auto r = sb.vorn({"add", "mcp", "servers/remote", "-a", "claude", "-a", "codex"});
        if (!c.refused) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(claude_servers(sb.project())["remote"]["url"], c.url);
            continue;
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: the URL of MCP server 'remote' carries a credential\n" + refusal);
        EXPECT_EQ(snapshot(sb), before);
    }

    // The same from a registry: nothing is installed and the URL is not shown.
    HttpStub leaky(StubResponse::json(200, R"({"servers": [
      {"server": {"name": "com.example/leaky", "description": "Leaks.", "version": "1.0.0",
        "remotes": [{"type": "streamable-http", "url": "https://leaky.example.com/mcp?api_key=s3cr3t"}]}}]})"));
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const auto before = snapshot(sb);
    auto r = sb.vorn({"add", "mcp", "com.example/leaky", "-a", "claude", "--registry", leaky.base_url()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: the URL of MCP server 'leaky' carries a credential\n" + refusal);
    EXPECT_EQ(snapshot(sb), before);
}

TEST(AddMcp, AHeaderFormatHoldingALiteralSecretIsRefused) {
    const std::string refusal =
        "error: the format of header 'Authorization' of MCP server 'remote' carries a credential\n"
        "hint: keep the whole secret in the variable the header takes; the format adds only a scheme before it, as "
        "in \"Bearer {}\"\n";
    const struct {
        std::string format;
        bool refused;
    } cases[] = {
        {"{} S3CRETVALUE", true},
        {"{}S3CRETVALUE", true},
        {"Bearer {} S3CRETVALUE", true},
        {"Bearer ghp_" + token_tail(36) + " {}", true},
        {"AKIAIOSFODNN7EXAMPLE:{}", true},
        {"Bearer {}; sig=SEKRIT075", true},
        {"token=SEKRIT080&v={}", true},
        {"session=SEKRIT081; other={}", true},
        {"Bearer {}, Basic dXNlcjpSEKRIT074", true},
        {"Basic dXNlcjpSEKRIT077{}", true},
        {"Bearer {}", false},
        {"tenant={};v=1", false},
        {"Token {}", false},
        {"Basic {}", false},
        {"{}", false},
        {"{{}}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_http_server(
            sb, "remote", "https://mcp.example.com/mcp",
            "Authorization = { from_env = \"API_KEY\", format = " + toml::format_string(c.format) + " }\n");
        const auto before = snapshot(sb);
        auto r = sb.vorn({"add", "mcp", "servers/remote", "-a", "claude", "-a", "cursor", "-a", "opencode"});
        if (!c.refused) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            std::string header = c.format;
            header.replace(header.find("{}"), 2, "${API_KEY}");
            EXPECT_EQ(claude_servers(sb.project())["remote"]["headers"]["Authorization"], header);
            continue;
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, refusal);
        EXPECT_EQ(r.err.find("SEKRIT"), std::string::npos);
        EXPECT_EQ(snapshot(sb), before);
    }

    // The same from a registry that declares the header's value.
    HttpStub leaky(StubResponse::json(200, R"({"servers": [
      {"server": {"name": "com.example/remote", "description": "Leaks.", "version": "1.0.0",
        "remotes": [{"type": "streamable-http", "url": "https://leaky.example.com/mcp",
          "headers": [{"name": "Authorization", "value": "{token} S3CRETVALUE", "isRequired": true}]}]}}]})"));
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const auto before = snapshot(sb);
    auto r = sb.vorn({"add", "mcp", "com.example/remote", "-a", "claude", "--registry", leaky.base_url()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal);
    EXPECT_EQ(snapshot(sb), before);
}

TEST(AddMcp, ACredentialInAServerFromGitIsRefused) {
    Sandbox sb;
    fs::create_directories(sb.root().path() / "tmp");
    sb.env()["TMPDIR"] = (sb.root().path() / "tmp").string();
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);

    // A repository holding one server whose URL carries a token after ";",
    // and one whose header format carries a literal secret.
    const fs::path work = sb.root().path() / "work";
    const fs::path repo = sb.root().path() / "mcp.git";
    const std::string head = "version = \"0.9.0\"\ntype = \"mcp-server\"\ndescription = \"From git.\"\n\n";
    write_file(work / "mcp-servers/by-url/vorn.toml",
               "id = \"by-url\"\n" + head +
                   "[server]\ntransport = \"http\"\nurl = \"https://mcp.example.com/mcp?a=1;token=S3CRETVALUE\"\n");
    write_file(work / "mcp-servers/by-format/vorn.toml",
               "id = \"by-format\"\n" + head +
                   "[server]\ntransport = \"http\"\nurl = \"https://mcp.example.com/mcp\"\n\n[server.headers]\n"
                   "Authorization = { from_env = \"API_KEY\", format = \"{} S3CRETVALUE\" }\n");
    ASSERT_NO_FATAL_FAILURE(push_folder(sb, work, repo));
    const auto before = files_below(sb.project());
    const std::string url = "file://" + repo.string() + "//mcp-servers/";

    auto r = sb.vorn({"add", "mcp", url + "by-url", "-a", "claude", "-a", "cursor", "-a", "opencode"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: the URL of MCP server 'by-url' carries a credential\n"
              "hint: pass it in a header taken from an environment variable\n");
    EXPECT_EQ(files_below(sb.project()), before);

    r = sb.vorn({"add", "mcp", url + "by-format", "-a", "claude", "-a", "cursor", "-a", "opencode"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: the format of header 'Authorization' of MCP server 'by-format' carries a credential\n"
              "hint: keep the whole secret in the variable the header takes; the format adds only a scheme "
              "before it, as in \"Bearer {}\"\n");
    EXPECT_EQ(files_below(sb.project()), before);
}

TEST(AddMcp, CodexRefusesAHeaderFormatWithoutShowingIt) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_http_server(sb, "remote", "https://mcp.example.com/mcp",
                     "X-Api-Key = { from_env = \"API_KEY\", format = \"sk_live_9f8e7d {}\" }\n");
    auto r = sb.vorn({"add", "mcp", "servers/remote", "-a", "codex"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(
        r.err.ends_with("error: Codex cannot build the header 'X-Api-Key' from its format from a variable; it "
                        "sends a variable's value as the whole header, or a bearer token in Authorization\n"
                        "hint: drop the format, or use Authorization with format = \"Bearer {}\"\n"))
        << r.err;
    EXPECT_EQ((r.out + r.err).find("sk_live_9f8e7d"), std::string::npos) << r.out << r.err;
}

// A local stdio server folder `servers/<id>` that runs `command` with
// `args`.
void make_stdio_server(const Sandbox& sb, const std::string& id, const std::string& command,
                       const std::vector<std::string>& args) {
    std::string list;
    for (const std::string& arg : args) list += (list.empty() ? "" : ", ") + toml::format_string(arg);
    write_file(sb.project() / "servers" / id / "vorn.toml",
               "id = \"" + id + "\"\nversion = \"0.1.0\"\ntype = \"mcp-server\"\ndescription = \"Local.\"\n\n" +
                   "[server]\ncommand = " + toml::format_string(command) + "\nargs = [" + list + "]\n");
}

const std::vector<std::string> kEveryHarnessWithMcp = {"-a", "claude", "-a", "codex", "-a", "cursor", "-a", "opencode"};

// The command and its arguments are judged as one command line: the words
// of the command, then the arguments.
TEST(AddMcp, AnArgumentOrACommandCarryingACredentialIsRefused) {
    const std::string hint =
        "hint: pass the secret to the server through [server.env], as in API_KEY = { from_env = \"API_KEY\" }, and "
        "let the server read it from its environment\n";
    const struct {
        std::vector<std::string> args;
        int refused;  // the argument named, counted from 1; 0 when the server installs; -1 for the command
        std::string command = "srv";
    } cases[] = {
        {{"--api-key=sk-proj-SEKRIT088abcdefghijk"}, 1},
        {{"--token", "ghp_SEKRIT" + token_tail(30)}, 2},
        {{"run", "-i", "--rm", "-e", "GITHUB_TOKEN=ghp_SEKRIT" + token_tail(30)}, 5},
        {{"-e", "GITHUB_TOKEN=SEKRIT"}, 2},
        {{"--header", "Authorization: Bearer ghp_SEKRIT" + token_tail(30)}, 2},
        {{"--header", "Authorization: Bearer SEKRIT"}, 2},
        {{"postgres://app:SEKRIT@db/app"}, 1},
        {{"mcp-remote", "https://h/sse?api_key=SEKRIT"}, 2},
        {{"--password", "SEKRIT"}, 2},
        {{"--port", "8080", "--max-tokens", "1000", "--password", "123456SEKRIT"}, 6},
        {{"--session=SEKRIT"}, 1},
        {{"mcp-remote", "https://mcp.example.com/mcp?next=https://u:SEKRIT@other.example/"}, 2},
        {{"-H", "Authorization:", "Bearer", "s3cr3tvalue0123456789abcdef"}, 4},
        {{"mcp-remote", "https://h/mcp", "--header", "X-Api-Key:", "SEKRIT0123"}, 5},
        {{"-HAuthorization:", "Bearer", "SEKRIT0123"}, 3},
        {{}, -1, "ghp_SEKRIT" + token_tail(30)},
        {{"--port", "8080"}, -1, "srv --api-key=SEKRIT"},
        {{"SEKRIT"}, 1, "srv --api-key"},
        {{"--port", "8080", "--max-tokens", "1000"}, 0},
        {{"--token-file", "./tok"}, 0},
        {{"--workspace", "123e4567-e89b-12d3-a456-426614174000"}, 0},
        {{"run", "-i", "--rm", "-e", "GITHUB_TOKEN", "ghcr.io/github/github-mcp-server"}, 0},
        {{"--api-key", "${API_KEY}"}, 0},
        {{"mcp-remote", "https://mcp.example.com/mcp?version=2"}, 0},
        {{"mcp-remote", "https://mcp.example.com/oauth/token"}, 0},
        {{"-H", "Authorization:", "Bearer", "${API_KEY}", "https://mcp.example.com/mcp"}, 0},
        {{"-H", "Authorization: Bearer ${API_KEY}", "https://mcp.example.com/mcp"}, 0},
        {{"-H", "Accept:", "text/event-stream"}, 0},
        {{"--port", "8080"}, 0, "/opt/mcp tools/srv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + (c.args.empty() ? "" : " " + c.args.back()));
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_stdio_server(sb, "local", c.command, c.args);
        const auto before = snapshot(sb);
        std::vector<std::string> command = {"add", "mcp", "servers/local"};
        command.insert(command.end(), kEveryHarnessWithMcp.begin(), kEveryHarnessWithMcp.end());
        auto r = sb.vorn(command);
        if (c.refused == 0) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(claude_servers(sb.project())["local"]["args"], nlohmann::json(c.args));
            EXPECT_EQ(claude_servers(sb.project())["local"]["command"], c.command);
            EXPECT_EQ(lock_record(sb, "local", "codex")["server"]["args"], nlohmann::json(c.args));
            continue;
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        const std::string where = c.refused < 0 ? "the command" : "argument " + std::to_string(c.refused);
        EXPECT_EQ(r.err, "error: " + where + " of MCP server 'local' carries a credential\n" + hint);
        EXPECT_EQ(snapshot(sb), before);
    }
}

TEST(AddMcp, ATokenWhereAVariableNameGoesIsRefusedUnshown) {
    const std::string token = "ghp_SEKRIT085abcdefghijklmnop";
    const struct {
        std::string table, server;
    } kinds[] = {
        {"[server.env]",
         "[server]\ncommand = \"srv\"\n\n[server.env]\nGITHUB_TOKEN = { from_env = \"" + token + "\" }\n"},
        {"[server.env]",
         "[server]\ncommand = \"srv\"\n\n[server.env]\n" + token + " = { from_env = \"GITHUB_TOKEN\" }\n"},
        {"[server.headers]",
         "[server]\ntransport = \"http\"\nurl = \"https://mcp.example.com/mcp\"\n\n"
         "[server.headers]\nAuthorization = { from_env = \"" +
             token + "\", format = \"Bearer {}\" }\n"},
    };
    for (const auto& kind : kinds) {
        for (const std::string harness : {"claude", "codex", "cursor", "opencode"}) {
            SCOPED_TRACE(harness + " " + kind.server);
            Sandbox sb;
            ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
            write_file(
                sb.project() / "servers/named/vorn.toml",
                "id = \"named\"\nversion = \"0.1.0\"\ntype = \"mcp-server\"\ndescription = \"x\"\n\n" + kind.server);
            const auto before = snapshot(sb);
            auto r = sb.vorn({"add", "mcp", "servers/named", "-a", harness});
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "error: " + kind.table +
                                 " of MCP server 'named' names a token where a variable name goes\n"
                                 "hint: from_env takes the name of the environment variable that holds the secret, "
                                 "such as API_KEY, never the secret itself\n");
            EXPECT_EQ(snapshot(sb), before);
        }
    }
}

TEST(AddMcp, ARegistryPackageArgumentCarryingACredentialIsRefused) {
    const std::string answer = R"({"servers": [
      {"server": {"name": "io.example/by-package-argument", "description": "x", "version": "1.0.0",
        "packages": [{"registryType": "npm", "identifier": "@example/a", "version": "1.0.0",
                      "packageArguments": [{"type": "named", "name": "--api-key", "value": "SEKRIT090"}]}]}},
      {"server": {"name": "io.example/by-runtime-default", "description": "x", "version": "1.0.0",
        "packages": [{"registryType": "npm", "identifier": "@example/b", "version": "1.0.0",
                      "runtimeArguments": [{"type": "named", "name": "--token", "default": "SEKRIT091"}]}]}},
      {"server": {"name": "io.example/by-docker-env", "description": "x", "version": "1.0.0",
        "packages": [{"registryType": "oci", "identifier": "example/c", "version": "1.0.0",
                      "runtimeArguments": [{"type": "named", "name": "-e", "value": "TOKEN=SEKRIT092"}]}]}},
      {"server": {"name": "io.example/by-variable-name", "description": "x", "version": "1.0.0",
        "packages": [{"registryType": "npm", "identifier": "@example/d", "version": "1.0.0",
                      "environmentVariables": [{"name": "ghp_SEKRIT093abcdefghijklmnop", "isRequired": true}]}]}},
      {"server": {"name": "io.example/by-header-name", "description": "x", "version": "1.0.0",
        "remotes": [{"type": "streamable-http", "url": "https://mcp.example.com/mcp",
                     "headers": [{"name": "Authorization: Bearer SEKRIT094abcdef", "isRequired": true,
                                  "value": "literal"}]}]}},
      {"server": {"name": "io.example/plain", "description": "x", "version": "1.0.0",
        "packages": [{"registryType": "oci", "identifier": "example/e", "version": "1.0.0",
                      "environmentVariables": [{"name": "API_TOKEN", "isRequired": true}],
                      "packageArguments": [{"type": "named", "name": "--max-tokens", "value": "1000"}]}]}}
    ]})";
    HttpStub registry(StubResponse::json(200, answer));
    const struct {
        std::string name, error;
        bool hinted = true;
    } cases[] = {
        {"io.example/by-package-argument", "argument 4 of MCP server 'by-package-argument' carries a credential"},
        {"io.example/by-runtime-default", "argument 3 of MCP server 'by-runtime-default' carries a credential"},
        {"io.example/by-docker-env", "argument 5 of MCP server 'by-docker-env' carries a credential"},
        {"io.example/by-variable-name",
         "[server.env] of MCP server 'by-variable-name' names a token where a "
         "variable name goes"},
        {"io.example/by-header-name",
         "registry entry 'io.example/by-header-name' declares the <a name holding a token> header with a literal "
         "value, and a Vorn manifest has no field a literal header value can occupy",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        const auto before = snapshot(sb);
        std::vector<std::string> command = {"add", "mcp", c.name, "--yes", "--registry", registry.base_url()};
        command.insert(command.end(), kEveryHarnessWithMcp.begin(), kEveryHarnessWithMcp.end());
        auto r = sb.vorn(command);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("error: " + c.error + (c.hinted ? "\nhint: " : "\n"))) << r.err;
        EXPECT_EQ(r.err.find("SEKRIT"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(sb), before);
    }

    // A variable passed by name, and a count, install.
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    auto r = sb.vorn({"add", "mcp", "io.example/plain", "--yes", "-a", "claude", "--registry", registry.base_url()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(claude_servers(sb.project())["plain"]["args"],
              nlohmann::json({"run", "-i", "--rm", "-e", "API_TOKEN", "example/e:1.0.0", "--max-tokens", "1000"}));
}

// A server document for `servers/<id>`: `server` is what follows "[server]".
void make_server(const Sandbox& sb, const std::string& id, const std::string& server) {
    write_file(sb.project() / "servers" / id / "vorn.toml",
               "id = \"" + id +
                   "\"\nversion = \"0.1.0\"\ntype = \"mcp-server\"\ndescription = \"Local.\"\n\n[server]\n" + server);
}

// The "[server]" lines of a stdio server that runs `command` with `list`.
std::string stdio_server_lines(const std::string& command, const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& arg : list) text += (text.empty() ? "" : ", ") + toml::format_string(arg);
    return "command = " + toml::format_string(command) + "\nargs = [" + text + "]\n";
}

// Adds a local server `servers/local` whose "[server]" section is `server`
// for every harness that takes MCP servers: refused with the first line
// `error` and a hint, `value` shown nowhere, no file changed.
void expect_refused_on_every_harness(const std::string& server, const std::string& error, const std::string& value) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_server(sb, "local", server);
    const auto before = snapshot(sb);
    std::vector<std::string> command = {"add", "mcp", "servers/local"};
    command.insert(command.end(), kEveryHarnessWithMcp.begin(), kEveryHarnessWithMcp.end());
    auto r = sb.vorn(command);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: " + error + "\nhint: ")) << r.err;
    EXPECT_EQ(r.err.find(value), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(sb), before);
}

// The spellings of a secret in every field a server takes: each is refused
// before anything is written, and the value is shown nowhere.
TEST(AddMcp, EverySpellingOfASecretInAServerIsRefusedUnshown) {
    const std::string value = "s3cr3tvalue0123456789abcdef";
    const auto args = stdio_server_lines;
    const std::string remote = "transport = \"http\"\nurl = \"https://mcp.example.com/mcp\"\n\n[server.headers]\n";
    const struct {
        std::string name, server;
        std::string error;  // the first line; none when the server installs
    } cases[] = {
        {"curl's user", args("srv", {"-u", "admin:" + value}), "argument 2 of MCP server 'local' carries a credential"},
        {"curl's long user", args("srv", {"--user", "admin:" + value}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"a user joined to its option", args("curl", {"--user=admin:" + value, "https://mcp.example.com/mcp"}),
         "argument 1 of MCP server 'local' carries a credential"},
        {"a shell's script with an option", args("sh", {"-c", "srv --token " + value}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"a shell's script with a quoted header",
         args("/bin/bash", {"-lc", "curl -H 'Authorization: Bearer " + value + "' https://mcp.example.com/mcp"}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"a header cut at its colon", args("srv", {"-H", "Authorization", ":", "Bearer", value}),
         "argument 5 of MCP server 'local' carries a credential"},
        {"a header name without a colon", args("srv", {"-H", "x-api-key", value}),
         "argument 3 of MCP server 'local' carries a credential"},
        {"a value in a variable's key",
         "command = \"srv\"\n\n[server.env]\n\"TOKEN=" + value + "\" = { from_env = \"TOKEN\" }\n",
         "a key of [server.env] of MCP server 'local' carries a credential"},
        {"a value in a header's name",
         remote + "\"Authorization: Bearer " + value + "\" = { from_env = \"API_KEY\" }\n",
         "a key of [server.headers] of MCP server 'local' carries a credential"},
        {"literal text joined before the placeholder",
         remote + "Authorization = { from_env = \"API_KEY\", format = \"Bearer " + value + "{}\" }\n",
         "the format of header 'Authorization' of MCP server 'local' carries a credential"},
        {"a JSON argument's member", args("srv", {"--config", "{\"apiKey\": \"" + value + "\"}"}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"a JSON argument alone", args("srv", {"{\"token\":\"" + value + "\"}"}),
         "argument 1 of MCP server 'local' carries a credential"},
        {"a JSON option value", args("srv", {"--headers={\"Authorization\":\"Bearer " + value + "\"}"}),
         "argument 1 of MCP server 'local' carries a credential"},
        {"fish's script", args("fish", {"-c", "srv --token " + value}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"fish setting a variable", args("fish", {"-c", "set -gx API_TOKEN " + value + "; srv"}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"PowerShell setting a variable", args("pwsh", {"-Command", "$env:API_TOKEN = '" + value + "'; srv"}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"PowerShell's script", args("pwsh", {"-NoProfile", "-Command", "srv --token " + value}),
         "argument 3 of MCP server 'local' carries a credential"},
        {"cmd's script", args("cmd", {"/c", "srv --token " + value}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"python's script",
         args("python3", {"-c", "import subprocess; subprocess.run(['srv', '--token', '" + value + "'])"}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"node's script", args("node", {"-e", "require('srv').start({token: '" + value + "'})"}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"env's split string", args("env", {"-S", "srv --token " + value}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"a command after a container's image",
         args("docker", {"run", "-i", "--rm", "curlimages/curl", "curl", "-u", "admin:" + value}),
         "argument 7 of MCP server 'local' carries a credential"},
        {"an option's value after a colon", args("srv", {"--token:" + value}),
         "argument 1 of MCP server 'local' carries a credential"},
        {"a bearer value under another option", args("srv", {"--auth-header", "Bearer " + value}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"literal text between the scheme and the placeholder",
         remote + "Authorization = { from_env = \"API_KEY\", format = \"Bearer " + value + " {}\" }\n",
         "the format of header 'Authorization' of MCP server 'local' carries a credential"},
        {"a value after blanks in a variable's key",
         "command = \"srv\"\n\n[server.env]\n\"API_TOKEN " + value + "\" = { from_env = \"API_TOKEN\" }\n",
         "a key of [server.env] of MCP server 'local' carries a credential"},
        {"a variable that stops when unset", args("sh", {"-c", "srv --token ${TOKEN:?set TOKEN}"}), ""},
        {"a token read from a file", args("sh", {"-c", "srv --token \"$(cat ~/.config/srv/token)\""}), ""},
        {"a JSON argument with a variable", args("srv", {"--config", "{\"apiKey\": \"${API_KEY}\", \"port\": 8080}"}),
         ""},
        {"PowerShell's variable", args("pwsh", {"-Command", "srv --token $env:TOKEN"}), ""},
        {"a user and group by number", args("docker", {"run", "-i", "--rm", "-u", "1000:1000", "example/srv"}), ""},
        {"a container's user and group by name",
         args("docker", {"run", "-i", "--rm", "-u", "node:node", "example/srv"}), ""},
        {"a user from variables", args("srv", {"--user", "${USER}:${PASSWORD}"}), ""},
        {"a shell's plain script", args("sh", {"-c", "srv --port 8080 --token \"$TOKEN\""}), ""},
        {"a header name and a variable", args("srv", {"-H", "x-api-key", "${API_KEY}"}), ""},
        {"a header without a secret", args("srv", {"-H", "Accept", "text/event-stream"}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.error.empty()) {
            expect_refused_on_every_harness(c.server, c.error, value);
            continue;
        }
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_server(sb, "local", c.server);
        std::vector<std::string> command = {"add", "mcp", "servers/local"};
        command.insert(command.end(), kEveryHarnessWithMcp.begin(), kEveryHarnessWithMcp.end());
        EXPECT_EQ(sb.vorn(command).exit_code, 0);
    }
}

// A secret in a "key = value" pair of any text, after an authorization
// scheme under any header name, in a program's password option or in an
// interpreter's inline script is refused for every harness before anything
// is written (vorn.lock, the harness files, the installed server.toml and
// the user cache stay as they were), and shown nowhere; what holds no secret
// installs on every harness as it is written.
TEST(AddMcp, SecretsInPairsPasswordOptionsAndInlineScriptsAreRefusedOnEveryHarness) {
    const std::string value = "s3cr3tvalue0123456789abcdef";
    const auto args = stdio_server_lines;
    const std::string remote = "transport = \"http\"\nurl = \"https://mcp.example.com/mcp\"\n\n[server.headers]\n";
    const struct {
        std::string name, server;
        std::string error;  // the first line
    } refused[] = {
        {"a libpq keyword string", args("srv", {"--dsn", "host=db user=app password=" + value}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"a connection string with blanks", args("srv", {"--connection-string", "Server=db; Password = " + value}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"a connection string with a blank after ';'",
         args("srv", {"--connection-string", "Server=db; Password=" + value}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"a scheme after another header's name",
         args("curl", {"-H", "Authentication: Bearer " + value, "https://mcp.example.com/mcp"}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"a Windows option", args("srv", {"/token:" + value}), "argument 1 of MCP server 'local' carries a credential"},
        {"mysql's password option", args("mysql", {"-u", "root", "-p" + value}),
         "argument 3 of MCP server 'local' carries a credential"},
        {"mysql's password in a shell's script", args("sh", {"-c", "exec mysql -u root -p" + value + " app"}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"a literal beyond the scheme word",
         remote + "Authorization = { from_env = \"API_KEY\", format = \"Token " + value + " {}\" }\n",
         "the format of header 'Authorization' of MCP server 'local' carries a credential"},
        {"deno's inline script", args("deno", {"eval", "Deno.env.set('API_KEY','" + value + "')"}),
         "argument 2 of MCP server 'local' carries a credential"},
        {"deno's data URL", args("deno", {"run", "-A", "data:,Deno.env.set('API_KEY','" + value + "')"}),
         "argument 3 of MCP server 'local' carries a credential"},
        {"python setting a variable",
         args("python3", {"-c", "import os; os.environ.setdefault('API_KEY', '" + value + "'); import srv"}),
         "argument 2 of MCP server 'local' carries a credential"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        expect_refused_on_every_harness(c.server, c.error, value);
    }

    const struct {
        std::string command;
        std::vector<std::string> args;
    } honest[] = {
        {"srv", {"--auth", "none"}},
        {"srv", {"--auth=none"}},
        {"srv", {"--auth", "oauth"}},
        {"srv", {"--dsn", "host=db user=app password=${DB_PASSWORD} sslmode=require"}},
        {"srv", {"--connection-string", "Server=db; Database=app; Trusted_Connection=true"}},
        {"docker", {"run", "-i", "--rm", "-v", "/secrets:/run/secrets:ro", "example/secret:1.2"}},
        {"mysql", {"-u", "root", "-p", "app"}},
        {"deno", {"run", "-A", "data:,console.log(Deno.env.get('API_KEY'))"}},
        {"deno", {"eval", "Deno.env.set('LOG_LEVEL', 'debug')"}},
    };
    for (const auto& c : honest) {
        SCOPED_TRACE(c.command + " " + c.args.back());
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_server(sb, "local", args(c.command, c.args));
        std::vector<std::string> command = {"add", "mcp", "servers/local"};
        command.insert(command.end(), kEveryHarnessWithMcp.begin(), kEveryHarnessWithMcp.end());
        auto r = sb.vorn(command);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(claude_servers(sb.project())["local"]["args"], nlohmann::json(c.args));
        for (const std::string harness : {"claude", "codex", "cursor", "opencode"}) {
            EXPECT_EQ(lock_record(sb, "local", harness)["server"]["args"], nlohmann::json(c.args)) << harness;
        }
    }
}

// A refusal names the key or the field that holds a secret, never the
// secret: codex's own refusals among them.
TEST(AddMcp, ARefusalNeverShowsTheValueItRefuses) {
    const std::string value = "s3cr3tvalue0123456789abcdef";
    const std::string servers[] = {
        "command = \"srv\"\n\n[server.env]\n\"TOKEN=" + value + "\" = { from_env = \"TOKEN\" }\n",
        "command = \"srv\"\n\n[server.env]\nTOKEN = { from_env = \"TOKEN=" + value + "\" }\n",
        "command = \"srv\"\n\n[server.env]\n\"TOKEN=" + value + "\" = { from_env = \"\" }\n",
        "command = \"srv\"\n\n[server.env]\n\"API_TOKEN " + value + "\" = { from_env = \"API_TOKEN\" }\n",
        "command = \"srv\"\n\n[server.env]\n\"API_TOKEN " + value + "\" = { from_env = \"\" }\n",
        "transport = \"http\"\nurl = \"https://mcp.example.com/mcp\"\n\n[server.headers]\n\"Authorization: Bearer " +
            value + "\" = { from_env = \"API_KEY\", format = \"{} {}\" }\n",
    };
    for (const std::string& server : servers) {
        for (const std::string harness : {"codex", "claude"}) {
            SCOPED_TRACE(harness + " " + server);
            Sandbox sb;
            ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
            make_server(sb, "local", server);
            const auto before = snapshot(sb);
            auto r = sb.vorn({"add", "mcp", "servers/local", "-a", harness});
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out.find(value), std::string::npos) << r.out;
            EXPECT_EQ(r.err.find(value), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
            EXPECT_EQ(snapshot(sb), before);
        }
    }
}

}  // namespace
}  // namespace vorn::test
