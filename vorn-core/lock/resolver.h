// Names across the project and global scopes: where each scope's lockfile
// is, which installed copy of a name is in force (the project copy wins),
// whether a project copy hides a global one, and the note shown when a
// project install is about to hide a global install.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/paths.h"

namespace vorn {

// The lockfile path of `scope`: root/vorn.lock for the project (none without
// a root), user_state(HOME)/vorn.lock for the global scope (none without a
// usable HOME; `root` plays no part).
std::optional<std::filesystem::path> lockfile_path_for(Scope scope, const std::optional<std::filesystem::path>& root);

// The scope's lockfile, none when there is no path or no file there, or the
// reader's error for a lockfile that exists but cannot be read.
Result<std::optional<Lockfile>> read_lockfile(Scope scope, const std::optional<std::filesystem::path>& root);

// A name found in a scope, with a copy of its entry.
struct ResolvedEntry {
    Scope scope = Scope::project;
    CapabilityLockEntry entry;
    bool operator==(const ResolvedEntry&) const = default;
};

// The entry of `name` in force: the project's when it has one (the global
// lockfile is then not read), else the global one's, else none.
Result<std::optional<ResolvedEntry>> resolve_entry(std::string_view name,
                                                   const std::optional<std::filesystem::path>& root);

// True when both the project and the global lockfile have `name`. Reads both.
Result<bool> overrides_global(std::string_view name, const std::optional<std::filesystem::path>& root);

// The note for installing `name` into the project while a global install of
// it exists from a git URL or the catalog; none for a local or pack global
// source, or when `new_source` equals the global source description.
// `new_source`: none for a local folder, "catalog", or the git URL.
Result<std::optional<std::string>> check_collision(std::string_view name, const std::optional<std::string>& new_source);

}  // namespace vorn
