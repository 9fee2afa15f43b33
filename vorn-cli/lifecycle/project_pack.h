// Project packs: the capabilities a project tracks in vorn.lock, made into an
// ordinary path-backed source pack in a temporary folder so that they can be
// checked, rendered and built like any other pack.
#pragma once

#include <filesystem>
#include <string_view>

#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/pack/pack_manifest.h"
#include "vorn-core/pack/source_pack.h"
#include "vorn-core/util/temp_folder.h"

namespace vorn::cli {

// A project-backed pack made into a temporary source pack; dropping it
// removes the folder.
struct PreparedProjectPack {
    pack::LoadedPack pack;  // its root is `temp_dir`, its manifest has no `project` selection
    TempFolder temp_dir;
    Lockfile lockfile;  // the project's, as read
};

// Re-materialises every capability that `manifest`'s `[project]` selection
// names (repeats once, in ascending name order) from its recorded source into
// "capabilities/member-NNNN" of a new folder in the system's temporary
// folder (`TempFolder::create_owned` with "vorn-project-pack-"; those a
// build killed outright left go first),
// refusing a source that no longer matches its lock entry and installed
// copies or hook registrations with unaccepted changes (kind `drift`), then
// writes and loads the pack. Reads the project, writes nothing in it.
// Recorded paths that lead outside the project are refused.
Result<PreparedProjectPack> prepare_project_pack(const std::filesystem::path& project_root,
                                                 pack::PackManifest manifest);

// The first installed folder of `entry` (ascending harness id) with a recorded
// path: it must stay inside the project, also once links are resolved, and be
// a folder (kind `not_found` otherwise). No recorded folder at all is
// `unsupported_source_error`.
Result<std::filesystem::path> installed_source(const std::filesystem::path& project_root, std::string_view name,
                                               const CapabilityLockEntry& entry);

// "cannot reconstruct portable source for <type> capability '<name>'", naming
// the pack a pack member came from (kind `unsupported`, with a hint).
VornError unsupported_source_error(std::string_view name, const CapabilityLockEntry& entry);

// Writes `manifest` as vorn.toml into `member_folder` (created with its
// parents) and copies its source files there at their paths below the
// manifest's folder; a file outside that folder or that is not a regular file
// is refused.
Status copy_manifest_source(const CapabilityManifest& manifest, const std::filesystem::path& member_folder);

}  // namespace vorn::cli
