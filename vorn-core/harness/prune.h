// The one rule by which delete, update and pack update remove the folders
// that removing a capability's files left empty.
#pragma once

#include <filesystem>

namespace vorn {

// Removes the folders above `removed` (a file or folder that was just
// removed, below `root`) that are left empty, nearest first. Stops, keeping
// it, at `root`, at a folder that does not lie below `root` (by its text or
// once links are followed), at a harness folder (a folder directly below
// `root`, where every harness keeps its files) or a type folder in one
// (`skills`, `tools`, `hooks`, `mcp-servers`, `policies`), at a folder
// reached through a link anywhere below `root` (the folder itself
// included), and at a folder that cannot be read, is not empty or cannot be
// removed. Never fails.
void prune_emptied_folders(const std::filesystem::path& root, const std::filesystem::path& removed);

}  // namespace vorn
