/*
 * Brings one installed capability up to date for a chosen set of harnesses: from a catalog or
 * registry definition, from its source folder, or by accepting its files as they lie. The first
 * two routes weigh the new definition against the lock entry and the disk, then end in
 * `reinstall`, which fills one request for the installer. The in-place route installs nothing; it
 * hashes the recorded trees and writes those hashes to the lockfile itself. None of the three
 * routes calls `refuse_unnamed_changed_copies`, so a caller has to run that guard before the
 * update it protects.
 */
#include "vorn-cli/lifecycle/update.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/lifecycle/add_missing_targets.h"
#include "vorn-cli/lifecycle/capability_index.h"
#include "vorn-cli/lifecycle/install.h"
#include "vorn-cli/lifecycle/native_hook.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/harness/harness_entry_status.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/report/check.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/sources/catalog.h"
#include "vorn-core/sources/registry.h"
#include "vorn-core/util/file_contents.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/text_file.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

Scope scope_of(bool global) { return global ? Scope::global : Scope::project; }

// A null `progress` drops the line. A dry run still returns success then, so its result alone does
// not tell whether anything would change.
void say(const UpdateTarget& target, std::string_view line) {
    if (target.progress) target.progress->line(line);
}

// One install of `manifest` for the selected harnesses, as every update ends;
// `resolved` is the capability read from it when that was done otherwise.
Status reinstall(const UpdateTarget& target, CapabilityManifest manifest, std::optional<CapabilitySource> source,
                 std::optional<ResolvedCapability> resolved = std::nullopt) {
    InstallRequest install;
    install.root = target.root;
    install.global = target.global;
    // Resolving has to come before the next statement, which moves `manifest` away. A capability
    // handed in ready-made is used as it is, and the manifest is not resolved a second time.
    install.resolved = resolved ? std::move(*resolved) : VORN_TRY(resolve_capability(manifest));
    install.manifest = std::move(manifest);
    install.harnesses = target.harnesses;
    install.source = std::move(source);
    install.progress = target.progress;
    return install_capability_accepting(install);
}

// The hash of the tree a target records; the recorded path must stay inside
// the scope folder.
Result<std::string> installed_hash(const fs::path& root, const TargetLockEntry& record) {
    // The path comes from the lockfile, so it is checked against the scope folder before anything
    // below it is read; a refusal is returned in place of a hash.
    const fs::path folder = VORN_TRY(require_scoped_path(root, record.installed_path));
    return hash_tree(folder);
}

// Whether the tree a target records still holds its baseline (`hash`, its
// tree hash, when already known).
Result<bool> installed_matches(const fs::path& root, const TargetLockEntry& record,
                               std::optional<std::string_view> hash = std::nullopt) {
    const fs::path folder = VORN_TRY(require_scoped_path(root, record.installed_path));
    // A caller that has just hashed the tree passes the hash along, as `update_local_baseline`
    // does; otherwise only the folder and its baseline are given.
    return hash ? matches_recorded(folder, record.sha256, *hash) : matches_recorded(folder, record.sha256);
}

// The recorded hook registrations, permission rules and MCP entries of
// `harnesses` that are gone, as `vorn check` names them, each once: what an
// update writes back.
std::vector<std::string> missing_harness_entries(const UpdateTarget& target, const CapabilityLockEntry& entry,
                                                 std::span<const std::string> harnesses) {
    HarnessFileCache cache;
    std::vector<std::string> found;
    for (const std::string& harness : harnesses) {
        // A selected harness without a record is skipped here, not refused. Callers that need a
        // record for each harness get that error from `installed_trees_changed` or from their own
        // lookup.
        const auto record = entry.targets.find(harness);
        if (record == entry.targets.end()) continue;
        // The harness is not part of the name, so a location shared by two harnesses is listed
        // once. The search runs before the move, while `drift.location` still holds its text.
        // Drift of another status is left to `edited_entries`.
        for (HarnessEntryDrift& drift :
             harness_entry_drift(target.root, target.name, record->second, cache, target.scope_hooks))
            if (drift.status == kMissing && std::ranges::find(found, drift.location) == found.end())
                found.push_back(std::move(drift.location));
    }
    return found;
}

