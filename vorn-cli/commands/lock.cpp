#include "vorn-cli/commands/lock.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_lock_migrate(const std::filesystem::path& /*root*/) { return fail(not_built("vorn lock migrate")); }

}  // namespace vorn::cli
