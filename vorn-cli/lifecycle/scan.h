// Finding capability folders that already lie in a project's harness folders
// and telling, for each, whether vorn tracks it and whether it can be
// adopted as it stands. Nothing here prints or writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"

namespace vorn {
struct Lockfile;
}

namespace vorn::cli {

enum class ScanStatus : std::uint8_t { tracked, untracked, conflict, blocked };

// "tracked", "untracked", "conflict" or "blocked".
std::string_view scan_status_name(ScanStatus status);

// One candidate folder.
struct Found {
    std::string id;     // the manifest's id, else the folder's last name
    std::string agent;  // the harness id its path suggests
    std::string path;   // recorded form against the project root, "/"-separated
    std::filesystem::path dir;
    std::optional<std::string> version;
    std::optional<std::string> description;
    std::optional<std::string> reason;  // why it cannot be tracked as it stands
    ScanStatus status = ScanStatus::untracked;
    CapabilityType type = CapabilityType::skill;
};

// The installed paths of every target of `lockfile`, "\" as "/" and without
// trailing "/".
std::set<std::string> tracked_paths(const Lockfile& lockfile);

// Appends the candidate folders below `folder` (a type folder at depth 1): a
// folder that directly holds anything but folders is one candidate and is
// not looked into; otherwise its sub-folders are walked, by name, down to
// depth 3. A link is never a folder here. Kind `io` when a folder cannot be
// listed.
Status collect_dirs(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

// The candidates of every detected harness folder's skills, tools, hooks and
// mcp-servers folders (".agents" once), sorted by path.
Result<std::vector<Found>> discover(const std::filesystem::path& root, const std::set<std::string>& tracked,
                                    bool lockfile_present);

// Untracked records that share an id with another untracked one become
// conflicts.
void mark_conflicts(std::vector<Found>& records);

// What a plain adoption takes: the untracked records, in order.
std::vector<const Found*> selection(const std::vector<Found>& records);

// The records as a pretty JSON array (keys sorted) and a line feed.
std::string report_json(const std::vector<Found>& records, bool no_lockfile);

}  // namespace vorn::cli
