// `vorn delete` and `vorn untrack`.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-cli/command.h"
#include "vorn-core/model/error.h"

namespace vorn {
struct Lockfile;
struct TargetLockEntry;
}  // namespace vorn

namespace vorn::cli {

// Deletes the files vorn installed for `id` and stops tracking it. Every
// refusal, for every selected harness, comes before the first removal.
Status cmd_delete(const std::filesystem::path& root, const cmd::Delete& del);

// Stops tracking `id` and leaves its harness files.
Status cmd_untrack(const std::filesystem::path& root, const cmd::Untrack& untrack);

// The folder a scope's lockfile, configuration and harness folders are found
// from: the project root, or the home folder for the global scope.
struct CleanupScope {
    std::filesystem::path base;
    bool global = false;
};

// "project" or "global", exactly; any other text is kind `usage` "invalid
// scope '{}'". Errors of finding the home folder are returned.
Result<CleanupScope> resolve_cleanup_scope(const std::filesystem::path& root, std::string_view scope);

struct LocalModifications {
    bool tree = false;             // the installed folder differs from its recorded hash, or is gone
    bool harness_entries = false;  // a recorded hook, permission rule or MCP entry was changed
};

// How the files of one target below `base` differ from what was recorded.
// A hook registration or MCP entry that is gone does not count; a permission
// rule that is gone does. Never fails.
LocalModifications local_modifications(const std::filesystem::path& base, std::string_view id,
                                       const TargetLockEntry& target);

// The names, in name order, of the policies in `lockfile` that record, for
// `harness`, a permission rule in `config_path` on server `id`'s table.
std::vector<std::string> policies_on_server_table(const Lockfile& lockfile, std::string_view harness,
                                                  std::string_view config_path, std::string_view id);

}  // namespace vorn::cli
