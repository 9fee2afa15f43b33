// `vorn pack init` and `vorn pack check`: writing and validating source pack
// manifests without building an artifact.
#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "vorn-cli/commands/pack.h"
#include "vorn-cli/commands/scope_guard.h"
#include "vorn-cli/lifecycle/pack_checks.h"
#include "vorn-cli/lifecycle/project_pack_definition.h"
#include "vorn-core/pack/pack_manifest.h"
#include "vorn-core/pack/source_pack.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Both forms of init call this before writing anything. The status lookup follows links, so a link
// whose target is missing does not count as an existing manifest.
Status refuse_existing_manifest(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(fs::status(path, ec)))
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("refusing to overwrite existing pack manifest: {}", path.string())));
    return {};
}

// Creates missing parents too, and folders that already exist are not an error.
Status create_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(VornError::from_io(ec));
    return {};
}

// The project form: a reusable definition of tracked capabilities under
// vorn-packs/<name>, saved only once it prepares and matches its baselines.
Status init_project_pack(const fs::path& root, const PackInit& options) {
    // The name becomes part of the path, so cmd_pack_init must have validated it before this call.
    // A slash in it adds a folder level: "team/tools" ends up under vorn-packs/team/tools.
    const fs::path path = root / "vorn-packs" / options.name / std::string(pack::kPackManifestFile);
    VORN_TRY(refuse_existing_manifest(path));
    // The same definition step serves `vorn pack build` with --name, so both commands interpret
    // these options alike.
    const PreparedProjectPack prepared = VORN_TRY(define_project_pack(
        root, options.name,
        ProjectPackOptions{options.capability, options.agent, options.version, options.description}));
    VORN_TRY(validate_pack_texts(prepared.pack));
    const pack::PackManifest& m = prepared.pack.manifest;
    std::vector<std::string> ids;
    for (const pack::LoadedPackMember& member : prepared.pack.members) ids.push_back(member.manifest.id);
    // The saved manifest is rebuilt from the prepared pack, not from the raw options: version,
    // description and targets are the values settled there, and the ids are those of the members
    // it loaded.
    const pack::PackManifest manifest = project_pack_manifest(m.name, m.version, m.description, m.build.targets, ids);
    const fs::path folder = path.parent_path();
    VORN_TRY(create_folders(folder));
    // Written last, so a failure in any step above leaves no manifest that would make the next
    // attempt be refused.
    VORN_TRY(pack::write_manifest(path, manifest));
    print(fmt::format("created {}\nnext: vorn pack check {}\nthen: vorn pack build {}\n", path.string(),
                      folder.string(), folder.string()));
    return {};
}

}  // namespace

Status cmd_pack_init(const fs::path& root, const PackInit& options) {
    VORN_TRY(validate_pack_name(options.name));
    if (options.from_project) return init_project_pack(root, options);
    // Only the project form reads these four options, so giving one without --from-project is an
    // error instead of having no effect.
    if (!options.capability.empty() || !options.agent.empty() || options.version || options.description)
        return fail(VornError::usage("--capability, --harness, --version, and --description require --from-project"));
    const fs::path path = root / std::string(pack::kPackManifestFile);
    VORN_TRY(refuse_existing_manifest(path));
    pack::PackManifest manifest;
    manifest.name = options.name;
    manifest.version = "0.1.0";
    manifest.description = "Describe the capabilities and runtime contract in this pack.";
    manifest.build.targets = {"open-agents"};
    // A placeholder path: only its parent folder is created below, and the printed next step asks
    // the user to add real capability paths.
    manifest.capabilities = {{"capabilities/replace-me"}};
    // Creating this folder also creates `root` when it is missing, which gives the manifest below
    // a folder to be written into.
    VORN_TRY(create_folders(root / "capabilities"));
    VORN_TRY(pack::write_manifest(path, manifest));
    print(fmt::format("created {}\nnext: add capability paths, then run `vorn pack check {}`\n", path.string(),
                      root.string()));
    return {};
}

Status cmd_pack_check(const fs::path& root, const std::optional<fs::path>& path) {
    const fs::path where = path.value_or(".");
    // Loaded separately from the pack because it selects the form to check and also supplies the
    // name, version and target count of the closing line.
    auto [pack_root, manifest] = VORN_TRY(pack::load_manifest(where));
    std::size_t members = 0;
    if (!manifest.project) {
        const pack::LoadedPack loaded = VORN_TRY(pack::load_pack(where));
        VORN_TRY(validate_pack_texts(loaded));
        VORN_TRY(validate_pack_targets(loaded));
        members = loaded.members.size();
    } else {
        VORN_TRY(refuse_below_project(root));
        // `manifest` is passed without a move, unlike in cmd_pack_build, because the closing
        // message still reads it.
        const PreparedProjectPack prepared = VORN_TRY(prepare_project_pack(root, manifest));
        VORN_TRY(validate_pack_texts(prepared.pack));
        VORN_TRY(validate_pack_targets(prepared.pack));
        VORN_TRY(validate_project_source_baselines(prepared));
        // In both forms the count comes from the members actually loaded, not from the entries
        // listed in the manifest.
        members = prepared.pack.members.size();
    }
    print(fmt::format("pack {} {} is valid ({} capabilities, {} targets)\n", manifest.name, manifest.version, members,
                      manifest.build.targets.size()));
    return {};
}

}  // namespace vorn::cli
