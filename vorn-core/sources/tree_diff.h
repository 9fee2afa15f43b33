// Comparing two folder trees: a unified patch in git's format (made by
// libgit2 in a scratch repository) and the list of changed files with the
// SHA-256 digest of each side.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vorn-core/model/error.h"

namespace vorn {

struct FileChange {
    std::string path;    // "/" between components, lossy UTF-8
    std::string status;  // "added", "removed" or "modified"
    std::optional<std::string> old_hash;
    std::optional<std::string> new_hash;
    bool operator==(const FileChange&) const = default;
};

struct TreeComparison {
    std::string patch;                // UTF-8 (invalid bytes replaced)
    std::vector<FileChange> changes;  // ordered by path text as bytes
};

// Compares the regular files under `old_tree` and `new_tree` (links followed),
// leaving out those in a repository's own ".git" (`in_repository_entry`).
// Each file is read once as a stream for its digest; a changed file that is
// text and at most 1 MiB on both sides gets a text patch, any other (binary,
// as git judges it, or larger) is reported without one: its sides' sizes and
// digests and git's "Binary files ... differ" line. So memory does not grow
// with a file's size. Kind `io` for file-system failures, `internal` "git2
// diff failed: {}" for library failures. Only a temporary folder is written, and it is gone when this
// returns.
Result<TreeComparison> compare(const std::filesystem::path& old_tree, const std::filesystem::path& new_tree);

// The patch of one text that is not a file of a tree (an entry of a shared
// harness file, named by `name`): git's format, with "/dev/null" for a side
// that is absent. Empty when both sides are the same. Kind `internal` "git2
// diff failed: {}" for library failures.
Result<std::string> compare_texts(std::string_view name, const std::optional<std::string>& old_text,
                                  const std::optional<std::string>& new_text);

// {"path", "status", "old_hash", "new_hash"} in this order, absent hashes null.
nlohmann::ordered_json to_json(const FileChange& change);
nlohmann::ordered_json to_json(const std::vector<FileChange>& changes);

}  // namespace vorn
