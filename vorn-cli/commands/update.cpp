/*
 * Brings one installed capability in line with the source its lock entry records. cmd_update
 * splits a version request off the id, lets locate find the entry and its scope, and dispatches on
 * the kind of source: packs leave early, local and catalog sources go to their own helpers, and
 * what remains goes to update_git. That function settles on a release or the default branch, stops
 * when nothing would change, checks the held copies for local changes and reinstalls. The steps
 * run from cheap to costly, with the install last, so a refusal or a dry run ends before it.
 */
#include "vorn-cli/commands/update.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vorn-cli/commands/add.h"
#include "vorn-cli/commands/update_pack.h"
#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/install.h"
#include "vorn-cli/lifecycle/install_scope.h"
#include "vorn-cli/lifecycle/update.h"
#include "vorn-core/harness/hook_command.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/lock/resolver.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/sources/git.h"
#include "vorn-core/sources/release.h"
#include "vorn-core/util/semver.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

std::string_view scope_word(bool global) { return global ? "global" : "project"; }

// The entry of `name` and the scope it was found in.
struct Located {
    // The folder whose lockfile holds the entry: the home directory for global scope, the project
    // root otherwise.
    fs::path root;
    bool global = false;
    // Held by value, because the lockfile it was found in is a local of locate and is gone once
    // that returns.
    CapabilityLockEntry entry;
};

// With an explicit scope just that scope's lockfile is searched, and a miss is an error even if
// the other scope has the name. Without one, resolve_entry picks the scope and the root is derived
// from its answer.
Result<Located> locate(const fs::path& project_root, std::string_view name, const std::optional<std::string>& scope) {
    if (scope) {
        if (*scope != "project" && *scope != "global")
            return fail(VornError::usage(fmt::format("invalid scope '{}'", *scope)));
        const bool global = *scope == "global";
        const fs::path root = global ? VORN_TRY(home_dir()) : project_root;
        const Lockfile lockfile = VORN_TRY(require_scoped_lockfile(root, global ? Scope::global : Scope::project));
        const auto found = lockfile.capabilities.find(std::string(name));
        if (found == lockfile.capabilities.end())
            return fail(VornError::make(ErrorKind::not_found,
                                        fmt::format("'{}' is not installed in {} scope", name, scope_word(global))));
        return Located{root, global, found->second};
    }
    const std::optional<ResolvedEntry> resolved = VORN_TRY(resolve_entry(name, project_root));
    if (!resolved) return fail(VornError::make(ErrorKind::not_found, fmt::format("'{}' is not installed", name)));
    const bool global = resolved->scope == Scope::global;
    return Located{global ? VORN_TRY(home_dir()) : project_root, global, resolved->entry};
}

