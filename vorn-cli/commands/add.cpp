#include "vorn-cli/commands/add.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "vorn-cli/commands/adopt.h"
#include "vorn-cli/commands/install.h"
#include "vorn-cli/commands/mod.h"
#include "vorn-cli/display.h"
#include "vorn-cli/commands/path_parts.h"
#include "vorn-cli/commands/native_hook.h"
#include "vorn-core/git.h"
#include "vorn-core/lockfile.h"
#include "vorn-core/paths.h"
#include "vorn-core/resolver.h"
#include "vorn-core/skill_manifest.h"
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

Result<CapabilityManifest> synthetic_local_manifest(const fs::path& folder, std::optional<CapabilityType> type) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return fail(VornError::make(ErrorKind::not_found, fmt::format("directory not found: {}", shown(folder))));
    const std::optional<fs::path> name = last_plain_name(folder);
    if (!name) return fail(VornError::usage("capability directory must have a name"));

    std::vector<std::string> files;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(VornError::from_io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return fail(VornError::from_io(ec));
        const std::string file_name = it->path().filename().native();
        if (status.type() == fs::file_type::regular && file_name != "vorn.toml") files.push_back(file_name);
    }
    if (ec) return fail(VornError::from_io(ec));
    if (files.empty())
        return fail(VornError::usage(fmt::format("no source files found in {}", shown(folder))));
    std::sort(files.begin(), files.end());

    CapabilityManifest manifest;
    manifest.id = utf8::lossy(name->native());
    manifest.version = declared_version(folder).value_or("0.1.0");
    manifest.type = type.value_or(CapabilityType::skill);
    manifest.description = "Added from existing agent assets.";
    manifest.files = std::move(files);
    manifest.root = folder;
    return manifest;
}

Result<CapabilityManifest> load_or_synthetic_manifest(const fs::path& folder, std::optional<CapabilityType> type) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder / "vorn.toml", ec))) return load_manifest(folder);
    return synthetic_local_manifest(folder, type);
}

Result<std::size_t> add_missing_targets(const fs::path& install_root, bool global, const CapabilityManifest& manifest,
                                        const ResolvedCapability& resolved, std::span<const std::string> harnesses,
                                        bool report_progress) {
    const Scope scope = scope_of(global);
    const Lockfile before = VORN_TRY(require_scoped_lockfile(install_root, scope));
    auto it = before.capabilities.find(resolved.id);
    if (it == before.capabilities.end())
        return fail(VornError::make(ErrorKind::not_found, fmt::format("capability '{}' is not tracked", resolved.id)));
    const CapabilityLockEntry recorded = it->second;

    std::vector<std::string> missing;
    for (const std::string& harness : harnesses)
        if (!recorded.targets.contains(harness)) missing.push_back(harness);
    if (missing.empty()) return std::size_t{0};

    InstallRequest request;
    request.root = install_root;
    request.global = global;
    request.resolved = resolved;
    request.manifest = manifest;
    request.harnesses = missing;
    request.source = recorded.source;
    request.report_progress = report_progress;
    VORN_TRY(install_capability_accepting(request));

    Lockfile after = VORN_TRY(require_scoped_lockfile(install_root, scope));
    if (auto entry = after.capabilities.find(resolved.id); entry != after.capabilities.end()) {
        entry->second.version = recorded.version;
        entry->second.version_scheme = recorded.version_scheme;
        entry->second.description = recorded.description;
        entry->second.implementation = recorded.implementation;
        entry->second.parameters = recorded.parameters;
        entry->second.server = recorded.server;
    }
    VORN_TRY(write_scoped_lockfile(install_root, scope, after));
    return missing.size();
}

Result<std::size_t> add_targets_from_installed_dir(const fs::path& install_root, bool global, const fs::path& folder,
                                                   std::span<const std::string> harnesses, bool report_progress) {
    const CapabilityType type = infer_from_path(folder).first;
    const CapabilityManifest manifest = VORN_TRY(load_or_synthetic_manifest(folder, type));
    const ResolvedCapability resolved = VORN_TRY(resolve_capability(manifest));
    return add_missing_targets(install_root, global, manifest, resolved, harnesses, report_progress);
}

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
        VORN_TRY(validate_capability_id(*name));
        manifest.id = *name;
    }
    const ResolvedCapability resolved =
        VORN_TRY(chosen == CapabilityType::hook && hook_file
                     ? resolve_native_hook_capability(path, name, "0.1.0", *hook_file)
                     : resolve_capability(manifest));

    if (!global) {
        const std::optional<std::string> note = VORN_TRY(check_collision(resolved.id, std::nullopt));
        if (note) err_line(*note);
    }

    if (lies_in_harness_folder(install_root, path)) {
        const Lockfile lockfile = VORN_TRY(require_scoped_lockfile(install_root, scope_of(global)));
        if (!lockfile.capabilities.contains(resolved.id))
            return adopt_capability_in_place(install_root, global, path, manifest, resolved, folder_harness,
                                             harnesses);
        const std::size_t added =
            VORN_TRY(add_missing_targets(install_root, global, manifest, resolved, harnesses, true));
        if (added == 0)
            return fail(VornError::make(ErrorKind::refused, fmt::format("capability '{}' is already tracked", resolved.id))
                            .with_hint(fmt::format("use 'vorn update {}' for tracked changes", resolved.id)));
        return {};
    }

    InstallRequest request;
    request.root = install_root;
    request.global = global;
    request.resolved = resolved;
    request.manifest = std::move(manifest);
    request.harnesses.assign(harnesses.begin(), harnesses.end());
    request.report_progress = true;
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
        return cmd_add_git(install_root, global, source_text, harnesses, root, type, name, hook_file,
                           accept_unenforced, runtime_hook);

    if (name && name->find('@') != std::string::npos)
        return fail(VornError::usage(
                        fmt::format("'{}' carries a version requirement, which applies to git sources only", *name))
                        .with_hint("a local directory has no release tags; pass the name without '@'"));
    return cmd_add_local(install_root, global, *source, harnesses, root, type, name, hook_file, accept_unenforced,
                         runtime_hook);
}

}  // namespace vorn::cli
