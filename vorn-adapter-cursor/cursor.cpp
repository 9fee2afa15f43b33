/*
 * Answers how to find Cursor in a project, which capability kinds it takes and how its MCP config
 * refers to an environment variable.
 */
#include "vorn-adapter-cursor/cursor.h"

#include <fmt/format.h>

namespace vorn::adapters {

bool Cursor::detect(const std::filesystem::path& root) const { return any_path_exists(root, {".cursor"}); }

std::vector<CapabilityType> Cursor::kinds_supported() const {
    return {CapabilityType::skill, CapabilityType::tool, CapabilityType::hook, CapabilityType::mcp_server,
            CapabilityType::policy};
}

// Doubled braces are literal in fmt: TOKEN gives ${env:TOKEN}.
std::string Cursor::mcp_env_reference(std::string_view name) const { return fmt::format("${{env:{}}}", name); }

}  // namespace vorn::adapters
