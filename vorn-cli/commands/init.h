// `vorn init`: sets up the project (or, with `global`, the global scope).
#pragma once

#include <filesystem>

#include "vorn-cli/command.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

// Initialises the project at `root`, or the global scope with `init.global`; prints the init banner
// first.
Status cmd_init(const std::filesystem::path& root, const cmd::Init& init);

}  // namespace vorn::cli
