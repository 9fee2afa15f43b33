/*
 * Updates a pack as one unit: all its members, for all the harnesses they are installed for.
 * cmd_update_pack gathers both from the lockfile, obtains an artifact from a given file or through
 * from_registry, and holds its name, version, digest and targets against the installed record.
 * Then it either prints a plan or hands over to apply_pack_update. The plan and the refusal for
 * local changes both rest on dirty_pack_members, so a dry run and a real update agree on what
 * counts as changed. Refusals come before the apply step, which is why the order of the checks
 * matters.
 */
#include "vorn-cli/commands/update_pack.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "vorn-cli/commands/mod.h"
#include "vorn-cli/commands/outdated.h"
#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/apply_pack_update.h"
#include "vorn-cli/lifecycle/delete.h"
#include "vorn-cli/lifecycle/pack_staging.h"
#include "vorn-core/harness/hook_command.h"
#include "vorn-core/oci/pack_pull.h"
#include "vorn-core/oci/tag_resolution.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/report/check.h"
#include "vorn-core/report/outdated.h"
#include "vorn-core/util/signal_cleanup.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::ranges::find(list, id) != list.end();
}

// A new artifact and the text that names where it came from.
struct Obtained {
    // Must stand on its own: for a pulled pack, the file it was staged from is deleted when
    // pull_version returns.
    StagedArtifact artifact;
    std::string source;
};

// Pulls `version` of the recorded repository into a temporary folder, reads
// it and drops the folder.
Result<Obtained> pull_version(const std::string& registry, std::string_view version,
                              const oci::OciTransferOptions& transfer) {
    // Declared before the signal guard, so it is destroyed after it.
    const PackTempFolder folder = VORN_TRY(create_pack_temp_folder(kPackUpdatePrefix));
    const std::string reference = fmt::format("{}:{}", registry, version);
    const fs::path file = folder.path() / "pack.vornpack";
    // A signal while the artifact downloads removes the pull's own file; one
    // after it (while the artifact is staged) removes the pulled file. The
    // folder then goes too.
    const SignalCleanup remove_pulled = SignalCleanup::remove_file(file.string());
    VORN_TRY(block_on_oci([&] { return oci::pull_pack(reference, file, transfer); }));
    // The result is built before the locals are destroyed, so the file still exists while it is
    // staged.
    return Obtained{VORN_TRY(stage_artifact(file)), reference};
}

// Shared by the registry check and the digest comparison, so both report the same line.
std::string up_to_date(const PackProvenance& installed) {
    return fmt::format("pack {} is already up to date ({})", installed.name, installed.version);
}

