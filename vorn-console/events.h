// Report snapshots and the events derived from two successive snapshots of a
// project: pure functions of the report bodies, no clock, no database.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorn::console::events {

// One capability installed for one harness; an empty text stands for a
// missing value.
struct InventoryRow {
    std::string capability_type;
    std::string capability_id;
    std::string target;
    std::string version;
    std::string source;
    std::string status;  // the check status, "unknown" when the checks do not cover the row

    bool operator==(const InventoryRow&) const = default;
};

// One policy rule recorded as not enforced for one harness. Ordered by its
// fields in declaration order, texts byte by byte.
struct Gap {
    std::string policy;
    std::string target;
    std::uint64_t rule = 0;
    std::string description;
    std::string reason;

    auto operator<=>(const Gap&) const = default;
    bool operator==(const Gap&) const = default;
};

struct Snapshot {
    std::vector<InventoryRow> rows;  // by type, id, target; equal keys in report order
    std::vector<Gap> gaps;           // in Gap order

    // The snapshot of a report body. Never fails: missing or mistyped
    // members read as empty texts.
    static Snapshot from_report(const nlohmann::json& body);

    using CapabilityKey = std::pair<std::string_view, std::string_view>;
    // The rows of each (type, id), keys in byte order, rows in row order.
    std::map<CapabilityKey, std::vector<const InventoryRow*>> by_capability() const;
};

// A status is clean when it is exactly "ok" or "unknown"; any other, the
// empty one included, is drift.
bool is_clean_status(std::string_view status);

struct Event {
    std::string_view kind;  // one of the kind constants below
    std::optional<std::string> capability_type;
    std::optional<std::string> capability_id;
    std::optional<std::string> target;
    std::optional<std::string> detail;

    // An event about one capability.
    static Event capability(std::string_view kind, std::string_view capability_type, std::string_view capability_id,
                            std::optional<std::string> target, std::optional<std::string> detail);

    bool operator==(const Event&) const = default;
};

inline constexpr std::string_view kProjectFirstSeen = "project_first_seen";
inline constexpr std::string_view kCapabilityAdded = "capability_added";
inline constexpr std::string_view kTargetAdded = "target_added";
inline constexpr std::string_view kTargetRemoved = "target_removed";
inline constexpr std::string_view kVersionChanged = "version_changed";
inline constexpr std::string_view kDriftDetected = "drift_detected";
inline constexpr std::string_view kDriftCleared = "drift_cleared";
inline constexpr std::string_view kCapabilityRemoved = "capability_removed";
inline constexpr std::string_view kPolicyGapAdded = "policy_gap_added";
inline constexpr std::string_view kPolicyGapClosed = "policy_gap_closed";

// The events between the previous snapshot (none for a project's first
// report) and the next one: per capability of `next` added targets, removed
// targets, version changes and drift; then removed capabilities; then gaps
// added and closed.
std::vector<Event> diff(const Snapshot* previous, const Snapshot& next);

}  // namespace vorn::console::events
