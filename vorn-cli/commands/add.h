// `vorn add`: installs capabilities from a folder, a git source, the MCP catalog or registry.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vorn-core/harness/adapter.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/sources/release.h"

namespace vorn::cli {

// Installs the capability at `source`; `type` is "skill", "tool" or "hook", or none to detect it.
Status cmd_add_accepting(const std::filesystem::path& root, const std::optional<std::filesystem::path>& source,
                         const std::optional<std::string>& name, std::optional<std::string_view> type,
                         std::span<const std::string> agent, bool global,
                         const std::optional<std::filesystem::path>& hook_file, bool accept_unenforced,
                         bool runtime_hook);

// The local branch of `cmd_add_accepting`: installs the folder `source`
// (relative to `install_root`) for the selected canonical harness ids, or,
// when the folder lies in a harness folder of the scope and is tracked,
// adds only the targets its record lacks. `project_root` is used only for
// the note about a global install of the same name.
Status cmd_add_local(const std::filesystem::path& install_root, bool global, const std::filesystem::path& source,
                     std::span<const std::string> harnesses, const std::filesystem::path& project_root,
                     std::optional<std::string_view> type, const std::optional<std::string>& name,
                     const std::optional<std::filesystem::path>& hook_file, bool accept_unenforced, bool runtime_hook);

// `cmd_add_local` in project scope for one harness, with no name or hook file.
Status cmd_add_local_path(const std::filesystem::path& project_root, const std::filesystem::path& path,
                          std::string_view harness, CapabilityType type);

// ---- git sources (add_git.cpp) ----

// The git branch of `cmd_add_accepting`: clones `source` (at the release that
// a "name@request" selects, else its default or named branch) into a
// temporary folder that is removed when this returns, and installs the
// capability folder that the URL's subdirectory or the name designates.
Status cmd_add_git(const std::filesystem::path& install_root, bool global, std::string_view source,
                   std::span<const std::string> harnesses, const std::filesystem::path& project_root,
                   std::optional<std::string_view> type, const std::optional<std::string>& name,
                   const std::optional<std::filesystem::path>& hook_file, bool accept_unenforced, bool runtime_hook);

// The version of a capability installed from git: the release's version,
// else the version `folder` declares, else the full `commit` id.
std::string git_installed_version(const std::filesystem::path& folder, const std::optional<ReleaseTag>& release,
                                  std::string_view commit);

// The folder's vorn.toml with `name` (checked) as its id, or, without a
// vorn.toml, a skill manifest made up for `name` (kind `usage` without a
// name); its version is `version` either way.
Result<CapabilityManifest> git_manifest(const std::filesystem::path& folder, const std::optional<std::string>& name,
                                        std::string_view version);

// Installs MCP servers from the catalog, the registry at `registry`, folders or git sources.
Status cmd_add_mcp(const std::filesystem::path& root, std::span<const std::string> sources,
                   std::span<const std::string> agent, bool global, bool yes, std::string_view registry);

}  // namespace vorn::cli
