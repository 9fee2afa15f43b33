#include "vorn-cli/lifecycle/pack_install.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include "vorn-cli/lifecycle/commit_mutations.h"
#include "vorn-cli/lifecycle/install_scope.h"
#include "vorn-cli/lifecycle/pack_staging.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/oci/reference.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/util/signal_cleanup.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

constexpr std::string_view kMoveAside = "pack installation is all-or-nothing; move the file aside first";

VornError refused(std::string message, std::string_view hint) {
    return VornError::make(ErrorKind::refused, std::move(message)).with_hint(std::string(hint));
}

// The missing target; when no harness was named the project's default was
// taken, and the hint lists what the pack offers instead.
VornError no_target(const pack::PackArtifactMetadata& metadata, std::string_view id, bool harness_named) {
    VornError error = VornError::usage(fmt::format("pack '{}' has no target '{}'", metadata.name, id));
    if (harness_named) return error;
    std::vector<std::string_view> ids;
    for (const pack::PackArtifactTarget& target : metadata.targets) ids.push_back(target.id);
    return std::move(error).with_hint(fmt::format("the pack has targets {}; choose with -a", fmt::join(ids, ", ")));
}

// Every refusal that needs only the artifact, the lockfile and the paths the
// artifact says it emits.
Status check_before_staging(const fs::path& root, const pack::PackArtifactMetadata& metadata, const Lockfile& lockfile,
                            std::span<const std::string> targets, bool harness_named) {
    for (const pack::PackArtifactCapability& capability : metadata.capabilities)
        if (lockfile.capabilities.contains(capability.id))
            return fail(refused(fmt::format("capability '{}' is already tracked", capability.id),
                                "pack installation is all-or-nothing; delete it first or choose another pack"));
    for (const std::string& id : targets) {
        auto target = std::find_if(metadata.targets.begin(), metadata.targets.end(),
                                   [&](const pack::PackArtifactTarget& t) { return t.id == id; });
        if (target == metadata.targets.end()) return fail(no_target(metadata, id, harness_named));
        for (const pack::PackArtifactTargetCapability& capability : target->capabilities)
            for (const std::string& emitted : capability.emitted_files) {
                const fs::path path = root / emitted;
                struct stat st {};
                if (::stat(path.c_str(), &st) == 0)
                    return fail(
                        refused(fmt::format("refusing to overwrite untracked file at {}", utf8::lossy(path.native())),
                                kMoveAside));
            }
    }
    // A file of the user's in a member's folder would be taken over by the
    // member (counted in its tree, deleted with it).
    if (auto held = check_member_folders(root, metadata, targets); !held)
        return fail(std::move(held.error()).with_hint(std::string(kMoveAside)));
    return {};
}

}  // namespace

Result<InstalledPack> install_pack(const fs::path& root, const fs::path& artifact_path,
                                   std::span<const std::string> harness, const std::optional<std::string>& reference,
                                   bool plain_http) {
    std::optional<std::string> registry;
    if (reference) registry = VORN_TRY(oci::normalize_pack_repository(*reference));
    // The artifact is read once, its sources written into the staging
    // project on the way; nothing is written in the project until it verified.
    const StagedArtifact artifact = VORN_TRY(stage_artifact(artifact_path));
    const pack::PackArtifactMetadata& metadata = artifact.metadata;
    const std::vector<std::string> selected = VORN_TRY(resolve_agent_selection(root, harness, false));
    const std::vector<std::string> targets = VORN_TRY(canonical_target_ids(selected));
    const Lockfile lockfile = VORN_TRY(require_lockfile(root));
    VORN_TRY(check_before_staging(root, metadata, lockfile, targets, !harness.empty()));

    const fs::path& stage = artifact.staging.path();
    const fs::path staged_lockfile = stage / "vorn.lock";
    VORN_TRY(write_lockfile_at(staged_lockfile, lockfile));
    VORN_TRY(copy_shared_configuration(root, stage, targets));
    auto staged_members = install_staged_members(stage, metadata, targets);
    if (!staged_members) return fail(naming_project_files(std::move(staged_members.error()), stage, root));

    Lockfile staged = VORN_TRY(read_lockfile_at(staged_lockfile));
    const PackProvenance provenance{metadata.name, metadata.version, artifact.sha256, registry, {}, plain_http};
    VORN_TRY(record_pack_sources(staged, metadata.capabilities, provenance, "installation"));
    VORN_TRY(write_lockfile_at(staged_lockfile, staged));

    const std::vector<FileMutation> mutations =
        VORN_TRY(collect_install_mutations(root, stage, metadata.capabilities, staged.capabilities, targets));
    {
        // A signal's clean-up waits for the whole commit.
        const CleanupDeferred commit;
        VORN_TRY(commit_mutations(root, mutations));
        say_on_signal(fmt::format("note: interrupted after pack {} {} was installed for {}; vorn.lock records it",
                                  metadata.name, metadata.version, fmt::join(targets, ", ")));
    }

    InstalledPack installed{metadata.name, metadata.version, artifact.sha256, {}, {}};
    for (const pack::PackArtifactCapability& capability : metadata.capabilities)
        installed.members.emplace_back(capability.id, capability.version);
    for (auto& [id, notes] : *staged_members)
        for (std::string& note : notes) installed.notes.push_back(std::move(note));
    return installed;
}

}  // namespace vorn::cli
