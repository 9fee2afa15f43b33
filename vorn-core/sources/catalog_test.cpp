/*
 * Pins the built-in MCP server catalog and the rules for reading one. The first tests go through
 * `ids` and `lookup` and compare the compiled-in text with literal expectations, so a change to
 * that text has to be matched here. The later ones feed small TOML texts to `lookup_in` and
 * `ids_in` to reach defaults, repeated variables and errors that the built-in text does not show.
 * The tests share no state and can run in any order.
 */
#include "vorn-core/sources/catalog.h"

#include <gtest/gtest.h>

namespace vorn::catalog {
namespace {

using Strings = std::vector<std::string>;

// Uses EXPECT because the ASSERT macros need a function that returns void. After a failure the
// caller gets an empty manifest, whose `server` is absent. The streamed `m.error()` is evaluated
// only when the expectation fails, so a successful result is never asked for its error.
CapabilityManifest must_find(std::string_view id) {
    auto m = lookup(id);
    EXPECT_TRUE(m) << m.error().message;
    EXPECT_TRUE(m && m->has_value()) << id;
    return m && *m ? **m : CapabilityManifest{};
}

TEST(Catalog, IdsInTextOrder) {
    EXPECT_EQ(ids().value(),
              (Strings{"filesystem", "memory", "github", "fetch", "git", "time", "sequentialthinking", "everything",
                       "brave-search", "notion", "playwright", "sentry", "linear", "context7"}));
}

// Every entry: its launcher or endpoint and the variables it needs.
TEST(Catalog, EveryEntryBecomesAValidManifest) {
    struct Entry {
        std::string id;
        // Holds the url for an http entry and the command for a stdio one; the comparison below
        // picks the field by transport.
        std::string command_or_url;
        Strings args;
        Strings required;
    };
    const std::vector<Entry> entries = {
        {"filesystem", "npx", {"-y", "@modelcontextprotocol/server-filesystem", "."}, {}},
        {"memory", "npx", {"-y", "@modelcontextprotocol/server-memory"}, {}},
        {"github",
         "docker",
         {"run", "-i", "--rm", "-e", "GITHUB_PERSONAL_ACCESS_TOKEN", "ghcr.io/github/github-mcp-server"},
         {"GITHUB_PERSONAL_ACCESS_TOKEN"}},
        {"fetch", "uvx", {"mcp-server-fetch"}, {}},
        {"git", "uvx", {"mcp-server-git"}, {}},
        {"time", "uvx", {"mcp-server-time"}, {}},
        {"sequentialthinking", "npx", {"-y", "@modelcontextprotocol/server-sequential-thinking"}, {}},
        {"everything", "npx", {"-y", "@modelcontextprotocol/server-everything"}, {}},
        {"brave-search", "npx", {"-y", "@brave/brave-search-mcp-server", "--transport", "stdio"}, {"BRAVE_API_KEY"}},
        {"notion", "npx", {"-y", "@notionhq/notion-mcp-server"}, {"NOTION_TOKEN"}},
        {"playwright", "npx", {"@playwright/mcp@latest"}, {}},
        {"sentry", "npx", {"@sentry/mcp-server"}, {"SENTRY_ACCESS_TOKEN"}},
        {"linear", "https://mcp.linear.app/mcp", {}, {"LINEAR_API_KEY"}},
        {"context7", "https://mcp.context7.com/mcp", {}, {"CONTEXT7_API_KEY"}},
    };
    // The loop below visits only the rows of this table, so without the equal counts a new catalog
    // entry could go unchecked.
    ASSERT_EQ(entries.size(), ids().value().size());
    for (const Entry& e : entries) {
        const CapabilityManifest m = must_find(e.id);
        ASSERT_TRUE(m.server) << e.id;
        const McpServerConfig& s = *m.server;
        EXPECT_EQ(m.id, e.id);
        EXPECT_EQ(m.version, "1.0.0") << e.id;
        EXPECT_EQ(m.type, CapabilityType::mcp_server) << e.id;
        EXPECT_FALSE(m.description.empty()) << e.id;
        EXPECT_TRUE(m.files.empty() && m.targets.empty() && m.root.empty()) << e.id;
        EXPECT_FALSE(m.parameters || m.implementation || m.hook || m.policy) << e.id;
        // For "linear" this compares `url`, for "github" the command "docker". Both fields are
        // optional, and an absent one equals no string, so a missing value fails too.
        EXPECT_EQ(s.transport == McpTransport::http ? s.url : s.command, e.command_or_url) << e.id;
        EXPECT_EQ(s.args, e.args) << e.id;
        EXPECT_EQ(required_env(s), e.required) << e.id;
        EXPECT_TRUE(validate_mcp_server(s)) << e.id;
    }
}

TEST(Catalog, LookupMatchesIdsExactly) {
    // Neither letter case nor surrounding blanks are forgiven. An unknown id, the empty one
    // included, is a successful result that holds nothing, not an error.
    for (std::string_view id : {"GitHub", " github", "github ", ""}) {
        auto m = lookup(id);
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_FALSE(m->has_value()) << "'" << id << "'";
    }
    EXPECT_EQ(must_find("github").server->command, "docker");
}

TEST(Catalog, HttpEntryCarriesItsHeaderReference) {
    const CapabilityManifest m = must_find("linear");
    const McpServerConfig& s = *m.server;
    EXPECT_EQ(s.transport, McpTransport::http);
    EXPECT_FALSE(s.command);
    EXPECT_TRUE(s.args.empty());
    EXPECT_TRUE(s.env.empty());
    ASSERT_EQ(s.headers.size(), 1u);
    // The header keeps the name of the variable and a template, so the manifest itself carries no
    // token.
    EXPECT_EQ(s.headers.at("Authorization"), (HeaderRef{"LINEAR_API_KEY", "Bearer {}"}));
    EXPECT_FALSE(s.metadata);
    EXPECT_EQ(must_find("context7").description,
              "Up-to-date, version-specific library documentation and code examples. Needs a free "
              "API key from "
              "https://context7.com/dashboard.");
}

TEST(Catalog, StdioEntryReferencesItsVariables) {
    const McpServerConfig s = *must_find("github").server;
    ASSERT_EQ(s.env.size(), 1u);
    // The map key and `from_env` are separate names that happen to be equal here; the last test
    // uses a pair that differs.
    EXPECT_EQ(s.env.at("GITHUB_PERSONAL_ACCESS_TOKEN").from_env, "GITHUB_PERSONAL_ACCESS_TOKEN");
    EXPECT_TRUE(s.headers.empty());
    ASSERT_TRUE(s.metadata);
    EXPECT_EQ(s.metadata->tools_summary,
              "create_issue, create_pull_request, list_issues, search_code, get_file_contents");

    const McpServerConfig p = *must_find("playwright").server;
    EXPECT_TRUE(p.env.empty());
}

TEST(Catalog, DefaultsOfAnotherText) {
    // The unknown key `extra` is ignored in a server table, whereas the cases of the next test
    // show it refused inside a header reference.
    const std::string text = R"(
[[servers]]
id = "plain"
version = "2.0.0"
description = "No optional keys."
command = "run-it"
extra = "ignored"

[[servers]]
id = "twice"
version = "1.0.0"
description = "Lists a variable twice."
command = "run-it"
env = ["TOKEN", "TOKEN"]
)";
    auto plain = lookup_in(text, "plain");
    // `error()` may be read only from a failed result, so the message first tells a failure from
    // an entry that is merely absent.
    ASSERT_TRUE(plain && plain->has_value()) << (plain ? "absent" : plain.error().message);
    const McpServerConfig& s = *(*plain)->server;
    EXPECT_EQ(s.transport, McpTransport::stdio);
    EXPECT_TRUE(s.args.empty() && s.env.empty() && s.headers.empty());
    EXPECT_FALSE(s.metadata);
    EXPECT_EQ((*plain)->version, "2.0.0");

