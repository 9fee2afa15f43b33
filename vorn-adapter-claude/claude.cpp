#include "vorn-adapter-claude/claude.h"

namespace vorn::adapters {

bool Claude::detect(const std::filesystem::path& root) const { return any_path_exists(root, {".claude", "CLAUDE.md"}); }

std::vector<CapabilityType> Claude::kinds_supported() const {
    return {CapabilityType::skill, CapabilityType::tool, CapabilityType::hook, CapabilityType::mcp_server,
            CapabilityType::policy};
}

}  // namespace vorn::adapters
