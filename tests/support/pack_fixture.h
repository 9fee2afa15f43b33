// A small pack artifact for tests: team/tools 1.2.0 with the skill lint and
// the MCP server docs, rendered for claude (3 files), claude2 (1 file) and codex (2 files).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/pack/artifact.h"

namespace vorn::test {

// The metadata, `files` left for the writer to fill.
pack::PackArtifactMetadata sample_pack_metadata();
// Every file the metadata needs, in no particular order.
std::vector<pack::PackArtifactContent> sample_pack_contents();
// The artifact image the writer makes of the two.
std::string sample_pack_image();

// The metadata bytes of an artifact image (no checks beyond the header's length).
std::string_view metadata_of(std::string_view image);
// `image` with its metadata replaced by `metadata` (length updated, bodies kept).
std::string with_metadata(std::string_view image, std::string_view metadata);

}  // namespace vorn::test
