/*
 * Builds the JSON for the dashboard and for the detail of one project from models that are already
 * loaded. A single pass over the models gathers both the project list and the summary, in which
 * some numbers count distinct values and others are sums. The detail takes its capability and gap
 * rows from the model and passes the given report through unchanged.
 */
#include <algorithm>
#include <set>

#include "vorn-console/views.h"

namespace vorn::console::views {

using nlohmann::json;

json projects(std::span<const ProjectModel> models) {
    json items = json::array();
    std::set<CapabilityPair> capabilities;
    // A set of views, not copies, so the models must stay alive and unchanged until the summary is
    // built.
    std::set<std::string_view> targets;
    std::set<std::string_view> repositories;
    std::size_t drift = 0;
    std::size_t outdated = 0;
    std::size_t gaps = 0;
    const std::string* last = nullptr;
    for (const ProjectModel& model : models) {
        items.push_back(model.list_item());
        for (const events::InventoryRow& row : model.snapshot().rows) {
            capabilities.emplace(row.capability_type, row.capability_id);
            targets.insert(row.target);
        }
        repositories.insert(model.row().repository);
        // Added up per project: one capability drifted in two projects adds 2 here but only 1 to
        // the capability set.
        drift += model.drifted().size();
        outdated += model.outdated_count();
        gaps += model.snapshot().gaps.size();
        // Times are compared as text, which agrees with time order only while they all share one
        // fixed-width UTC format.
        if (last == nullptr || *last < model.row().last_report_at) last = &model.row().last_report_at;
    }
    json summary = {
        {"capabilities", capabilities.size()}, {"driftCount", drift},
        {"harnesses", targets.size()},         {"lastReportAt", last != nullptr ? json(*last) : json(nullptr)},
        {"outdatedCount", outdated},           {"policyGapCount", gaps},
        {"projects", models.size()},           {"repositories", repositories.size()}};
    return {{"projects", std::move(items)}, {"summary", std::move(summary)}};
}

json project(const ProjectModel& model, json latest_report) {
    json capabilities = json::array();
    for (const CapabilityRow& row : model.capabilities()) capabilities.push_back(to_json(row));
    json gaps = json::array();
    for (const events::Gap& gap : model.snapshot().gaps) gaps.push_back(gap_json(model, gap));
    return {{"capabilities", std::move(capabilities)},
            {"latestReport", std::move(latest_report)},
            {"policyGaps", std::move(gaps)},
            {"project", model.list_item()}};
}

json gap_json(const ProjectModel& model, const events::Gap& gap) {
    // The project's identity is copied into the gap, so the row can be read without its model.
    const ProjectRow& row = model.row();
    return {{"description", gap.description}, {"name", row.name},    {"path", row.path},
            {"policy", gap.policy},           {"projectId", row.id}, {"reason", gap.reason},
            {"repository", row.repository},   {"rule", gap.rule},    {"target", gap.target}};
}

}  // namespace vorn::console::views
