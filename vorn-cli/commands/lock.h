// `vorn lock migrate`: rewrites vorn.lock in the current schema version.
#pragma once

#include <filesystem>

#include "vorn-cli/command.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

// Reads the project's vorn.lock and writes it back in schema version 3 when
// it was read in an older version; prints one line saying which happened.
Status cmd_lock_migrate(const std::filesystem::path& root, const LockMigrate& migrate);

}  // namespace vorn::cli
