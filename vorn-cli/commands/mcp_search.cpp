#include "vorn-cli/commands/mcp_search.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_mcp_search(std::string_view /*query*/, std::size_t /*limit*/, std::string_view /*registry*/, bool /*json*/) {
    return fail(not_built("vorn mcp search"));
}

}  // namespace vorn::cli
