// `vorn mcp doctor`: probes the installed MCP servers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// Probes every installed MCP server of the scope's lockfile, one after
// another, and prints a table or JSON; ends the process with status 1 after
// printing when a probe did not report "ok", unless `ignore_failures`.
Status cmd_mcp_doctor(const std::filesystem::path& root, std::span<const std::string> agent, bool global, bool json,
                      bool ignore_failures, std::uint64_t timeout_secs);

// The STATUS cell: "✓ ok" painted 32, "? missing env" painted 33, "✗ <status>"
// painted 31 for any other status (icon and status painted separately).
std::string style_doctor_status(std::string_view status);

}  // namespace vorn::cli
