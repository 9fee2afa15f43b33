// Drift of the native permission rules a policy install wrote into harness
// files, and where each rule lives.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "vorn-core/harness/adapter.h"
#include "vorn-core/harness/harness_entry_status.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/error.h"

namespace vorn {

// "clean" when the recorded rule is in place in its file below `root`,
// "missing" when it is not (or the file cannot be read), "modified" when the
// file no longer parses. Never fails.
std::string_view managed_permission_status(const std::filesystem::path& root, const ManagedPermission& permission);
// The same, each file read and parsed once through `cache`.
std::string_view managed_permission_status(const std::filesystem::path& root, const ManagedPermission& permission,
                                           HarnessFileCache& cache);

// Where the rule lives: the rules file alone, "<path>#mcp_servers.<server>...",
// "<path>#permission.<tool>" or "<path>#permissions.<list>".
std::string permission_location(const ManagedPermission& permission);

// The adapter whose form a permission file has, for a recorded path.
using PermissionFileOwner = const AgentAdapter& (*)(std::string_view recorded_path);

// Takes each recorded rule out of the harness file its `settingsPath` names
// below `root`, through the adapter `owner` gives for that path, keeping
// everything else in the file; the first failure is returned and files
// handled before it stay as written.
Status remove_permissions(const std::filesystem::path& root, std::span<const ManagedPermission> permissions,
                          PermissionFileOwner owner);

}  // namespace vorn
