/*
 * Turns a lock entry back into the files it would install, so that a caller can compare them with
 * something else. The source kind picks the way: a git checkout, a catalog manifest or a local
 * folder leads to a manifest, which the adapter plans into a new temporary folder. A capability
 * tracked where it lies skips the planning, and its own folder is returned. Temporary folders are
 * moved along from step to step until the result owns them, so the tree lasts as long as that
 * value.
 */
#include "vorn-core/report/materialize.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-core/model/manifest.h"
#include "vorn-core/model/skill_manifest.h"
#include "vorn-core/sources/catalog.h"
#include "vorn-core/sources/git.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/text_file.h"

namespace fs = std::filesystem;

namespace vorn {

namespace {

// The error_code form does not throw: a path that is absent or cannot be looked at counts as no
// folder.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// As above, so a vorn.toml that is itself a folder counts as absent.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

VornError gone(std::string_view name, std::string_view recorded_path) {
    return VornError::make(ErrorKind::not_found, local_source_gone_message(name, recorded_path));
}

// Plans the capability in `folder` (its vorn.toml, else a made-up skill
// manifest).
Result<MaterializedTree> plan_folder(const fs::path& folder, std::string_view name, const CapabilityLockEntry& entry,
                                     const AgentAdapter& adapter, std::optional<TempFolder> clone) {
    // Only the chosen branch runs. A vorn.toml that exists but does not load is therefore an
    // error, and is not replaced by the made-up manifest.
    CapabilityManifest manifest = is_file(folder / "vorn.toml")
                                      ? VORN_TRY(load_manifest(folder))
                                      : VORN_TRY(synthetic_manifest(folder, name, "materialized"));
    // The recorded type and name are used, not those of the manifest. The clone goes along because
    // plan_into_temp still reads the source folder.
    return plan_into_temp(adapter, manifest, entry.type, name, std::move(clone));
}

// Clones at the wanted revision, finds the capability in the checkout and plans it. When a step
// fails, the clone goes away with the local `checkout`.
Result<MaterializedTree> from_git(const GitSource& git, std::string_view name, const CapabilityLockEntry& entry,
                                  const AgentAdapter& adapter, const SourceRevision& revision) {
    Checkout checkout;
    switch (revision.kind) {
        case SourceRevision::Kind::recorded:
            checkout = VORN_TRY(clone_to_temp(git.url, git.ref));
            break;
        case SourceRevision::Kind::latest:
            // No ref stands for the default branch.
            checkout = VORN_TRY(clone_to_temp(git.url, std::nullopt));
            break;
        case SourceRevision::Kind::release:
            checkout = VORN_TRY(clone_tag_to_temp(git.url, revision.tag));
            break;
    }
    const fs::path folder = VORN_TRY(capability_in_checkout(checkout.folder, git.path, entry.type));
    // `folder` points into the clone, so ownership of the clone must move on with it; dropping it
    // here would delete the files before they are planned.
    return plan_folder(folder, name, entry, adapter, std::move(checkout.temp));
}

}  // namespace

// Compares text only. The slash in the prefixes matters: ".claudex/skills/a" and a bare ".claude"
// do not match.
bool tracked_in_place(std::string_view recorded_path) {
    for (std::string_view prefix : {".agents/", ".claude/", ".cursor/"}) {
        if (recorded_path.starts_with(prefix)) return true;
    }
    return false;
}

Result<fs::path> capability_in_checkout(const fs::path& checkout, std::string_view recorded_path, CapabilityType type) {
    // A recorded path is outside input: it may name a folder below the
    // checkout only.
    if (recorded_path.empty()) return checkout;
    // Checked before the search, so that discovery does not start from a path that leaves the
    // checkout. The result is not needed, just the refusal.
    VORN_TRY(folder_inside(checkout, recorded_path));
    const fs::path found = VORN_TRY(discover_capability(checkout, recorded_path, type));
    // Discovery may find another folder than the one named, "review" leading to skills/review for
    // example, so the folder found is checked as well.
    return folder_inside(checkout, found.lexically_relative(checkout).generic_string());
}

std::string local_source_gone_message(std::string_view name, std::string_view recorded_path) {
    return fmt::format(
        "The recorded baseline for \"{}\" is not cached, and its local source \"{}\" is no longer available.\n\n"
        "Restore the source, reinstall the capability, or run the appropriate Vorn command to accept the current "
        "content as a new baseline.",
        name, recorded_path);
}

// Git and catalog sources are handled first; a local source or a pack member is what remains.
// `revision` matters for git alone, as the other sources offer just their present state.
Result<MaterializedTree> materialize_source(const fs::path& root, std::string_view name,
                                            const CapabilityLockEntry& entry, const AgentAdapter& adapter,
                                            const SourceRevision& revision) {
    if (const auto* git = entry.source.get<GitSource>()) return from_git(*git, name, entry, adapter, revision);

    if (const auto* catalog = entry.source.get<CatalogSource>()) {
        // Two results in one: a failed lookup returns from here, while a lookup that worked but
        // found nothing leaves `manifest` empty.
        auto manifest = VORN_TRY(catalog::lookup(catalog->id));
        if (!manifest) {
            return fail(VornError::make(
                ErrorKind::not_found,
                fmt::format("The recorded baseline for \"{}\" is not cached, and '{}' is no longer in the built-in "
                            "catalog.",
                            name, catalog->id)));
        }
        return plan_into_temp(adapter, *manifest, entry.type, name, std::nullopt);
    }

    const auto* local = entry.source.get<LocalSource>();
    // Empty for a pack member, which has no local path to fall back on.
    const std::string recorded = local ? local->path : std::string();
    if (local == nullptr || tracked_in_place(local->path)) {
        // Tracked where it lies (or a pack member): the installed folder is
        // the tree itself.
        auto target = entry.targets.find(std::string(adapter.id()));
        std::optional<fs::path> folder;
        // The path recorded for this harness comes first, the source path second. An installed
        // path that is no longer a folder ends in the "gone" error without trying the second.
        if (target != entry.targets.end() && !target->second.installed_path.empty()) {
            folder = VORN_TRY(require_scoped_path(root, target->second.installed_path));
        } else if (!recorded.empty()) {
            folder = VORN_TRY(require_scoped_path(root, recorded));
        }
        // No temporary folders: this is the user's own folder, and it must outlive the result.
        if (folder && is_folder(*folder)) return MaterializedTree{{}, *folder};
        return fail(gone(name, recorded));
    }

    const fs::path folder = absolutize(root, local->path);
    if (!is_folder(folder)) return fail(gone(name, local->path));
    // Nothing was cloned, so there is no source folder to keep alive.
    return plan_folder(folder, name, entry, adapter, std::nullopt);
}

Result<MaterializedTree> plan_into_temp(const AgentAdapter& adapter, const CapabilityManifest& manifest,
                                        CapabilityType type, std::string_view name,
                                        std::optional<TempFolder> source_temp) {
    ResolvedCapability resolved = VORN_TRY(resolve_capability(manifest));
    // The tree is planned under the name it was installed with.
    resolved.id = std::string(name);
    MaterializedTree tree;
    TempFolder plan_dir = VORN_TRY(TempFolder::create());
    // Read before the move below, after which plan_dir no longer owns the folder.
    const fs::path base = plan_dir.path();
    // Handed over at once, so that an early return on an error still removes the folder together
    // with `tree`.
    tree.temp_dirs.push_back(std::move(plan_dir));
    if (source_temp) tree.temp_dirs.push_back(std::move(*source_temp));

    const std::vector<PlannedFile> files = VORN_TRY(adapter.plan(resolved, base));
    // With the prefix ".claude", the type folder "skills" and the name "cap" this is
    // <base>/.claude/skills/cap.
    const fs::path own = base / std::string(adapter.dir_prefix()) / std::string(type_folder(type)) / std::string(name);
    for (const PlannedFile& file : files) {
        const fs::path path = base / file.path;
        // Leaves out planned files that are shared with other capabilities, such as harness
        // settings.
        if (!path_is_under(path, own)) continue;
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(VornError::from_io(ec));
        VORN_TRY(write_text_file(path, file.contents.source()));
    }
    // The files were written as plain text, so the executable bits are copied afterwards, once the
    // files exist. Skipped when no planned file went into `own` or when the manifest has no source
    // folder.
    if (is_folder(own) && !resolved.source_dir.empty()) VORN_TRY(copy_executable_bits(resolved.source_dir, own));
    tree.path = own;
    return tree;
}

}  // namespace vorn