    auto twice = lookup_in(text, "twice");
    ASSERT_TRUE(twice && twice->has_value());
    // `env` is a map keyed by variable name, so the two "TOKEN" items of the list end as one
    // entry.
    EXPECT_EQ((*twice)->server->env.size(), 1u);
    EXPECT_EQ(ids_in(text).value(), (Strings{"plain", "twice"}));
}

TEST(Catalog, BadTextsAndInvalidEntries) {
    struct Case {
        std::string text;
        // A fragment looked for inside the message, so the reader's wording around it may vary.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"[[servers]]\nid = \"a\"\nversion = \"1\"\n", "missing field `description`"},
        {"[[servers]]\nid = \"a\"\nversion = \"1\"\ndescription = \"d\"\nargs = [1]\n", "invalid type: integer `1`"},
        {"[[servers]]\nid = \"a\"\nversion = \"1\"\ndescription = \"d\"\ntransport = \"sse\"\n",
         "unknown variant `sse`"},
        {"servers = 3\n", "expected a sequence"},
        {"[[servers]]\nid = \"a\"\nversion = \"1\"\ndescription = \"d\"\n"
         "headers = { H = { from_env = \"V\", extra = 1 } }\n",
         "unknown field `extra`"},
    };
    for (const Case& c : cases) {
        auto r = lookup_in(c.text, "a");
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }

    // This text reads well but its http entry has no url, so the fault lies in the entry: the kind
    // is `internal` even through `lookup_in`, unlike the `corrupt` cases above.
    auto invalid =
        lookup_in("[[servers]]\nid = \"a\"\nversion = \"1\"\ndescription = \"d\"\ntransport = \"http\"\n", "a");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind, ErrorKind::internal);
    EXPECT_EQ(invalid.error().message,
              "catalog entry 'a' is invalid: mcp-server with transport = \"http\" requires a "
              "non-empty 'url'");
    EXPECT_FALSE(invalid.error().hint);
    EXPECT_FALSE(invalid.error().source);
}

TEST(Catalog, RequiredEnvReadsFromEnvValuesOnce) {
    McpServerConfig both;
    // The result must name LINEAR_API_KEY, the variable that is read, and not the key ALIAS. The
    // "X-Other" header reads it again, yet it is listed once, after BRAVE_API_KEY, which sorts
    // first.
    both.env["ALIAS"] = EnvRef{"LINEAR_API_KEY"};
    both.headers["Authorization"] = HeaderRef{"BRAVE_API_KEY", "Bearer {}"};
    both.headers["X-Other"] = HeaderRef{"LINEAR_API_KEY", std::nullopt};
    EXPECT_EQ(required_env(both), (Strings{"BRAVE_API_KEY", "LINEAR_API_KEY"}));
    EXPECT_TRUE(required_env(McpServerConfig{}).empty());
}

}  // namespace
}  // namespace vorn::catalog
