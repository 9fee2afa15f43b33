// The per-scope writer lock of the commands that change a scope: taken before
// a command's first read of a vorn.lock and held until it returns. Commands
// that only read take none and never wait.
#pragma once

#include <filesystem>
#include <vector>

#include "vorn-cli/command.h"
#include "vorn-core/model/error.h"
#include "vorn-core/util/scope_lock.h"

namespace vorn::cli {

// The locks of the scopes `command` may change, typed in `root`: the project
// folder itself, and for the global scope the user state folder (created when
// missing); the project before the global scope when both. Waiting for one
// says so on standard error after a second; after 60 seconds the command
// fails naming the scope.
Result<std::vector<ScopeLock>> lock_scopes_changed_by(const std::filesystem::path& root, const Command& command);

}  // namespace vorn::cli
