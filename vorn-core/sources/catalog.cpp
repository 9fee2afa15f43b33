#include "vorn-core/sources/catalog.h"

#include <array>
#include <set>

#include <fmt/format.h>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/toml_reader.h"

namespace vorn::catalog {

namespace {

constexpr std::string_view kCatalog = R"toml(# Built-in MCP server catalog.
#
# These are the servers a developer can install by a short id, as in
# `vorn add mcp github`, without knowing the package, the launcher or the
# authentication header. The list is short on purpose: an entry earns its
# place by being widely used, maintained by the vendor or by the MCP project
# itself, and installable without a build step. Everything else is found in
# the public MCP registry with `vorn mcp search`.
#
# Rules for entries:
#
# * No secret is ever written here. An entry names the environment variables
#   that the developer must export (`env`, or `from_env` inside `headers`);
#   the manifest built from it refers to each variable by name only.
# * A remote (http) entry declares its authentication header in the same form
#   as a manifest's [server.headers]. There are no optional headers: a header
#   listed here is one the developer must export, and the description says
#   where the key comes from.
# * Every entry carries its own `version`. Raise the version of the entry you
#   change, and only that one: `vorn outdated` and `vorn update` compare an
#   installed catalog server with the version of its own entry.
# * Spell `transport` out on every entry, even where stdio is the default.
# * `tools_summary` lists the main tool names, separated by ", ".

[[servers]]
id = "filesystem"
version = "1.0.0"
description = "Read, write, and search files in the project directory."
transport = "stdio"
command = "npx"
args = ["-y", "@modelcontextprotocol/server-filesystem", "."]
tools_summary = "read_file, write_file, list_directory, search_files, move_file"

[[servers]]
id = "memory"
version = "1.0.0"
description = "Knowledge-graph memory server for persistent notes across sessions."
transport = "stdio"
command = "npx"
args = ["-y", "@modelcontextprotocol/server-memory"]
tools_summary = "create_entities, create_relations, add_observations, search_nodes, read_graph"

[[servers]]
id = "github"
version = "1.0.0"
description = "GitHub's official MCP server: issues, pull requests, and code search. Requires Docker."
transport = "stdio"
command = "docker"
args = ["run", "-i", "--rm", "-e", "GITHUB_PERSONAL_ACCESS_TOKEN", "ghcr.io/github/github-mcp-server"]
env = ["GITHUB_PERSONAL_ACCESS_TOKEN"]
tools_summary = "create_issue, create_pull_request, list_issues, search_code, get_file_contents"

[[servers]]
id = "fetch"
version = "1.0.0"
description = "Fetch a URL and convert it to Markdown for the agent to read."
transport = "stdio"
command = "uvx"
args = ["mcp-server-fetch"]
tools_summary = "fetch"

[[servers]]
id = "git"
version = "1.0.0"
description = "Read, search, and manipulate a local Git repository."
transport = "stdio"
command = "uvx"
args = ["mcp-server-git"]
tools_summary = "git_status, git_diff, git_commit, git_log, git_show"

[[servers]]
id = "time"
version = "1.0.0"
description = "Current time and timezone conversion."
transport = "stdio"
command = "uvx"
args = ["mcp-server-time"]
tools_summary = "get_current_time, convert_time"

[[servers]]
id = "sequentialthinking"
version = "1.0.0"
description = "Structured step-by-step reasoning for problems that benefit from an explicit chain of thought."
transport = "stdio"
command = "npx"
args = ["-y", "@modelcontextprotocol/server-sequential-thinking"]
tools_summary = "sequentialthinking"

[[servers]]
id = "everything"
version = "1.0.0"
description = "Reference server exercising the full MCP surface: tools, resources, and prompts. Needs no API key, which makes it a good first target for vorn mcp doctor."
transport = "stdio"
command = "npx"
args = ["-y", "@modelcontextprotocol/server-everything"]
tools_summary = "echo, add, longRunningOperation, sampleLLM, getTinyImage"

[[servers]]
id = "brave-search"
version = "1.0.0"
description = "Web and local search via the Brave Search API."
transport = "stdio"
command = "npx"
args = ["-y", "@brave/brave-search-mcp-server", "--transport", "stdio"]
env = ["BRAVE_API_KEY"]
tools_summary = "brave_web_search, brave_local_search"

[[servers]]
id = "notion"
version = "1.0.0"
description = "Read and write Notion pages and databases."
transport = "stdio"
command = "npx"
args = ["-y", "@notionhq/notion-mcp-server"]
env = ["NOTION_TOKEN"]
tools_summary = "search, fetch, create-pages, update-page, create-database"

[[servers]]
id = "playwright"
version = "1.0.0"
description = "Browser automation via Playwright: navigate, click, fill forms, take screenshots."
transport = "stdio"
command = "npx"
args = ["@playwright/mcp@latest"]
tools_summary = "browser_navigate, browser_click, browser_type, browser_screenshot"

[[servers]]
id = "sentry"
version = "1.0.0"
description = "Query Sentry issues and events. Core access needs only SENTRY_ACCESS_TOKEN; a few AI-search tools additionally require an LLM provider key, configured separately if you use them."
transport = "stdio"
command = "npx"
args = ["@sentry/mcp-server"]
env = ["SENTRY_ACCESS_TOKEN"]
tools_summary = "find_issues, get_issue_details, search_events"

[[servers]]
id = "linear"
version = "1.0.0"
description = "Find, create, and update Linear issues, projects, and comments. Authenticates with a Linear API key; the interactive OAuth flow is not used."
transport = "http"
url = "https://mcp.linear.app/mcp"
headers = { Authorization = { from_env = "LINEAR_API_KEY", format = "Bearer {}" } }

[[servers]]
id = "context7"
version = "1.0.0"
description = "Up-to-date, version-specific library documentation and code examples. Needs a free API key from https://context7.com/dashboard."
transport = "http"
url = "https://mcp.context7.com/mcp"
headers = { Authorization = { from_env = "CONTEXT7_API_KEY", format = "Bearer {}" } }
tools_summary = "resolve-library-id, query-docs"
)toml";

struct CatalogServer {
    std::string id;
    std::string version;
    std::string description;
    McpTransport transport = McpTransport::stdio;
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::optional<std::string> url;
    std::vector<std::string> env;
    std::map<std::string, HeaderRef> headers;
    std::optional<std::string> tools_summary;
};

Result<CatalogServer> read_server(const doc::Cursor& c) {
    CatalogServer s;
    VORN_TRY(doc::read_struct(c, "CatalogServer",
                              {
                                  doc::req("id", s.id),
                                  doc::req("version", s.version),
                                  doc::req("description", s.description),
                                  doc::field("transport", false, s.transport, &read_mcp_transport),
                                  doc::opt("command", s.command),
                                  doc::def("args", s.args),
                                  doc::opt("url", s.url),
                                  doc::def("env", s.env),
                                  {"headers", false,
                                   [&](const doc::Cursor& v) -> Status {
                                       return doc::read_map(
                                           v, [&](const std::string& name, const doc::Cursor& h) -> Status {
                                               s.headers[name] = VORN_TRY(read_header_ref(h));
                                               return {};
                                           });
                                   }},
                                  doc::opt("tools_summary", s.tools_summary),
                              }));
    return s;
}

// Reads a whole catalog text into its entries, in text order.
Result<std::vector<CatalogServer>> read_catalog(std::string_view text) {
    const doc::Node root = VORN_TRY(toml::parse(text));
    doc::Cursor c(root, doc::Format::toml);
    std::vector<CatalogServer> servers;
    VORN_TRY(doc::read_struct(c, "Catalog", {{"servers", false, [&](const doc::Cursor& v) -> Status {
                                                  if (v.kind() != doc::Kind::array)
                                                      return fail(v.invalid_type("a sequence"));
                                                  for (const doc::Node& item : v.node().items()) {
                                                      servers.push_back(
                                                          VORN_TRY(read_server(doc::Cursor::element(item, v))));
                                                  }
                                                  return {};
                                              }}}));
    return servers;
}

// The built-in text's entries; a text that does not read is a broken build.
Result<std::vector<CatalogServer>> read_builtin() {
    auto servers = read_catalog(kCatalog);
    if (!servers)
        return fail(VornError::make(ErrorKind::internal,
                                    fmt::format("the embedded MCP catalog must parse: {}", servers.error().message)));
    return std::move(*servers);
}

Result<std::optional<CapabilityManifest>> lookup_entry(std::vector<CatalogServer> servers, std::string_view id) {
    for (CatalogServer& entry : servers) {
        if (entry.id != id) continue;
        McpServerConfig server;
        server.transport = entry.transport;
        server.command = std::move(entry.command);
        server.args = std::move(entry.args);
        server.url = std::move(entry.url);
        for (const std::string& name : entry.env) server.env[name] = EnvRef{name};
        server.headers = std::move(entry.headers);
        if (entry.tools_summary) server.metadata = McpServerMetadata{std::move(entry.tools_summary)};
        // Refused first: the checks of its shape name its keys.
        VORN_TRY(refuse_stored_credential(id, server));
        if (auto valid = validate_mcp_server(server); !valid) {
            return fail(VornError::make(ErrorKind::internal,
                                        fmt::format("catalog entry '{}' is invalid: {}", id, valid.error().message)));
        }
        CapabilityManifest m;
        m.id = std::move(entry.id);
        m.version = std::move(entry.version);
        m.type = CapabilityType::mcp_server;
        m.description = std::move(entry.description);
        m.server = std::move(server);
        return m;
    }
    return std::optional<CapabilityManifest>();
}

}  // namespace

std::string_view builtin_text() { return kCatalog; }

Result<std::optional<CapabilityManifest>> lookup(std::string_view id) {
    return lookup_entry(VORN_TRY(read_builtin()), id);
}

Result<std::vector<std::string>> ids() {
    std::vector<std::string> out;
    for (CatalogServer& s : VORN_TRY(read_builtin())) out.push_back(std::move(s.id));
    return out;
}

Result<std::optional<CapabilityManifest>> lookup_in(std::string_view text, std::string_view id) {
    return lookup_entry(VORN_TRY(read_catalog(text)), id);
}

Result<std::vector<std::string>> ids_in(std::string_view text) {
    std::vector<std::string> out;
    for (CatalogServer& s : VORN_TRY(read_catalog(text))) out.push_back(std::move(s.id));
    return out;
}

std::vector<std::string> required_env(const McpServerConfig& server) {
    std::set<std::string> names;
    for (const auto& [key, ref] : server.env) names.insert(ref.from_env);
    for (const auto& [name, ref] : server.headers) names.insert(ref.from_env);
    return {names.begin(), names.end()};
}

}  // namespace vorn::catalog
