#include <algorithm>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-console/events.h"
#include "vorn-core/util/ordered_json.h"

namespace vorn::console::events {

namespace {

using nlohmann::json;

std::uint64_t rule_number(const json& entry) {
    const json* rule = json_member(entry, "rule");
    if (rule == nullptr) return 0;
    if (rule->is_number_unsigned()) return rule->get<std::uint64_t>();
    if (rule->is_number_integer() && rule->get<std::int64_t>() >= 0) return rule->get<std::uint64_t>();
    return 0;
}

std::string source_text(const json& record) {
    const json* source = json_member(record, "source");
    if (source == nullptr) return {};
    const json* kind = json_member(*source, "kind");
    if (kind == nullptr || !kind->is_string()) return {};
    const std::string& k = kind->get_ref<const std::string&>();
    if (k == "git") return fmt::format("git:{}@{}", json_member_text(*source, "url"), json_member_text(*source, "ref"));
    if (k == "pack")
        return fmt::format("pack:{}@{}", json_member_text(*source, "name"), json_member_text(*source, "version"));
    if (k == "local") return fmt::format("local:{}", json_member_text(*source, "path"));
    if (k == "catalog")
        return fmt::format("catalog:{}@{}", json_member_text(*source, "id"), json_member_text(*source, "version"));
    return k;
}

using StatusKey = std::tuple<std::string, std::string, std::string>;

std::map<StatusKey, std::string> status_table(const json& body) {
    std::map<StatusKey, std::string> table;
    const json* check = json_member(body, "check");
    const json* results = check != nullptr ? json_member(*check, "results") : nullptr;
    if (results == nullptr || !results->is_array()) return table;
    for (const json& r : *results) {
        // A later result for the same key wins.
        table[{json_member_text(r, "type"), json_member_text(r, "id"), json_member_text(r, "target")}] =
            json_member_text(r, "status");
    }
    return table;
}

}  // namespace

Snapshot Snapshot::from_report(const json& body) {
    Snapshot snap;
    std::map<StatusKey, std::string> statuses = status_table(body);
    const json* lockfile = json_member(body, "lockfile");
    const json* capabilities = lockfile != nullptr ? json_member(*lockfile, "capabilities") : nullptr;
    if (capabilities == nullptr || !capabilities->is_array()) return snap;

    for (const json& record : *capabilities) {
        std::string type = json_member_text(record, "type");
        std::string name = json_member_text(record, "name");
        std::string target = json_member_text(record, "target");
        if (name.empty()) continue;

        auto status = statuses.find({type, name, target});
        std::string status_text = status == statuses.end() ? std::string("unknown") : status->second;

        if (const json* rules = json_member(record, "unenforced_rules"); rules != nullptr && rules->is_array()) {
            for (const json& entry : *rules) {
                snap.gaps.push_back(Gap{name, target, rule_number(entry), json_member_text(entry, "description"),
                                        json_member_text(entry, "reason")});
            }
        }
        snap.rows.push_back(InventoryRow{std::move(type), std::move(name), std::move(target),
                                         json_member_text(record, "version"), source_text(record),
                                         std::move(status_text)});
    }
    std::stable_sort(snap.rows.begin(), snap.rows.end(), [](const InventoryRow& a, const InventoryRow& b) {
        return std::tie(a.capability_type, a.capability_id, a.target) <
               std::tie(b.capability_type, b.capability_id, b.target);
    });
    std::stable_sort(snap.gaps.begin(), snap.gaps.end());
    return snap;
}

std::map<Snapshot::CapabilityKey, std::vector<const InventoryRow*>> Snapshot::by_capability() const {
    std::map<CapabilityKey, std::vector<const InventoryRow*>> out;
    for (const InventoryRow& row : rows) out[{row.capability_type, row.capability_id}].push_back(&row);
    return out;
}

bool is_clean_status(std::string_view status) { return status == "ok" || status == "unknown"; }

}  // namespace vorn::console::events
