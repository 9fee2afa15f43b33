// The tree hash of a capability folder and the content-addressed cache of
// verified trees under the user cache folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn {

// The tree hash of the folder `root`: lower-case hex SHA-256 over every
// regular file below it (links followed) that does not lie in a repository's
// own ".git" at any depth (`in_repository_entry`: a user's repository beside
// a capability's files is no part of them), in component order of their
// relative paths, each framed as path length, path, content length, content
// (lengths as 64-bit big-endian numbers). Kind `io` when a folder or file
// cannot be read.
Result<std::string> hash_tree(const std::filesystem::path& root);

// The same hash over `files`, the relative paths `list_files(root)` gave
// (those in a ".git" are left out here).
Result<std::string> hash_listed_tree(const std::filesystem::path& root, std::vector<std::string> files);

// Whether the tree below `root`, whose `hash_tree` is `actual`, is the one a
// recorded hash names: `actual` itself, or, for a tree that holds a ".git",
// the hash taken with that folder's files in, as earlier versions recorded
// it. Errors of `hash_tree`.
Result<bool> matches_recorded(const std::filesystem::path& root, std::string_view recorded, std::string_view actual);
// The same, hashing the tree first.
Result<bool> matches_recorded(const std::filesystem::path& root, std::string_view recorded);

// Succeeds for exactly 64 ASCII hex digits (either case); otherwise kind
// `corrupt` "invalid capability hash: {}".
Status validate_hash(std::string_view hash);

// The cache root: user_cache(home), the folder `vorn` under XDG_CACHE_HOME or
// home/.cache.
std::filesystem::path cache_root(const std::filesystem::path& home);

// The entry folder of `hash`: user_cache(home) / "sha256" / first two digits / hash.
Result<std::filesystem::path> cache_path(const std::filesystem::path& home, std::string_view hash);

// The entry folder of `hash` when it exists and its tree still hashes to
// `hash`; none otherwise (a damaged entry is left alone).
Result<std::optional<std::filesystem::path>> read_verified(const std::filesystem::path& home, std::string_view hash);

// Checks that `source` hashes to `expected` (else kind `corrupt`
// "materialized capability hash mismatch: ...") and publishes a copy of it as
// the cache entry. Returns the folder to read the verified tree from: the
// entry, or `source` itself when the cache cannot be written for lack of
// permission.
Result<std::filesystem::path> populate(const std::filesystem::path& home, std::string_view expected,
                                       const std::filesystem::path& source);

// The tree hash of `source`, with a copy of the tree published as its cache
// entry as `populate` publishes one; the tree is hashed once.
Result<std::string> store_tree(const std::filesystem::path& home, const std::filesystem::path& source);

// Removes the whole cache root; nothing to do when it does not exist.
Status clear(const std::filesystem::path& home);

}  // namespace vorn
