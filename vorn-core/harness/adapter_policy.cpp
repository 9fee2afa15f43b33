// The default policy slots of `AgentAdapter`: no coverage, no native
// entries, no hook, no hook calls read, and the plain answer.
#include <fmt/format.h>

#include "vorn-core/harness/adapter.h"

namespace vorn {

std::vector<PolicyCoverageEntry> AgentAdapter::policy_compatibility() const { return not_implemented_matrix(); }

// An empty optional in a successful result means there is no gap to report, which is distinct from
// a failure to find out.
Result<std::optional<std::string>> AgentAdapter::policy_rule_gap(const PolicyRule&) const {
    return std::optional<std::string>();
}

Result<std::optional<NativePermissionRules>> AgentAdapter::native_permission_rules(const PolicyRule&) const {
    return std::optional<NativePermissionRules>();
}

Result<PolicyHookUse> AgentAdapter::policy_hook_use(const PolicyRule&) const { return PolicyHookUse::none; }

std::optional<std::string_view> AgentAdapter::policy_hooked_caveat(PolicySubjectKind) const { return std::nullopt; }

std::optional<nlohmann::json> AgentAdapter::policy_hook_fragment(std::string_view,
                                                                 std::span<const PolicySubjectKind>) const {
    return std::nullopt;
}

// Matches `policy_hook_use` above: an adapter that uses no policy hook has no call to read, so a
// call that arrives anyway is an error and not an empty request. An adapter that does use them has
// to replace this default as well.
Result<PolicyHookRequest> AgentAdapter::policy_hook_request(const nlohmann::json&) const {
    return fail(VornError::make(ErrorKind::unsupported, fmt::format("{} does not run policy hooks", display_name())));
}

// The first argument is ignored, so the answer depends on the outcome alone.
HookAnswer AgentAdapter::policy_hook_answer(std::string_view, const PolicyHookOutcome& outcome) const {
    return default_policy_hook_answer(outcome);
}

}  // namespace vorn
