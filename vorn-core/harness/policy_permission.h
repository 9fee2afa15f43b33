// Drift of the native permission rules a policy install wrote into harness
// files, and where each rule lives.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vorn-core/harness/adapter.h"
#include "vorn-core/harness/harness_entry_status.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/lock/lockfile_records.h"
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

// The permission entries a lockfile's other targets hold: every record of
// `capabilities` but those of capability `id` for `harness`. An entry that
// several policies compile stays in its file while any of them records it.
class OtherHolders {
public:
    OtherHolders(const std::map<std::string, CapabilityLockEntry>& capabilities, std::string_view id,
                 std::string_view harness);
    // None when no other record holds the entry of `permission` (same file,
    // list and text); otherwise whether one of them marks it as the user's.
    std::optional<bool> user_owned(const ManagedPermission& permission) const;

private:
    std::map<std::tuple<std::string, std::string, std::string>, bool> held_;
};

// Of `records`, the records of capability `id` for `harness`, those whose
// entries vorn may take out of their files: not the user's own, and held by
// no other record of `capabilities`.
std::vector<ManagedPermission> removable_permissions(const std::map<std::string, CapabilityLockEntry>& capabilities,
                                                     std::string_view id, std::string_view harness,
                                                     std::span<const ManagedPermission> records);

// Clears the user's mark on every record of `capabilities` whose entry
// (same file, list and text) is one of `added`: entries an install wrote
// into files that lacked them, which are vorn's from then on.
void clear_user_marks(std::map<std::string, CapabilityLockEntry>& capabilities,
                      std::span<const ManagedPermission> added);

// The adapter whose form a permission file has, for a recorded path.
using PermissionFileOwner = const AgentAdapter& (*)(std::string_view recorded_path);

// Takes each recorded rule out of the harness file its `settingsPath` names
// below `root`, through the adapter `owner` gives for that path, keeping
// everything else in the file; the first failure is returned and files
// handled before it stay as written.
Status remove_permissions(const std::filesystem::path& root, std::span<const ManagedPermission> permissions,
                          PermissionFileOwner owner);

}  // namespace vorn
