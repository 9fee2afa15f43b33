// The five adapters and small capabilities shared by the adapter tests.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "vorn-adapter-claude/claude.h"
#include "vorn-adapter-codex/codex.h"
#include "vorn-adapter-cursor/cursor.h"
#include "vorn-adapter-open-agents/open_agents.h"
#include "vorn-adapter-opencode/opencode.h"
#include "vorn-core/harness/permission_writer.h"

namespace vorn::test {

// Inline gives each adapter one object across all test sources that include this header, so the
// addresses in kHarnesses are the same everywhere.
inline const adapters::OpenAgents kOpenAgents;
inline const adapters::Claude kClaude;
inline const adapters::Codex kCodex;
inline const adapters::Cursor kCursor;
inline const adapters::OpenCode kOpenCode;

// Detection results are collected in this order, so moving an entry changes what the detection
// test expects. The size is fixed: a new adapter needs it raised.
inline const std::array<const AgentAdapter*, 5> kHarnesses{&kOpenAgents, &kClaude, &kCodex, &kCursor, &kOpenCode};

// The adapter whose form a permission file has, from its path alone (as the
// executable finds it for a recorded path).
inline const AgentAdapter& permission_file_owner(std::string_view path) {
    // Claude is the fallback and not a recognised form, so a path that belongs to no adapter gets
    // it too. Callers should pass the path of a permission file.
    if (is_rules_file(path) || is_codex_config(path)) return kCodex;
    if (is_opencode_config(path)) return kOpenCode;
    return kClaude;
}

// Fills in the version, description and source folder that the adapter tests do not vary. Strings
// and files come by value and are moved on.
inline ResolvedCapability capability(std::string id, CapabilityType type, CapabilityKind kind,
                                     std::vector<NamedContents> files = {}) {
    return ResolvedCapability{std::move(id),   "1.0.0", "A small capability.", std::move(files), "/src",
                              std::move(kind), type};
}

// The second file lies in a subfolder, so its relative path has to survive planning.
inline ResolvedCapability skill_capability() {
    return capability("review", CapabilityType::skill, {CapabilityKind::Skill{}},
                      {{"SKILL.md", "# Review\n"}, {"notes/checklist.md", "- tests\n"}});
}

// The payload names fmt.sh whatever files are passed; a test that needs the script installed must
// include it.
inline ResolvedCapability tool_capability(std::vector<NamedContents> files) {
    return capability("fmt", CapabilityType::tool,
                      {CapabilityKind::Tool{{"bash", "fmt.sh", false, {}}, nlohmann::json::object()}},
                      std::move(files));
}

// The stdio server "docs": uvx docs-mcp with DOCS_REGION from DOCS_REGION.
inline McpServerConfig docs_server() {
    McpServerConfig server;
    server.transport = McpTransport::stdio;
    server.command = "uvx";
    server.args = {"docs-mcp"};
    server.env["DOCS_REGION"] = EnvRef{"DOCS_REGION"};
    return server;
}

// The http server "tracker": a bearer Authorization header and a plain X-Team.
inline McpServerConfig tracker_server() {
    McpServerConfig server;
    server.transport = McpTransport::http;
    server.url = "https://tracker.example/mcp";
    // One header has a pattern around its value and the other none, so both forms are covered.
    server.headers["Authorization"] = HeaderRef{"TRACKER_AUTH", "Bearer {}"};
    server.headers["X-Team"] = HeaderRef{"TRACKER_TEAM", std::nullopt};
    return server;
}

// Brings a file along with the server, so planning also sees input that is no part of the server
// entry.
inline ResolvedCapability mcp_capability() {
    return capability("docs", CapabilityType::mcp_server, {CapabilityKind::McpServer{docs_server()}},
                      {{"README.md", "ignored\n"}});
}

// The command is a list of words, not one string. Fields not set here keep their defaults.
inline ResolvedCapability policy_capability() {
    PolicyRule rule;
    rule.effect = "deny";
    rule.command = std::vector<std::string>{"git", "push"};
    rule.reason = "pushes go through review";
    return capability("no-push", CapabilityType::policy, {CapabilityKind::Policy{PolicyConfig{{rule}}}});
}

}  // namespace vorn::test
