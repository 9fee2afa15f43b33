// Which project and scopes a command works on: the per-scope writer lock of
// the commands that change a scope, taken before a command's first read of a
// vorn.lock and held until it returns (commands that only read take none and
// never wait), and the refusal to work on a sub-folder of a project.
#pragma once

#include <filesystem>
#include <vector>

#include "vorn-cli/command.h"
#include "vorn-core/model/error.h"
#include "vorn-core/util/scope_lock.h"

namespace vorn::cli {

// Fails when `command` works on the project in `root` but `root` holds no
// vorn.lock while a folder above it does, naming that folder: run from a
// sub-folder, the command would otherwise act on an empty project there (a
// check would pass, a list would show nothing). A folder with no vorn.lock
// above it is left to the command.
Status require_project_root(const std::filesystem::path& root, const Command& command);
// The same refusal for a command whose arguments alone do not say that it
// works on the project (a pack manifest that selects from it).
Status refuse_below_project(const std::filesystem::path& root);

// The locks of the scopes `command` may change, typed in `root`: the project
// folder itself, and for the global scope the user state folder (created when
// missing); the project before the global scope when both. Waiting for one
// says so on standard error after a second; after 60 seconds the command
// fails naming the scope.
Result<std::vector<ScopeLock>> lock_scopes_changed_by(const std::filesystem::path& root, const Command& command);

// Whether `command` may change the project in its folder: its changes are
// then kept in a journal (`ScopeJournal`) that the next command finishes
// should this one be killed outright.
bool changes_project(const Command& command);

}  // namespace vorn::cli
