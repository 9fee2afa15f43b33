// Walking folder trees: the regular files and folders below a root, links
// followed, in a loop-safe way; the component order of relative paths; the
// display text of a path; copying a tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn {

// One entry found below a walked root. `relative` holds the raw bytes of the
// names, joined with "/".
struct WalkEntry {
    std::string relative;
    bool folder = false;
};

// Lists the folders and regular files below `root`, symbolic links followed;
// a folder comes before its contents. Anything else (a link whose target is
// missing or cannot be examined, sockets, pipes, devices) is skipped. A folder
// reached again below itself through a link (a loop) is not entered a second
// time, and a folder reached through links is entered only the first time.
// `root` must be a listable folder; a folder that cannot be listed or
// read fails with kind `io` (the system's error text). With `plain`, it is
// set to whether the walk met only regular files and folders (no link, and
// nothing passed over).
Result<std::vector<WalkEntry>> walk_tree(const std::filesystem::path& root, bool* plain = nullptr);

// The relative paths of the regular files below `root` (see `walk_tree`).
Result<std::vector<std::string>> list_files(const std::filesystem::path& root);

// Whether a folder entry named `name` is a repository's own (".git": its
// folder, or the file that points at it from a linked work tree). It is
// never a file of what the repository holds: walks of a capability's source
// leave it out, and so does a comparison of trees.
bool is_repository_entry(std::string_view name);

// Whether some component of relative path `relative` ("/" between them) is
// such an entry: the path lies in a repository's own files.
bool in_repository_entry(std::string_view relative);

// The repositories' own entries (`is_repository_entry`) below the folder
// `folder`, relative to it, none inside another, in path order: no link is
// followed. None when `folder` is no folder (a link to one included). A
// folder that cannot be listed fails with kind `io` naming it.
Result<std::vector<std::filesystem::path>> repositories_below(const std::filesystem::path& folder);

// True when relative path `a` orders before `b` component by component, each
// component compared as bytes; a path that is a prefix of another (in whole
// components) comes first. So "a/b" comes before "a-b" and "a.txt".
bool component_less(std::string_view a, std::string_view b);

// The names in `folder` ("." and ".." left out), in ascending byte order.
// A folder that cannot be listed fails with kind `io` naming it; one that
// holds more than `max_names` names fails with kind `refused` once that
// many more have been read.
Result<std::vector<std::string>> sorted_names(const std::filesystem::path& folder, std::size_t max_names = SIZE_MAX);

// Sorts relative paths with `component_less`, stably.
void sort_components(std::vector<std::string>& paths);

// The text of a relative path: invalid UTF-8 replaced by U+FFFD, then every
// backslash turned into "/".
std::string path_text(std::string_view relative);

// Copies the folders and regular files below `source` into the existing
// folder `destination` (contents and permission bits; links followed, other
// entries skipped). The first failure is returned with kind `io`.
Status copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// Gives each regular file below `destination` the executable bits of the
// regular file at the same relative path below `source`, where there is one
// (bits are only added, never taken away). The first failure is returned with
// kind `io`.
Status copy_executable_bits(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace vorn
