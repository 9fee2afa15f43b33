#include "vorn-cli/commands/mcp_doctor.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_mcp_doctor(const std::filesystem::path& /*root*/, std::span<const std::string> /*agent*/, bool /*global*/,
                      bool /*json*/, bool /*ignore_failures*/, std::uint64_t /*timeout_secs*/) {
    return fail(not_built("vorn mcp doctor"));
}

}  // namespace vorn::cli
