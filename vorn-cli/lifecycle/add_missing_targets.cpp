/*
 * Adds harness targets to a capability the lockfile already tracks, and builds the manifest that
 * this needs from a local folder. `add_targets_from_installed_dir` is the path from a bare folder:
 * it infers the type from the path, loads or makes up a manifest, resolves it and passes both on.
 * `add_missing_targets` then installs for the harnesses not yet recorded and puts the recorded
 * description of the capability back into the lockfile. The lockfile is read before and after the
 * install, and that order is what keeps the old fields available.
 */
#include "vorn-cli/lifecycle/add_missing_targets.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vorn-cli/lifecycle/install.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/lock/resolver.h"
#include "vorn-core/model/skill_manifest.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

std::string shown(const fs::path& path) { return utf8::lossy(path.native()); }

Scope scope_of(bool global) { return global ? Scope::global : Scope::project; }

// Any other folder name, "skills" included, counts as a skill, so this is a default and not a
// check.
CapabilityType type_of_folder(std::string_view name) {
    if (name == "tools") return CapabilityType::tool;
    if (name == "hooks") return CapabilityType::hook;
    if (name == "mcp-servers") return CapabilityType::mcp_server;
    return CapabilityType::skill;
}

std::optional<std::string_view> harness_of_folder(std::string_view name) {
    if (name == ".claude") return "claude";
    if (name == ".cursor") return "cursor";
    if (name == ".agents") return "open-agents";
    return std::nullopt;
}

}  // namespace

Result<CapabilityManifest> synthetic_local_manifest(const fs::path& folder, std::optional<CapabilityType> type) {
    std::error_code ec;
    // The error-code overload returns false instead of throwing, so a path that cannot be examined
    // is reported as not found, like a missing one or a plain file.
    if (!fs::is_directory(folder, ec))
        return fail(VornError::make(ErrorKind::not_found, fmt::format("directory not found: {}", shown(folder))));
    const std::optional<fs::path> name = last_plain_name(folder);
    if (!name) return fail(VornError::usage("capability directory must have a name"));

    // The folder is taken whole, as a skill folder from git is: its
    // sub-folders hold the scripts, references and assets a skill uses.
    std::vector<std::string> files;
    VORN_TRY(walk_skill_dir(folder, "", files));
    if (files.empty()) return fail(VornError::usage(fmt::format("no source files found in {}", shown(folder))));
    // Sorting makes the manifest's file order independent of the order in which the walk finds the
    // files.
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

Result<CapabilityManifest> load_or_synthetic_manifest(const fs::path& folder, std::optional<CapabilityType> type,
                                                      ProgressSink* progress) {
    std::error_code ec;
    // `symlink_status` does not follow links, so a dangling link named vorn.toml still counts as
    // present and goes to `load_manifest`, instead of being passed over for a made-up manifest.
    if (!fs::exists(fs::symlink_status(folder / "vorn.toml", ec))) return synthetic_local_manifest(folder, type);
    std::vector<std::string> notes;
    Result<CapabilityManifest> manifest = load_manifest(folder, &notes);
    // Notes are passed on before the result is returned, so those gathered ahead of a failed load
    // are shown too. A null `progress` drops them.
    if (progress)
        for (const std::string& note : notes) progress->note(note);
    return manifest;
}

Result<std::size_t> add_missing_targets(const fs::path& install_root, bool global, const CapabilityManifest& manifest,
                                        const ResolvedCapability& resolved, std::span<const std::string> harnesses,
                                        ProgressSink* progress) {
    const Scope scope = scope_of(global);
    const Lockfile before = VORN_TRY(require_scoped_lockfile(install_root, scope));
    auto it = before.capabilities.find(resolved.id);
    if (it == before.capabilities.end())
        return fail(VornError::make(ErrorKind::not_found, fmt::format("capability '{}' is not tracked", resolved.id)));
    // This copy from before the install is the source for the fields restored below.
    const CapabilityLockEntry recorded = it->second;

    std::vector<std::string> missing;
    for (const std::string& harness : harnesses)
        if (!recorded.targets.contains(harness)) missing.push_back(harness);
    // Returning here skips both the install and the lockfile write when every requested harness is
    // already recorded.
    if (missing.empty()) return std::size_t{0};

    InstallRequest request;
    request.root = install_root;
    request.global = global;
    request.resolved = resolved;
    request.manifest = manifest;
    // Only the harnesses without a target are passed on; with "claude" recorded and "claude" and
    // "cursor" asked for, the request names "cursor" alone.
    request.harnesses = missing;
    // The recorded source is kept, so adding a harness from a local folder does not change where
    // the capability is said to come from.
    request.source = recorded.source;
    request.progress = progress;
    VORN_TRY(install_capability_accepting(request));

    // Read again because `before` predates the install; writing that older state back would lose
    // what the install recorded.
    Lockfile after = VORN_TRY(require_scoped_lockfile(install_root, scope));
    if (auto entry = after.capabilities.find(resolved.id); entry != after.capabilities.end()) {
        // The manifest may be synthetic, with version "0.1.0" and a stock description, so the
        // recorded values replace whatever the install took from it. Targets are left out of this
        // list on purpose of keeping the new ones.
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
                                                   std::span<const std::string> harnesses, ProgressSink* progress) {
    // Just the type is used here; the harnesses to add come from the caller, not from the path. A
    // folder with its own vorn.toml ignores the inferred type.
    const CapabilityType type = infer_from_path(folder).first;
    const CapabilityManifest manifest = VORN_TRY(load_or_synthetic_manifest(folder, type, progress));
    const ResolvedCapability resolved = VORN_TRY(resolve_capability(manifest));
    return add_missing_targets(install_root, global, manifest, resolved, harnesses, progress);
}

std::pair<CapabilityType, std::string> infer_from_path(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path_components(path)) parts.push_back(utf8::lossy(part.native()));
    if (parts.empty()) return {CapabilityType::skill, "open-agents"};
    std::string harness = "open-agents";
    std::optional<std::string> candidate;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (auto h = harness_of_folder(parts[i])) {
            harness = std::string(*h);
            // The last harness folder in the path wins, and `candidate` is replaced with it:
            // "/a/.claude/hooks/.cursor/tools/t" gives tool and "cursor". If that folder ends the
            // path, the earlier candidate is cleared.
            candidate = i + 1 < parts.size() ? std::optional<std::string>(parts[i + 1]) : std::nullopt;
        }
    }
    CapabilityType type = CapabilityType::skill;
    if (candidate) {
        type = type_of_folder(*candidate);
    } else if (parts.size() > 1) {
        // With nothing after a harness folder, or no such folder, the parent of the last part
        // decides: "/x/hooks/h1" gives hook and the default "open-agents".
        type = type_of_folder(parts[parts.size() - 2]);
    }
    return {type, harness};
}

}  // namespace vorn::cli
