// Manifests for skill folders without vorn.toml, and the version and
// description that a capability folder declares (from vorn.toml, else from
// the front matter of its SKILL.md).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"

namespace vorn {

// A skill manifest for `folder`: the given id (checked) and version, the
// description "Installed from git source." and every regular file below the
// folder, sorted (as `walk_skill_dir` lists them). The folder must hold a
// SKILL.md.
Result<CapabilityManifest> synthetic_manifest(const std::filesystem::path& folder, std::string_view id,
                                              std::string_view version);

// Appends the relative path of every regular file below `folder` to `files`,
// each after `prefix` and "/" when `prefix` is not empty. A top-level
// "vorn.toml" and every entry named ".git" are left out; any symbolic link,
// pipe, socket or device, any name that is not UTF-8 and any name holding a
// backslash (`check_source_name`) fails the walk naming it, escaped (kind
// `refused`); a path the system cannot read ("File name too long") fails
// naming it (kind `io`).
Status walk_skill_dir(const std::filesystem::path& folder, std::string_view prefix, std::vector<std::string>& files);

// One front matter value: trimmed, one pair of surrounding quotes removed;
// none when empty or when it holds white space.
std::optional<std::string> frontmatter_scalar(std::string_view raw);

// The version that the front matter of a SKILL.md text declares: a top-level
// "version:" line, else one indented under "metadata:".
std::optional<std::string> frontmatter_version(std::string_view content);

// The description of the first top-level "description:" line (not a block).
std::optional<std::string> frontmatter_description(std::string_view content);

// From vorn.toml when it is a regular file (loaded with all its checks),
// else from SKILL.md. Every failure gives none.
std::optional<std::string> declared_version(const std::filesystem::path& folder);
std::optional<std::string> declared_description(const std::filesystem::path& folder);

}  // namespace vorn
