// Claude Code: the `.claude/` folder, `.mcp.json`, hooks and permissions in
// `.claude/settings.json`.
#pragma once

#include "vorn-core/harness/adapter.h"

namespace vorn::adapters {

class Claude final : public AgentAdapter {
public:
    std::string_view id() const override { return "claude"; }
    std::string_view display_name() const override { return "Claude"; }
    std::string_view dir_prefix() const override { return ".claude"; }
    std::string_view mcp_config_relpath() const override { return ".mcp.json"; }
    std::vector<std::string_view> supported_agents() const override { return {"Claude Code"}; }
    const CompatibilityMatrix& hook_compatibility() const override { return claude_hook_matrix(); }
    std::string_view hook_settings_relpath() const override { return ".claude/settings.json"; }
    HookSettingsShape hook_settings_shape() const override { return HookSettingsShape::grouped; }
    std::string_view scaffold_hook_event() const override { return "session_start"; }
    // Present when `.claude` or `CLAUDE.md` exists.
    bool detect(const std::filesystem::path& root) const override;
    std::optional<std::string_view> permissions_settings_relpath() const override { return ".claude/settings.json"; }
    std::vector<CapabilityType> kinds_supported() const override;
    // Policy: the coverage matrix, what a rule compiles to, and the hook
    // calls of `vorn policy evaluate`.
    std::vector<PolicyCoverageEntry> policy_compatibility() const override;
    Result<std::optional<NativePermissionRules>> native_permission_rules(const PolicyRule& rule) const override;
    // `on_runtime_hook` for a command rule, `none` for the others.
    Result<PolicyHookUse> policy_hook_use(const PolicyRule& rule) const override;
    // For a command rule judged by the hook too: only what a script or
    // program runs by itself goes unseen.
    std::optional<std::string_view> policy_hooked_caveat(PolicySubjectKind subject) const override;
    std::optional<nlohmann::json> policy_hook_fragment(std::string_view command,
                                                       std::span<const PolicySubjectKind> subjects) const override;
    Result<PolicyHookRequest> policy_hook_request(const nlohmann::json& call) const override;
    HookAnswer policy_hook_answer(std::string_view event, const PolicyHookOutcome& outcome) const override;
    Result<std::string> merge_permission_file(std::string_view path, const std::optional<std::string>& existing,
                                              std::span<const RuleEntry> previous,
                                              std::span<const RuleEntry> rules) const override;
};

}  // namespace vorn::adapters
