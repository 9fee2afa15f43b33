#include "vorn-cli/lifecycle/apply_pack_update.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/lifecycle/capability_index.h"
#include "vorn-cli/lifecycle/commit_mutations.h"
#include "vorn-core/harness/hook_command.h"
#include "vorn-core/harness/prune.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/signal_cleanup.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

// Two paths name the same place once "." and ".." are resolved by their
// text and trailing separators dropped.
bool same_place(const fs::path& a, const fs::path& b) {
    return path_components(a.lexically_normal()) == path_components(b.lexically_normal());
}

VornError not_vorns(std::string_view what, std::string_view recorded, std::string_view id, std::string_view harness,
                    std::string_view expected) {
    return VornError::make(ErrorKind::refused,
                           fmt::format("refusing to update a pack through {} '{}' recorded for '{}' on agent '{}': "
                                       "vorn installs it at '{}'",
                                       what, recorded, id, harness, expected))
        .with_hint("vorn.lock was changed by hand; restore the path vorn recorded, then run the command again");
}

Status check_target(const fs::path& root, std::string_view id, const CapabilityLockEntry& entry,
                    std::string_view harness, const TargetLockEntry& target) {
    const auto kind = adapter_kind_from_id(harness);
    if (!kind) return fail(VornError::usage(fmt::format("unknown harness '{}'", harness)));
    const AgentAdapter& adapter = adapter_for(*kind);

    if (!target.installed_path.empty()) {
        const std::string own = fmt::format("{}/{}/{}", adapter.dir_prefix(), type_folder(entry.type), id);
        const fs::path folder = absolutize(root, target.installed_path);
        if (!same_place(folder, root / own))
            return fail(not_vorns("installed path", target.installed_path, id, harness, own));
        VORN_TRY(require_inside(root, folder, "delete"));
        // The folder is vorn's whole: a link there is never followed.
        VORN_TRY(require_no_links_below(folder, folder, "delete"));
    }
    const std::string_view settings = adapter.hook_settings_relpath();
    for (const ManagedHook& hook : target.managed_hooks) {
        const fs::path path = absolutize(root, hook.settings_path);
        if (!same_place(path, root / settings))
            return fail(not_vorns("hook settings path", hook.settings_path, id, harness, settings));
        VORN_TRY(require_inside(root, path, "write"));
    }
    if (target.managed_mcp_entry) {
        const std::string_view config = adapter.mcp_config_relpath();
        const std::string& recorded = target.managed_mcp_entry->config_path;
        const fs::path path = absolutize(root, recorded);
        if (!same_place(path, root / config))
            return fail(not_vorns("MCP configuration path", recorded, id, harness, config));
        VORN_TRY(require_inside(root, path, "write"));
    }
    return {};
}

Status check_entry(const fs::path& root, const Lockfile& lockfile, std::string_view id) {
    const auto found = lockfile.capabilities.find(std::string(id));
    if (found == lockfile.capabilities.end()) return {};
    for (const auto& [harness, target] : found->second.targets)
        VORN_TRY(check_target(root, id, found->second, harness, target));
    return {};
}

std::string shown(const fs::path& path) { return utf8::lossy(path.native()); }

// The project-relative form of a recorded path that the record checks
// proved to lie in the project.
std::string relative_record(const fs::path& root, std::string_view recorded) {
    return lexical_rest(absolutize(root, recorded).lexically_normal(), root.lexically_normal()).value_or(std::string());
}

// What the old install owns for `targets`: the files of the members' and the
// index's installed folders, and the shared files their hooks and MCP entries
// live in; `folders` gets each installed folder walked.
Status collect_owned(const fs::path& root, const Lockfile& lockfile, const std::vector<std::string>& members,
                     const std::vector<std::string>& targets, ProjectPaths& owned, std::vector<fs::path>& folders) {
    auto own = [&](const std::string& id) -> Status {
        const auto entry = lockfile.capabilities.find(id);
        if (entry == lockfile.capabilities.end()) return {};
        for (const std::string& harness : targets) {
            const auto target = entry->second.targets.find(harness);
            if (target == entry->second.targets.end()) continue;
            const TargetLockEntry& recorded = target->second;
            if (!recorded.installed_path.empty()) {
                const fs::path folder = absolutize(root, recorded.installed_path).lexically_normal();
                std::error_code ec;
                if (fs::is_directory(fs::symlink_status(folder, ec))) {
                    VORN_TRY(collect_project_tree(root, folder, owned));
                    folders.push_back(folder);
                }
            }
            if (id == kCapabilityIndexId) continue;
            std::vector<std::string> shared;
            for (const ManagedHook& hook : recorded.managed_hooks)
                shared.push_back(relative_record(root, hook.settings_path));
            if (recorded.managed_mcp_entry)
                shared.push_back(relative_record(root, recorded.managed_mcp_entry->config_path));
            for (std::string& path : shared)
                if (!path.empty()) owned.insert(std::move(path));
        }
        return {};
    };
    for (const std::string& id : members) VORN_TRY(own(id));
    return own(std::string(kCapabilityIndexId));
}

// The installed folder among `folders` that holds `path`; empty for none.
fs::path owning_folder(const fs::path& path, const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders)
        if (lexical_rest(path, folder)) return folder;
    return {};
}

}  // namespace

Status check_pack_records(const fs::path& root, const Lockfile& lockfile, const std::vector<std::string>& members) {
    for (const std::string& id : members) VORN_TRY(check_entry(root, lockfile, id));
    return check_entry(root, lockfile, kCapabilityIndexId);
}