// The registry road: none when the command is finished (a plan or an
// up-to-date line was printed), else the artifact to update to.
Result<std::optional<Obtained>> from_registry(const PackUpdateRequest& request, const PackProvenance& installed,
                                              const std::vector<std::string>& members,
                                              const std::vector<std::string>& targets) {
    // The registry is optional in the record, and without it there is neither a tag list to
    // compare nor a place to pull from.
    if (!installed.registry)
        return fail(VornError::usage(fmt::format("pack {} was installed without --reference, so there is no registry "
                                                 "to check",
                                                 installed.name))
                        .with_hint("reinstall with 'vorn add pack <artifact> --reference "
                                   "<registry/repository:tag>', or pass --pack <artifact> to update from a pulled "
                                   "file"));
    const std::string& registry = *installed.registry;
    // A pack installed from a plain-HTTP registry is reached the same way.
    oci::OciTransferOptions transfer = request.transfer;
    transfer.plain_http = transfer.plain_http || installed.plain_http;
    const std::vector<std::string> tags =
        VORN_TRY(block_on_oci([&] { return oci::list_pack_versions(registry, transfer); }));
    const PackVersionComparison compared = compare_pack_versions(installed.version, tags);
    switch (compared.state) {
        case PackVersionComparison::State::not_comparable:
            return fail(VornError::make(ErrorKind::source,
                                        fmt::format("cannot tell whether pack {} {} is current: only semver tags are "
                                                    "compared, and {} publishes none that parse",
                                                    installed.name, installed.version, registry))
                            .with_hint("pass --pack <artifact> to update from a specific file"));
        case PackVersionComparison::State::newer:
            if (request.check) {
                // A check downloads nothing, so the plan gets no metadata. It can list the current
                // members as updates but cannot tell which capabilities the new version adds or
                // drops.
                VORN_TRY(report_pack_update_plan(request.project_root, installed, compared.newest, members, nullptr,
                                                 targets));
                return std::optional<Obtained>{};
            }
            return std::optional<Obtained>{VORN_TRY(pull_version(registry, compared.newest, transfer))};
        // An equal version number says nothing about the content, so this case goes on to the tag
        // verification below.
        case PackVersionComparison::State::up_to_date:
            break;
    }

    // Reached only when no newer version exists. It asks whether the installed version's tag still
    // serves the content that was installed.
    const PackTagIntegrity tag = verify_pack_tag(installed, registry, transfer);
    switch (tag.state) {
        case PackTagIntegrity::State::intact:
            out_line(up_to_date(installed));
            return std::optional<Obtained>{};
        case PackTagIntegrity::State::repointed: {
            // The recorded digest is bare, so the message adds "sha256:" itself, while tag.detail
            // is printed as it comes.
            const std::string message =
                fmt::format("pack {} {} was republished: installed sha256:{}, {}:{} now serves {}", installed.name,
                            installed.version, installed.digest, registry, installed.version, tag.detail);
            if (request.check) {
                out_line(
                    fmt::format("{}; 'vorn update {} --force' replaces the installed release with what the tag "
                                "serves now",
                                message, request.name));
                return std::optional<Obtained>{};
            }
            if (!request.force)
                return fail(VornError::make(ErrorKind::refused, message)
                                .with_hint("inspect with 'vorn outdated', then use --force to replace the installed "
                                           "release with what the tag serves now"));
            // Pulls the installed version again, not a newer one. The same-version test in
            // cmd_update_pack lets the differing digest through because force is known to be set
            // here.
            return std::optional<Obtained>{VORN_TRY(pull_version(registry, installed.version, transfer))};
        }
        case PackTagIntegrity::State::tag_missing:
            return fail(VornError::make(
                ErrorKind::not_found, fmt::format("pack {} {} is installed but {}:{} no longer exists in the registry; "
                                                  "the installed release cannot be reproduced from there",
                                                  installed.name, installed.version, registry, installed.version)));
        // Leaves the switch for the failure below, so a tag that could not be verified is never
        // reported as up to date. --force does not change that.
        case PackTagIntegrity::State::unverifiable:
            break;
    }
    return fail(
        VornError::make(ErrorKind::source, fmt::format("could not verify pack {} {} against {}: {}", installed.name,
                                                       installed.version, registry, tag.detail)));
}

}  // namespace

// Membership goes by pack name alone; entries from another kind of source yield a null pointer and
// are skipped. The ids come out in the order of the lockfile's map.
std::vector<std::string> pack_members(const Lockfile& lockfile, std::string_view name) {
    std::vector<std::string> members;
    for (const auto& [id, entry] : lockfile.capabilities) {
        const PackProvenance* source = entry.source.get<PackProvenance>();
        if (source != nullptr && source->name == name) members.push_back(id);
    }
    return members;
}

// Union of the members' harnesses, sorted and without duplicates: one member on x and y and
// another on y and z give x, y, z. cmd_update_pack compares this list with the user's selection by
// plain vector equality, so the ordering has to stay.
std::vector<std::string> pack_update_targets(const Lockfile& lockfile, const std::vector<std::string>& members) {
    std::set<std::string> targets;
    for (const std::string& id : members) {
        const auto found = lockfile.capabilities.find(id);
        if (found == lockfile.capabilities.end()) continue;
        for (const auto& [harness, target] : found->second.targets) targets.insert(harness);
    }
    return {targets.begin(), targets.end()};
}

