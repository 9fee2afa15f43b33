/*
 * Builds a project-backed pack from a name and command-line options. `define_project_pack` drives
 * it: it picks capabilities from vorn.lock, resolves the harnesses, assembles a manifest and hands
 * that to `prepare_project_pack`, which makes the temporary source pack. The baseline check comes
 * last, because it needs both the prepared members and the lockfile that came with them. The first
 * step to fail ends the sequence with its error.
 */
#include "vorn-cli/lifecycle/project_pack_definition.h"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "vorn-cli/lifecycle/artifact_render.h"
#include "vorn-cli/lifecycle/install_scope.h"
#include "vorn-core/model/config.h"
#include "vorn-core/model/paths.h"

namespace fs = std::filesystem;

namespace vorn::cli {

// When only the two generated skills are tracked the result is empty, which `define_project_pack`
// reports as a usage error.
std::vector<std::string> default_project_capabilities(const Lockfile& lockfile) {
    std::vector<std::string> names;
    for (const auto& [name, entry] : lockfile.capabilities)
        if (name != "vorn-capabilities" && name != "vorn-cli-guide") names.push_back(name);
    return names;
}

Result<std::vector<std::string>> resolve_project_agent_selection(const fs::path& project_root,
                                                                 std::span<const std::string> harnesses) {
    // Named harnesses skip the configuration file, so one that cannot be parsed does not stop a
    // caller who names them.
    if (!harnesses.empty()) return resolve_agent_selection(project_root, harnesses, false);
    const std::optional<VornConfig> config = VORN_TRY(peek_config_at(project_config(project_root)));
    const std::string harness = config ? config->default_agent : VornConfig().default_agent;
    // The default goes through the same resolution as named harnesses, so an alias becomes its
    // canonical id and an unknown one is an error. The span points at the local `harness`, which
    // outlives the call.
    return resolve_agent_selection(project_root, std::span<const std::string>(&harness, 1), false);
}

pack::PackManifest project_pack_manifest(std::string name, std::string version, std::string description,
                                         std::vector<std::string> targets, std::vector<std::string> capabilities) {
    pack::PackManifest manifest;
    manifest.schema = 1;
    manifest.name = std::move(name);
    manifest.version = std::move(version);
    manifest.description = std::move(description);
    manifest.build.targets = std::move(targets);
    // `prepare_project_pack` refuses a manifest in which this selection is unset.
    manifest.project = pack::ProjectPackSelection{std::move(capabilities)};
    return manifest;
}

Result<PreparedProjectPack> define_project_pack(const fs::path& project_root, std::string_view name,
                                                const ProjectPackOptions& options) {
    std::vector<std::string> capabilities;
    {
        // Needed only for the default selection; the lockfile later checks use is the one inside
        // `PreparedProjectPack`.
        const Lockfile lockfile = VORN_TRY(require_lockfile(project_root));
        capabilities = options.capabilities.empty()
                           ? default_project_capabilities(lockfile)
                           : std::vector<std::string>(options.capabilities.begin(), options.capabilities.end());
    }
    // Only the default selection can be empty here, since an empty option means "use the default".
    if (capabilities.empty())
        return fail(
            VornError::usage("this project has no packageable capabilities").with_hint("add a capability first"));
    std::vector<std::string> targets = VORN_TRY(resolve_project_agent_selection(project_root, options.harnesses));
    std::string version = options.version.value_or("0.1.0");
    std::string description = options.description.value_or(fmt::format("Project capability pack {}.", name));
    pack::PackManifest manifest = project_pack_manifest(std::string(name), std::move(version), std::move(description),
                                                        std::move(targets), std::move(capabilities));
    PreparedProjectPack prepared = VORN_TRY(prepare_project_pack(project_root, std::move(manifest)));
    // On failure `prepared` is dropped, and its temporary folder goes with it.
    VORN_TRY(validate_project_source_baselines(prepared));
    return prepared;
}

Status validate_project_source_baselines(const PreparedProjectPack& prepared) {
    std::set<std::string> harnesses;
    for (const pack::LoadedPackMember& member : prepared.pack.members) {
        auto found = prepared.lockfile.capabilities.find(member.manifest.id);
        if (found == prepared.lockfile.capabilities.end())
            return fail(VornError::make(ErrorKind::internal, "prepared project pack member is missing from vorn.lock"));
        for (const auto& [harness, target] : found->second.targets) harnesses.insert(harness);
    }
    // A copy, so that widening the targets for this check leaves the caller's pack with the
    // harnesses it was defined for.
    pack::LoadedPack all = prepared.pack;
    all.manifest.build.targets.assign(harnesses.begin(), harnesses.end());
    const auto rendered = VORN_TRY(render_artifact(all));
    for (const pack::PackArtifactTarget& target : rendered.metadata.targets) {
        for (const pack::PackArtifactTargetCapability& capability : target.capabilities) {
            auto entry = prepared.lockfile.capabilities.find(capability.id);
            if (entry == prepared.lockfile.capabilities.end()) continue;
            auto recorded = entry->second.targets.find(target.id);
            // Rendering covers every member on every collected harness, but only recorded pairs
            // have a baseline. With 'review' on claude and 'notes' on codex, four pairs are
            // rendered and two compared.
            if (recorded == entry->second.targets.end()) continue;
            if (recorded->second.sha256 != capability.sha256)
                return fail(
                    VornError::make(ErrorKind::drift,
                                    fmt::format("source for '{}' no longer reproduces its accepted '{}' "
                                                "baseline",
                                                capability.id, target.id))
                        .with_hint(fmt::format("run 'vorn update {}' before building the pack", capability.id)));
        }
    }
    return {};
}

}  // namespace vorn::cli
