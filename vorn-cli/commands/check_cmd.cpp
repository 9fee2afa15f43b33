#include "vorn-cli/commands/check_cmd.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_check(const std::filesystem::path& /*root*/, bool /*json*/, bool /*ignore_failures*/, bool /*global*/,
                 bool /*strict*/) {
    return fail(not_built("vorn check"));
}

}  // namespace vorn::cli
