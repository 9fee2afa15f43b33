// The staging project of a pack install or update: a temporary folder that
// stands in for the project, holding copies of its vorn.lock, configuration
// and shared harness files and the artifact's sources, in which the ordinary
// install engine installs every member. The staged result is checked against
// the artifact's metadata and turned into the file mutations one commit
// writes to the project. Nothing here writes into the project.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-cli/lifecycle/commit_mutations.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/util/temp_folder.h"

namespace vorn::cli {

// The canonical harness ids of `ids` ("claude-code" gives "claude"), in
// ascending byte order without repeats. Kind `usage` "unknown harness '{}'"
// (no hint) for an id no adapter accepts.
Result<std::vector<std::string>> canonical_target_ids(std::span<const std::string> ids);

// Copies into `staging` what the install engine merges into or reads: the
// project's vorn.config.json, and each target's hook settings and MCP
// configuration files, wherever the project holds them as regular files (a
// link there is used only when it leads inside the project). Failures are
// kind `io`.
Status copy_shared_configuration(const std::filesystem::path& project, const std::filesystem::path& staging,
                                 std::span<const std::string> targets);

// The member's manifest says what the metadata says of it: `id`, `version`
// and `type`; else "artifact source metadata does not match capability '{}'"
// (kind `corrupt`).
Status validate_artifact_member(const pack::PackArtifactCapability& capability, const CapabilityManifest& manifest);

// Every member's staged tree for every target hashes to the value the
// artifact recorded: "pack '{}' has no target '{}'" (kind `usage`),
// "rendered target hash mismatch for '{}' on '{}'" (kind `corrupt`).
Status validate_staged_target_hashes(const std::filesystem::path& staging, const pack::PackArtifactMetadata& metadata,
                                     std::span<const std::string> targets);

// Relative paths ordered component by component ("a/b" before "a-b").
struct ComponentOrder {
    bool operator()(const std::string& a, const std::string& b) const;
};

// What one staged file becomes in the commit.
struct MutationEntry {
    bool create_only = false;
    std::string owned_folder;  // relative: the vorn-owned folder it lies in; empty for a shared file
    // A harness's shared file (hook settings, MCP configuration) that is a
    // link inside the project is written through, as `vorn add` writes it.
    bool through_link = false;
};

// Staged paths (relative to the staging root) to what the commit does with them.
using MutationMap = std::map<std::string, MutationEntry, ComponentOrder>;

// Adds every regular file below `folder` (inside `staging`) to `map` with
// `create_only` set and `folder` as its owned folder, depth first in byte
// order of names. A symbolic link is refused ("symbolic links are not
// allowed in staged pack output: {}", kind `refused`); other entries are
// skipped.
Status collect_mutation_tree(const std::filesystem::path& staging, const std::filesystem::path& folder,
                             MutationMap& map);

// The file mutations that bring the staged result into `project`: every
// staged file of each member for each target (`create_only`), the settings
// files their hooks registered in, the regenerated capability index
// (`create_only` unless the project's vorn.lock tracks the index for that
// harness), the staged MCP configuration files and vorn.lock, in component
// order of their paths, with the staged files' bytes.
Result<std::vector<FileMutation>> collect_install_mutations(const std::filesystem::path& project,
                                                            const std::filesystem::path& staging,
                                                            std::span<const pack::PackArtifactCapability> capabilities,
                                                            const std::map<std::string, CapabilityLockEntry>& staged,
                                                            std::span<const std::string> targets);

// `collect_install_mutations` turning a ready map into mutations: each entry
// a regular file in `staging` ("staged pack output is missing {}: {}", kind
// `internal`), read from there when it is written, and aimed at `project`.
Result<std::vector<FileMutation>> mutations_from_map(const std::filesystem::path& project,
                                                     const std::filesystem::path& staging, const MutationMap& map);

// The prefixes of the folders pack commands make in the system's temporary
// folder: staging projects, and the folder a registry update pulls into.
inline constexpr std::string_view kPackStagePrefix = "vorn-pack-stage-";
inline constexpr std::string_view kPackUpdatePrefix = "vorn-pack-update-";

// A folder of a pack command in the system's temporary folder,
// "<prefix><pid>.<start>-XXXXXX", removed with what it holds when it goes or
// when a signal ends the command (`TempFolder`). What a run that was killed
// outright leaves is removed by the next pack command.
struct PackTempFolder {
    TempFolder folder;
    const std::filesystem::path& path() const { return folder.path(); }
};

// Creates a `PackTempFolder` with `prefix`, after removing the folders of
// both prefixes that runs whose process is gone left behind
// (`TempFolder::remove_stale`).
Result<PackTempFolder> create_pack_temp_folder(std::string_view prefix);

// A fresh staging project: `create_pack_temp_folder(kPackStagePrefix)`.
Result<PackTempFolder> create_staging_project();

// How the members of a pack are installed into a staging project.
enum class StagedInstalls {
    batched,     // vorn.lock kept in memory between members, the index regenerated once
    one_by_one,  // each install reads and writes vorn.lock and regenerates the index
};

// The notes loading each member's manifest gave ("note: this hook runs …"),
// by member id, in metadata order.
using MemberNotes = std::vector<std::pair<std::string, std::vector<std::string>>>;

// A pack artifact file read and verified in one streaming pass, its member
// sources written on the way under "sources" in a new staging project
// (`create_staging_project`). A damaged artifact leaves nothing: the staging
// project goes with what was written into it.
struct StagedArtifact {
    pack::PackArtifactMetadata metadata;
    std::string sha256;  // of the artifact file, lower-case hex
    PackTempFolder staging;
};
Result<StagedArtifact> stage_artifact(const std::filesystem::path& artifact);

// Installs every member of an artifact with `metadata`, whose sources are
// extracted under "sources" in the staging project (`stage_artifact`): each
// member in metadata order loaded, checked against the metadata, resolved
// and installed for `targets` by the install engine (nothing reported), then
// the staged trees checked against the artifact's hashes (an artifact keeps
// no file modes; the install engine makes a hook's command file executable).
// The staging project must hold vorn.lock. Both modes leave the same files.
// Returns the members' notes for the caller to show.
Result<MemberNotes> install_staged_members(const std::filesystem::path& staging,
                                           const pack::PackArtifactMetadata& metadata,
                                           std::span<const std::string> targets,
                                           StagedInstalls mode = StagedInstalls::batched);

// `error`, met in the staging project, with every staged copy of a project
// file that it names ("<staging>/.mcp.json") named as the project's own
// file ("<project>/.mcp.json"): the user fixes the file they have. The
// member sources under "<staging>/sources/" have no project file and stay.
VornError naming_project_files(VornError error, const std::filesystem::path& staging,
                               const std::filesystem::path& project);

// Refuses a member folder of the project that already holds a file (or
// anything that is not a folder) where a member of `metadata` for one of
// `targets` would be installed: "refusing to overwrite untracked file at {}"
// (kind `refused`, the file's full path), hint "pack installation is
// all-or-nothing; move the file aside first". Members whose id is in `kept`
// (installed by the pack being updated) are not checked. Reads only.
Status check_member_folders(const std::filesystem::path& project, const pack::PackArtifactMetadata& metadata,
                            std::span<const std::string> targets, std::span<const std::string> kept = {});

// Gives each member's entry in `staged` the pack source `pack` with its own
// `sourcePath` (and the `declared` version scheme). A member without an
// entry: "staged pack {what} did not track '{}'" (kind `internal`), `what`
// being "installation" or "update".
Status record_pack_sources(Lockfile& staged, std::span<const pack::PackArtifactCapability> capabilities,
                           const PackProvenance& pack, std::string_view what);

}  // namespace vorn::cli
