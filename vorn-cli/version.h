// The version that `vorn --version` prints.
#pragma once

#include <string_view>

namespace vorn::cli {

std::string_view version();

}  // namespace vorn::cli
