#include "vorn-cli/commands/hooks.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_hooks_matrix(const std::filesystem::path& /*root*/) {
    return fail(not_built("vorn hooks matrix"));
}

Status cmd_hooks_spec(bool /*json*/) {
    return fail(not_built("vorn hooks spec"));
}

Status cmd_hooks_check_portability(const std::filesystem::path& /*root*/, std::string_view /*id*/, std::string_view /*target*/) {
    return fail(not_built("vorn hooks check-portability"));
}

}  // namespace vorn::cli