// The dry run's line for entries that are gone.
std::string missing_entries_line(std::string_view name, const std::vector<std::string>& missing) {
    return fmt::format("'{}' has missing harness entries ({}) — update would write them back", name,
                       fmt::join(missing, ", "));
}

// The edited entries of `harnesses` (`edited_harness_entries`), each
// followed by " (<harness>)".
std::vector<std::string> edited_entries(const UpdateTarget& target, const CapabilityLockEntry& entry,
                                        std::span<const std::string> harnesses) {
    HarnessFileCache cache;
    std::vector<std::string> found;
    for (const std::string& harness : harnesses) {
        const auto record = entry.targets.find(harness);
        if (record == entry.targets.end()) continue;
        for (const std::string& location :
             edited_harness_entries(target.root, target.name, record->second, cache, target.scope_hooks)) {
            // The suffix is added before the duplicate search, so one location edited for two
            // harnesses gives two places, while a repeat within the same harness is dropped.
            std::string place = fmt::format("{} ({})", location, harness);
            if (std::ranges::find(found, place) == found.end()) found.push_back(std::move(place));
        }
    }
    return found;
}

}  // namespace

VornError not_installed_for(std::string_view name, std::string_view harness) {
    return VornError::make(ErrorKind::not_found, fmt::format("'{}' is not installed for agent '{}'", name, harness));
}

VornError local_changes(std::string_view name, const LocalChanges& changes, std::string_view hint) {
    return VornError::make(ErrorKind::drift, fmt::format("'{}' has local changes{}", name, changes.where()))
        .with_hint(std::string(hint));
}

bool is_in_place_source_path(std::string_view path) {
    if (path.empty()) return true;
    for (std::string_view folder : {".agents", ".claude", ".cursor"}) {
        if (path == folder) return true;
        // The character after the folder name must be a slash, so that only whole path parts
        // match: ".agents/skills/x" has '/' at index 7 and counts, ".agents-old" has '-' there and
        // does not. The size test comes first and keeps that index inside the string.
        if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/') return true;
    }
    return false;
}

std::vector<std::string> LocalChanges::places() const {
    std::vector<std::string> all = trees;
    all.insert(all.end(), entries.begin(), entries.end());
    return all;
}

// With trees {"p (a)"} and entries {"e (a)"} the result is " in p (a), e (a)". With the tree alone
// it is empty, and the message of `local_changes` then ends after "has local changes".
std::string LocalChanges::where() const {
    return entries.empty() ? "" : fmt::format(" in {}", fmt::join(places(), ", "));
}

Result<LocalChanges> local_changes_in(const UpdateTarget& target, const CapabilityLockEntry& entry,
                                      std::span<const std::string> harnesses) {
    LocalChanges changes;
    for (const std::string& harness : harnesses) {
        // Harnesses are asked about one at a time because the answer is a single yes or no for the
        // whole span, and the changed tree has to be named. A harness without a record fails in
        // this call, so the `at` below cannot throw.
        if (VORN_TRY(installed_trees_changed(target.root, target.name, entry, std::span(&harness, 1))))
            changes.trees.push_back(fmt::format("{} ({})", entry.targets.at(harness).installed_path, harness));
    }
    changes.entries = edited_entries(target, entry, harnesses);
    return changes;
}

Result<bool> installed_trees_changed(const fs::path& root, std::string_view name, const CapabilityLockEntry& entry,
                                     std::span<const std::string> harnesses) {
    bool changed = false;
    for (const std::string& harness : harnesses) {
        const auto record = entry.targets.find(harness);
        if (record == entry.targets.end()) return fail(not_installed_for(name, harness));
        // The loop goes on after the first changed tree, so a later harness that has no record or
        // cannot be hashed is still reported as an error, whatever the earlier ones showed.
        if (!VORN_TRY(installed_matches(root, record->second))) changed = true;
    }
    return changed;
}

