#include "vorn-cli/commands/status.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_status(const std::filesystem::path& /*root*/) { return fail(not_built("vorn status")); }

}  // namespace vorn::cli
