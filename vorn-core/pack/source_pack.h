// Loading a path-backed source pack: its members with their capability
// manifests, the member files an artifact carries under `sources/`, and the
// two rules that keep every read inside the pack root without following a link.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/pack/pack_manifest.h"

namespace vorn::pack {

struct LoadedPackMember {
    std::string source_path;      // the member folder below the root, "/"-separated, rebuilt
    CapabilityManifest manifest;  // loaded from the member's canonical folder
};

struct LoadedPack {
    std::filesystem::path root;  // canonical
    PackManifest manifest;
    std::vector<LoadedPackMember> members;  // ascending by capability id
};

// Loads the manifest at `path` (a pack root or its vorn-pack.toml) and every
// member capability, refusing a project-backed manifest, a member reached
// through a link or outside the root, and two members with one id.
Result<LoadedPack> load_pack(const std::filesystem::path& path);

// The member files under "sources/<id>/": each member's vorn.toml byte for
// byte and its source files, in bytewise path order, each checked by
// `safe_member_file` and read from there when the artifact is written.
// Reads nothing but folders.
Result<std::vector<PackArtifactEntry>> source_contents(const LoadedPack& pack);

// Refuses a symbolic link on any component of `relative` below `root` (kind
// `refused`); a component that cannot be examined is the system's error
// (kind `io`), one that is not a plain name "invalid pack member path".
Status reject_symlink_path(const std::filesystem::path& root, const std::filesystem::path& relative);

// The canonical path of the regular file `path`, which must lie below the
// canonical `root` with no link on the way, for the bytes to be read from.
Result<std::filesystem::path> safe_member_file(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace vorn::pack
