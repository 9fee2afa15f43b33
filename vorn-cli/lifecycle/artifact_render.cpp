#include "vorn-cli/lifecycle/artifact_render.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-cli/lifecycle/pack_checks.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/relative_path.h"
#include "vorn-core/util/temp_folder.h"
#include "vorn-core/util/text_file.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

VornError errno_error() { return VornError::from_io(std::error_code(errno, std::generic_category())); }

// Writes one planned file of a member into the scratch project `root`: a
// plain relative path, on a free place unless the plan merged it into what
// an earlier member left there.
Status write_rendered_file(const fs::path& root, const PlannedFile& file) {
    if (!validate_relative_path(file.path))
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("refusing to write outside the install directory: '{}'", file.path)));
    std::error_code ec;
    if (fs::exists(fs::status(root / file.path, ec)) && !file.overwrite)
        return fail(VornError::usage(fmt::format("pack members render the same target path: {}", file.path)));
    VORN_TRY(write_planned_file(root, file));
    return {};
}

// Registers the MCP entry of a tool that speaks MCP, or of a server, in the
// harness's MCP configuration file of the scratch project, as an install does.
Status register_member_mcp(const AgentAdapter& adapter, const fs::path& root, const ResolvedCapability& resolved) {
    const fs::path config = root / std::string(adapter.mcp_config_relpath());
    if (const auto* tool = std::get_if<CapabilityKind::Tool>(&resolved.kind.value)) {
        if (!tool->implementation.mcp) return {};
        const std::vector<std::string> args = {
            fmt::format("{}/tools/{}/{}", adapter.dir_prefix(), resolved.id, tool->implementation.entrypoint)};
        const nlohmann::json entry = {{"command", tool->implementation.language}, {"args", args}};
        return adapter.write_mcp_server(config, resolved.id, entry, true);
    }
    if (const auto* server = std::get_if<CapabilityKind::McpServer>(&resolved.kind.value)) {
        const nlohmann::json entry = VORN_TRY(adapter.mcp_server_entry_checked(server->server));
        return adapter.write_mcp_server(config, resolved.id, entry, false);
    }
    return {};
}

// Installs `resolved` into the scratch project `root` of one harness and
// describes what it left there.
Result<pack::PackArtifactTargetCapability> render_member(const AgentAdapter& adapter, const fs::path& root,
                                                         const ResolvedCapability& resolved) {
    const std::vector<PlannedFile> files = VORN_TRY(adapter.plan(resolved, root));

    std::vector<ManagedHook> hooks;
    if (const auto* hook = std::get_if<CapabilityKind::Hook>(&resolved.kind.value)) {
        const auto* standard = std::get_if<HookPayload::Standard>(&hook->payload.value);
        if (standard == nullptr)
            return fail(
                VornError::make(ErrorKind::unsupported, "native hook fragments are not supported in pack manifests"));
        RenderedHook rendered = VORN_TRY(
            adapter.render_standard_hook(StandardHookRequest{resolved.id, standard->hook, resolved.files, root, true}));
        hooks = std::move(rendered.managed_hooks);
    }

    for (const PlannedFile& file : files) VORN_TRY(write_rendered_file(root, file));
    VORN_TRY(register_member_mcp(adapter, root, resolved));

    pack::PackArtifactTargetCapability out;
    out.id = resolved.id;
    for (const PlannedFile& file : files) {
        const bool settings =
            std::any_of(hooks.begin(), hooks.end(), [&](const ManagedHook& h) { return h.settings_path == file.path; });
        if (!settings) out.emitted_files.push_back(file.path);
    }
    const fs::path installed =
        root / std::string(adapter.dir_prefix()) / std::string(type_folder(resolved.capability_type)) / resolved.id;
    out.installed_path = relative_or_absolute_fs(installed, root);
    out.sha256 = VORN_TRY(hash_tree(installed));
    out.managed_hooks = std::move(hooks);
    return out;
}

}  // namespace

Status collect_tree_contents(const fs::path& root, const fs::path& folder, std::string_view prefix,
                             std::vector<pack::PackArtifactEntry>& contents) {
    for (const std::string& name : VORN_TRY(sorted_names(folder))) {
        const fs::path path = folder / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return fail(errno_error());
        if (S_ISDIR(st.st_mode)) {
            VORN_TRY(collect_tree_contents(root, path, prefix, contents));
        } else if (S_ISREG(st.st_mode)) {
            const std::string relative = path_text(path.lexically_relative(root).native());
            contents.push_back({fmt::format("{}/{}", prefix, relative),
                                FileContents::of_file_below(root, path.lexically_relative(root).native())});
        } else if (S_ISLNK(st.st_mode)) {
            return fail(VornError::make(ErrorKind::refused, fmt::format("symbolic links are not allowed in rendered "
                                                                        "pack output: {}",
                                                                        path.string())));
        }
    }
    return {};
}

Result<RenderedArtifact> render_artifact(const pack::LoadedPack& pack) {
    std::vector<AdapterKind> kinds = VORN_TRY(validate_pack_targets(pack));
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](AdapterKind a, AdapterKind b) { return adapter_id(a) < adapter_id(b); });

    std::vector<ResolvedCapability> resolved;
    resolved.reserve(pack.members.size());
    for (const pack::LoadedPackMember& member : pack.members)
        resolved.push_back(VORN_TRY(resolve_capability(member.manifest)));

    TempFolder temp = VORN_TRY(TempFolder::create({}, "vorn-render-"));
    std::vector<pack::PackArtifactEntry> contents = VORN_TRY(pack::source_contents(pack));

    pack::PackArtifactMetadata metadata;
    metadata.pack_schema = pack.manifest.schema;
    metadata.name = pack.manifest.name;
    metadata.version = pack.manifest.version;
    metadata.description = pack.manifest.description;
    for (const pack::LoadedPackMember& member : pack.members) {
        const CapabilityManifest& m = member.manifest;
        metadata.capabilities.push_back({m.id, m.type, m.version, m.description, member.source_path});
    }
    for (AdapterKind kind : kinds) {
        const AgentAdapter& adapter = adapter_for(kind);
        const fs::path root = temp.path() / std::string(adapter.id());
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) return fail(VornError::from_io(ec));
        pack::PackArtifactTarget target{std::string(adapter.id()), {}};
        for (const ResolvedCapability& capability : resolved)
            target.capabilities.push_back(VORN_TRY(render_member(adapter, root, capability)));
        VORN_TRY(collect_tree_contents(root, root, fmt::format("targets/{}", adapter.id()), contents));
        metadata.targets.push_back(std::move(target));
    }
    return RenderedArtifact{std::move(metadata), std::move(contents), std::move(temp)};
}

}  // namespace vorn::cli
