#include "vorn-cli/lifecycle/project_pack.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include "vorn-cli/lifecycle/update.h"
#include "vorn-core/harness/harness_entry_status.h"
#include "vorn-core/harness/hook_command.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/skill_manifest.h"
#include "vorn-core/model/tool.h"
#include "vorn-core/report/materialize.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/sources/git.h"
#include "vorn-core/util/file_contents.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/text_file.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

VornError io_error(std::error_code ec) { return VornError::from_io(ec); }

Status create_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(io_error(ec));
    return {};
}

// "capabilities/member-" and `n` zero-padded to four digits.
std::string member_folder_name(std::size_t n) { return fmt::format("capabilities/member-{:04}", n); }

// The synthetic skill manifest of `folder`, carrying the lock entry's name,
// version and description.
Result<CapabilityManifest> synthetic_from_entry(const fs::path& folder, std::string_view name,
                                                const CapabilityLockEntry& entry) {
    CapabilityManifest manifest = VORN_TRY(synthetic_manifest(folder, name, entry.version));
    manifest.description = entry.description;
    return manifest;
}

// The manifest of a selected capability rebuilt from its recorded source,
// copied into `member`. A git clone lives only while its files are copied.
Status materialise_member(const fs::path& project_root, std::string_view name, const CapabilityLockEntry& entry,
                          const fs::path& member, CapabilityManifest& manifest) {
    const bool skill = entry.type == CapabilityType::skill;
    if (const auto* local = entry.source.get<LocalSource>()) {
        if (!local->path.empty()) {
            const fs::path folder = absolutize(project_root, local->path);
            std::error_code ec;
            if (fs::is_regular_file(fs::status(folder / "vorn.toml", ec))) {
                manifest = VORN_TRY(load_manifest(folder));
                return copy_manifest_source(manifest, member);
            }
        }
        if (!skill) return fail(unsupported_source_error(name, entry));
        manifest = VORN_TRY(synthetic_from_entry(VORN_TRY(installed_source(project_root, name, entry)), name, entry));
        return copy_manifest_source(manifest, member);
    }
    if (!skill) return fail(unsupported_source_error(name, entry));
    if (const auto* git = entry.source.get<GitSource>()) {
        Checkout checkout = VORN_TRY(clone_to_temp(git->url, git->ref));
        const fs::path folder = VORN_TRY(capability_in_checkout(checkout.folder, git->path, entry.type));
        manifest = VORN_TRY(synthetic_from_entry(folder, name, entry));
        return copy_manifest_source(manifest, member);
    }
    manifest = VORN_TRY(synthetic_from_entry(VORN_TRY(installed_source(project_root, name, entry)), name, entry));
    return copy_manifest_source(manifest, member);
}

// The reasons one target of a selected capability differs from what
// vorn.lock accepted: its installed tree, then each hook registration.
Result<std::vector<std::string>> unaccepted_changes(const fs::path& project_root, const TargetLockEntry& target,
                                                    std::string_view name, const ScopeHooks& recorded) {
    const HookFolder own = recorded_hook_folder(project_root, target.installed_path, name, recorded);
    std::vector<std::string> reasons;
    if (!target.installed_path.empty()) {
        const fs::path installed = VORN_TRY(require_scoped_path(project_root, target.installed_path));
        const Result<bool> same = matches_recorded(installed, target.sha256);
        if (!same || !*same) reasons.push_back(target.installed_path);
    }
    for (const ManagedHook& hook : target.managed_hooks) {
        VORN_TRY(require_scoped_path(project_root, hook.settings_path));
        if (managed_hook_status(hook, own) != kClean)
            reasons.push_back(fmt::format("{}#{}", hook.settings_path, hook.event));
    }
    return reasons;
}

// What keeps the edits of an installed copy of `name` through the update that
// accepts them: the folder an update reads again, or the update that takes
// the copy as it is.
std::string keeping_edits(std::string_view name, const CapabilityLockEntry& entry) {
    if (const LocalSource* local = entry.source.get<LocalSource>()) {
        if (is_in_place_source_path(local->path))
            return fmt::format("run 'vorn update {}' to accept those of '{}'", name, name);
        return fmt::format("carry those of '{}' into its source folder {} and run 'vorn update {} --force'", name,
                           local->path, name);
    }
    if (entry.source.get<GitSource>())
        return fmt::format("commit those of '{}' to {} and run 'vorn update {} --force'", name,
                           describe_origin(entry.source), name);
    return fmt::format("'{}' comes from {}, which keeps no edit ('vorn update {} --force' puts its copy back)", name,
                       describe_origin(entry.source), name);
}

}  // namespace

VornError unsupported_source_error(std::string_view name, const CapabilityLockEntry& entry) {
    std::string suffix;
    if (const auto* pack = entry.source.get<PackProvenance>())
        suffix = fmt::format(" from pack {} {}", pack->name, pack->version);
    return VornError::make(ErrorKind::unsupported, fmt::format("cannot reconstruct portable source for {} capability "
                                                               "'{}'{}",
                                                               type_name(entry.type), name, suffix))
        .with_hint("reinstall it from a manifest-backed local source, or select a different capability");
}

