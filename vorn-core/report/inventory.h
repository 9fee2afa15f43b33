// The lockfile inventory: one row per tracked capability and harness with
// the drift status of what lies on disk, the rows `vorn list` shows, and the
// drift text of `vorn status`. Only reads.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/harness/harness_entry_status.h"
#include "vorn-core/lock/lockfile.h"

namespace vorn {

// One install of one capability into one harness.
struct InventoryRow {
    std::string id;
    std::string version;      // the recorded version; a commit id cut to 7 digits
    std::string scope;        // the caller's label: "project" or "global"
    std::string target;       // harness id
    std::string status;       // "clean", "modified", "missing" or "error"
    std::string path;         // the installed path as shown
    std::string description;  // possibly empty
    std::string source;       // "local", "git", "catalog" or "pack"
    VersionScheme version_scheme = VersionScheme::declared;
    CapabilityType type = CapabilityType::skill;
    bool operator==(const InventoryRow&) const = default;
};

// One line of `vorn list`.
struct ListRow {
    std::string id;
    std::string version;
    std::string source;
    std::string scope;
    std::string target;
    std::string status;
    std::string path;
    VersionScheme version_scheme = VersionScheme::declared;
    CapabilityType type = CapabilityType::skill;
    bool operator==(const ListRow&) const = default;
};

// The rows of `lockfile`, capabilities by name, targets by harness id; paths
// recorded relative to `root`. `path_prefix` ("~/" or none) goes before each
// shown path; with `type_filter` other types are skipped. Drift, as `vorn
// check` finds it (`target_drift`): the first harness entry that drifted
// (hook registrations, permission rules, the MCP entry), else the tree
// ("error" for an empty installed path, "modified" for a tree that differs or
// cannot be hashed). Never fails. Harness files are read through `cache`.
std::vector<InventoryRow> collect_lockfile_inventory(const std::filesystem::path& root, const Lockfile& lockfile,
                                                     std::string_view scope_label,
                                                     std::optional<std::string_view> path_prefix,
                                                     std::optional<CapabilityType> type_filter,
                                                     HarnessFileCache& cache);
std::vector<InventoryRow> collect_lockfile_inventory(const std::filesystem::path& root, const Lockfile& lockfile,
                                                     std::string_view scope_label,
                                                     std::optional<std::string_view> path_prefix,
                                                     std::optional<CapabilityType> type_filter);

// "missing" when any row is missing, else "modified" when any is modified,
// else "clean" ("error" rows count as clean).
std::string collapsed_status(std::span<const InventoryRow* const> rows);

// The path of the first row whose path names a file "SKILL.md" (else of the
// first row), followed by " (+N files)" when the group has N more rows.
// `rows` must not be empty.
std::string display_path_for_rows(std::span<const InventoryRow* const> rows);

// Rows grouped by (scope, id, target) in ascending order, each group sorted
// by path and collapsed into one line; then sorted by scope and id, stably.
std::vector<ListRow> collapse_inventory_for_list(const std::vector<InventoryRow>& rows);

// The list rows as a pretty JSON array: id, type, version, version_scheme,
// scope, target, status, path.
std::string list_rows_json(const std::vector<ListRow>& rows);

// Resolves and checks every installed tree of `lockfile` below `root` at
// once through `cache`, so that the `capability_status_text` calls that
// follow need not look at the file system one tree at a time.
void check_installed_trees_ahead(const std::filesystem::path& root, const Lockfile& lockfile, HarnessFileCache& cache);

// What `vorn status` says of capability `name` below `root`, as `vorn check`
// finds it (`target_drift`): per target in harness-id order, "modified" when
// the installed tree differs (an empty installed path is not looked at), then
// the status of each harness entry that drifted; joined with ",", or "clean"
// when nothing drifted. A registration another capability records in
// `recorded` (the scope's, `scope_hooks_of`) is never this one's edit.
std::string capability_status_text(const std::filesystem::path& root, std::string_view name,
                                   const CapabilityLockEntry& entry, HarnessFileCache& cache,
                                   const ScopeHooks& recorded = {});

}  // namespace vorn
