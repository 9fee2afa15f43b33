#include "vorn-cli/commands/add.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vorn-cli/commands/mod.h"
#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/add_missing_targets.h"
#include "vorn-cli/lifecycle/adopt.h"
#include "vorn-cli/lifecycle/install.h"
#include "vorn-cli/lifecycle/native_hook.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/lock/resolver.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/model/skill_manifest.h"
#include "vorn-core/sources/git.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

std::string shown(const fs::path& path) { return utf8::lossy(path.native()); }

Scope scope_of(bool global) { return global ? Scope::global : Scope::project; }

// Whether `path` lies in a harness folder of the scope anchored at `root`:
// the first component below the root (or of the path itself when it is not
// under the root) is ".agents", ".claude" or ".cursor".
bool lies_in_harness_folder(const fs::path& root, const fs::path& path) {
    const fs::path canonical = canonical_or_self(path);
    std::optional<fs::path> first;
    if (const auto rest = lexical_rest(canonical, canonical_or_self(root))) {
        if (!rest->empty()) first = fs::path(rest->substr(0, rest->find('/')));
    } else if (const auto parts = path_components(canonical); !parts.empty()) {
        first = parts.front();
    }
    return first && (*first == ".agents" || *first == ".claude" || *first == ".cursor");
}

}  // namespace

Status cmd_add_local(const fs::path& install_root, bool global, const fs::path& source,
                     std::span<const std::string> harnesses, const fs::path& /*project_root*/,
                     std::optional<std::string_view> type, const std::optional<std::string>& name,
                     const std::optional<fs::path>& hook_file, bool accept_unenforced, bool runtime_hook) {
    const fs::path path = absolutize(install_root, source.native());
    const auto [inferred_type, folder_harness] = infer_from_path(path);
    std::optional<CapabilityType> requested;
    if (type) requested = parse_capability_type(*type);
    const CapabilityType chosen = requested.value_or(inferred_type);

    CapabilityManifest manifest = VORN_TRY(load_or_synthetic_manifest(path, chosen));
    if (name) {
        VORN_TRY(validate_new_capability_id(*name));
        manifest.id = *name;
    }
    const ResolvedCapability resolved = VORN_TRY(chosen == CapabilityType::hook && hook_file
                                                     ? resolve_native_hook_capability(path, name, "0.1.0", *hook_file)
                                                     : resolve_capability(manifest));

    if (!global) {
        const std::optional<std::string> note = VORN_TRY(check_collision(resolved.id, std::nullopt));
        if (note) err_line(*note);
    }

    if (lies_in_harness_folder(install_root, path)) {
        const Lockfile lockfile = VORN_TRY(require_scoped_lockfile(install_root, scope_of(global)));
        if (!lockfile.capabilities.contains(resolved.id))
            return adopt_capability_in_place(install_root, global, path, manifest, resolved, folder_harness, harnesses);
        const std::size_t added =
            VORN_TRY(add_missing_targets(install_root, global, manifest, resolved, harnesses, &terminal_progress()));
        if (added == 0)
            return fail(
                VornError::make(ErrorKind::refused, fmt::format("capability '{}' is already tracked", resolved.id))
                    .with_hint(fmt::format("use 'vorn update {}' for tracked changes", resolved.id)));
        return {};
    }

    InstallRequest request;
    request.root = install_root;
    request.global = global;
    request.resolved = resolved;
    request.manifest = std::move(manifest);
    request.harnesses.assign(harnesses.begin(), harnesses.end());
    request.progress = &terminal_progress();
    request.accept_unenforced = accept_unenforced;
    request.runtime_hook = runtime_hook;
    return install_capability_accepting(request);
}

Status cmd_add_local_path(const fs::path& project_root, const fs::path& path, std::string_view harness,
                          CapabilityType type) {
    const std::string one[] = {std::string(harness)};
    return cmd_add_local(project_root, false, path, one, project_root, type_name(type), std::nullopt, std::nullopt,
                         false, false);
}

Status cmd_add_accepting(const fs::path& root, const std::optional<fs::path>& source,
                         const std::optional<std::string>& name, std::optional<std::string_view> type,
                         std::span<const std::string> agent, bool global, const std::optional<fs::path>& hook_file,
                         bool accept_unenforced, bool runtime_hook) {
    if (!source) return fail(VornError::usage("source path or URL is required"));
    fs::path install_root = root;
    if (global) {
        install_root = VORN_TRY(home_dir());
        VORN_TRY(init_lockfile_at(global_lockfile(install_root)));
    }
    const std::vector<std::string> harnesses = VORN_TRY(resolve_agent_selection(install_root, agent, global));

    const std::string source_text = utf8::lossy(source->native());
    if (is_git_url(source_text))
        return cmd_add_git(install_root, global, source_text, harnesses, root, type, name, hook_file, accept_unenforced,
                           runtime_hook);

    if (name && name->find('@') != std::string::npos)
        return fail(VornError::usage(
                        fmt::format("'{}' carries a version requirement, which applies to git sources only", *name))
                        .with_hint("a local directory has no release tags; pass the name without '@'"));
    return cmd_add_local(install_root, global, *source, harnesses, root, type, name, hook_file, accept_unenforced,
                         runtime_hook);
}

}  // namespace vorn::cli
