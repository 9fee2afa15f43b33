// Relative paths given as text: the one check shared by capability file
// lists and pack paths.
#pragma once

#include <string>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn {

// The path rebuilt from its plain components ("x//y/", "x/./y" give "x/y"),
// or an error: empty or absolute (kind `usage`), a leading "." or any ".."
// component (kind `refused`). Looks at the text only.
Result<std::string> validate_relative_path(std::string_view path);

}  // namespace vorn
