// `vorn check`: validates installed capabilities for continuous integration.
#pragma once

#include <filesystem>

#include "vorn-cli/command.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

// Prints the results of the lockfile checks of the project and global
// scopes (the global one only with `global`) as text or JSON. Ends the
// process with status 1 when a check failed (or, with `strict`, when a
// policy rule is not enforced), unless `ignore_failures`.
Status cmd_check(const std::filesystem::path& root, const cmd::Check& check);

}  // namespace vorn::cli
