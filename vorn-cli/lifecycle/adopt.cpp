#include "vorn-cli/lifecycle/adopt.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vorn-cli/lifecycle/capability_index.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/path_parts.h"

namespace fs = std::filesystem;

namespace vorn::cli {

std::string relative_or_absolute_canonical(const fs::path& path, const fs::path& base) {
    if (const auto rest = lexical_rest(canonical_or_self(path), canonical_or_self(base))) return path_text(*rest);
    return relative_or_absolute_fs(path, base);
}

Status adopt_capability_in_place(const fs::path& install_root, bool global, const fs::path& path,
                                 const CapabilityManifest& manifest, const ResolvedCapability& resolved,
                                 std::string_view folder_harness, std::span<const std::string> harnesses,
                                 ProgressSink* progress) {
    for (const std::string& harness : harnesses) {
        if (harness != folder_harness)
            return fail(VornError::usage(fmt::format("{} is already in the '{}' agent layout; use -a {}",
                                                     relative_or_absolute_fs(path, install_root), folder_harness,
                                                     folder_harness)));
    }
    const Scope scope = global ? Scope::global : Scope::project;
    Lockfile lockfile = VORN_TRY(require_scoped_lockfile(install_root, scope));
    if (lockfile.capabilities.contains(resolved.id))
        return fail(VornError::make(ErrorKind::refused, fmt::format("capability '{}' is already tracked", resolved.id))
                        .with_hint(fmt::format("use 'vorn update {}' for tracked changes", resolved.id)));

    const std::string digest = VORN_TRY(store_tree(VORN_TRY(home_dir()), path));

    const std::string recorded = relative_or_absolute_canonical(path, install_root);
    TargetLockEntry target;
    target.installed_path = recorded;
    target.sha256 = digest;
    target.ownership = TargetOwnership::imported;

    CapabilityLockEntry entry;
    entry.type = resolved.capability_type;
    entry.version = resolved.version;
    entry.version_scheme = VersionScheme::declared;
    entry.description = resolved.description;
    entry.source = CapabilitySource(LocalSource{recorded});
    entry.implementation = manifest.implementation;
    entry.parameters = manifest.parameters;
    entry.server = manifest.server;
    entry.targets.emplace(std::string(folder_harness), std::move(target));
    lockfile.capabilities.insert_or_assign(resolved.id, std::move(entry));

    VORN_TRY(write_scoped_lockfile(install_root, scope, lockfile));
    VORN_TRY(regenerate_capability_index(install_root, scope));

    if (progress)
        progress->line(fmt::format("added {} ({}, {}) -> {}", resolved.id, type_name(resolved.capability_type),
                                   folder_harness, recorded));
    return {};
}

}  // namespace vorn::cli
