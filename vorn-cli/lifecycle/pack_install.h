// Installing every capability of a pack artifact into a project, all or
// nothing: the refusals first, then every member installed by the install
// engine in a staging project, checked against the artifact, and the staged
// result committed to the project in one go.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// What a pack install put into the project.
struct InstalledPack {
    std::string name;
    std::string version;
    std::string digest;                                        // of the artifact file, lower-case hex
    std::vector<std::pair<std::string, std::string>> members;  // id and version, in id order
    // What `vorn add` notes of the same members ("note: this hook runs …"),
    // member by member in id order, for the caller to show.
    std::vector<std::string> notes;
};

// Installs the pack artifact at `artifact` into the project `root` for the
// harnesses `harness` (else the configuration's default harness) and records
// every member with the pack as its source (`reference`, when given, names
// the registry repository to record). Refuses before anything is staged: a
// bad reference, a damaged artifact, an unknown harness, no vorn.lock, a
// member already tracked ("capability '{}' is already tracked"), a harness
// the pack was not rendered for ("pack '{}' has no target '{}'"), a file in
// the way or in a member's folder ("refusing to overwrite untracked file at
// {}"). An error met in the staging project names the project's files. Only
// the commit writes into the project; a missing vorn.config.json may be
// written with its defaults when no harness is given. `plain_http` records
// that the `reference` registry is reached over plain HTTP.
Result<InstalledPack> install_pack(const std::filesystem::path& root, const std::filesystem::path& artifact,
                                   std::span<const std::string> harness, const std::optional<std::string>& reference,
                                   bool plain_http);

}  // namespace vorn::cli
