#include "vorn-cli/commands/add.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_add_accepting(const std::filesystem::path& /*root*/,
                         const std::optional<std::filesystem::path>& /*source*/,
                         const std::optional<std::string>& /*name*/,
                         std::optional<std::string_view> /*type*/,
                         std::span<const std::string> /*agent*/, bool /*global*/,
                         const std::optional<std::filesystem::path>& /*hook_file*/,
                         bool /*accept_unenforced*/, bool /*runtime_hook*/) {
    return fail(not_built("vorn add"));
}

Status cmd_add_mcp(const std::filesystem::path& /*root*/, std::span<const std::string> /*sources*/,
                   std::span<const std::string> /*agent*/, bool /*global*/, bool /*yes*/,
                   std::string_view /*registry*/) {
    return fail(not_built("vorn add mcp"));
}

}  // namespace vorn::cli
