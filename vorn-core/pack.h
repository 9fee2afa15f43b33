// Pack format: the field and path checks shared by every part of a pack.
#pragma once

#include <string>
#include <string_view>

#include "vorn-core/error.h"

namespace vorn::pack {

// Refuses a blank value (empty or only Unicode White_Space) with
// "pack manifest field '<field>' must be a non-empty string" (kind `usage`).
Status validate_non_empty(std::string_view field, std::string_view value);

// The path rebuilt from its plain components ("x//y/", "x/./y" give "x/y"),
// or an error: empty or absolute (kind `usage`), a leading "." or any ".."
// component (kind `refused`). Looks at the text only.
Result<std::string> validate_relative_path(std::string_view path);

}  // namespace vorn::pack
