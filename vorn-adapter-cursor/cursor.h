// Cursor: the `.cursor/` folder with its flat `hooks.json` and `mcp.json`.
#pragma once

#include "vorn-core/harness/adapter.h"

namespace vorn::adapters {

// Describes Cursor to the shared adapter interface. It has no fields, so each answer depends on
// the arguments, constants and, for `detect`, the disk. The policy methods form a path:
// `policy_hook_use` tells whether a rule needs the hook, `policy_hook_fragment` builds the
// registration, and `policy_hook_request` and `policy_hook_answer` translate a call and its
// outcome.
class Cursor final : public AgentAdapter {
public:
    std::string_view id() const override { return "cursor"; }
    std::string_view display_name() const override { return "Cursor"; }
    std::string_view dir_prefix() const override { return ".cursor"; }
    std::string_view mcp_config_relpath() const override { return ".cursor/mcp.json"; }
    std::vector<std::string_view> supported_agents() const override { return {"Cursor"}; }
    const CompatibilityMatrix& hook_compatibility() const override { return cursor_hook_matrix(); }
    std::string_view hook_settings_relpath() const override { return ".cursor/hooks.json"; }
    HookSettingsShape hook_settings_shape() const override { return HookSettingsShape::flat; }
    std::string_view scaffold_hook_event() const override { return "session_start"; }
    // Present when `.cursor` exists.
    bool detect(const std::filesystem::path& root) const override;
    std::vector<CapabilityType> kinds_supported() const override;
    // Policy: the coverage matrix, the hook a policy registers, and the hook
    // calls of `vorn policy evaluate`.
    std::vector<PolicyCoverageEntry> policy_compatibility() const override;
    // A rule whose subject cannot be read gives that error, not `none`.
    Result<PolicyHookUse> policy_hook_use(const PolicyRule& rule) const override;
    // Empty when `subjects` holds none of command, read and mcp, as with edit alone.
    std::optional<nlohmann::json> policy_hook_fragment(std::string_view command,
                                                       std::span<const PolicySubjectKind> subjects) const override;
    Result<PolicyHookRequest> policy_hook_request(const nlohmann::json& call) const override;
    // `event` matters: an ask is passed on for shell and MCP calls but becomes allow for
    // beforeReadFile.
    HookAnswer policy_hook_answer(std::string_view event, const PolicyHookOutcome& outcome) const override;
    // "${env:NAME}".
    std::string mcp_env_reference(std::string_view name) const override;
    bool mcp_http_declares_type() const override { return false; }
};

}  // namespace vorn::adapters
