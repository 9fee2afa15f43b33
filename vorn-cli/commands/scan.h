// `vorn scan`: finds untracked capabilities in the harness folders, and adopts them.
#pragma once

#include <filesystem>
#include <span>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// Lists untracked capabilities; with `adopt`, tracks them (only `paths` when given).
Status cmd_scan(const std::filesystem::path& root, bool adopt, std::span<const std::filesystem::path> paths, bool json);

}  // namespace vorn::cli
