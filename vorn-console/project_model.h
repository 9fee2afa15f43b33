// The in-memory picture of one project that every JSON view of the console is
// built from: its stored row joined with what the body of its latest report
// says (working-tree facts, capability rows, policy gaps, outdated entries).
// Never changed after it is built, so copies share its data; nothing here
// fails.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-console/events.h"
#include "vorn-console/store.h"

namespace vorn::console::views {

// The latest version that an outdated row names, when it names one.
struct Newer {
    std::optional<std::string> latest;

    bool operator==(const Newer&) const = default;
};

// One capability installed for one target in a project, as the views show it.
struct CapabilityRow {
    std::string type;
    std::string id;
    std::string target;
    std::string version;
    std::string source;
    std::string status;
    bool outdated = false;
    std::optional<std::string> latest;

    bool operator==(const CapabilityRow&) const = default;
};

// The object with the eight fields as keys; an absent `latest` is null.
nlohmann::json to_json(const CapabilityRow& row);

using OutdatedKey = std::tuple<std::string, std::string, std::string>;  // type, id, target
using CapabilityPair = std::pair<std::string_view, std::string_view>;   // type, id

class ProjectModel {
public:
    // The model of `row` and its latest report `body`. Missing or mistyped
    // members of the body give absent commit and branch, dirty false and no
    // outdated entries.
    ProjectModel(ProjectRow row, const nlohmann::json& body);

    const ProjectRow& row() const { return data_->row; }
    const events::Snapshot& snapshot() const { return data_->snapshot; }
    const std::optional<std::string>& commit() const { return data_->commit; }
    const std::optional<std::string>& branch() const { return data_->branch; }
    bool dirty() const { return data_->dirty; }
    const std::map<OutdatedKey, Newer>& outdated() const { return data_->outdated; }

    // {"id","name","path","repository"}.
    nlohmann::json identity() const;
    // The project as the dashboard list and the head of its detail show it.
    nlohmann::json list_item() const;
    // "drift", "gap", "outdated" or "ok", in that precedence.
    std::string_view status() const;

    CapabilityRow capability_row(const events::InventoryRow& row) const;
    // `capability_row` of every snapshot row, in snapshot order.
    std::vector<CapabilityRow> capabilities() const;
    // The distinct targets of the snapshot rows.
    std::set<std::string_view> harnesses() const;
    // The distinct (type, id) pairs of the snapshot rows.
    std::set<CapabilityPair> distinct_capabilities() const;
    // The distinct (type, id) pairs of the rows whose status is neither "ok" nor "unknown".
    std::set<CapabilityPair> drifted() const;
    // The distinct (type, id) pairs among the outdated entries.
    std::size_t outdated_count() const;

private:
    struct Data {
        ProjectRow row;
        events::Snapshot snapshot;
        std::optional<std::string> commit;
        std::optional<std::string> branch;
        bool dirty = false;
        std::map<OutdatedKey, Newer> outdated;
    };
    std::shared_ptr<const Data> data_;
};

// The names in the console's harness order without duplicates: claude, codex,
// cursor, opencode, open-agents, then every other name in byte order.
std::vector<std::string> order_harnesses(const std::vector<std::string_view>& names);

// `order_harnesses` as a JSON array.
nlohmann::json harness_array(const std::vector<std::string_view>& names);

}  // namespace vorn::console::views
