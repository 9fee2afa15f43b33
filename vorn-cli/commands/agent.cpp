#include "vorn-cli/commands/agent.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_agent_list(const std::filesystem::path& /*root*/, bool /*global*/) {
    return fail(not_built("vorn harness list"));
}

Status cmd_agent_add(const std::filesystem::path& /*root*/, std::string_view /*id*/) {
    return fail(not_built("vorn harness add"));
}

Status cmd_agent_remove(const std::filesystem::path& /*root*/, std::string_view /*id*/) {
    return fail(not_built("vorn harness remove"));
}

Status cmd_agent_set_default(const std::filesystem::path& /*root*/, std::string_view /*id*/, bool /*global*/) {
    return fail(not_built("vorn harness set-default"));
}

}  // namespace vorn::cli