// Looks at each pair of member and harness for two kinds of change: an edited installed tree and
// edited entries in the harness's own files. Pairs that the lockfile does not hold are skipped.
// `places` gets one text for each changed pair, and `ids` each changed member once.
DirtyMembers dirty_pack_members(const fs::path& root, const std::map<std::string, CapabilityLockEntry>& capabilities,
                                const std::vector<std::string>& members, const std::vector<std::string>& targets) {
    DirtyMembers dirty;
    HarnessFileCache cache;
    // Built from the capabilities of the whole lockfile, not just the pack's members.
    const ScopeHooks recorded = scope_hooks_of(capabilities);
    for (const std::string& id : members) {
        const auto entry = capabilities.find(id);
        if (entry == capabilities.end()) continue;
        for (const std::string& harness : targets) {
            const auto target = entry->second.targets.find(harness);
            if (target == entry->second.targets.end()) continue;
            const bool tree = local_modifications(root, id, target->second, recorded).tree;
            std::vector<std::string> edited = edited_harness_entries(root, id, target->second, cache, recorded);
            if (!tree && edited.empty()) continue;
            // A change to the tree alone reads "id (harness)". Once entries are edited the text
            // lists them, with the installed path in front if the tree changed as well.
            if (edited.empty()) {
                dirty.places.push_back(fmt::format("{} ({})", id, harness));
            } else {
                if (tree) edited.insert(edited.begin(), target->second.installed_path);
                dirty.places.push_back(fmt::format("{} ({}: {})", id, harness, fmt::join(edited, ", ")));
            }
            // A member changed under two harnesses has two places but must appear once here,
            // because the hint in cmd_update_pack prints one diff command for each id.
            if (!contains(dirty.ids, id)) dirty.ids.push_back(id);
        }
    }
    return dirty;
}

