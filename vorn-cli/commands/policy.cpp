#include "vorn-cli/commands/policy.h"

#include <cstdio>

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_policy_matrix(bool /*json*/) { return fail(not_built("vorn policy matrix")); }

int cmd_policy_evaluate(std::string_view /*harness*/, std::string_view /*policy*/) {
    // Without an evaluator the call cannot be judged, so it is denied.
    std::fputs("vorn policy evaluate: 'vorn policy evaluate' is not available in this build yet\n", stderr);
    return 2;
}

}  // namespace vorn::cli
