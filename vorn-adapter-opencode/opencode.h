// OpenCode: `.opencode/opencode.json` holds its MCP servers and permissions;
// it takes no hook capabilities (it loads hooks as plugins).
#pragma once

#include "vorn-core/harness/adapter.h"

namespace vorn::adapters {

class OpenCode final : public AgentAdapter {
public:
    std::string_view id() const override { return "opencode"; }
    std::string_view display_name() const override { return "OpenCode"; }
    std::string_view dir_prefix() const override { return ".opencode"; }
    std::string_view mcp_config_relpath() const override { return ".opencode/opencode.json"; }
    std::vector<std::string_view> supported_agents() const override { return {"OpenCode"}; }
    const CompatibilityMatrix& hook_compatibility() const override { return opencode_hook_matrix(); }
    std::string_view hook_settings_relpath() const override { return ".opencode/opencode.json"; }
    HookSettingsShape hook_settings_shape() const override { return HookSettingsShape::flat; }
    std::string_view scaffold_hook_event() const override { return ""; }
    // Present when `opencode.json`, `opencode.jsonc` or `.opencode` exists.
    bool detect(const std::filesystem::path& root) const override;
    std::optional<std::string_view> permissions_settings_relpath() const override { return ".opencode/opencode.json"; }
    std::vector<CapabilityType> kinds_supported() const override;
    // Policy: the coverage matrix and the permission entries of a rule
    // (OpenCode runs no policy hooks).
    std::vector<PolicyCoverageEntry> policy_compatibility() const override;
    Result<std::optional<NativePermissionRules>> native_permission_rules(const PolicyRule& rule) const override;
    Result<std::string> merge_permission_file(std::string_view path, const std::optional<std::string>& existing,
                                              std::span<const RuleEntry> previous,
                                              std::span<const RuleEntry> rules) const override;
    // "{env:NAME}".
    std::string mcp_env_reference(std::string_view name) const override;
    // A "local" entry with the command and its arguments in one array, or a
    // "remote" entry with its url and headers.
    nlohmann::json mcp_server_entry(const McpServerConfig& server) const override;
    // Entries written into `opencode.json` in its own key order
    // (opencode_config.h); checking and finding use the plain JSON form.
    Status write_mcp_server(const std::filesystem::path& path, std::string_view id, const nlohmann::json& entry,
                            bool tracked) const override;
    Status remove_mcp_server(const std::filesystem::path& path, std::string_view id) const override;
};

}  // namespace vorn::adapters
