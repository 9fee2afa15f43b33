/*
 * Builds the JSON for the list of capabilities and for a single one from the inventory rows of the
 * given project models. The list groups rows by type and id, turns each group into an entry and
 * sorts the entries by project count; the single view collects the matching rows directly. Both
 * send their (project id, version) pairs through version_counts, so a project counts once per
 * version however many targets it has.
 */
#include <algorithm>
#include <map>
#include <set>

#include "vorn-console/views.h"

namespace vorn::console::views {

using nlohmann::json;

// Counts distinct projects per version, most used first. The pairs (1, "1.0"), (2, "1.0"), (2,
// "1.0"), (2, "2.0") give 2 for "1.0" and 1 for "2.0". Equal counts fall back to plain text order,
// where "1.10" precedes "1.9".
VersionCounts version_counts(std::span<const VersionPair> pairs) {
    std::map<std::string_view, std::set<std::int64_t>> by_version;
    for (const auto& [project_id, version] : pairs) by_version[version].insert(project_id);
    std::vector<VersionCount> counts;
    counts.reserve(by_version.size());
    for (auto& [version, ids] : by_version) counts.push_back(VersionCount{std::string(version), std::move(ids)});
    // Already in version order: a stable sort by count keeps it for equal counts.
    std::stable_sort(counts.begin(), counts.end(), [](const VersionCount& a, const VersionCount& b) {
        return a.projects.size() > b.projects.size();
    });
    // Two distinct versions are enough to be mixed, even when both belong to the same project.
    VersionCounts out{json::array(), counts.size() >= 2};
    for (VersionCount& c : counts) out.versions.push_back({{"projects", c.projects.size()}, {"version", c.version}});
    return out;
}

namespace {

// One inventory row with the project it came from. Both pointers borrow from the models given to
// capabilities, so a Use must not outlive them.
struct Use {
    const ProjectModel* model;
    const events::InventoryRow* row;
};

json capability_entry(const CapabilityPair& key, const std::vector<Use>& uses) {
    // Keyed by project id, so a project with rows for several targets is listed and counted once,
    // and the identities come out in id order.
    std::map<std::int64_t, const ProjectModel*> projects;
    std::vector<VersionPair> versions;
    std::vector<std::string_view> targets;
    versions.reserve(uses.size());
    targets.reserve(uses.size());
    for (const Use& use : uses) {
        projects.emplace(use.model->row().id, use.model);
        versions.emplace_back(use.model->row().id, use.row->version);
        targets.push_back(use.row->target);
    }
    json identities = json::array();
    for (const auto& [id, model] : projects) identities.push_back(model->identity());
    VersionCounts counts = version_counts(versions);
    return {{"id", key.second},
            {"mixed", counts.mixed},
            {"projectCount", projects.size()},
            {"projects", std::move(identities)},
            {"targets", harness_array(targets)},
            {"type", key.first},
            {"versions", std::move(counts.versions)}};
}

}  // namespace

// Groups in a map so that entries start in (type, id) order. A filter that matches nothing gives
// an empty list, not an error.
json capabilities(std::span<const ProjectModel> models, const std::optional<std::string>& type_filter) {
    std::map<CapabilityPair, std::vector<Use>> groups;
    std::set<std::string_view> types;
    for (const ProjectModel& model : models) {
        for (const events::InventoryRow& row : model.snapshot().rows) {
            // Recorded before the filter is applied, so the list of types stays complete while the
            // capabilities are narrowed to one type.
            types.insert(row.capability_type);
            if (type_filter && row.capability_type != *type_filter) continue;
            groups[{row.capability_type, row.capability_id}].push_back(Use{&model, &row});
        }
    }
    struct Entry {
        std::size_t project_count;
        json value;
    };
    std::vector<Entry> entries;
    entries.reserve(groups.size());
    for (const auto& [key, uses] : groups) {
        json value = capability_entry(key, uses);
        // Read before the value is moved into the entry, and kept beside it so that the sort does
        // not look into the JSON.
        std::size_t count = value["projectCount"].get<std::size_t>();
        entries.push_back(Entry{count, std::move(value)});
    }
    // The groups come in (type, id) order, so a stable sort by count keeps
    // that order among equal counts.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.project_count > b.project_count; });
    json list = json::array();
    for (Entry& e : entries) list.push_back(std::move(e.value));
    json type_list = json::array();
    for (std::string_view t : types) type_list.push_back(t);
    return {{"capabilities", std::move(list)}, {"types", std::move(type_list)}};
}

// Gives one usage item per matching row, in the order of the models, whereas projectCount counts
// projects: one project with two targets yields two items and a count of 1.
std::optional<json> capability(std::span<const ProjectModel> models, std::string_view type, std::string_view id) {
    std::vector<VersionPair> versions;
    std::set<std::int64_t> project_ids;
    json usage = json::array();
    for (const ProjectModel& model : models) {
        for (const events::InventoryRow& row : model.snapshot().rows) {
            if (row.capability_type != type || row.capability_id != id) continue;
            const ProjectRow& project = model.row();
            versions.emplace_back(project.id, row.version);
            project_ids.insert(project.id);
            // A local copy of the derived row, so its strings can be moved into the JSON below; a
            // missing latest version becomes null.
            CapabilityRow cap = model.capability_row(row);
            usage.push_back({{"latest", cap.latest ? json(*cap.latest) : json(nullptr)},
                             {"name", project.name},
                             {"outdated", cap.outdated},
                             {"path", project.path},
                             {"projectId", project.id},
                             {"repository", project.repository},
                             {"source", std::move(cap.source)},
                             {"status", std::move(cap.status)},
                             {"target", std::move(cap.target)},
                             {"version", std::move(cap.version)}});
        }
    }
    // No row matched, so the capability is unknown to these projects; the caller gets nullopt
    // instead of an object with zero counts.
    if (usage.empty()) return std::nullopt;
    VersionCounts counts = version_counts(versions);
    return json{{"id", id},     {"mixed", counts.mixed},     {"projectCount", project_ids.size()},
                {"type", type}, {"usage", std::move(usage)}, {"versions", std::move(counts.versions)}};
}

}  // namespace vorn::console::views