Status update_from_catalog(const UpdateTarget& target, const CapabilityLockEntry& entry) {
    const std::string_view name = target.name;
    // The entry must hold a `CatalogSource`: the pointer is dereferenced without a test, so
    // callers choose this function by the kind of source.
    const CatalogSource& source = *entry.source.get<CatalogSource>();
    CapabilityManifest manifest;
    // No registry in the recorded source means the built-in catalog. Either way an absent
    // definition becomes `not_found`, while a failed lookup or fetch is returned with its own
    // error.
    if (!source.registry) {
        std::optional<CapabilityManifest> found = VORN_TRY(catalog::lookup(source.id));
        if (!found)
            return fail(VornError::make(ErrorKind::not_found,
                                        fmt::format("'{}' is no longer in the built-in catalog (installed from "
                                                    "catalog {})",
                                                    source.id, entry.version))
                            .with_hint("delete it, or reinstall it from a path"));
        manifest = std::move(*found);
    } else {
        const std::optional<RegistryServer> server = VORN_TRY(registry::fetch(*source.registry, source.id));
        if (!server)
            return fail(
                VornError::make(ErrorKind::not_found, fmt::format("'{}' is no longer published in {} (installed at {})",
                                                                  source.id, *source.registry, entry.version))
                    .with_hint("delete it, or reinstall it from a path"));
        manifest = VORN_TRY(registry::to_manifest(*server, name));
    }
    const std::string new_version = manifest.version;

    // The edited entries a refusal names, and the entries that are gone,
    // which an update writes back.
    const LocalChanges edits{{}, edited_entries(target, entry, target.harnesses)};
    // `edits` is built with an empty tree list, so this flag speaks for harness entries alone.
    // Changed trees are asked about separately, through `installed_trees_changed`.
    const bool edited = edits.any();
    const std::vector<std::string> missing = missing_harness_entries(target, entry, target.harnesses);
    const std::string missing_line = missing_entries_line(name, missing);
    // An entry counts as moved when the config path in its record differs from the one its adapter
    // names today. Unknown harness ids and records without a managed MCP entry have nothing to
    // compare. One hit settles the question, hence the break.
    bool moved = false;
    for (const std::string& harness : target.harnesses) {
        const std::optional<AdapterKind> kind = adapter_kind_from_id(harness);
        if (!kind) continue;
        const auto record = entry.targets.find(harness);
        if (record == entry.targets.end() || !record->second.managed_mcp_entry) continue;
        if (record->second.managed_mcp_entry->config_path != adapter_for(*kind).mcp_config_relpath()) {
            moved = true;
            break;
        }
    }
    const std::string moved_line =
        fmt::format("'{}' is registered in a file its agent no longer reads; update would move the entry", name);
    // This is the source the lock entry will carry after a reinstall: same id and registry, with
    // the version just looked up.
    const CatalogSource recorded{source.id, new_version, source.registry};

    if (!source.registry) {
        bool up_to_date = new_version == entry.version && !edited && !moved && missing.empty();
        // With --force an edited installed tree is replaced even at the same version.
        if (up_to_date && target.force)
            up_to_date = !VORN_TRY(installed_trees_changed(target.root, name, entry, target.harnesses));
        // Take a recorded and a current version of 1.2.0, an edited tree and nothing else amiss.
        // Without --force the update stops here as up to date; with it, the tree test above clears
        // the flag and the reload goes ahead.
        if (up_to_date) {
            say(target, fmt::format("'{}' is already up to date (catalog {})", name, new_version));
            return {};
        }
        const bool changed = VORN_TRY(installed_trees_changed(target.root, name, entry, target.harnesses));
        if (target.check) {
            // The dry run prints one line, so the order of these tests is a ranking: an edited
            // entry hides a moved one, and either hides changed trees or a newer version.
            if (edited) {
                say(target, fmt::format("'{}' has a hand-edited MCP config entry — update --force would restore the "
                                        "canonical entry",
                                        name));
            } else if (moved) {
                say(target, moved_line);
            } else if (!changed && new_version == entry.version) {
                // Nothing is edited, moved, changed or at another version here, so what kept the
                // capability from being up to date is a missing entry. The prepared line therefore
                // has at least one place to name.
                say(target, missing_line);
            } else if (!changed) {
                say(target,
                    fmt::format("'{}' can be updated cleanly: catalog {} → {}", name, entry.version, new_version));
            } else {
                say(target, fmt::format("'{}' has local changes — update would replace the materialized tree", name));
            }
            return {};
        }
        // Only edits by hand need --force. A moved or missing entry, or a new version over
        // untouched trees, is reinstalled without it. When just a tree changed, `edits` is empty
        // and the refusal names no place.
        if (!target.force && (changed || edited))
            return fail(local_changes(
                name, edits, fmt::format("run 'vorn diff {}' first, or use --force to reload from the catalog", name)));
        return reinstall(target, std::move(manifest), CapabilitySource(recorded));
    }

    const std::string& registry = *source.registry;
    const std::string edited_line =
        fmt::format("'{}' has a hand-edited MCP config entry; update --force would restore the canonical entry", name);
    // Both refusals below, at a new version and at the same one, return this error, so it is built
    // once, ahead of the version test.
    const VornError drift = local_changes(
        name, edits, fmt::format("run 'vorn diff {}' first, or use --force to reload from {}", name, registry));
    // Versions are compared for difference, not for order: going from 1.3.0 back to 1.2.0 takes
    // this path just as a newer version does.
    if (new_version != entry.version) {
        if (target.check) {
            say(target, edited  ? edited_line
                        : moved ? moved_line
                                : fmt::format("'{}' can be updated: {} → {}", name, entry.version, new_version));
            return {};
        }
        if (edited && !target.force) return fail(drift);
        return reinstall(target, std::move(manifest), CapabilitySource(recorded));
    }
    // At the same version there are three other reasons to act: an edited, a moved or a missing
    // entry. Without one of them the update ends here, with --force too.
    if (!edited && !moved && missing.empty()) {
        say(target, fmt::format("'{}' is already up to date ({} {})", name, registry, new_version));
        return {};
    }
    if (target.check) {
        // The last choice needs no test of its own: past the check above, an entry that is neither
        // edited nor moved must be missing, so `missing_line` has something to list.
        say(target, edited ? edited_line : moved ? moved_line : missing_line);
        return {};
    }
    // Writing back missing entries and moving one to the right file go through without --force,
    // since neither replaces something edited by hand.
    if (edited && !target.force) return fail(drift);
    return reinstall(target, std::move(manifest), CapabilitySource(recorded));
}

