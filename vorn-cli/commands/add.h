// `vorn add`: installs capabilities from a folder, a git source, the MCP catalog or registry.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-cli/command.h"
#include "vorn-cli/lifecycle/install_scope.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/sources/release.h"

namespace vorn::cli {

// What one `vorn add` asks for, whichever form of the command typed it.
struct AddRequest {
    std::optional<std::filesystem::path> source;
    std::optional<std::string> name;
    std::optional<CapabilityType> type;  // none: taken from where the folder lies
    std::vector<std::string> agent;      // as typed; none: the scope's default harness
    bool global = false;
    std::optional<std::filesystem::path> hook_file;
    bool accept_unenforced = false;
    bool runtime_hook = false;
};

// `vorn add <source>` and its typed subcommands, in the project at `root`.
Status cmd_add(const std::filesystem::path& root, const cmd::Add& add);
Status cmd_add_skill(const std::filesystem::path& root, const AddSkill& add);
Status cmd_add_tool(const std::filesystem::path& root, const AddTool& add);
Status cmd_add_hook(const std::filesystem::path& root, const AddHook& add);

// Installs the capability at `request.source`: a git source, or a local folder
// (a relative path names one below `root`, the working folder).
Status add_capability(const std::filesystem::path& root, const AddRequest& request);

// The local branch of `add_capability`: installs the folder `request.source`
// (a relative one below the scope's root; `add_capability` hands over the
// typed one made absolute against the working folder) for the scope's
// harnesses, or, when the folder lies in a harness folder of the scope and is
// tracked, adds only the targets its record lacks.
Status add_local(const InstallScope& scope, const AddRequest& request);

// `add_local` in project scope for one harness, with no name or hook file.
Status cmd_add_local_path(const std::filesystem::path& project_root, const std::filesystem::path& path,
                          std::string_view harness, CapabilityType type);

// ---- git sources (add_git.cpp) ----

// The git branch of `add_capability`: clones `url` (at the release that a
// "name@request" selects, else its default or named branch) into a temporary
// folder that is removed when this returns, and installs the capability
// folder that the URL's subdirectory or the name designates.
Status add_git(const InstallScope& scope, const AddRequest& request, std::string_view url);

// The version of a capability installed from git: the release's version,
// else the version `folder` declares, else the full `commit` id.
std::string git_installed_version(const std::filesystem::path& folder, const std::optional<ReleaseTag>& release,
                                  std::string_view commit);

// The folder's vorn.toml with `name` (checked) as its id, or, without a
// vorn.toml, a skill manifest made up for `name` (kind `usage` without a
// name); its version is `version` either way.
Result<CapabilityManifest> git_manifest(const std::filesystem::path& folder, const std::optional<std::string>& name,
                                        std::string_view version);

// `vorn add mcp`: MCP servers from the catalog, the registry, folders or git sources.
Status cmd_add_mcp(const std::filesystem::path& root, const AddMcp& add);

}  // namespace vorn::cli