// The entry must hold a GitSource, since the pointer is dereferenced directly; cmd_update sends
// the other kinds elsewhere first. `named` is empty unless the user chose harnesses, while
// target.harnesses is the full set to install for.
Status update_git(const UpdateTarget& target, const CapabilityLockEntry& entry,
                  const std::optional<std::string>& typed_request, std::span<const std::string> named) {
    const std::string& name = target.name;
    const GitSource& recorded = *entry.source.get<GitSource>();

    // A typed request wins over the recorded one, and with neither the update follows the default
    // branch. The recorded text is what display() wrote at an earlier update, so parse must keep
    // accepting that form.
    std::optional<VersionRequest> request;
    if (typed_request) {
        request = VORN_TRY(VersionRequest::parse(*typed_request));
    } else if (recorded.requested) {
        request = VORN_TRY(VersionRequest::parse(*recorded.requested));
    }

    // The selected harnesses that hold a copy; any other is installed anew
    // (a forced update), so the install runs even when the copies held are
    // up to date.
    std::vector<std::string> held;
    for (const std::string& harness : target.harnesses)
        if (entry.targets.contains(harness)) held.push_back(harness);
    // `held` is a subset of the selection, so comparing sizes is enough: two selected harnesses
    // with one copy held gives 1 < 2, and the up-to-date exits below are then passed over.
    const bool adds_harness = held.size() < target.harnesses.size();
    if (target.force && !target.check) VORN_TRY(refuse_unnamed_changed_copies(target, entry, named));

    std::optional<ReleaseTag> release;
    std::optional<Checkout> checkout;
    // With a request, the remote tags are listed first and the clone waits until the release is
    // known to be needed, so an up-to-date answer costs no checkout. `release` stays empty exactly
    // when there is no request.
    if (!request) {
        checkout = VORN_TRY(clone_to_temp(recorded.url, std::nullopt));
    } else {
        const std::vector<RemoteTag> tags = VORN_TRY(list_remote_tags(recorded.url));
        release = VORN_TRY(resolve_release(tags, name, *request));
        // Resolving to the recorded tag does not prove the install is current, since a tag can be
        // moved to another commit. A moved tag is reported by a check, refused without --force,
        // and otherwise falls through to the checkout. An unmoved tag ends the command, unless a
        // typed request has yet to be recorded or a harness is still to be added.
        if (recorded.tag == release->tag) {
            const TagIntegrity integrity = tag_integrity(release->tag, recorded.ref, tags);
            if (integrity.state == TagIntegrity::State::moved) {
                const std::string message =
                    fmt::format("'{}' {} was repointed: installed {}, the tag now names {}", name, release->tag,
                                short_sha(recorded.ref), short_sha(integrity.moved_to));
                if (target.check) {
                    out_line(
                        fmt::format("{}; 'vorn update {} --force' replaces the install with what the tag names "
                                    "now",
                                    message, name));
                    return {};
                }
                if (!target.force)
                    return fail(VornError::make(ErrorKind::refused, message)
                                    .with_hint(fmt::format("inspect with 'vorn diff {} --upstream', then use --force "
                                                           "to replace the install with what the tag names now",
                                                           name)));
            } else if (!typed_request && !adds_harness) {
                out_line(fmt::format("'{}' is already up to date ({} is the newest release matching {})", name,
                                     release->version.to_string(), request->display()));
                return {};
            }
        }
        checkout = VORN_TRY(clone_tag_to_temp(recorded.url, release->tag));
    }
    const std::string commit = VORN_TRY(resolve_ref(checkout->folder));
    // Commit equality settles the matter for the default branch alone. With a release the tag
    // comparison above has already decided, and stopping here would lose a newly typed requirement
    // that resolves to the same commit.
    if (!release && commit == recorded.ref && !adds_harness) {
        out_line(fmt::format("'{}' is already up to date", name));
        return {};
    }

    const fs::path found = VORN_TRY(discover_capability(checkout->folder, recorded.path, entry.type));
    const fs::path folder =
        VORN_TRY(folder_inside(checkout->folder, found.lexically_relative(checkout->folder).generic_string()));
    const std::string version = git_installed_version(folder, release, commit);

    // The new record keeps the address and path and takes the fresh commit. On the default branch
    // both tag and requested stay unset. It reaches the install request at the very end, so the
    // early returns below discard it.
    GitSource source;
    source.url = recorded.url;
    source.path = recorded.path;
    source.ref = commit;
    if (release) source.tag = release->tag;
    if (request) source.requested = request->display();

    // A dry run writes nothing, also with --force: it reports what the
    // drift check finds.
    if (target.check || !target.force) {
        // Only held copies are compared, as a harness about to be added has nothing that could
        // differ.
        const LocalChanges changes = VORN_TRY(local_changes_in(target, entry, held));
        const std::string label = change_label(entry, recorded, release, version);
        if (target.check) {
            out_line(!changes.any()
                         ? fmt::format("'{}' can be updated cleanly{} (no local changes)", name, label)
                         : fmt::format("'{}' has local changes{} — update{} would replace {}", name, changes.where(),
                                       label, changes.entries.empty() ? "the materialized tree" : "them"));
            return {};
        }
        if (changes.any())
            return fail(local_changes(
                name, changes, fmt::format("run 'vorn diff {}' first, or use --force to reload from source", name)));
    }

    const CapabilityManifest manifest = VORN_TRY(git_manifest(folder, name, version));
    // The request names every selected harness, not just `held`, which is how a missing copy comes
    // to be created.
    InstallRequest install;
    install.root = target.root;
    install.global = target.global;
    install.resolved = VORN_TRY(resolve_capability(manifest));
    install.manifest = manifest;
    install.harnesses = target.harnesses;
    install.source = CapabilitySource(std::move(source));
    install.progress = target.progress;
    return install_capability_accepting(install);
}

}  // namespace

