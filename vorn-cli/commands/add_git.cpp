// `vorn add` of a git URL: choosing a release, cloning into a temporary
// folder, finding the capability folder in the clone and handing it to the
// install engine with the git source record.
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "vorn-cli/commands/add.h"
#include "vorn-cli/commands/mod.h"
#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/add_missing_targets.h"
#include "vorn-cli/lifecycle/install.h"
#include "vorn-cli/lifecycle/native_hook.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/lock/resolver.h"
#include "vorn-core/lock/source.h"
#include "vorn-core/model/skill_manifest.h"
#include "vorn-core/model/tool.h"
#include "vorn-core/sources/git.h"
#include "vorn-core/util/url.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

// The capability folder in the clone: the URL's subdirectory, else the
// folder that `name` designates for `type`. Either must stay inside the
// clone with links followed, so a repository cannot point the install at
// files elsewhere on this machine.
Result<fs::path> capability_folder(const fs::path& clone, const std::optional<std::string>& subdirectory,
                                   const std::optional<std::string>& name, CapabilityType type) {
    if (subdirectory) {
        VORN_TRY(check_path_traversal(*subdirectory));
        const fs::path folder = VORN_TRY(folder_inside(clone, *subdirectory));
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            return fail(VornError::make(
                ErrorKind::not_found,
                fmt::format("capability directory not found in repository: {}", utf8::lossy(folder.native()))));
        return folder;
    }
    if (!name)
        return fail(VornError::usage("--name is required when installing from a git URL without a subdirectory"));
    const fs::path found = VORN_TRY(discover_capability(clone, *name, type));
    return folder_inside(clone, found.lexically_relative(clone).generic_string());
}

// Whether the entry of `id` in the scope records the repository `url` by
// another path that leads to the same `folder` of this clone: a
// subdirectory and the name the folder was found by are one origin.
Result<bool> recorded_by_another_path(const InstallScope& scope, const std::string& id, std::string_view url,
                                      const fs::path& clone, const fs::path& folder) {
    const Lockfile lockfile =
        VORN_TRY(require_scoped_lockfile(scope.root, scope.global ? Scope::global : Scope::project));
    const auto entry = lockfile.capabilities.find(id);
    if (entry == lockfile.capabilities.end()) return false;
    const GitSource* recorded = entry->second.source.get<GitSource>();
    if (!recorded || recorded->url != url) return false;
    const Result<fs::path> found = discover_capability(clone, recorded->path, entry->second.type);
    if (!found) return false;
    const Result<fs::path> inside = folder_inside(clone, found->lexically_relative(clone).generic_string());
    return inside && *inside == folder;
}

}  // namespace

std::string git_installed_version(const fs::path& folder, const std::optional<ReleaseTag>& release,
                                  std::string_view commit) {
    if (release) return release->version.to_string();
    return declared_version(folder).value_or(std::string(commit));
}

Result<CapabilityManifest> git_manifest(const fs::path& folder, const std::optional<std::string>& name,
                                        std::string_view version) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder / "vorn.toml", ec))) {
        if (!name) return fail(VornError::usage("--name is required when the git source has no vorn.toml"));
        return synthetic_manifest(folder, *name, version);
    }
    std::vector<std::string> notes;
    Result<CapabilityManifest> loaded = load_manifest(folder, &notes);
    for (const std::string& note : notes) err_line(note);
    CapabilityManifest manifest = VORN_TRY(std::move(loaded));
    if (name) {
        VORN_TRY(validate_new_capability_id(*name));
        manifest.id = *name;
    }
    manifest.version = std::string(version);
    return manifest;
}

Status add_git(const InstallScope& scope, const AddRequest& add, std::string_view source) {
    const std::optional<std::string>& name = add.name;
    const std::optional<fs::path>& hook_file = add.hook_file;
    // The name and the version request it may carry. The name names folders
    // in the clone, so it is checked before anything is looked up by it.
    std::optional<std::string> given;
    std::optional<VersionRequest> request;
    if (name) {
        NameAndRequest split = VORN_TRY(split_version_request(*name));
        VORN_TRY(validate_new_capability_id(split.name));
        given = std::move(split.name);
        if (split.request) request = VORN_TRY(VersionRequest::parse(*split.request));
    }

    const std::optional<std::string> subdirectory = source_subdirectory(source);
    std::optional<ReleaseTag> release;
    if (request) release = VORN_TRY(resolve_git_release(source, *given, *request));

    // The clone and its temporary folder go when `checkout` does, on every
    // return below.
    const Checkout checkout =
        VORN_TRY(release ? clone_tag_to_temp(source, release->tag) : clone_to_temp(source, std::nullopt));
    const std::string commit = VORN_TRY(resolve_ref(checkout.folder));
    if (release)
        out_line(fmt::format("resolved {}@{} to {} ({})", *given, request->display(), release->tag, short_sha(commit)));

    const CapabilityType kind = add.type.value_or(CapabilityType::skill);
    if (!subdirectory && kind == CapabilityType::mcp_server)
        return fail(VornError::usage(
            "installing an mcp-server from git requires a subdirectory in the URL (e.g. <repo>//mcp-servers/github)"));

    const fs::path folder = VORN_TRY(capability_folder(checkout.folder, subdirectory, given, kind));
    const std::string version = git_installed_version(folder, release, commit);
    const bool native_hook = kind == CapabilityType::hook && hook_file;
    const CapabilityManifest manifest = VORN_TRY(native_hook ? synthetic_local_manifest(folder, CapabilityType::hook)
                                                             : git_manifest(folder, given, version));
    const std::string capability_name = given.value_or(manifest.id);
    const ResolvedCapability resolved = VORN_TRY(
        native_hook ? resolve_native_hook_capability(folder, capability_name, version, *hook_file, &terminal_progress())
                    : resolve_capability(manifest));

    // A token in the address is never written to vorn.lock.
    const std::string recorded_url = url_without_credentials(checkout.url);
    VORN_TRY(note_global_collision(scope, capability_name, recorded_url, &terminal_progress()));

    GitSource record;
    record.url = recorded_url;
    record.path = subdirectory.value_or(given.value_or(""));
    record.ref = commit;
    if (release) record.tag = release->tag;
    if (request) record.requested = request->display();

    InstallRequest install;
    install.root = scope.root;
    install.global = scope.global;
    install.resolved = resolved;
    install.manifest = manifest;
    install.harnesses = scope.harnesses;
    install.source = CapabilitySource(std::move(record));
    install.progress = &terminal_progress();
    install.accept_unenforced = add.accept_unenforced;
    install.runtime_hook = add.runtime_hook;
    install.keep_local_edits = true;
    install.keep_recorded_origin =
        !VORN_TRY(recorded_by_another_path(scope, capability_name, recorded_url, checkout.folder, folder));
    return install_capability_accepting(install);
}

}  // namespace vorn::cli
