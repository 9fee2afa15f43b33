#include "vorn-cli/commands/init.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_init(const std::filesystem::path& /*root*/, bool /*global*/) {
    return fail(not_built("vorn init"));
}

}  // namespace vorn::cli
