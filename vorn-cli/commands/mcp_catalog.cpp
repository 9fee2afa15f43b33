#include "vorn-cli/commands/mcp_catalog.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_mcp_catalog(bool /*json*/) { return fail(not_built("vorn mcp catalog")); }

}  // namespace vorn::cli
