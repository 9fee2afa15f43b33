// Rebuilding the tree a capability installs into a harness from its recorded
// source, for comparisons: a git clone (at the recorded commit, the default
// branch or a release tag), the built-in catalog, or a local folder, planned
// through the harness adapter into a temporary folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/harness/adapter.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"
#include "vorn-core/util/temp_folder.h"

namespace vorn {

// Which state of a source to rebuild.
struct SourceRevision {
    enum class Kind : std::uint8_t { recorded, latest, release };
    Kind kind = Kind::recorded;
    std::string tag;  // the release tag, for `release`

    static SourceRevision recorded() { return {Kind::recorded, {}}; }
    static SourceRevision latest() { return {Kind::latest, {}}; }
    static SourceRevision release(std::string tag) { return {Kind::release, std::move(tag)}; }
};

// A rebuilt capability tree and the temporary folders it lives in (none for
// a tree that already lay on disk); they are removed with this value.
struct MaterializedTree {
    std::vector<TempFolder> temp_dirs;
    std::filesystem::path path;
};

// Whether a local source's recorded path lies in a harness folder (".agents/",
// ".claude/", ".cursor/"): such a capability is tracked where it lies.
bool tracked_in_place(std::string_view recorded_path);

// The folder of a git source's capability in a checkout: found as
// `discover_capability` finds it, and refused (kind `refused`) when the
// recorded path or the folder found leaves the checkout.
Result<std::filesystem::path> capability_in_checkout(const std::filesystem::path& checkout,
                                                     std::string_view recorded_path, CapabilityType type);

// The text of the refusal for a baseline that is neither cached nor
// rebuildable from a local source.
std::string local_source_gone_message(std::string_view name, std::string_view recorded_path);

// Rebuilds what capability `name` installs into `adapter`'s harness below
// `root` (the scope root) from its recorded source.
Result<MaterializedTree> materialize_source(const std::filesystem::path& root, std::string_view name,
                                            const CapabilityLockEntry& entry, const AgentAdapter& adapter,
                                            const SourceRevision& revision);

// Plans `manifest` for `adapter` into a new temporary folder under the name
// `name` and writes the files of the capability's own folder there (harness
// settings and configuration files are left out). `source_temp` (a clone)
// is kept alive with the tree.
Result<MaterializedTree> plan_into_temp(const AgentAdapter& adapter, const CapabilityManifest& manifest,
                                        CapabilityType type, std::string_view name,
                                        std::optional<TempFolder> source_temp);

}  // namespace vorn
