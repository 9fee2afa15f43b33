// Update status of installed capabilities: for each recorded source, what it
// offers now compared with what was installed. Every failure of a remote
// check becomes a row status; nothing here fails on a source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"

namespace vorn {

namespace json {
class Writer;
}

// The placeholder for a latest version that cannot be named (U+2014).
inline constexpr std::string_view kNoLatest = "\u2014";

// What a pack's recorded registry tag names now.
struct PackTagIntegrity {
    enum class State : std::uint8_t { intact, repointed, tag_missing, unverifiable };
    State state = State::intact;
    // repointed: the digest the tag names now ("sha256:..."); unverifiable:
    // the message of the error resolving the tag gave.
    std::string detail;
    bool operator==(const PackTagIntegrity&) const = default;
};

// The installed pack version against the published tags.
struct PackVersionComparison {
    enum class State : std::uint8_t { newer, up_to_date, not_comparable };
    State state = State::not_comparable;
    std::string newest;  // newer: the newest version in canonical form
    bool operator==(const PackVersionComparison&) const = default;
};

// Compares `installed` with the tags that parse strictly as semantic
// versions ("latest" and "v1.2.0" are skipped). Never fails.
PackVersionComparison compare_pack_versions(std::string_view installed, const std::vector<std::string>& tags);

// The registry side of a pack row, given by the caller (this module does not
// reach registries itself): the repository's tags, and what the recorded
// version's tag names now.
struct PackRegistryChecks {
    std::function<Result<std::vector<std::string>>(const PackProvenance& source, const std::string& registry)>
        list_versions;
    std::function<PackTagIntegrity(const PackProvenance& source, const std::string& registry)> verify_tag;
};

// How pack registries are reached when a pack-sourced row is checked. Without
// `packs` every registry-backed pack row takes the failure result.
struct OutdatedTransport {
    bool plain_http = false;
    std::vector<std::filesystem::path> ca_files;
    PackRegistryChecks packs;
};

// The result of checking one capability.
struct Classification {
    std::string current;
    std::string latest;
    std::string status;  // may read "outdated (major|minor|patch)"
    std::optional<std::string> latest_release;
    // Why the check failed, for the status "error"; empty otherwise.
    std::string reason;
    bool operator==(const Classification&) const = default;
};

// One pack registry check (current, latest, status), shared by every
// capability of one pack within a run; keyed "registry:version@digest".
struct PackCheck {
    std::string current;
    std::string latest;
    std::string status;
    std::string reason;
};
using PackCache = std::map<std::string, PackCheck>;

struct OutdatedRow {
    std::string id;
    std::string target;
    std::string current;
    std::string latest;
    std::string status;                 // never carries the change kind
    std::optional<std::string> change;  // "major", "minor" or "patch"
    std::optional<std::string> latest_release;
    bool from_git = false;
    VersionScheme version_scheme = VersionScheme::declared;
    CapabilityType type = CapabilityType::skill;
    std::string reason;  // the classification's; not part of the JSON form
    bool operator==(const OutdatedRow&) const = default;

    // The row's JSON object at the writer's position: id, type, target,
    // version_scheme, current, latest (null for "—"), status, then change
    // and latest_release when present.
    void as_json(json::Writer& w) const;
    // The same object as a plain JSON value.
    nlohmann::json as_json_value() const;
};

// Checks the capability recorded under `name`. Never fails.
Classification classify(std::string_view name, const CapabilityLockEntry& entry, const OutdatedTransport& transport,
                        PackCache& pack_cache);

// Appends one row per capability and target of `lockfile` (names, then
// harness ids, in byte order); each capability is checked once.
void collect_rows(const Lockfile& lockfile, const OutdatedTransport& transport, PackCache& pack_cache,
                  std::vector<OutdatedRow>& rows);

// Sorts rows by id, stably.
void sort_outdated_rows(std::vector<OutdatedRow>& rows);

// The notes for commit-following git rows whose repository publishes
// releases, one per id.
std::vector<std::string> release_hints(const std::vector<OutdatedRow>& rows);

// One line per capability whose check failed, in row order: "could not
// check {id}: {reason}".
std::vector<std::string> failed_checks(const std::vector<OutdatedRow>& rows);

// The rows as a pretty JSON array.
std::string outdated_rows_json(const std::vector<OutdatedRow>& rows);

// The rows of the project lockfile at `root` (not the global one) as a JSON
// array; an empty array without a lockfile. Errors of reading the lockfile.
Result<nlohmann::json> project_outdated_json(const std::filesystem::path& root,
                                             const OutdatedTransport& transport = {});

}  // namespace vorn
