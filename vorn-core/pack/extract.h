// Writing the files of an artifact that lie under one path prefix into a
// folder, all of them or none.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"
#include "vorn-core/pack/artifact.h"

namespace vorn::pack {

// Writes every file of `artifact` under `prefix` (a folder boundary: with or
// without a trailing "/"), relative to it, into `output`, which must be
// missing or an empty folder. The files go into a fresh staging folder
// beside `output` (`TempFolder::create_owned` with "vorn-extract-") that is
// then renamed to it; the folders of that kind an extraction killed outright
// left there go first (`TempFolder::remove_stale`). Returns
// the number of files written. Nothing under the prefix is "pack artifact
// contains no files under {}" (kind `not_found`, checked first); an output
// in the way is "pack extraction output must be missing or empty: {}"
// (kind `refused`).
Result<std::size_t> extract_prefix(const PackArtifact& artifact, std::string_view prefix,
                                   const std::filesystem::path& output);

// What `extract_artifact` gives.
struct ExtractedArtifact {
    PackArtifactMetadata metadata;
    std::string sha256;     // of the whole artifact, lower-case hex
    std::size_t files = 0;  // written into the output
};

// A check of the verified metadata that may refuse the extraction.
using MetadataCheck = std::function<Status(const PackArtifactMetadata&)>;

// `extract_prefix` on the artifact file at `path`, read and verified once
// front to back as `verify_artifact` does: each file under `prefix` is
// written into the staging folder while it is hashed, so memory stays small
// whatever the artifact's size. The staging folder becomes `output` only
// once every check has passed; on any failure it goes with everything in
// it, and nothing outside it has been written. `check`, when given, runs on
// the metadata before extraction's own checks; its error and theirs are
// returned only when the whole artifact verified, so a damaged artifact is
// reported as such first.
Result<ExtractedArtifact> extract_artifact(const std::filesystem::path& path, std::string_view prefix,
                                           const std::filesystem::path& output, const MetadataCheck& check = {});

}  // namespace vorn::pack
