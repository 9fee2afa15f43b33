#include "vorn-cli/commands/create.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_create(const std::filesystem::path& /*root*/, CapabilityType /*type*/, std::string_view /*id*/,
                  std::span<const std::string> /*agent*/) {
    return fail(not_built("vorn create"));
}

}  // namespace vorn::cli
