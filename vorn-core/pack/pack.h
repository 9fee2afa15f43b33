// Pack format: the field and path checks shared by every part of a pack.
#pragma once

#include <string>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn::pack {

// Refuses a blank value (empty or only Unicode White_Space) with
// "pack manifest field '<field>' must be a non-empty string" (kind `usage`).
Status validate_non_empty(std::string_view field, std::string_view value);

}  // namespace vorn::pack
