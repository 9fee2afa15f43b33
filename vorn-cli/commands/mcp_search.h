// `vorn mcp search`: searches the MCP registry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"

namespace vorn::cli {

// Prints at most `limit` servers of the registry at `registry` that match `query`.
// Without JSON, an empty answer prints "no servers in the registry match '<query>'";
// otherwise a table and the install hint. Registry failures are returned as they come.
Status cmd_mcp_search(std::string_view query, std::size_t limit, std::string_view registry, bool json);

// The INSTALL cell of a search row from the server's manifest: "unsupported"
// when there is none, "http" for a server without a command, else the command.
std::string install_cell(const Result<CapabilityManifest>& manifest);

}  // namespace vorn::cli