Result<fs::path> installed_source(const fs::path& project_root, std::string_view name,
                                  const CapabilityLockEntry& entry) {
    for (const auto& [harness, target] : entry.targets) {
        if (target.installed_path.empty()) continue;
        // A recorded path is outside input: it must stay in the project, and
        // so must the folder it reaches through links.
        const fs::path folder = VORN_TRY(require_scoped_path(project_root, target.installed_path));
        const std::string inside = relative_or_absolute_fs(folder, project_root.lexically_normal());
        VORN_TRY(folder_inside(project_root, inside));
        std::error_code ec;
        if (fs::is_directory(fs::status(folder, ec))) return folder;
        return fail(VornError::make(ErrorKind::not_found,
                                    fmt::format("cannot package '{}': installed capability directory is missing at {}",
                                                name, folder.string()))
                        .with_hint(fmt::format("run 'vorn update {}', or reinstall it", name)));
    }
    return fail(unsupported_source_error(name, entry));
}

Status copy_manifest_source(const CapabilityManifest& manifest, const fs::path& member_folder) {
    VORN_TRY(create_folders(member_folder));
    VORN_TRY(write_manifest(member_folder / "vorn.toml", manifest));
    for (const fs::path& path : VORN_TRY(manifest.source_files())) {
        const std::optional<std::string> rest = lexical_rest(path, manifest.root);
        if (!rest || rest->empty())
            return fail(VornError::make(ErrorKind::refused,
                                        fmt::format("capability source escaped its root: {}", path.string())));
        VORN_TRY(check_path_traversal(path_text(*rest)));
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return fail(io_error(std::error_code(errno, std::generic_category())));
        if (!S_ISREG(st.st_mode))
            return fail(VornError::make(ErrorKind::refused,
                                        fmt::format("capability source must be a regular file: {}", path.string())));
        const fs::path destination = member_folder / *rest;
        VORN_TRY(create_folders(destination.parent_path()));
        VORN_TRY(write_text_file(destination, FileContents::of_file_below(manifest.root, *rest).source()));
    }
    return {};
}

namespace {
constexpr std::string_view kProjectPackPrefix = "vorn-project-pack-";
}  // namespace

Result<PreparedProjectPack> prepare_project_pack(const fs::path& project_root, pack::PackManifest manifest) {
    std::optional<pack::ProjectPackSelection> selection = std::move(manifest.project);
    manifest.project.reset();
    if (!selection) return fail(VornError::usage("project pack manifest is missing a [project] selection"));
    Lockfile lockfile = VORN_TRY(require_lockfile(project_root));
    // What a build killed outright left in the temporary folder goes first.
    const fs::path system_temp = VORN_TRY(system_temp_folder());
    TempFolder::remove_stale(system_temp, kProjectPackPrefix);
    TempFolder temp = VORN_TRY(TempFolder::create_owned(system_temp, kProjectPackPrefix));
    VORN_TRY(create_folders(temp.path() / "capabilities"));

    const std::set<std::string> names(selection->capabilities.begin(), selection->capabilities.end());
    std::vector<pack::PackMember> members;
    for (const std::string& name : names) {
        auto found = lockfile.capabilities.find(name);
        if (found == lockfile.capabilities.end())
            return fail(VornError::make(ErrorKind::not_found,
                                        fmt::format("capability '{}' is not tracked in this project", name))
                            .with_hint("run 'vorn list --scope project' to see available capabilities"));
        const CapabilityLockEntry& entry = found->second;
        const std::string relative = member_folder_name(members.size() + 1);
        CapabilityManifest source;
        VORN_TRY(materialise_member(project_root, name, entry, temp.path() / relative, source));
        if (source.id != name || source.type != entry.type || source.version != entry.version ||
            source.description != entry.description)
            return fail(
                VornError::make(ErrorKind::drift,
                                fmt::format("source for '{}' no longer matches its accepted vorn.lock metadata", name))
                    .with_hint(fmt::format("run 'vorn update {}' before building the pack", name)));
        members.push_back({relative});
    }

    std::vector<std::string> lines;
    std::vector<std::string> keeping;
    const ScopeHooks recorded = scope_hooks_of(lockfile.capabilities);
    for (const std::string& name : names) {
        for (const auto& [harness, target] : lockfile.capabilities.at(name).targets) {
            const std::vector<std::string> reasons = VORN_TRY(unaccepted_changes(project_root, target, name, recorded));
            if (reasons.empty()) continue;
            lines.push_back(fmt::format("{} ({}): {}", name, harness, fmt::join(reasons, ", ")));
            std::string keep = keeping_edits(name, lockfile.capabilities.at(name));
            if (std::ranges::find(keeping, keep) == keeping.end()) keeping.push_back(std::move(keep));
        }
    }
    if (!lines.empty())
        return fail(VornError::make(ErrorKind::drift, fmt::format("selected capabilities have unaccepted changes:\n"
                                                                  "  - {}",
                                                                  fmt::join(lines, "\n  - ")))
                        .with_hint(fmt::format("to keep the edits, {}; then build again", fmt::join(keeping, "; "))));

    manifest.capabilities = std::move(members);
    VORN_TRY(pack::write_manifest(temp.path() / std::string(pack::kPackManifestFile), manifest));
    pack::LoadedPack loaded = VORN_TRY(pack::load_pack(temp.path()));
    return PreparedProjectPack{std::move(loaded), std::move(temp), std::move(lockfile)};
}

}  // namespace vorn::cli
