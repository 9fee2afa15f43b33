// What defining a pack from the project's tracked capabilities shares: the
// default selection, the default harness, the manifest, the sequence that
// prepares the pack from a name and options, and the check that every
// selected capability still renders the baselines vorn.lock accepted.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-cli/lifecycle/project_pack.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"
#include "vorn-core/pack/pack_manifest.h"

namespace vorn::cli {

// Every capability of `lockfile` in name order, except the generated skills
// "vorn-capabilities" and "vorn-cli-guide".
std::vector<std::string> default_project_capabilities(const Lockfile& lockfile);

// The canonical harness ids of `harnesses` (repeats dropped), or with none the
// `defaultAgent` of the project's vorn.config.json ("open-agents" when no
// regular file is there). The configuration file is never written.
Result<std::vector<std::string>> resolve_project_agent_selection(const std::filesystem::path& project_root,
                                                                 std::span<const std::string> harnesses);

// The manifest of a project-backed pack: schema 1, the given fields, the
// selection under `project`, no members. Lists are kept as given.
pack::PackManifest project_pack_manifest(std::string name, std::string version, std::string description,
                                         std::vector<std::string> targets, std::vector<std::string> capabilities);

// The options a project pack is defined from on the command line.
struct ProjectPackOptions {
    std::span<const std::string> capabilities;  // none: `default_project_capabilities`
    std::span<const std::string> harnesses;     // none: the project's default harness
    std::optional<std::string> version;         // none: "0.1.0"
    std::optional<std::string> description;     // none: "Project capability pack <name>."
};

// Reads vorn.lock, selects the capabilities and harnesses, prepares the pack
// and checks its baselines. `name` has passed `validate_pack_name`. Writes
// nothing in the project.
Result<PreparedProjectPack> define_project_pack(const std::filesystem::path& project_root, std::string_view name,
                                                const ProjectPackOptions& options);

// Renders every member for every harness that any member's lock entry
// records and compares each recorded (capability, harness) tree hash with the
// rendered one; the first difference is a `drift` error.
Status validate_project_source_baselines(const PreparedProjectPack& prepared);

}  // namespace vorn::cli
