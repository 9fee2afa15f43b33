/*
 * Lists the agents served by the shared folder, the capability kinds it takes and the test for its
 * presence.
 */
#include "vorn-adapter-open-agents/open_agents.h"

namespace vorn::adapters {

std::vector<std::string_view> OpenAgents::supported_agents() const {
    return {"Codex",    "Cursor", "OpenCode", "GitHub Copilot", "Gemini CLI",
            "Windsurf", "Amp",    "Goose",    "JetBrains Junie"};
}

// A bare `.agents` folder without `skills` does not count.
bool OpenAgents::detect(const std::filesystem::path& root) const { return any_path_exists(root, {".agents/skills"}); }

std::vector<CapabilityType> OpenAgents::kinds_supported() const {
    return {CapabilityType::skill, CapabilityType::tool, CapabilityType::hook, CapabilityType::mcp_server};
}

}  // namespace vorn::adapters
