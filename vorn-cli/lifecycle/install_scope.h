// The scope an add installs into: the project or the home folder, its
// vorn.lock, and the harnesses the install is for.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-cli/lifecycle/progress.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

struct InstallScope {
    std::filesystem::path root;  // the project, or the home folder for the global scope
    bool global = false;
    std::vector<std::string> harnesses;  // canonical ids, in the order asked
};

// The canonical id of an accepted harness id ("claude-code" gives "claude"),
// compared exactly; none for an unknown id.
std::optional<std::string_view> canonical_harness_id(std::string_view id);

// The canonical harness ids a command works on: the `--harness` values in
// order, repeats dropped; with none, the `defaultAgent` of the project
// configuration of `root` (the user configuration with `global`), which is
// written with its defaults when missing. Kind `usage` "unknown harness '{}'"
// for the first id that is not accepted.
Result<std::vector<std::string>> resolve_agent_selection(const std::filesystem::path& root,
                                                         std::span<const std::string> harness, bool global);

// The harnesses a command on the installed capability `id` (diff, delete,
// untrack) works on: `selected`, as `resolve_agent_selection` gave it for
// `harness`, when `harness` names any. Otherwise `selected` holds the
// scope's default harness, used when `targets` records it or records no
// harness at all; else the one harness `targets` records; several are kind
// `usage` "'{}' is installed for {}: name one with -a" (the harness ids
// joined with ", ").
Result<std::vector<std::string>> harnesses_of_installed(std::string_view id, std::span<const std::string> harness,
                                                        std::vector<std::string> selected,
                                                        const std::map<std::string, TargetLockEntry>& targets);

// The harnesses an update of the installed capability `id` works on: every
// harness `targets` records, so that no copy stays behind at the old
// version. `harness` values (resolved to `selected`) that name some but not
// all of them are kind `usage` "'{}' is installed for {}; name all of them
// with -a, or drop -a". A named harness without a record is kind `not_found`
// "'{}' is not installed for agent '{}'" unless `install_missing` (a forced
// git update), which gives `selected` followed by the recorded harnesses it
// does not name. A capability recorded for no harness is updated for
// `selected`.
Result<std::vector<std::string>> harnesses_to_update(std::string_view id, std::span<const std::string> harness,
                                                     std::vector<std::string> selected,
                                                     const std::map<std::string, TargetLockEntry>& targets,
                                                     bool install_missing);

// The scope of an add typed in `project_root`: the project, or with `global`
// the home folder, whose vorn.lock is created when missing; the harnesses
// from `agent`, else from the scope's configuration.
Result<InstallScope> open_install_scope(const std::filesystem::path& project_root, std::span<const std::string> agent,
                                        bool global);

// In the project scope, gives `progress` the note about a global install of
// `id` from another source (`new_source`: none for a local folder,
// "catalog", or the git URL); nothing in the global scope.
Status note_global_collision(const InstallScope& scope, std::string_view id,
                             const std::optional<std::string>& new_source, ProgressSink* progress);

}  // namespace vorn::cli
