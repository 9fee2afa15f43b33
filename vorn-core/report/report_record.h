// The project report record: who a project is (repository, folder, commit,
// branch, dirty state), its lockfile, the lockfile checks and optionally its
// update rows, as one JSON document (`schema` 1); its writers and reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/model/error.h"

namespace vorn {

namespace doc {
class Cursor;
}

struct ProjectIdentity {
    std::string repository;  // the given name, else the normalised origin URL
    std::string path;        // the folder below the working tree, "/"-joined; "." for its root
    std::string name;        // the folder's own name, "project" when it has none
    std::optional<std::string> commit;
    std::optional<std::string> branch;
    bool dirty = false;
    bool operator==(const ProjectIdentity&) const = default;
};

struct Report {
    std::uint32_t schema = 1;
    std::string vorn_version;  // vornVersion
    std::string generated_at;  // generatedAt, RFC 3339 UTC with whole seconds
    ProjectIdentity project;
    nlohmann::json lockfile;
    nlohmann::json check;
    std::optional<nlohmann::json> outdated;
    bool operator==(const Report&) const = default;
};

// The record of the project at `root` (which must hold vorn.lock): its
// checks (the global lockfile left out), its identity, and `outdated` as
// given. Errors of the lockfile, the checks and the identity.
Result<Report> build_report(const std::filesystem::path& root, const std::optional<std::string>& project_name,
                            std::optional<nlohmann::json> outdated);

// The identity of the project at `root` from the git repository around it.
// Without a repository or an origin remote, `project_name` is required
// (kind `usage` otherwise); a bare repository is refused (kind `usage`).
Result<ProjectIdentity> project_identity(const std::filesystem::path& root,
                                         const std::optional<std::string>& project_name);

// A remote URL as a repository name: host (lower case, without user and
// port) and path, without a trailing "/" or ".git"; local paths and texts
// without a host come back trimmed. Never fails.
std::string normalize_remote(std::string_view url);

// The folders at or below `root` that hold a regular file vorn.lock, sorted
// by path; hidden folders, node_modules and target are not entered, nor are
// links. Kind `io` when a folder cannot be listed.
Result<std::vector<std::filesystem::path>> find_projects(const std::filesystem::path& root);

// The record as compact JSON (no white space) and as pretty JSON.
std::string report_compact(const Report& report);
std::string report_pretty(const Report& report);
// Several records as one pretty JSON array.
std::string reports_pretty(const std::vector<Report>& reports);

// Reads a record from a parsed JSON value: an object (keys in any order,
// unknown keys ignored) or an array of the values in field order.
Result<Report> read_report(const doc::Cursor& c);
Result<ProjectIdentity> read_project_identity(const doc::Cursor& c);

}  // namespace vorn
