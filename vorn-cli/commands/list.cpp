#include "vorn-cli/commands/list.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_list(const std::filesystem::path& /*root*/, std::string_view /*scope*/,
                const std::optional<std::string>& /*kind*/, bool /*json*/) {
    return fail(not_built("vorn list"));
}

}  // namespace vorn::cli
