#include "vorn-cli/lifecycle/pack_staging.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/lifecycle/capability_index.h"
#include "vorn-cli/lifecycle/install.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/pack/extract.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

std::string shown(const fs::path& path) { return utf8::lossy(path.native()); }

VornError unknown_target(std::string_view id) { return VornError::usage(fmt::format("unknown harness '{}'", id)); }

Result<const AgentAdapter*> target_adapter(std::string_view id) {
    auto kind = adapter_kind_from_id(id);
    if (!kind) return fail(unknown_target(id));
    return &adapter_for(*kind);
}

// Copies the project's regular file at `relative` into the staging project.
Status copy_if_regular(const fs::path& project, const fs::path& staging, std::string_view relative) {
    const fs::path from = project / relative;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(from, ec))) return {};
    // A shared file that is a link is used only when it leads inside the project.
    VORN_TRY(require_inside(project, from, "read"));
    std::string bytes = VORN_TRY(read_regular_file(from, SIZE_MAX));
    const fs::path to = staging / relative;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return fail(io_error_at("create", to.parent_path(), ec));
    return write_text_file(to, bytes);
}

Status collect_below(const fs::path& staging, const fs::path& folder, const std::string& owned, MutationMap& map) {
    for (const std::string& name : VORN_TRY(sorted_names(folder))) {
        const fs::path path = folder / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return fail(io_error_at("read", path, std::error_code(errno, std::generic_category())));
        if (S_ISDIR(st.st_mode)) {
            VORN_TRY(collect_below(staging, path, owned, map));
        } else if (S_ISREG(st.st_mode)) {
            map.insert_or_assign(path_text(path.lexically_relative(staging).native()), MutationEntry{true, owned});
        } else if (S_ISLNK(st.st_mode)) {
            return fail(
                VornError::make(ErrorKind::refused,
                                fmt::format("symbolic links are not allowed in staged pack output: {}", shown(path))));
        }
    }
    return {};
}

// The staged target `harness` of entry `id`, or none.
const TargetLockEntry* staged_target(const std::map<std::string, CapabilityLockEntry>& capabilities,
                                     const std::string& id, std::string_view harness) {
    auto entry = capabilities.find(id);
    if (entry == capabilities.end()) return nullptr;
    auto target = entry->second.targets.find(std::string(harness));
    return target == entry->second.targets.end() ? nullptr : &target->second;
}

// Whether relative path `path` lies at or below `folder`, component by component.
bool starts_with_components(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) return false;
    return path.size() == folder.size() || folder.empty() || path[folder.size()] == '/';
}

}  // namespace

bool ComponentOrder::operator()(const std::string& a, const std::string& b) const { return component_less(a, b); }

Result<std::vector<std::string>> canonical_target_ids(std::span<const std::string> ids) {
    std::set<std::string> canonical;
    for (const std::string& id : ids) canonical.emplace(VORN_TRY(target_adapter(id))->id());
    return std::vector<std::string>(canonical.begin(), canonical.end());
}

Status copy_shared_configuration(const fs::path& project, const fs::path& staging,
                                 std::span<const std::string> targets) {
    VORN_TRY(copy_if_regular(project, staging, project_config(fs::path()).string()));
    for (const std::string& target : targets) {
        const AgentAdapter* adapter = VORN_TRY(target_adapter(target));
        VORN_TRY(copy_if_regular(project, staging, adapter->hook_settings_relpath()));
        VORN_TRY(copy_if_regular(project, staging, adapter->mcp_config_relpath()));
    }
    return {};
}

Status validate_artifact_member(const pack::PackArtifactCapability& capability, const CapabilityManifest& manifest) {
    if (manifest.id != capability.id || manifest.version != capability.version || manifest.type != capability.type)
        return fail(
            VornError::corrupt(fmt::format("artifact source metadata does not match capability '{}'", capability.id)));
    return {};
}

Status validate_staged_target_hashes(const fs::path& staging, const pack::PackArtifactMetadata& metadata,
                                     std::span<const std::string> targets) {
    for (const std::string& id : targets) {
        auto target = std::find_if(metadata.targets.begin(), metadata.targets.end(),
                                   [&](const pack::PackArtifactTarget& t) { return t.id == id; });
        if (target == metadata.targets.end())
            return fail(VornError::usage(fmt::format("pack '{}' has no target '{}'", metadata.name, id)));
        for (const pack::PackArtifactTargetCapability& capability : target->capabilities) {
            const fs::path folder = VORN_TRY(require_scoped_path(staging, capability.installed_path));
            if (!VORN_TRY(matches_recorded(folder, capability.sha256)))
                return fail(VornError::corrupt(
                    fmt::format("rendered target hash mismatch for '{}' on '{}'", capability.id, id)));
        }
    }
    return {};
}

