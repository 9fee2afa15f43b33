#include "vorn-cli/commands/report.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_generate_index(const std::filesystem::path& /*root*/, const std::optional<std::string>& /*agent*/,
                          const std::optional<std::filesystem::path>& /*output*/) {
    return fail(not_built("vorn generate index"));
}

Status cmd_generate_report(const std::filesystem::path& /*root*/,
                           const std::optional<std::filesystem::path>& /*output*/) {
    return fail(not_built("vorn generate report"));
}

}  // namespace vorn::cli