Status update_local_baseline(const UpdateTarget& target) {
    const std::string_view name = target.name;
    if (target.force)
        return fail(VornError::usage("--force is only valid for git-sourced capabilities")
                        .with_hint("local updates accept the current files as the new baseline"));
    // The lockfile is loaded here, not taken from the caller, because this function changes the
    // entry in memory and writes the whole lockfile back.
    Lockfile lockfile = VORN_TRY(require_scoped_lockfile(target.root, scope_of(target.global)));
    const auto found = lockfile.capabilities.find(target.name);
    if (found == lockfile.capabilities.end())
        return fail(VornError::make(ErrorKind::not_found, fmt::format("'{}' is not installed", name)));
    CapabilityLockEntry& entry = found->second;

    // The hashes are gathered for all harnesses before one is stored, so a missing record, an
    // empty path or a failed hash leaves every baseline as it was.
    std::vector<std::pair<std::string, std::string>> hashes;
    // Counts harness copies, at most one each: with two harnesses selected and three files edited
    // in the tree of one, the count is 1.
    std::size_t changed = 0;
    for (const std::string& harness : target.harnesses) {
        const auto record = entry.targets.find(harness);
        if (record == entry.targets.end()) return fail(not_installed_for(name, harness));
        if (record->second.installed_path.empty())
            return fail(VornError::corrupt(
                fmt::format("lock entry for '{}' and target '{}' has no installed path", name, harness)));
        std::string hash = VORN_TRY(installed_hash(target.root, record->second));
        // The comparison borrows `hash`, so it has to come before the move into `hashes` below.
        if (!VORN_TRY(installed_matches(target.root, record->second, hash))) ++changed;
        hashes.emplace_back(harness, std::move(hash));
    }
    if (target.check) {
        say(target, changed == 0 ? fmt::format("'{}' is already up to date", name)
                                 : fmt::format("'{}' has {} local file(s) — update would record them as the new "
                                               "baseline",
                                               name, changed));
        return {};
    }

    const fs::path home = VORN_TRY(home_dir());
    for (const auto& [harness, hash] : hashes) {
        TargetLockEntry& record = entry.targets.at(harness);
        record.sha256 = hash;
        // `populate` runs for each tree before the lockfile is written. If it fails, the function
        // returns and the lockfile on disk still holds the old baselines; the new hashes were set
        // only in memory.
        VORN_TRY(populate(home, hash, VORN_TRY(require_scoped_path(target.root, record.installed_path))));
    }
    VORN_TRY(write_scoped_lockfile(target.root, scope_of(target.global), lockfile));
    // The index follows the lockfile. An error here is returned although the new baselines are
    // already on disk, and running the update again repeats both writes.
    VORN_TRY(regenerate_capability_index(target.root, scope_of(target.global)));
    say(target, changed == 0 ? fmt::format("'{}' is already up to date", name)
                             : fmt::format("updated local baseline for '{}' ({} file(s))", name, changed));
    return {};
}

