// `vorn mcp search`: searches the MCP registry.
#pragma once

#include <cstddef>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// Prints at most `limit` servers of the registry at `registry` that match `query`.
Status cmd_mcp_search(std::string_view query, std::size_t limit, std::string_view registry, bool json);

}  // namespace vorn::cli
