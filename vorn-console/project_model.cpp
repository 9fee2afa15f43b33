/*
 * Turns a stored project row and the JSON body of its latest report into one immutable model, and
 * derives the dashboard's values from it. The constructor reads the body once, leniently: missing
 * or mistyped members become defaults. The other methods compute their answers from that shared
 * data on each call, so they need no order or locking. Installed rows and outdated entries are
 * kept apart and joined on type, id and target when a capability row is asked for. Several results
 * are views into the shared data and depend on its lifetime.
 */
#include "vorn-console/project_model.h"

#include <algorithm>

#include "vorn-core/util/ordered_json.h"

namespace vorn::console::views {

namespace {

using nlohmann::json;

// A missing member and one of another type give the same result; an empty string is kept as a
// value.
std::optional<std::string> optional_text(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Later rows for the same key replace earlier ones.
std::map<OutdatedKey, Newer> outdated_entries(const json& body) {
    std::map<OutdatedKey, Newer> out;
    const json* rows = json_member(body, "outdated");
    if (rows == nullptr || !rows->is_array()) return out;
    for (const json& row : *rows) {
        const json* status = json_member(row, "status");
        // The comparison is exact, so a row with status "Outdated" is skipped.
        if (status == nullptr || !status->is_string() || status->get_ref<const std::string&>() != "outdated") {
            continue;
        }
        // Assignment replaces the entry whole: after a row with latest "2.0.0", a second row for
        // the same key with a null latest leaves no version.
        out[{json_member_text(row, "type"), json_member_text(row, "id"), json_member_text(row, "target")}] =
            Newer{optional_text(json_member(row, "latest"))};
    }
    return out;
}

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Names outside the list share rank 5, one past the last known index. The loop bound and that
// value must change together with the list.
int harness_rank(std::string_view name) {
    static constexpr std::string_view kKnown[] = {"claude", "codex", "cursor", "opencode", "open-agents"};
    for (int i = 0; i < 5; ++i) {
        if (kKnown[i] == name) return i;
    }
    return 5;
}

}  // namespace

json to_json(const CapabilityRow& row) {
    return {{"id", row.id},
            {"latest", text_or_null(row.latest)},
            {"outdated", row.outdated},
            {"source", row.source},
            {"status", row.status},
            {"target", row.target},
            {"type", row.type},
            {"version", row.version}};
}

ProjectModel::ProjectModel(ProjectRow row, const json& body) {
    auto data = std::make_shared<Data>();
    // The data is filled while still mutable and then stored behind a pointer to const, so copies
    // of the model can share it.
    data->row = std::move(row);
    data->snapshot = events::Snapshot::from_report(body);
    data->outdated = outdated_entries(body);
    const json* project = json_member(body, "project");
    if (project != nullptr) {
        data->commit = optional_text(json_member(*project, "commit"));
        data->branch = optional_text(json_member(*project, "branch"));
        const json* dirty = json_member(*project, "dirty");
        // The type check must come first, because `get<bool>` throws on a value that is not a
        // boolean. The number 1 and the text "true" both give false.
        data->dirty = dirty != nullptr && dirty->is_boolean() && dirty->get<bool>();
    }
    data_ = std::move(data);
}

json ProjectModel::identity() const {
    return {{"id", row().id}, {"name", row().name}, {"path", row().path}, {"repository", row().repository}};
}

std::string_view ProjectModel::status() const {
    if (std::any_of(snapshot().rows.begin(), snapshot().rows.end(),
                    [](const events::InventoryRow& r) { return !events::is_clean_status(r.status); })) {
        return "drift";
    }
    if (!snapshot().gaps.empty()) return "gap";
    // Entries for capabilities that are not installed count too, so a project with no rows can
    // still be "outdated".
    if (!outdated().empty()) return "outdated";
    return "ok";
}

json ProjectModel::list_item() const {
    std::set<std::string_view> targets = harnesses();
    json item = identity();
    item["branch"] = text_or_null(branch());
    item["capabilityCount"] = distinct_capabilities().size();
    item["commit"] = text_or_null(commit());
    item["dirty"] = dirty();
    // Counts capabilities, not rows: one that drifted on two targets adds 1. `policyGapCount`
    // below counts every gap, even several for one capability.
    item["driftCount"] = drifted().size();
    item["firstReportAt"] = row().first_report_at;
    item["harnesses"] = harness_array({targets.begin(), targets.end()});
    item["lastReportAt"] = row().last_report_at;
    item["outdatedCount"] = outdated_count();
    item["policyGapCount"] = snapshot().gaps.size();
    item["reportCount"] = row().report_count;
    item["status"] = status();
    return item;
}

CapabilityRow ProjectModel::capability_row(const events::InventoryRow& row) const {
    // The six values fill the leading fields in declaration order; `outdated` stays false and
    // `latest` empty unless an entry is found. An entry for another target of the same capability
    // does not match.
    CapabilityRow out{row.capability_type, row.capability_id, row.target, row.version, row.source, row.status};
    auto entry = outdated().find(OutdatedKey{row.capability_type, row.capability_id, row.target});
    if (entry != outdated().end()) {
        out.outdated = true;
        out.latest = entry->second.latest;
    }
    return out;
}

std::vector<CapabilityRow> ProjectModel::capabilities() const {
    std::vector<CapabilityRow> out;
    out.reserve(snapshot().rows.size());
    for (const events::InventoryRow& row : snapshot().rows) out.push_back(capability_row(row));
    return out;
}

// The set holds views rather than copies, so a model sharing this data must stay alive while the
// result is used. The same goes for the two sets of pairs below.
std::set<std::string_view> ProjectModel::harnesses() const {
    std::set<std::string_view> out;
    for (const events::InventoryRow& row : snapshot().rows) out.insert(row.target);
    return out;
}

std::set<CapabilityPair> ProjectModel::distinct_capabilities() const {
    std::set<CapabilityPair> out;
    for (const events::InventoryRow& row : snapshot().rows) out.emplace(row.capability_type, row.capability_id);
    return out;
}

std::set<CapabilityPair> ProjectModel::drifted() const {
    std::set<CapabilityPair> out;
    for (const events::InventoryRow& row : snapshot().rows) {
        if (!events::is_clean_status(row.status)) out.emplace(row.capability_type, row.capability_id);
    }
    return out;
}

std::size_t ProjectModel::outdated_count() const {
    std::set<CapabilityPair> pairs;
    // The target is dropped from the key, so entries for skill "a" on claude and on codex count as
    // one.
    for (const auto& [key, newer] : outdated()) pairs.emplace(std::get<0>(key), std::get<1>(key));
    return pairs.size();
}

std::vector<std::string> order_harnesses(const std::vector<std::string_view>& names) {
    std::vector<std::string_view> sorted = names;
    std::stable_sort(sorted.begin(), sorted.end(), [](std::string_view a, std::string_view b) {
        int ra = harness_rank(a);
        int rb = harness_rank(b);
        // Rank decides first and the bytes of the name second, so "claude-code" (rank 5) sorts
        // after "open-agents" (rank 4).
        return ra != rb ? ra < rb : a < b;
    });
    // `unique` removes only neighbours, which is enough because the sort has put equal names side
    // by side.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return {sorted.begin(), sorted.end()};
}

json harness_array(const std::vector<std::string_view>& names) {
    json out = json::array();
    // The loop keeps the returned vector alive, so its strings can be moved into the array.
    for (std::string& name : order_harnesses(names)) out.push_back(std::move(name));
    return out;
}

}  // namespace vorn::console::views
