// The shared `.agents/` layout that several agents read.
#pragma once

#include "vorn-core/harness/adapter.h"

namespace vorn::adapters {

// Stands for a folder layout rather than one product, so `supported_agents` names several agents
// while a single set of paths and one hook matrix serves them all. It overrides no policy method,
// in keeping with `kinds_supported`, which leaves policy out.
class OpenAgents final : public AgentAdapter {
public:
    std::string_view id() const override { return "open-agents"; }
    std::string_view display_name() const override { return "Open Agents"; }
    std::string_view dir_prefix() const override { return ".agents"; }
    std::string_view mcp_config_relpath() const override { return ".agents/mcp.json"; }
    std::vector<std::string_view> supported_agents() const override;
    const CompatibilityMatrix& hook_compatibility() const override { return open_agents_hook_matrix(); }
    // Singular `hook.json`, unlike Cursor's `hooks.json`.
    std::string_view hook_settings_relpath() const override { return ".agents/hook.json"; }
    // Grouped, where Cursor uses the flat shape, so the two settings files are not
    // interchangeable.
    HookSettingsShape hook_settings_shape() const override { return HookSettingsShape::grouped; }
    std::string_view scaffold_hook_event() const override { return "before_finish"; }
    // Present when `.agents/skills` exists.
    bool detect(const std::filesystem::path& root) const override;
    std::vector<CapabilityType> kinds_supported() const override;
};

}  // namespace vorn::adapters
