// The `vorn hooks` commands.
#pragma once

#include <filesystem>
#include <string_view>

#include "vorn-core/error.h"

namespace vorn::cli {

// Prints the hook compatibility of the registered harnesses.
Status cmd_hooks_matrix(const std::filesystem::path& root);

// Prints the hook specification this binary implements.
Status cmd_hooks_spec(bool json);

// Checks whether tracked hook `id` renders on harness `target`.
Status cmd_hooks_check_portability(const std::filesystem::path& root, std::string_view id, std::string_view target);

}  // namespace vorn::cli
