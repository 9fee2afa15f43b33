// The default policy hook slots of `AgentAdapter`: no coverage, no hook
// calls read, and the plain answer.
#include <fmt/format.h>

#include "vorn-core/harness/adapter.h"

namespace vorn {

std::vector<PolicyCoverageEntry> AgentAdapter::policy_compatibility() const { return not_implemented_matrix(); }

Result<PolicyHookRequest> AgentAdapter::policy_hook_request(const nlohmann::json&) const {
    return fail(VornError::make(ErrorKind::unsupported, fmt::format("{} does not run policy hooks", display_name())));
}

HookAnswer AgentAdapter::policy_hook_answer(std::string_view, const PolicyHookOutcome& outcome) const {
    return default_policy_hook_answer(outcome);
}

}  // namespace vorn
