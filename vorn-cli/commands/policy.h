// The `vorn policy` commands.
#pragma once

#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// Prints, for every harness, how each kind of policy rule is enforced.
Status cmd_policy_matrix(bool json);

// Answers a harness's hook call read from standard input and returns the
// exit status the process must end with. Never fails otherwise: every
// failure denies the call.
int cmd_policy_evaluate(std::string_view harness, std::string_view policy);

}  // namespace vorn::cli
