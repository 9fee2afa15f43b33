// Rendering a loaded source pack into what its artifact stores: every
// member installed into an empty scratch project per build target, exactly
// as a project install writes it, then read back with the tree hash and the
// files of each member.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/pack/source_pack.h"

namespace vorn::cli {

// The metadata (its `files` left for the artifact writer) and the contents of
// the artifact of `pack`: the `sources/` files, then for each harness in
// ascending id order every file of its scratch project under
// "targets/<id>/". The scratch projects live in one temporary folder that is
// removed before returning. Nothing outside it is written.
Result<std::pair<pack::PackArtifactMetadata, std::vector<pack::PackArtifactContent>>> render_artifact(
    const pack::LoadedPack& pack);

// Appends every regular file below `folder` (which is `root` or lies below it)
// to `contents` as "<prefix>/<path relative to root>", depth first in bytewise
// name order, each read whole. A symbolic link is refused (kind `refused`);
// sockets, pipes and devices are skipped; what was appended before a failure
// stays.
Status collect_tree_contents(const std::filesystem::path& root, const std::filesystem::path& folder,
                             std::string_view prefix, std::vector<pack::PackArtifactContent>& contents);

}  // namespace vorn::cli
