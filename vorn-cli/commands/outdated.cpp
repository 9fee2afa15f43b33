#include "vorn-cli/commands/outdated.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_outdated(const std::filesystem::path& /*root*/, bool /*plain_http*/,
                    std::span<const std::filesystem::path> /*ca_file*/, bool /*json*/) {
    return fail(not_built("vorn outdated"));
}

}  // namespace vorn::cli
