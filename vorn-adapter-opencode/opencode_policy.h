// OpenCode's policy coverage matrix. OpenCode enforces policies through its
// own permission settings only, so it runs no policy hooks.
#pragma once

#include <vector>

#include "vorn-core/harness/policy_coverage.h"

namespace vorn::adapters::opencode {

// The eight-row coverage matrix of OpenCode.
std::vector<PolicyCoverageEntry> policy_matrix();

}  // namespace vorn::adapters::opencode
