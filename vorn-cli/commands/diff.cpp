#include "vorn-cli/commands/diff.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_diff(const std::filesystem::path& /*root*/, std::string_view /*capability_id*/,
                const std::optional<std::string>& /*agent*/, bool /*upstream*/, bool /*json*/) {
    return fail(not_built("vorn diff"));
}

}  // namespace vorn::cli
