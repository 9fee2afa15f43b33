/*
 * Builds a pack artifact from one of three inputs: project capabilities chosen by options, a
 * source pack, or a saved manifest that describes a project pack. cmd_pack_build picks the route,
 * and each route settles its output path and ends in build_loaded_pack, which validates, renders,
 * writes and prints. The two project routes default to vorn-dist under the project root, the
 * source pack to its own folder.
 */
#include "vorn-cli/commands/pack_build.h"

#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "vorn-cli/commands/pack.h"
#include "vorn-cli/commands/scope_guard.h"
#include "vorn-cli/lifecycle/artifact_render.h"
#include "vorn-cli/lifecycle/pack_checks.h"
#include "vorn-cli/lifecycle/project_pack_definition.h"
#include "vorn-core/pack/artifact.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// "<last component of the name>-<version>.vornpack". A manifest may come from
// elsewhere: a version that would turn the name into a path is refused.
Result<std::string> default_artifact_name(const pack::PackManifest& manifest) {
    const std::string_view name = manifest.name;
    const std::size_t slash = name.rfind('/');
    // Only the part after the last slash is kept: "team/tools" at version 1.2.0 becomes
    // "tools-1.2.0.vornpack", and a name without a slash is used whole.
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    std::string file = fmt::format("{}-{}.vornpack", last, manifest.version);
    // The explicit length of 3 keeps the NUL in the searched set; without it the literal would end
    // there and NUL would go unnoticed.
    if (file.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        return fail(
            VornError::usage(fmt::format("pack version '{}' cannot be part of an artifact file name", manifest.version))
                .with_hint("choose the artifact path with --output"));
    return file;
}

// Anything at `path`, a link counting only when its target exists.
bool something_at(const fs::path& path) {
    // The error_code overload reports a failed lookup through `ec` instead of throwing.
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

}  // namespace

Result<fs::path> default_project_artifact_path(const fs::path& project_root, const pack::PackManifest& manifest) {
    return project_root / "vorn-dist" / VORN_TRY(default_artifact_name(manifest));
}

Status build_loaded_pack(const pack::LoadedPack& pack, const fs::path& output) {
    VORN_TRY(validate_pack_texts(pack));
    if (something_at(output))
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("refusing to overwrite existing pack artifact: {}", output.string())));
    RenderedArtifact rendered = VORN_TRY(render_artifact(pack));
    // A bare file name such as "x.vornpack" has an empty parent, which cannot be created. Folders
    // are made only after rendering succeeded, so a failed render leaves none behind.
    if (output.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(output.parent_path(), ec);
        if (ec) return fail(VornError::from_io(ec));
    }
    // `rendered` is moved from here; only the digest may be used afterwards.
    const std::string digest =
        VORN_TRY(pack::write_artifact(output, std::move(rendered.metadata), std::move(rendered.contents)));
    print(fmt::format("built {} {} -> {}\nsha256:{}\nnext: vorn pack verify {}\n", pack.manifest.name,
                      pack.manifest.version, output.string(), digest, output.string()));
    return {};
}

Status cmd_pack_build(const fs::path& root, const PackBuild& options) {
    if (options.name && options.path)
        return fail(VornError::usage("a source-pack path cannot be combined with --name"));
    // These options are read only on the --name route, so they are refused elsewhere rather than
    // silently ignored.
    if (!options.name &&
        (options.version || options.description || !options.capability.empty() || !options.agent.empty()))
        return fail(VornError::usage(
            "--version, --description, --capability, and --harness require --name for a one-shot project build"));

    if (options.name) {
        VORN_TRY(validate_pack_name(*options.name));
        const PreparedProjectPack prepared = VORN_TRY(define_project_pack(
            root, *options.name,
            ProjectPackOptions{options.capability, options.agent, options.version, options.description}));
        // The default is computed only without --output, so a version that cannot be part of a
        // file name stops the build only in that case.
        const fs::path output =
            options.output ? *options.output : VORN_TRY(default_project_artifact_path(root, prepared.pack.manifest));
        return build_loaded_pack(prepared.pack, output);
    }

    // The default is the process's working directory, not `root`.
    const fs::path path = options.path.value_or(".");
    // The manifest is loaded first because its `project` field decides which of the two remaining
    // routes applies.
    auto [pack_root, manifest] = VORN_TRY(pack::load_manifest(path));
    if (!manifest.project) {
        const pack::LoadedPack loaded = VORN_TRY(pack::load_pack(path));
        const fs::path output =
            options.output ? *options.output : loaded.root / VORN_TRY(default_artifact_name(loaded.manifest));
        return build_loaded_pack(loaded, output);
    }
    VORN_TRY(refuse_below_project(root));
    // `manifest` is moved from here, so the lines below must read prepared.pack.manifest instead.
    const PreparedProjectPack prepared = VORN_TRY(prepare_project_pack(root, std::move(manifest)));
    // Runs before the build, so a source that fails its baseline check leaves no artifact.
    VORN_TRY(validate_project_source_baselines(prepared));
    const fs::path output =
        options.output ? *options.output : VORN_TRY(default_project_artifact_path(root, prepared.pack.manifest));
    return build_loaded_pack(prepared.pack, output);
}

}  // namespace vorn::cli
