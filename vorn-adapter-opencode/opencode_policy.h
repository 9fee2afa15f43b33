// OpenCode's policy slots: its coverage matrix and the permission entries a
// policy compiles to. OpenCode enforces policies through its own permission
// settings only, so it runs no policy hooks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/harness/policy_coverage.h"
#include "vorn-core/harness/policy_hook.h"
#include "vorn-core/model/error.h"

namespace vorn::adapters::opencode {

// The eight-row coverage matrix of OpenCode.
std::vector<PolicyCoverageEntry> policy_matrix();

// A read or edit pattern as OpenCode path patterns: a bare file or folder
// name also in any folder ("x", "*/x"), a pattern with a folder part as it
// is; a trailing "/" gains "*".
std::vector<std::string> permission_paths(std::string_view pattern);

// `name` in OpenCode's tool-name alphabet: ASCII letters, digits, "*", "-"
// and "_" stay, every other character becomes "_".
std::string tool_name_part(std::string_view name);

// The entry texts of `rule`: "bash <words> *", "read <path>" or
// "edit <path>" per OpenCode path, "<server>_<tool>". Fails only as
// `PolicyRule::subject` does.
Result<NativePermissionRules> permission_rules(const PolicyRule& rule);

}  // namespace vorn::adapters::opencode