namespace {

// Tests the most significant part first: 1.4.2 to 2.0.0 is major, 1.4.2 to 1.5.0 is minor, and
// whatever else differs counts as patch. Direction is ignored, so 2.0.0 to 1.9.0 is major too.
// Callers make sure the versions differ.
std::string change_word(const semver::Version& from, const semver::Version& to) {
    if (from.major != to.major) return "major";
    if (from.minor != to.minor) return "minor";
    return "patch";
}

}  // namespace

// Each non-empty label starts with a space so that it can be appended straight to a word. An
// installed 1.2.0 with release 1.3.0 yields " to 1.3.0 (minor)"; if the installed version does not
// parse there is nothing to grade, and the word in parentheses is dropped.
std::string change_label(const CapabilityLockEntry& entry, const GitSource& recorded,
                         const std::optional<ReleaseTag>& release, std::string_view new_version) {
    const auto installed = semver::parse_version(entry.version);
    if (release) {
        const semver::Version& to = release->version;
        if (installed && installed->to_string() != to.to_string())
            return fmt::format(" to {} ({})", to.to_string(), change_word(*installed, to));
        if (recorded.tag == release->tag)
            return fmt::format(" (staying at {}, recording the new requirement)", to.to_string());
        return fmt::format(" to {}", to.to_string());
    }
    const auto next = semver::parse_version(new_version);
    if (!installed || !next || installed->to_string() == next->to_string()) return "";
    return fmt::format(" to {} ({})", next->to_string(), change_word(*installed, *next));
}

Status cmd_update(const fs::path& root, std::string_view id, const UpdateOptions& options) {
    const NameAndRequest split = VORN_TRY(split_version_request(id));
    const std::string& name = split.name;
    Located located = VORN_TRY(locate(root, name, options.scope));
    const CapabilityLockEntry& entry = located.entry;
    const std::string_view kind = entry.source.kind();

    // Tested before the dispatch, so a requirement on a pack, local or catalog install is an error
    // instead of being silently ignored.
    if (split.request && kind != "git")
        return fail(VornError::usage(
                        fmt::format("'{}' was not installed from git, so a version requirement does not apply", name))
                        .with_hint(fmt::format("run 'vorn update {}' without the '@'", name)));
    // Leaves before any harness selection, because a pack is updated for all its harnesses
    // together; the agent option is passed on raw for cmd_update_pack to compare.
    if (kind == "pack") {
        if (located.global)
            return fail(
                VornError::make(ErrorKind::unsupported,
                                fmt::format("'{}' is a pack member; packs are installed in project scope only", name)));
        PackUpdateRequest request;
        request.pack = options.pack;
        request.project_root = located.root;
        request.name = name;
        request.agent = options.agent;
        request.transfer = oci::OciTransferOptions{options.plain_http, options.ca_file};
        request.check = options.check;
        request.force = options.force;
        return cmd_update_pack(request);
    }
    if (options.pack)
        return fail(VornError::usage(
            fmt::format("--pack only applies to a capability installed from a pack; '{}' was not", name)));

    UpdateTarget target;
    target.root = located.root;
    target.global = located.global;
    target.name = name;
    // Only a forced git update installs for a named harness that holds no
    // copy yet; the other sources reload what is already there.
    std::vector<std::string> selected = VORN_TRY(resolve_agent_selection(located.root, options.agent, located.global));
    // The last argument says whether a harness without a copy may be included.
    target.harnesses =
        VORN_TRY(harnesses_to_update(name, options.agent, selected, entry.targets, options.force && kind == "git"));
    target.check = options.check;
    target.force = options.force;
    target.progress = &terminal_progress();
    // locate returned a single entry, but the hooks are gathered from all capabilities of the
    // scope, so the lockfile is read again.
    const Lockfile lockfile =
        VORN_TRY(require_scoped_lockfile(located.root, located.global ? Scope::global : Scope::project));
    target.scope_hooks = scope_hooks_of(lockfile.capabilities);

    if (kind == "local") {
        const LocalSource* local = entry.source.get<LocalSource>();
        // An in-place source goes to the baseline update; any other local path is reloaded from
        // its source.
        if (is_in_place_source_path(local->path)) return update_local_baseline(target);
        return update_local_from_source(target, entry);
    }
    if (kind == "catalog") return update_from_catalog(target, entry);
    // The selection can be filled even when no agent was given. Clearing it keeps update_git's
    // `named` to harnesses the user asked for, and must come after harnesses_to_update, which
    // needs the full selection.
    if (options.agent.empty()) selected.clear();
    return update_git(target, entry, split.request, selected);
}

}  // namespace vorn::cli
