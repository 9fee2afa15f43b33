// `vorn mcp doctor`: probes the installed MCP servers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// Probes every installed MCP server; ends the process with status 1 after printing when a probe
// failed, unless `ignore_failures`.
Status cmd_mcp_doctor(const std::filesystem::path& root, std::span<const std::string> agent, bool global, bool json,
                      bool ignore_failures, std::uint64_t timeout_secs);

}  // namespace vorn::cli
