// `vorn mcp catalog`: the built-in MCP server catalog.
#pragma once

#include "vorn-core/model/error.h"

namespace vorn::cli {

// Lists the built-in MCP server catalog.
Status cmd_mcp_catalog(bool json);

}  // namespace vorn::cli