// Prints what an update would do and writes no files. Null `metadata` means that no artifact was
// fetched. The text is collected first and written in one go, so a lockfile that fails to load
// leaves no partial plan on the output.
Status report_pack_update_plan(const fs::path& root, const PackProvenance& installed, std::string_view new_version,
                               const std::vector<std::string>& members, const pack::PackArtifactMetadata* metadata,
                               const std::vector<std::string>& targets) {
    const Lockfile lockfile = VORN_TRY(require_lockfile(root));
    std::string out = fmt::format("pack {} can be updated {} -> {} for {}\n", installed.name, installed.version,
                                  new_version, fmt::join(targets, ", "));
    if (metadata != nullptr) {
        std::vector<std::string> ids;
        // With members a and b and an artifact holding b and c, this prints update b and add c,
        // and the loop after it prints remove a.
        for (const pack::PackArtifactCapability& capability : metadata->capabilities) {
            ids.push_back(capability.id);
            out += fmt::format("  {} {} {}\n", contains(members, capability.id) ? "update" : "add", capability.id,
                               capability.version);
        }
        for (const std::string& id : members)
            if (!contains(ids, id)) out += fmt::format("  remove {}\n", id);
    } else {
        for (const std::string& id : members) out += fmt::format("  update {}\n", id);
    }
    const DirtyMembers dirty = dirty_pack_members(root, lockfile.capabilities, members, targets);
    if (dirty.empty()) {
        out += "no local changes; the update would apply cleanly\n";
    } else {
        out += fmt::format("local changes in {}; the update would need --force\n", fmt::join(dirty.places, ", "));
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return {};
}

// `request.name` is any member of the pack, not the pack itself; its provenance record leads to
// the pack and from there to the other members.
Status cmd_update_pack(const PackUpdateRequest& request) {
    const fs::path& root = request.project_root;
    const Lockfile lockfile = VORN_TRY(require_lockfile(root));
    const auto found = lockfile.capabilities.find(request.name);
    if (found == lockfile.capabilities.end())
        return fail(VornError::make(ErrorKind::not_found, fmt::format("'{}' is not installed", request.name)));
    const PackProvenance* recorded = found->second.source.get<PackProvenance>();
    if (recorded == nullptr)
        return fail(VornError::usage(fmt::format("'{}' was not installed from a pack", request.name)));
    const PackProvenance installed = *recorded;
    const std::vector<std::string> members = pack_members(lockfile, installed.name);
    const std::vector<std::string> targets = pack_update_targets(lockfile, members);

    // Naming harnesses is accepted only when their canonical ids equal the full target list,
    // because updating a part would leave members of one pack at different versions.
    if (!request.agent.empty() && VORN_TRY(canonical_target_ids(request.agent)) != targets)
        return fail(VornError::usage(fmt::format("a pack update applies to every agent the pack is installed for ({})",
                                                 fmt::join(targets, ", ")))
                        .with_hint("drop --harness"));

    // A hand-edited record must not steer what the update reads, rewrites or
    // deletes; refused before any artifact is fetched.
    VORN_TRY(check_pack_records(root, lockfile, members));

    Obtained obtained;
    if (request.pack) {
        obtained.artifact = VORN_TRY(stage_artifact(*request.pack));
        // A native path need not be valid UTF-8, so it is converted for use in the summary line.
        obtained.source = utf8::lossy(request.pack->native());
    } else {
        std::optional<Obtained> pulled = VORN_TRY(from_registry(request, installed, members, targets));
        // An empty result means from_registry has already printed the outcome, so the command ends
        // successfully.
        if (!pulled) return {};
        obtained = std::move(*pulled);
    }
    const StagedArtifact& artifact = obtained.artifact;
    const pack::PackArtifactMetadata& metadata = artifact.metadata;

    // Applies to pulled artifacts as well as given files, since neither a file name nor a registry
    // reference proves which pack is inside.
    if (metadata.name != installed.name)
        return fail(VornError::make(ErrorKind::refused, fmt::format("refusing to update pack {} from an artifact for "
                                                                    "pack {}",
                                                                    installed.name, metadata.name)));
    if (metadata.version == installed.version) {
        // The same version with the same digest leaves nothing to do, even with --force. The same
        // version with another digest means other content under an old number, which needs
        // --force.
        if (artifact.sha256 == installed.digest) {
            out_line(up_to_date(installed));
            return {};
        }
        if (!request.force)
            return fail(
                VornError::make(ErrorKind::refused,
                                fmt::format("pack {} {} is installed from sha256:{} but the artifact with the "
                                            "same version has sha256:{}; the version was republished with "
                                            "different content",
                                            installed.name, installed.version, installed.digest, artifact.sha256))
                    .with_hint("use --force to replace it"));
    }
    // Every harness in use must be present in the new artifact, since the update replaces the pack
    // for all of them. Testing this before the plan makes a dry run fail in the same way as the
    // real update.
    for (const std::string& harness : targets) {
        const bool rendered = std::ranges::any_of(metadata.targets, [&](const auto& t) { return t.id == harness; });
        if (!rendered)
            return fail(VornError::usage(fmt::format("pack '{}' has no target '{}'", metadata.name, harness)));
    }

    // Here the artifact is at hand, so the plan can show additions and removals too.
    if (request.check) return report_pack_update_plan(root, installed, metadata.version, members, &metadata, targets);

    // With changes in members a and b, the hint reads "run 'vorn diff a', 'vorn diff b' first".
    // With --force the result is not used, and the update goes ahead over the changes.
    const DirtyMembers dirty = dirty_pack_members(root, lockfile.capabilities, members, targets);
    if (!dirty.empty() && !request.force) {
        std::vector<std::string> diffs;
        for (const std::string& id : dirty.ids) diffs.push_back(fmt::format("'vorn diff {}'", id));
        return fail(
            VornError::make(ErrorKind::drift, fmt::format("pack {} has local changes in {}", installed.name,
                                                          fmt::join(dirty.places, ", ")))
                .with_hint(fmt::format("run {} first, or use --force to replace them", fmt::join(diffs, ", "))));
    }

    // Gets the lockfile loaded at the start, the same state the checks above were made against.
    // Its notes go to the error stream, keeping standard output for the summary.
    for (const std::string& note : VORN_TRY(apply_pack_update(root, lockfile, installed, members, artifact, targets)))
        err_line(note);

    // Composed after the apply step has succeeded, so a failed update prints no summary.
    std::string out = fmt::format("updated pack {} {} -> {} (sha256:{}) from {}\n", installed.name, installed.version,
                                  metadata.version, artifact.sha256, obtained.source);
    std::vector<std::string> ids;
    // Sorts capabilities by the same rule as the plan: in `members` means updated, otherwise
    // added, and members the artifact lacks are listed as removed.
    for (const pack::PackArtifactCapability& capability : metadata.capabilities) {
        ids.push_back(capability.id);
        out += fmt::format("  {} {} {}\n", contains(members, capability.id) ? "updated" : "added", capability.id,
                           capability.version);
    }
    for (const std::string& id : members)
        if (!contains(ids, id)) out += fmt::format("  removed {}\n", id);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return {};
}

}  // namespace vorn::cli