Status collect_project_tree(const fs::path& root, const fs::path& folder, ProjectPaths& owned) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) return fail(io_error_at("list", folder, ec));
    std::ranges::sort(
        entries, [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const fs::path& entry : entries) {
        if (is_repository_entry(entry.filename().native())) continue;
        const fs::file_status status = fs::symlink_status(entry, ec);
        if (ec) return fail(io_error_at("read", entry, ec));
        if (fs::is_regular_file(status)) {
            const auto relative = lexical_rest(entry, root);
            if (!relative || relative->empty())
                return fail(
                    VornError::make(ErrorKind::io, fmt::format("{} does not lie below {}", shown(entry), shown(root))));
            owned.insert(*relative);
        } else if (fs::is_directory(status)) {
            VORN_TRY(collect_project_tree(root, entry, owned));
        }
    }
    return {};
}

Result<std::vector<std::string>> apply_pack_update(const fs::path& root, const Lockfile& lockfile,
                                                   const PackProvenance& installed,
                                                   const std::vector<std::string>& members,
                                                   const StagedArtifact& artifact,
                                                   const std::vector<std::string>& targets) {
    // Nothing below may read, write or delete through a path that vorn did
    // not record as its own.
    VORN_TRY(check_pack_records(root, lockfile, members));

    const fs::path& stage = artifact.staging.path();
    const fs::path staged_lockfile = project_lockfile(stage);
    VORN_TRY(write_lockfile_at(staged_lockfile, lockfile));
    Lockfile staged = VORN_TRY(read_lockfile_at(staged_lockfile));

    ProjectPaths owned;
    std::vector<fs::path> owned_folders;
    VORN_TRY(collect_owned(root, lockfile, members, targets, owned, owned_folders));

    VORN_TRY(copy_shared_configuration(root, stage, targets));

    // The old members leave the staging project: their hook registrations and
    // MCP entries go from the staged copies of the shared files.
    for (const std::string& id : members) {
        const auto entry = lockfile.capabilities.find(id);
        if (entry == lockfile.capabilities.end()) continue;
        for (const std::string& harness : targets) {
            const auto target = entry->second.targets.find(harness);
            if (target == entry->second.targets.end()) continue;
            const auto kind = adapter_kind_from_id(harness);
            if (!kind) return fail(VornError::usage(fmt::format("unknown harness '{}'", harness)));
            const InstalledParts parts{entry->second.type, target->second.managed_hooks,
                                       target->second.managed_mcp_entry.has_value(), true,
                                       scope_hooks_of(lockfile.capabilities)};
            VORN_TRY(adapter_for(*kind).remove(id, stage, parts));
        }
        staged.capabilities.erase(id);
    }
    VORN_TRY(write_lockfile_at(staged_lockfile, staged));

    const pack::PackArtifactMetadata& metadata = artifact.metadata;
    for (const pack::PackArtifactCapability& capability : metadata.capabilities) {
        if (staged.capabilities.contains(capability.id))
            return fail(VornError::make(ErrorKind::refused,
                                        fmt::format("capability '{}' in pack {} {} is already tracked from another "
                                                    "source; pack update is all-or-nothing",
                                                    capability.id, metadata.name, metadata.version)));
    }
    // A member the update adds may not take over a file of the user's in its folder.
    VORN_TRY(check_member_folders(root, metadata, targets, members));

    auto staged_members = install_staged_members(stage, metadata, targets);
    if (!staged_members) return fail(naming_project_files(std::move(staged_members.error()), stage, root));
    std::vector<std::string> notes;
    for (auto& [id, member_notes] : *staged_members)
        if (std::ranges::find(members, id) == members.end())
            for (std::string& note : member_notes) notes.push_back(std::move(note));
    staged = VORN_TRY(read_lockfile_at(staged_lockfile));
    const PackProvenance provenance{metadata.name,       metadata.version, artifact.sha256, installed.registry, {},
                                    installed.plain_http};
    VORN_TRY(record_pack_sources(staged, metadata.capabilities, provenance, "update"));
    VORN_TRY(write_lockfile_at(staged_lockfile, staged));

    std::vector<FileMutation> mutations =
        VORN_TRY(collect_install_mutations(root, stage, metadata.capabilities, staged.capabilities, targets));

    // What the old install owned may be overwritten; what the staged state
    // still holds is written back; the rest is stale.
    std::map<std::string, std::size_t, ComponentOrder> planned;
    for (std::size_t i = 0; i < mutations.size(); ++i)
        if (auto rest = lexical_rest(mutations[i].path, root)) planned.emplace(std::move(*rest), i);
    MutationMap kept;
    std::vector<FileRemoval> stale;
    for (const std::string& relative : owned) {
        if (const auto found = planned.find(relative); found != planned.end()) {
            mutations[found->second].create_only = false;
            continue;
        }
        const fs::path target = root / relative;
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(stage / relative, ec))) {
            const fs::path folder = owning_folder(target, owned_folders);
            // Outside an installed folder: a shared file its hooks or MCP entry lived in.
            kept.emplace(relative, folder.empty() ? MutationEntry{false, {}, true}
                                                  : MutationEntry{false, *lexical_rest(folder, root)});
        } else {
            stale.push_back(FileRemoval{target, owning_folder(target, owned_folders)});
        }
    }
    for (FileMutation& mutation : VORN_TRY(mutations_from_map(root, stage, kept)))
        mutations.push_back(std::move(mutation));

    // A signal's clean-up waits for the commit and the removal of what the
    // new version no longer holds, so that the lockfile describes the result.
    const CleanupDeferred commit;
    VORN_TRY(commit_mutations(root, mutations, stale));
    say_on_signal(fmt::format("note: interrupted after pack {} was updated to {}; vorn.lock records it", metadata.name,
                              metadata.version));
    return notes;
}

}  // namespace vorn::cli
