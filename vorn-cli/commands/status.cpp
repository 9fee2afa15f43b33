#include "vorn-cli/commands/status.h"

#include <fmt/format.h>

#include "vorn-cli/display.h"
#include "vorn-core/harness/hook_command.h"
#include "vorn-core/lock/resolver.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/report/inventory.h"

namespace vorn::cli {

Status cmd_status(const std::filesystem::path& root) {
    HarnessFileCache cache;
    bool any = false;
    auto project = VORN_TRY(read_optional_lockfile(project_lockfile(root)));
    const auto home = home_folder();
    if (home) cache.remember_tree_hashes(*home);
    // Both lockfiles are read once: a capability overrides the global one
    // when both track it, and a global read error leaves the notes off until
    // the global part below reports it.
    std::optional<Result<std::optional<Lockfile>>> global;
    if (home) global = read_optional_lockfile(global_lockfile(*home));
    auto tracked_globally = [&](const std::string& id) {
        return global && *global && **global && (**global)->capabilities.contains(id);
    };

    if (project) {
        check_installed_trees_ahead(root, *project, cache);
        const ScopeHooks recorded = scope_hooks_of(project->capabilities);
        for (const auto& [id, entry] : project->capabilities) {
            any = true;
            const std::string_view note =
                tracked_globally(id) ? " [overrides global \u2014 won't receive global updates]" : "";
            out_line(
                fmt::format("{}  project  {}{}", id, capability_status_text(root, id, entry, cache, recorded), note));
        }
    }
    if (global) {
        auto lockfile = VORN_TRY(std::move(*global));
        if (lockfile) {
            check_installed_trees_ahead(*home, *lockfile, cache);
            const ScopeHooks recorded = scope_hooks_of(lockfile->capabilities);
            for (const auto& [id, entry] : lockfile->capabilities) {
                any = true;
                const bool shadowed = project && project->capabilities.contains(id);
                out_line(fmt::format("{}  global   {}{}", id, capability_status_text(*home, id, entry, cache, recorded),
                                     shadowed ? " [shadowed by project copy]" : ""));
            }
        }
    }
    // The memo only speeds up the next run; the status stands without it.
    (void)cache.save_tree_hashes();
    if (!any) out_line("no capabilities installed");
    return {};
}

}  // namespace vorn::cli
