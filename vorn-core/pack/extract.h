// Writing the files of an artifact that lie under one path prefix into a
// folder, all of them or none.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "vorn-core/model/error.h"
#include "vorn-core/pack/artifact.h"

namespace vorn::pack {

// Writes every file of `artifact` under `prefix` (a folder boundary: with or
// without a trailing "/"), relative to it, into `output`, which must be
// missing or an empty folder. The files go into a fresh staging folder
// "vorn-extract-XXXXXX" beside `output` that is then renamed to it. Returns
// the number of files written. Nothing under the prefix is "pack artifact
// contains no files under {}" (kind `not_found`, checked first); an output
// in the way is "pack extraction output must be missing or empty: {}"
// (kind `refused`).
Result<std::size_t> extract_prefix(const PackArtifact& artifact, std::string_view prefix,
                                   const std::filesystem::path& output);

}  // namespace vorn::pack