Status collect_mutation_tree(const fs::path& staging, const fs::path& folder, MutationMap& map) {
    return collect_below(staging, folder, path_text(folder.lexically_relative(staging).native()), map);
}

Result<std::vector<FileMutation>> collect_install_mutations(const fs::path& project, const fs::path& staging,
                                                            std::span<const pack::PackArtifactCapability> capabilities,
                                                            const std::map<std::string, CapabilityLockEntry>& staged,
                                                            std::span<const std::string> targets) {
    MutationMap map;
    // Whether the project tracks the capability index, by harness; a lockfile
    // that cannot be read tracks nothing.
    const auto project_lockfile = require_lockfile(project);
    for (const std::string& target : targets) {
        const AgentAdapter* adapter = VORN_TRY(target_adapter(target));
        const std::string harness(adapter->id());
        for (const pack::PackArtifactCapability& capability : capabilities) {
            const TargetLockEntry* entry = staged_target(staged, capability.id, harness);
            if (!entry)
                return fail(VornError::make(
                    ErrorKind::internal,
                    fmt::format("staged lockfile is missing '{}' for target '{}'", capability.id, harness)));
            VORN_TRY(
                collect_mutation_tree(staging, VORN_TRY(require_scoped_path(staging, entry->installed_path)), map));
            for (const ManagedHook& hook : entry->managed_hooks) {
                VORN_TRY(require_scoped_path(staging, hook.settings_path));
                map.insert_or_assign(hook.settings_path, MutationEntry{false, {}, true});
            }
        }
        const std::string index_id(kCapabilityIndexId);
        if (const TargetLockEntry* index = staged_target(staged, index_id, harness)) {
            const fs::path folder = VORN_TRY(require_scoped_path(staging, index->installed_path));
            VORN_TRY(collect_mutation_tree(staging, folder, map));
            if (project_lockfile && staged_target(project_lockfile->capabilities, index_id, harness)) {
                const std::string prefix = path_text(folder.lexically_relative(staging).native());
                for (auto& [path, mutation] : map)
                    if (starts_with_components(path, prefix)) mutation.create_only = false;
            }
        }
        const std::string config(adapter->mcp_config_relpath());
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(staging / config, ec)))
            map.insert_or_assign(config, MutationEntry{false, {}, true});
    }
    map.insert_or_assign("vorn.lock", MutationEntry{false, {}});
    return mutations_from_map(project, staging, map);
}

