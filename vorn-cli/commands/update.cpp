#include "vorn-cli/commands/update.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_update(const std::filesystem::path& /*root*/, std::string_view /*id*/, const UpdateOptions& /*options*/) {
    return fail(not_built("vorn update"));
}

}  // namespace vorn::cli
