// Applying a pack update: the installed pack's members are replaced by the
// members of a verified new artifact, built in a staging project and
// committed to the project all or nothing; files the old install owned and
// the new one lacks are deleted afterwards.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-cli/lifecycle/pack_staging.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

// Project-relative paths ("/"-separated), ordered component by component.
using ProjectPaths = std::set<std::string, ComponentOrder>;

// Refuses (kind `refused`, naming the recorded path) to touch what an
// installed pack's lockfile records unless every record is vorn's own: for
// each target of each member in `members` and of the capability index, the
// installed path is empty or exactly the harness's folder for that id
// (harness folder, type folder, id), each hook's settings path is the
// harness's hook settings file and the MCP entry's path its MCP
// configuration file. Each must also lead inside `root` once links are
// followed, and an installed folder must not itself be a link. A target
// keyed by an unknown harness is kind `usage` ("unknown harness '{}'").
Status check_pack_records(const std::filesystem::path& root, const Lockfile& lockfile,
                          const std::vector<std::string>& members);

// Replaces the installed pack `installed` (its members `members`, ascending,
// as `lockfile` records them) by the members of `artifact` for `targets`,
// in the staging project that holds its sources (`stage_artifact`):
// refuses records that are not vorn's own (`check_pack_records`), stages the
// new state (old members taken out, new ones installed by the install
// engine, their pack sources recorded, a new member tracked from another
// source refused), commits it with `commit_mutations`, and then deletes the
// files the old install owned that the new state lacks, pruning the folders
// they leave empty (`prune_emptied_folders`). A member it adds is refused
// when its folder already holds a file ("refusing to overwrite untracked file
// at {}"); an error met in the staging project names the project's files.
// Prints nothing: returns the notes of the members it adds ("note: this hook
// runs …"), in id order, for the caller to show.
Result<std::vector<std::string>> apply_pack_update(const std::filesystem::path& root, const Lockfile& lockfile,
                                                   const PackProvenance& installed,
                                                   const std::vector<std::string>& members,
                                                   const StagedArtifact& artifact,
                                                   const std::vector<std::string>& targets);

// Adds every regular file below `folder` to `owned` as its path relative to
// `root`, entries visited in byte order of their names, folders walked
// depth first; links and other entries are passed over, never followed, and
// so is a user's repository (".git", `is_repository_entry`) at any depth.
// Failures to list a folder or read an entry are kind `io`, and so is a file
// that does not lie below `root`.
Status collect_project_tree(const std::filesystem::path& root, const std::filesystem::path& folder,
                            ProjectPaths& owned);

}  // namespace vorn::cli
