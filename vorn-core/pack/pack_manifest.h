// `vorn-pack.toml`: the source manifest of a pack (`PackManifest`), its
// loader with every check, and its writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn::pack {

// The file name of a source pack manifest.
inline constexpr std::string_view kPackManifestFile = "vorn-pack.toml";

struct PackBuild {
    std::vector<std::string> targets;  // harness ids or aliases, as written
    bool operator==(const PackBuild&) const = default;
};

// The tracked capabilities a project-backed pack selects.
struct ProjectPackSelection {
    std::vector<std::string> capabilities;
    bool operator==(const ProjectPackSelection&) const = default;
};

// One member folder of a path-backed pack, relative to the pack root as written.
struct PackMember {
    std::string path;
    bool operator==(const PackMember&) const = default;
};

struct PackManifest {
    std::uint8_t schema = 1;
    std::string name;
    std::string version;
    std::string description;
    PackBuild build;
    std::optional<ProjectPackSelection> project;
    std::vector<PackMember> capabilities;
    bool operator==(const PackManifest&) const = default;
};

// Loads `path` (the pack root folder or its vorn-pack.toml) and checks it;
// returns the canonical pack root with the manifest. Unknown keys are refused
// at every level; parse faults are "invalid pack manifest TOML: {}" (kind
// `corrupt`); a schema other than 1 is `unsupported`; the field rules are
// `usage` (a traversing member path `refused`).
Result<std::pair<std::filesystem::path, PackManifest>> load_manifest(const std::filesystem::path& path);

// The checks of `load_manifest` from parsing on, applied to the file's text.
Result<PackManifest> parse_manifest(std::string_view text);

// The manifest as TOML in its fixed layout (kind `internal` when it cannot be rendered).
Result<std::string> render_manifest(const PackManifest& manifest);

// Renders `manifest` and replaces `path` with it atomically. Not validated.
Status write_manifest(const std::filesystem::path& path, const PackManifest& manifest);

}  // namespace vorn::pack
