// Drift of recorded harness entries: reads the harness's settings and MCP
// files and compares what it finds with the baselines in vorn.lock.
#pragma once

#include <filesystem>
#include <string_view>

#include "vorn-core/lock/harness_entry.h"

namespace vorn {

// Drift of a recorded hook registration below `root`: "clean", "modified" or
// "missing". Reads the settings file; never fails.
std::string_view managed_hook_status(const std::filesystem::path& root, const ManagedHook& hook);

// Drift of the MCP server entry registered under `server_name`: "clean",
// "modified" or "missing". Never fails.
std::string_view managed_mcp_entry_status(const std::filesystem::path& root, std::string_view server_name,
                                          const ManagedMcpEntry& entry);

}  // namespace vorn
