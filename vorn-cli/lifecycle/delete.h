// Removing an installed capability from its scope: `delete` takes out the
// files, hook registrations, MCP entries and permission entries vorn
// recorded for it, `untrack` only forgets them. Both make every refusal, for
// every selected harness, before the first change.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-cli/lifecycle/progress.h"
#include "vorn-core/harness/hook_command.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

// The folder a scope's lockfile, configuration and harness folders are found
// from: the project root, or the home folder for the global scope.
struct CleanupScope {
    std::filesystem::path base;
    bool global = false;
};

// "project" or "global", exactly; any other text is kind `usage` "invalid
// scope '{}'". Errors of finding the home folder are returned.
Result<CleanupScope> resolve_cleanup_scope(const std::filesystem::path& root, std::string_view scope);

// "global" or "project", as messages name a scope.
std::string_view scope_word(bool global);

struct LocalModifications {
    bool tree = false;             // the installed folder differs from its recorded hash, or is gone
    bool harness_entries = false;  // a recorded hook, permission rule or MCP entry was changed
    // A user's repositories (".git") in the installed folder, which no tree
    // hash holds: the recorded path and the place below it of each.
    std::vector<std::string> repositories;
};

// How the files of one target below `base` differ from what was recorded,
// and the repositories its folder holds beside them; `recorded` are the hook
// registrations the scope's lockfile records (`scope_hooks_of`).
// A hook registration or MCP entry that is gone does not count; a permission
// rule that is gone does. Never fails.
LocalModifications local_modifications(const std::filesystem::path& base, std::string_view id,
                                       const TargetLockEntry& target, const ScopeHooks& recorded);

// The names, in name order, of the policies in `lockfile` that record, for
// `harness`, a permission rule in `config_path` on server `id`'s table.
std::vector<std::string> policies_on_server_table(const Lockfile& lockfile, std::string_view harness,
                                                  std::string_view config_path, std::string_view id);

// What a delete or untrack works on: the capability `id` in the scope
// `scope` names ("project" or "global") from the project `root`, for the
// harnesses `harnesses` names as typed (none: the scope's choice).
struct RemovalRequest {
    std::filesystem::path root;
    std::string id;
    std::string scope;
    std::span<const std::string> harnesses;
    bool force = false;                // delete: take local modifications out too
    ProgressSink* progress = nullptr;  // warnings and notes; none drops them
};

struct Removal {
    bool global = false;                 // the scope it was removed from
    std::vector<std::string> remaining;  // harnesses that still record it, in id order
};

// Deletes the files vorn installed for the capability and stops tracking it
// for the selected harnesses. A permission entry stays while it is the
// user's own or another record holds it; a folder another record holds
// stays with it (a note says so). Kind `not_found` when it is not
// installed, `refused` for a target tracked in place or a server table a
// policy still holds rules on, `drift` for local modifications without
// `force`; a recorded path outside the scope or a harness file that does
// not parse is refused as well. What was removed before a later failure
// stays removed.
Result<Removal> delete_capability(const RemovalRequest& request);

// Stops tracking the capability for the selected harnesses and leaves its
// harness files.
Result<Removal> untrack_capability(const RemovalRequest& request);

}  // namespace vorn::cli
