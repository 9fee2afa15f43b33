// Rendering a loaded source pack into what its artifact stores: every
// member installed into an empty scratch project per build target, exactly
// as a project install writes it, then read back with the tree hash and the
// files of each member.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/pack/source_pack.h"
#include "vorn-core/util/temp_folder.h"

namespace vorn::cli {

// What rendering a pack gives: the metadata (its `files` left for the
// artifact writer) and the files of its artifact, read from the pack's
// sources and from `scratch` when the artifact is written.
struct RenderedArtifact {
    pack::PackArtifactMetadata metadata;
    std::vector<pack::PackArtifactEntry> contents;
    // The scratch projects, removed with what they hold when it goes.
    TempFolder scratch;
};

// The rendering of `pack`: the `sources/` files, then for each harness in
// ascending id order every file of its scratch project under
// "targets/<id>/". The scratch projects live in one temporary folder that
// the result holds (and that a failure removes). Nothing outside it is
// written.
Result<RenderedArtifact> render_artifact(const pack::LoadedPack& pack);

// Appends every regular file below `folder` (which is `root` or lies below it)
// to `contents` as "<prefix>/<path relative to root>", depth first in bytewise
// name order, each to be read from its file. A symbolic link is refused (kind
// `refused`); sockets, pipes and devices are skipped; what was appended before
// a failure stays.
Status collect_tree_contents(const std::filesystem::path& root, const std::filesystem::path& folder,
                             std::string_view prefix, std::vector<pack::PackArtifactEntry>& contents);

}  // namespace vorn::cli
