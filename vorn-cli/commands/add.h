// `vorn add`: installs capabilities from a folder, a git source, the MCP catalog or registry.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vorn-core/error.h"

namespace vorn::cli {

// Installs the capability at `source`; `type` is "skill", "tool" or "hook", or none to detect it.
Status cmd_add_accepting(const std::filesystem::path& root,
                         const std::optional<std::filesystem::path>& source,
                         const std::optional<std::string>& name,
                         std::optional<std::string_view> type, std::span<const std::string> agent,
                         bool global, const std::optional<std::filesystem::path>& hook_file,
                         bool accept_unenforced, bool runtime_hook);

// Installs MCP servers from the catalog, the registry at `registry`, folders or git sources.
Status cmd_add_mcp(const std::filesystem::path& root, std::span<const std::string> sources,
                   std::span<const std::string> agent, bool global, bool yes,
                   std::string_view registry);

}  // namespace vorn::cli
