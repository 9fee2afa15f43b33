// Updating capabilities whose source is the MCP catalog or registry, or a
// local folder: reloading from the source folder, or, for a folder tracked
// where it lies, accepting its current files as the new baseline. Each path
// makes its refusals before its first write; with `check` it reports the one
// line of what it would do through `progress` and writes nothing.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-cli/lifecycle/progress.h"
#include "vorn-core/harness/hook_command.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

// What every update path is given: the scope folder (the project, or the
// home folder for the global scope), the capability and the selected
// canonical harness ids.
struct UpdateTarget {
    std::filesystem::path root;
    bool global = false;
    std::string name;
    std::vector<std::string> harnesses;
    bool check = false;
    bool force = false;
    ProgressSink* progress = nullptr;
    // The hook registrations the scope's lockfile records (`scope_hooks_of`):
    // another capability's are never this one's edits.
    ScopeHooks scope_hooks;
};

// Whether a recorded local source path means the capability was tracked
// where it lies: empty, or ".agents", ".claude" or ".cursor" and below them.
bool is_in_place_source_path(std::string_view path);

// Compares an MCP server from the built-in catalog or a registry with its
// current definition and reinstalls it when it changed, moved or was edited.
Status update_from_catalog(const UpdateTarget& target, const CapabilityLockEntry& entry);

// Records the current trees of a capability tracked in place as its
// baselines; `vorn.lock` and the capability index are written even when
// nothing changed.
Status update_local_baseline(const UpdateTarget& target);

// Plans the capability again from its recorded source folder (loaded as
// `add` loads one, a folder without vorn.toml included) and reinstalls it.
Status update_local_from_source(const UpdateTarget& target, const CapabilityLockEntry& entry);

// The tree at `installed_path` (kept inside `root`) differs from `sha256`.
// Kind `not_found` "'{}' is not installed for agent '{}'" when `entry` has
// no record for a harness; hashing errors are returned.
Result<bool> installed_trees_changed(const std::filesystem::path& root, std::string_view name,
                                     const CapabilityLockEntry& entry, std::span<const std::string> harnesses);

// "'{}' is not installed for agent '{}'" (kind `not_found`).
VornError not_installed_for(std::string_view name, std::string_view harness);

// What an update would replace in the recorded copies of some harnesses,
// each place followed by " (<harness>)".
struct LocalChanges {
    // Installed paths whose trees differ from their baselines.
    std::vector<std::string> trees;
    // Hook registrations, MCP entries and permission lists that `vorn check`
    // reports modified, as it names them.
    std::vector<std::string> entries;
    bool any() const { return !trees.empty() || !entries.empty(); }
    // The trees, then the entries.
    std::vector<std::string> places() const;
    // " in <every place>" when an entry changed; empty when only trees did.
    std::string where() const;
};

// The changed trees of `harnesses` (of the capability and scope `target`
// names) and their recorded hook registrations,
// MCP entries and permission lists that `vorn check` reports modified (as it
// names them); errors as `installed_trees_changed`.
Result<LocalChanges> local_changes_in(const UpdateTarget& target, const CapabilityLockEntry& entry,
                                      std::span<const std::string> harnesses);

// "'{}' has local changes" and where (`LocalChanges::where`), kind `drift`.
VornError local_changes(std::string_view name, const LocalChanges& changes, std::string_view hint);

// A forced update replaces local changes only in the copies named with -a;
// the holders it updates besides them (`target.harnesses` beyond `named`)
// must still match their baselines, trees and harness entries alike (kind
// `drift` naming the changed ones).
// None are checked when -a was not given (`named` empty: every copy was
// asked for).
Status refuse_unnamed_changed_copies(const UpdateTarget& target, const CapabilityLockEntry& entry,
                                     std::span<const std::string> named);

}  // namespace vorn::cli
