#include <algorithm>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-console/events.h"

namespace vorn::console::events {

namespace {

using nlohmann::json;

// The member `key` of `value`, or nullptr when `value` is not an object or lacks it.
const json* member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The member's text, or the empty text when it is missing or not a string.
std::string text_of(const json& value, const char* key) {
    const json* m = member(value, key);
    return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

std::uint64_t rule_number(const json& entry) {
    const json* rule = member(entry, "rule");
    if (rule == nullptr) return 0;
    if (rule->is_number_unsigned()) return rule->get<std::uint64_t>();
    if (rule->is_number_integer() && rule->get<std::int64_t>() >= 0) return rule->get<std::uint64_t>();
    return 0;
}

std::string source_text(const json& record) {
    const json* source = member(record, "source");
    if (source == nullptr) return {};
    const json* kind = member(*source, "kind");
    if (kind == nullptr || !kind->is_string()) return {};
    const std::string& k = kind->get_ref<const std::string&>();
    if (k == "git") return fmt::format("git:{}@{}", text_of(*source, "url"), text_of(*source, "ref"));
    if (k == "pack") return fmt::format("pack:{}@{}", text_of(*source, "name"), text_of(*source, "version"));
    if (k == "local") return fmt::format("local:{}", text_of(*source, "path"));
    if (k == "catalog") return fmt::format("catalog:{}@{}", text_of(*source, "id"), text_of(*source, "version"));
    return k;
}

using StatusKey = std::tuple<std::string, std::string, std::string>;

std::map<StatusKey, std::string> status_table(const json& body) {
    std::map<StatusKey, std::string> table;
    const json* check = member(body, "check");
    const json* results = check != nullptr ? member(*check, "results") : nullptr;
    if (results == nullptr || !results->is_array()) return table;
    for (const json& r : *results) {
        // A later result for the same key wins.
        table[{text_of(r, "type"), text_of(r, "id"), text_of(r, "target")}] = text_of(r, "status");
    }
    return table;
}

}  // namespace

Snapshot Snapshot::from_report(const json& body) {
    Snapshot snap;
    std::map<StatusKey, std::string> statuses = status_table(body);
    const json* lockfile = member(body, "lockfile");
    const json* capabilities = lockfile != nullptr ? member(*lockfile, "capabilities") : nullptr;
    if (capabilities == nullptr || !capabilities->is_array()) return snap;

    for (const json& record : *capabilities) {
        std::string type = text_of(record, "type");
        std::string name = text_of(record, "name");
        std::string target = text_of(record, "target");
        if (name.empty()) continue;

        auto status = statuses.find({type, name, target});
        std::string status_text = status == statuses.end() ? std::string("unknown") : status->second;

        if (const json* rules = member(record, "unenforced_rules"); rules != nullptr && rules->is_array()) {
            for (const json& entry : *rules) {
                snap.gaps.push_back(
                    Gap{name, target, rule_number(entry), text_of(entry, "description"), text_of(entry, "reason")});
            }
        }
        snap.rows.push_back(InventoryRow{std::move(type), std::move(name), std::move(target),
                                         text_of(record, "version"), source_text(record), std::move(status_text)});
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
