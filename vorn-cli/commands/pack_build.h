// `vorn pack build`: what the handler shares with its tests.
#pragma once

#include <filesystem>

#include "vorn-core/model/error.h"
#include "vorn-core/pack/pack_manifest.h"
#include "vorn-core/pack/source_pack.h"

namespace vorn::cli {

// Renders `pack` and writes its artifact at `output`, which must not exist
// yet (kind `refused`, checked before rendering); creates the output's
// missing folders. Prints the built line, the digest and the next step.
Status build_loaded_pack(const pack::LoadedPack& pack, const std::filesystem::path& output);

// The artifact a project pack builds by default: vorn-dist/<last component of
// the name>-<version>.vornpack under the project root. A version holding "/",
// a backslash or NUL is refused (kind `usage`): the file name stays one name.
Result<std::filesystem::path> default_project_artifact_path(const std::filesystem::path& project_root,
                                                            const pack::PackManifest& manifest);

}  // namespace vorn::cli
