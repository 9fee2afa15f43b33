#include "vorn-cli/commands/delete.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_delete(const std::filesystem::path& /*root*/, std::string_view /*id*/,
                  std::string_view /*scope*/, std::span<const std::string> /*agent*/,
                  bool /*force*/) {
    return fail(not_built("vorn delete"));
}

Status cmd_untrack(const std::filesystem::path& /*root*/, std::string_view /*id*/,
                   std::string_view /*scope*/, std::span<const std::string> /*agent*/) {
    return fail(not_built("vorn untrack"));
}

}  // namespace vorn::cli
