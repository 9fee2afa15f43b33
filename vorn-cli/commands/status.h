// `vorn status`: detailed status of installed capabilities.
#pragma once

#include <filesystem>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// Prints the detailed status of every installed capability.
Status cmd_status(const std::filesystem::path& root);

}  // namespace vorn::cli
