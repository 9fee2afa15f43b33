// The JSON bodies behind the console's pages, computed from the project
// models of the latest report of every project (in the order given, which
// the read API makes project id order). Every object is a key-ordered map,
// written with its keys in ascending byte order; arrays keep the orders
// stated below. The views read no database and never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-console/project_model.h"

namespace vorn::console::views {

// The dashboard: {"projects": list items, "summary": counts over all models}.
// The summary counts distinct capabilities, targets and repositories over
// all models together but adds up the drift, outdated and gap counts of the
// models.
nlohmann::json projects(std::span<const ProjectModel> models);

// One project's detail: its list item, capability rows, gaps and the latest
// report body as stored.
nlohmann::json project(const ProjectModel& model, nlohmann::json latest_report);

// One policy gap of `model` with the project's identity.
nlohmann::json gap_json(const ProjectModel& model, const events::Gap& gap);

// One version of one capability in use and the projects that use it.
struct VersionCount {
    std::string version;
    std::set<std::int64_t> projects;
};

struct VersionCounts {
    nlohmann::json versions;  // [{"projects","version"}], more projects first, then by version text
    bool mixed = false;       // two or more versions
};

using VersionPair = std::pair<std::int64_t, std::string_view>;  // project id, version text

// The per-version project counts of (project id, version) pairs. Versions are
// compared as texts, never as semantic versions.
VersionCounts version_counts(std::span<const VersionPair> pairs);

// Every capability in use, one entry per (type, id) of the rows whose type
// equals `type_filter` byte for byte (all rows without a filter), most used
// first; "types" lists every type in use whatever the filter.
nlohmann::json capabilities(std::span<const ProjectModel> models, const std::optional<std::string>& type_filter);

// One capability across all projects: every row whose type and id equal
// these byte for byte; none when no row matches.
std::optional<nlohmann::json> capability(std::span<const ProjectModel> models, std::string_view type,
                                         std::string_view id);

// Which project installs how many capabilities for which harness.
nlohmann::json harnesses(std::span<const ProjectModel> models);

// Which projects carry which policy, every gap, and the projects without a policy.
nlohmann::json policies(std::span<const ProjectModel> models);

}  // namespace vorn::console::views
