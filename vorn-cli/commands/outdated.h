// `vorn outdated`: upstream update status of installed capabilities.
#pragma once

#include <filesystem>
#include <span>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// Prints the upstream update status of every installed capability.
Status cmd_outdated(const std::filesystem::path& root, bool plain_http, std::span<const std::filesystem::path> ca_file,
                    bool json);

}  // namespace vorn::cli
