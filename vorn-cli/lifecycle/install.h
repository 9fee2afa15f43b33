// The install engine: puts a resolved capability into the selected harnesses
// of one scope and records it in that scope's vorn.lock. Every refusal is
// made before the first write; nothing is rolled back after it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vorn-cli/adapter.h"
#include "vorn-cli/lifecycle/progress.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

struct InstallRequest {
    std::filesystem::path root;  // the project, or the home folder for the global scope
    bool global = false;
    ResolvedCapability resolved;
    CapabilityManifest manifest;
    std::vector<std::string> harnesses;      // as typed; aliases accepted
    std::optional<CapabilitySource> source;  // none: a local source at the manifest's folder
    ProgressSink* progress = nullptr;        // none: nothing is reported
    bool accept_unenforced = false;
    bool runtime_hook = false;
    // Whether a selected harness's recorded copy whose tree no longer matches
    // its baseline refuses the install (kind `drift`, "'{}' has local
    // modifications on {}"), after every other check: `add` sets it, so that
    // adding again never drops an edit; update and missing targets do not.
    bool keep_local_edits = false;
    // Whether a capability already recorded from another origin (another
    // folder, repository or path in it, catalog server, or a pack) refuses
    // the install (kind `refused`, "'{}' is already tracked from {} for {}"):
    // `add` sets it, so that adding never retargets what other harnesses
    // hold; update and missing targets keep or move the recorded source.
    bool keep_recorded_origin = false;
    // A run of installs into a folder nobody else sees (a staging project):
    // the scope's lockfile is taken from and recorded in this one instead of
    // vorn.lock, which is not read or written, and the capability index is
    // left for the caller to regenerate once after the last install.
    Lockfile* lockfile = nullptr;
};

// Installs `request.resolved` for every harness and records it; the capability
// index is regenerated last (unless `request.lockfile` is given). Refusals (for a policy, rules a harness does not
// enforce; unknown harness, unsupported type, no vorn.lock, an untracked file
// or MCP server in the way; for a policy, what a harness cannot compile) come
// before any write.
Status install_capability_accepting(const InstallRequest& request);

// `imported` for a native hook whose folder lies in the harness folder of
// `kind` under `root`, else `generated`.
TargetOwnership target_ownership_for(const ResolvedCapability& resolved, const std::filesystem::path& root,
                                     AdapterKind kind);

// Whether `lockfile` records capability `id` with a target keyed `harness`.
bool mcp_entry_tracked(const Lockfile& lockfile, std::string_view id, std::string_view harness);

// Removes the MCP entry `id` from a configuration file that the harness's
// recorded target names but the harness no longer uses, unless another target
// of the entry records that same file. A recorded path outside `root` is refused.
Status remove_entry_at_previous_config_path(const std::filesystem::path& root, const Lockfile& lockfile,
                                            std::string_view id, AdapterKind kind);

}  // namespace vorn::cli
