/*
 * Builds the JSON for two views over a set of project models: which harnesses each project uses,
 * and which policies are installed where. Both functions walk the models once, collect into
 * ordered maps and sets so that the output does not depend on row order across projects, and then
 * assemble the result. The collected views and pointers refer to the models, which must stay alive
 * and unchanged during the call.
 */
#include <algorithm>
#include <map>
#include <set>

#include "vorn-console/views.h"

namespace vorn::console::views {

using nlohmann::json;

json harnesses(std::span<const ProjectModel> models) {
    std::set<std::string_view> all_targets;
    // How many models have a row for each target.
    std::map<std::string_view, std::size_t> models_per_target;
    json projects = json::array();
    for (const ProjectModel& model : models) {
        std::map<std::string_view, std::size_t> counts;
        // Counts rows, so two capabilities installed for opencode make 2.
        for (const events::InventoryRow& row : model.snapshot().rows) ++counts[row.target];
        json count_object = json::object();
        for (const auto& [target, n] : counts) {
            all_targets.insert(target);
            // Runs once per distinct target of a model, so totals count projects and not rows: the
            // project with 2 opencode rows adds 1.
            ++models_per_target[target];
            count_object[std::string(target)] = n;
        }
        json entry = model.identity();
        entry["counts"] = std::move(count_object);
        projects.push_back(std::move(entry));
    }
    json totals = json::object();
    for (const auto& [target, n] : models_per_target) totals[std::string(target)] = n;
    return {{"harnesses", harness_array({all_targets.begin(), all_targets.end()})},
            {"projects", std::move(projects)},
            {"totals", std::move(totals)}};
}

namespace {

using PolicyRows = std::vector<const events::InventoryRow*>;

// Borrows the model and its rows. policies creates one only for an id that has a row, so rows is
// not empty.
struct PolicyUse {
    const ProjectModel* model;
    PolicyRows rows;  // snapshot order
};

// Describes one policy in one project. Relies on use.rows having at least one element, because the
// version is read from the front.
json usage_json(const std::string& policy_id, const PolicyUse& use) {
    const ProjectModel& model = *use.model;
    std::vector<std::string_view> targets;
    targets.reserve(use.rows.size());
    for (const events::InventoryRow* row : use.rows) targets.push_back(row->target);
    std::optional<CapabilityRow> first_outdated;
    for (const events::InventoryRow* row : use.rows) {
        CapabilityRow cap = model.capability_row(*row);
        if (cap.outdated) {
            // The search ends at the first outdated row even if that row names no latest version;
            // a later row's latest is then not used.
            first_outdated = std::move(cap);
            break;
        }
    }
    // Matches on the policy id alone, so gaps for all targets and rules of this project are
    // counted together.
    std::size_t gap_count = std::count_if(model.snapshot().gaps.begin(), model.snapshot().gaps.end(),
                                          [&](const events::Gap& g) { return g.policy == policy_id; });
    json entry = model.identity();
    entry["gapCount"] = gap_count;
    entry["latest"] = first_outdated && first_outdated->latest ? json(*first_outdated->latest) : json(nullptr);
    entry["outdated"] = first_outdated.has_value();
    entry["targets"] = harness_array(targets);
    // Where harnesses differ in version this shows the first row's; the full spread is in the
    // "versions" list built by policies.
    entry["version"] = use.rows.front()->version;
    return entry;
}

}  // namespace

json policies(std::span<const ProjectModel> models) {
    // Keyed by an owned string, which sorts the policies by id; the uses under each id follow the
    // order of models.
    std::map<std::string, std::vector<PolicyUse>> by_policy;
    json without_policy = json::array();
    json gaps = json::array();
    for (const ProjectModel& model : models) {
        std::map<std::string_view, PolicyRows> rows_by_id;
        for (const events::InventoryRow& row : model.snapshot().rows) {
            if (row.capability_type == "policy") rows_by_id[row.capability_id].push_back(&row);
        }
        for (auto& [id, rows] : rows_by_id) {
            // Moving the rows out leaves the keys in rows_by_id, so the empty() test below still
            // tells whether the project has a policy.
            by_policy[std::string(id)].push_back(PolicyUse{&model, std::move(rows)});
        }
        if (rows_by_id.empty()) {
            std::set<std::string_view> targets = model.harnesses();
            json entry = model.identity();
            entry["harnesses"] = harness_array({targets.begin(), targets.end()});
            without_policy.push_back(std::move(entry));
        }
        // Lists gaps whether or not the project has a row for the policy they name.
        for (const events::Gap& gap : model.snapshot().gaps) gaps.push_back(gap_json(model, gap));
    }
    json list = json::array();
    for (const auto& [id, uses] : by_policy) {
        std::vector<VersionPair> versions;
        json usage = json::array();
        for (const PolicyUse& use : uses) {
            // Adds one pair per row, tagged with the project id, so a project with the same
            // version on three harnesses hands in three equal pairs.
            for (const events::InventoryRow* row : use.rows) versions.emplace_back(use.model->row().id, row->version);
            usage.push_back(usage_json(id, use));
        }
        VersionCounts counts = version_counts(versions);
        list.push_back({{"id", id},
                        {"mixed", counts.mixed},
                        {"projectCount", uses.size()},
                        {"usage", std::move(usage)},
                        {"versions", std::move(counts.versions)}});
    }
    return {
        {"gaps", std::move(gaps)}, {"policies", std::move(list)}, {"projectsWithoutPolicy", std::move(without_policy)}};
}

}  // namespace vorn::console::views