Result<std::vector<FileMutation>> mutations_from_map(const fs::path& project, const fs::path& staging,
                                                     const MutationMap& map) {
    std::vector<FileMutation> mutations;
    mutations.reserve(map.size());
    for (const auto& [path, entry] : map) {
        const fs::path from = staging / path;
        // Read from the staging project when it is written, never held whole.
        if (auto opened = open_regular_file(from); !opened)
            return fail(VornError::make(ErrorKind::internal, fmt::format("staged pack output is missing {}: {}",
                                                                         shown(from), io_reason(opened.error()))));
        // A staged file that runs (a hook's script) runs in the project too.
        struct stat st {};
        const bool executable = ::stat(from.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
        mutations.push_back(FileMutation{project / path, FileContents::of_file(from), entry.create_only,
                                         entry.owned_folder.empty() ? fs::path() : project / entry.owned_folder,
                                         executable, entry.through_link});
    }
    return mutations;
}

Result<PackTempFolder> create_pack_temp_folder(std::string_view prefix) {
    const fs::path temp = VORN_TRY(system_temp_folder());
    for (const std::string_view stale : {kPackStagePrefix, kPackUpdatePrefix}) TempFolder::remove_stale(temp, stale);
    return PackTempFolder{VORN_TRY(TempFolder::create_owned(temp, prefix))};
}

Result<PackTempFolder> create_staging_project() { return create_pack_temp_folder(kPackStagePrefix); }

Result<StagedArtifact> stage_artifact(const fs::path& artifact) {
    PackTempFolder staging = VORN_TRY(create_staging_project());
    pack::ExtractedArtifact extracted =
        VORN_TRY(pack::extract_artifact(artifact, "sources", staging.path() / "sources"));
    return StagedArtifact{std::move(extracted.metadata), std::move(extracted.sha256), std::move(staging)};
}

Result<MemberNotes> install_staged_members(const fs::path& staging, const pack::PackArtifactMetadata& metadata,
                                           std::span<const std::string> targets, StagedInstalls mode) {
    MemberNotes notes;
    // Nobody sees the staging project until the commit: its lockfile may
    // stay in memory between the members, and the capability index, which
    // depends only on the final lockfile, is regenerated once at the end.
    const bool batched = mode == StagedInstalls::batched;
    Lockfile lockfile;
    if (batched) lockfile = VORN_TRY(read_lockfile_at(staging / "vorn.lock"));
    for (const pack::PackArtifactCapability& capability : metadata.capabilities) {
        const fs::path folder = VORN_TRY(require_scoped_path(staging / "sources", capability.id));
        std::vector<std::string>& member_notes = notes.emplace_back(capability.id, std::vector<std::string>()).second;
        CapabilityManifest manifest = VORN_TRY(load_manifest(folder, &member_notes));
        VORN_TRY(validate_artifact_member(capability, manifest));
        InstallRequest request;
        request.root = staging;
        request.resolved = VORN_TRY(resolve_capability(manifest));
        request.manifest = std::move(manifest);
        request.harnesses.assign(targets.begin(), targets.end());
        if (batched) request.lockfile = &lockfile;
        VORN_TRY(install_capability_accepting(request));
    }
    if (batched) {
        VORN_TRY(write_lockfile_at(staging / "vorn.lock", lockfile));
        VORN_TRY(regenerate_capability_index(staging, Scope::project));
    }
    VORN_TRY(validate_staged_target_hashes(staging, metadata, targets));
    return notes;
}

VornError naming_project_files(VornError error, const fs::path& staging, const fs::path& project) {
    const std::string from = staging.native() + "/";
    const std::string sources = from + "sources/";
    const std::string to = project.native() + "/";
    const auto rename = [&](std::string& text) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            if (text.compare(at, sources.size(), sources) == 0) {
                at += sources.size();
                continue;
            }
            text.replace(at, from.size(), to);
            at += to.size();
        }
    };
    rename(error.message);
    if (error.hint) rename(*error.hint);
    return error;
}

namespace {

// The first entry below `folder` that is not a folder, depth first in byte
// order of names; links are not followed. None when there is none.
Result<std::optional<fs::path>> first_non_folder(const fs::path& folder) {
    for (const std::string& name : VORN_TRY(sorted_names(folder))) {
        const fs::path path = folder / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return fail(io_error_at("read", path, std::error_code(errno, std::generic_category())));
        if (!S_ISDIR(st.st_mode)) return std::optional<fs::path>(path);
        if (auto found = VORN_TRY(first_non_folder(path))) return found;
    }
    return std::optional<fs::path>();
}

}  // namespace

Status check_member_folders(const fs::path& project, const pack::PackArtifactMetadata& metadata,
                            std::span<const std::string> targets, std::span<const std::string> kept) {
    for (const std::string& id : targets) {
        auto target = std::find_if(metadata.targets.begin(), metadata.targets.end(),
                                   [&](const pack::PackArtifactTarget& t) { return t.id == id; });
        if (target == metadata.targets.end()) continue;
        for (const pack::PackArtifactTargetCapability& capability : target->capabilities) {
            if (std::ranges::find(kept, capability.id) != kept.end()) continue;
            const fs::path folder = VORN_TRY(require_scoped_path(project, capability.installed_path));
            struct stat st {};
            if (::lstat(folder.c_str(), &st) != 0) continue;
            std::optional<fs::path> found = folder;
            if (S_ISDIR(st.st_mode)) found = VORN_TRY(first_non_folder(folder));
            if (found)
                return fail(VornError::make(ErrorKind::refused,
                                            fmt::format("refusing to overwrite untracked file at {}", shown(*found))));
        }
    }
    return {};
}

Status record_pack_sources(Lockfile& staged, std::span<const pack::PackArtifactCapability> capabilities,
                           const PackProvenance& pack, std::string_view what) {
    for (const pack::PackArtifactCapability& capability : capabilities) {
        auto entry = staged.capabilities.find(capability.id);
        if (entry == staged.capabilities.end())
            return fail(VornError::make(ErrorKind::internal,
                                        fmt::format("staged pack {} did not track '{}'", what, capability.id)));
        PackProvenance source = pack;
        source.path = capability.source_path;
        entry->second.source = CapabilitySource(std::move(source));
        entry->second.version_scheme = version_scheme_for(entry->second.source, entry->second.version);
    }
    return {};
}

}  // namespace vorn::cli