Status update_local_from_source(const UpdateTarget& target, const CapabilityLockEntry& entry) {
    const std::string_view name = target.name;
    const LocalSource* local = entry.source.get<LocalSource>();
    // An entry whose source is not a `LocalSource` gives an empty path, which is then resolved
    // against the scope folder like a recorded one.
    const std::string recorded = local ? local->path : std::string();
    const fs::path folder = absolutize(target.root, recorded);
    CapabilityManifest manifest = VORN_TRY(load_or_synthetic_manifest(folder, entry.type, target.progress));
    // A hook added from a harness's own fragment is read again from it, as
    // `add` read it; what it records is kept.
    std::optional<CapabilitySource> source;
    ResolvedCapability resolved;
    if (local && local->hook_file) {
        resolved = VORN_TRY(
            resolve_native_hook_capability(folder, target.name, "0.1.0", fs::path(*local->hook_file), target.progress));
        source = CapabilitySource(LocalSource{relative_or_absolute_fs(manifest.root, target.root), local->hook_file});
    } else {
        resolved = VORN_TRY(resolve_capability(manifest));
    }
    // Set after either way of resolving and before the first plan, because the planning below and
    // the final reinstall both work from this one object.
    resolved.global_scope = target.global;
    // The folder may hold a different capability by now. Going on would install that one, under
    // its own id, in an update asked for `name`.
    if (resolved.id != name)
        return fail(VornError::usage(fmt::format("sourcePath for '{}' points at capability '{}'", name, resolved.id)));

    // The ids are all translated before anything is planned, so one unknown harness stops the
    // update whatever its position in the list.
    std::vector<AdapterKind> kinds;
    for (const std::string& harness : target.harnesses) {
        const std::optional<AdapterKind> kind = adapter_kind_from_id(harness);
        if (!kind)
            return fail(VornError::usage(fmt::format("unknown harness '{}'", harness))
                            .with_hint("run 'vorn harness list' to see available harnesses"));
        kinds.push_back(*kind);
    }
    // For an entry without targets the first harness is still planned, so an error in the source
    // itself is returned ahead of "not installed". With no harness selected, both this block and
    // the loop below do nothing.
    if (entry.targets.empty()) {
        if (!kinds.empty()) {
            VORN_TRY(adapter_for(kinds.front()).plan(resolved, target.root));
            return fail(not_installed_for(name, adapter_id(kinds.front())));
        }
    }

    // Counts planned files whose bytes differ from those on disk, over all selected harnesses. The
    // number serves the dry run only; a real update reinstalls even when it is zero.
    std::size_t to_apply = 0;
    LocalChanges changes;
    for (const AdapterKind kind : kinds) {
        const AgentAdapter& adapter = adapter_for(kind);
        const std::vector<PlannedFile> planned = VORN_TRY(adapter.plan(resolved, target.root));
        const auto record = entry.targets.find(std::string(adapter.id()));
        if (record == entry.targets.end()) return fail(not_installed_for(name, adapter.id()));
        for (const PlannedFile& file : planned) {
            const fs::path path = target.root / file.path;
            // A path that `stat` cannot reach keeps this default value and is compared as such, so
            // a file not yet there is no error. One that is found but cannot be read ends the
            // update with kind `io`.
            FileContents current;
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) current = FileContents::of_file(path);
            const Result<bool> same = same_bytes(current, file.contents);
            if (!same) return fail(VornError::make(ErrorKind::io, same.error().message));
            if (!*same) ++to_apply;
        }
        // A record without an installed path has no tree to compare, so only its harness entries
        // can show up as local changes.
        if (!record->second.installed_path.empty()) {
            const Result<bool> same = installed_matches(target.root, record->second);
            // A recorded path outside the scope is refused, never read; a
            // tree that cannot be hashed counts as changed.
            if (!same && same.error().kind == ErrorKind::refused) return fail(same.error());
            if (!same || !*same)
                changes.trees.push_back(fmt::format("{} ({})", record->second.installed_path, adapter.id()));
        }
    }
    changes.entries = edited_entries(target, entry, target.harnesses);
    const bool proceed = target.force || !changes.any();
    if (target.check) {
        // Local changes are reported ahead of the files to apply, because without --force a real
        // run would stop at them. With --force they are passed over, and the dry run tells what
        // the source would bring.
        if (!proceed) {
            say(target, fmt::format("'{}' has local changes{} — update would require --force to reload from local "
                                    "source",
                                    name, changes.where()));
        } else if (to_apply == 0) {
            // Equal files are not enough for "up to date": a registration may be gone from a
            // harness's own file while the planned files still match.
            const std::vector<std::string> missing = missing_harness_entries(target, entry, target.harnesses);
            say(target, missing.empty() ? fmt::format("'{}' is already up to date", name)
                                        : missing_entries_line(name, missing));
        } else {
            say(target, fmt::format("'{}' has {} source file(s) to apply from {}", name, to_apply, recorded));
        }
        return {};
    }
    if (!proceed)
        return fail(local_changes(name, changes,
                                  fmt::format("run 'vorn diff {}' first, or use --force to reload from source", name)));
    // `resolved` is passed on because it may come from a hook fragment, which resolving the
    // manifest again would bypass. `source` is set only in that case and is empty for other
    // folders.
    return reinstall(target, std::move(manifest), std::move(source), std::move(resolved));
}

Status refuse_unnamed_changed_copies(const UpdateTarget& target, const CapabilityLockEntry& entry,
                                     std::span<const std::string> named) {
    if (named.empty()) return {};
    std::vector<std::string> unnamed;
    // With harnesses a, b and c selected, a named, and records for a and b, only b is left to
    // check. Leaving out c matters: `local_changes_in` would fail with "not installed" for a
    // harness without a record.
    for (const std::string& harness : target.harnesses)
        if (std::ranges::find(named, harness) == named.end() && entry.targets.contains(harness))
            unnamed.push_back(harness);
    const LocalChanges changes = VORN_TRY(local_changes_in(target, entry, unnamed));
    if (!changes.any()) return {};
    // The message uses `places` and not `where`, so a copy in which only the tree changed is named
    // too. The hint lists all unnamed holders, the unchanged ones included.
    return fail(VornError::make(ErrorKind::drift, fmt::format("'{}' has local changes in {}", target.name,
                                                              fmt::join(changes.places(), ", ")))
                    .with_hint(fmt::format("name {} with -a to replace them too, or see them with 'vorn diff {}'",
                                           fmt::join(unnamed, ", "), target.name)));
}

}  // namespace vorn::cli
