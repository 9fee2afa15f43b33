// Codex: capability folders in the shared `.agents/` folder, MCP servers in
// `.codex/config.toml`, hooks in `.codex/hooks.json`, command rules in
// `.codex/rules/vorn.rules`.
#pragma once

#include "vorn-core/harness/adapter.h"

namespace vorn::adapters {

// The `mcp_servers.<id>` entry of `server` for Codex, which names variables
// bare: a variable reaches a stdio server only under its own name, and an
// http server only as a whole header value or as a bearer token. Anything
// else is refused (kind `unsupported`).
Result<nlohmann::json> codex_mcp_server_entry(const McpServerConfig& server);

class Codex final : public AgentAdapter {
public:
    std::string_view id() const override { return "codex"; }
    std::string_view display_name() const override { return "Codex"; }
    std::string_view dir_prefix() const override { return ".agents"; }
    std::string_view mcp_config_relpath() const override { return ".codex/config.toml"; }
    std::vector<std::string_view> supported_agents() const override { return {"Codex"}; }
    const CompatibilityMatrix& hook_compatibility() const override { return codex_hook_matrix(); }
    std::string_view hook_settings_relpath() const override { return ".codex/hooks.json"; }
    HookSettingsShape hook_settings_shape() const override { return HookSettingsShape::grouped; }
    std::string_view scaffold_hook_event() const override { return "session_start"; }
    // Present when `.agents` or `AGENTS.md` exists.
    bool detect(const std::filesystem::path& root) const override;
    std::optional<std::string_view> permissions_settings_relpath() const override { return ".codex/rules/vorn.rules"; }
    // Command rules go to the rules file, MCP rules to config.toml; read and
    // edit rules have no native file.
    std::optional<std::string_view> permission_relpath_for(PolicySubjectKind subject) const override;
    std::vector<CapabilityType> kinds_supported() const override;
    // Policy: the coverage matrix, what a rule compiles to, and the hook
    // calls of `vorn policy evaluate`.
    std::vector<PolicyCoverageEntry> policy_compatibility() const override;
    Result<std::optional<std::string>> policy_rule_gap(const PolicyRule& rule) const override;
    Result<std::optional<NativePermissionRules>> native_permission_rules(const PolicyRule& rule) const override;
    Result<PolicyHookUse> policy_hook_use(const PolicyRule& rule) const override;
    std::optional<nlohmann::json> policy_hook_fragment(std::string_view command,
                                                       std::span<const PolicySubjectKind> subjects) const override;
    Result<PolicyHookRequest> policy_hook_request(const nlohmann::json& call) const override;
    HookAnswer policy_hook_answer(std::string_view event, const PolicyHookOutcome& outcome) const override;
    Result<std::string> merge_permission_file(std::string_view path, const std::optional<std::string>& existing,
                                              std::span<const RuleEntry> previous,
                                              std::span<const RuleEntry> rules) const override;
    Result<nlohmann::json> mcp_server_entry_checked(const McpServerConfig& server) const override {
        return codex_mcp_server_entry(server);
    }
    std::optional<std::string> install_note(CapabilityType type) const override;
    // MCP servers as tables in `.codex/config.toml` (codex_config.h).
    Status check_mcp_config(const std::filesystem::path& path) const override;
    Result<bool> has_mcp_server(const std::filesystem::path& path, std::string_view id) const override;
    Status write_mcp_server(const std::filesystem::path& path, std::string_view id, const nlohmann::json& entry,
                            bool tracked) const override;
    Status remove_mcp_server(const std::filesystem::path& path, std::string_view id) const override;
};

}  // namespace vorn::adapters
