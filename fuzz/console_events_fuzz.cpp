// Properties, for any JSON text (read by the strict reader):
// - a snapshot is taken of any value: rows sorted by type, id and target, no
//   row without a name, gaps sorted;
// - a snapshot compared with itself gives no event; a first report gives
//   "project_first_seen" and then only additions;
// - for an array of two bodies, the events from the first to the second mirror
//   those from the second to the first (added against removed, detected
//   against cleared, gaps added against closed).
// Never a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "vorn-console/events.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"

namespace {

using namespace vorn::console::events;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::map<std::string_view, int> count_kinds(const std::vector<Event>& events) {
    std::map<std::string_view, int> out;
    for (const Event& e : events) ++out[e.kind];
    return out;
}

void check_snapshot(const Snapshot& s) {
    for (const InventoryRow& r : s.rows) {
        if (r.capability_id.empty()) fault("row without a name");
    }
    bool sorted = std::is_sorted(s.rows.begin(), s.rows.end(), [](const InventoryRow& a, const InventoryRow& b) {
        return std::tie(a.capability_type, a.capability_id, a.target) <
               std::tie(b.capability_type, b.capability_id, b.target);
    });
    if (!sorted) fault("rows not sorted");
    if (!std::is_sorted(s.gaps.begin(), s.gaps.end())) fault("gaps not sorted");
    if (!diff(&s, s).empty()) fault("a snapshot differs from itself");

    auto first = diff(nullptr, s);
    if (first.empty() || first.front().kind != kProjectFirstSeen) fault("first report without project_first_seen");
    for (std::size_t i = 1; i < first.size(); ++i) {
        if (first[i].kind != kCapabilityAdded && first[i].kind != kPolicyGapAdded) fault("first report removes");
    }
    if (count_kinds(first)[kCapabilityAdded] != static_cast<int>(s.by_capability().size())) {
        fault("not one capability_added per capability");
    }
}

void check_pair(const Snapshot& a, const Snapshot& b) {
    auto forward = count_kinds(diff(&a, b));
    auto backward = count_kinds(diff(&b, a));
    const std::pair<std::string_view, std::string_view> mirrors[] = {
        {kCapabilityAdded, kCapabilityRemoved},
        {kTargetAdded, kTargetRemoved},
        {kDriftDetected, kDriftCleared},
        {kPolicyGapAdded, kPolicyGapClosed},
    };
    for (const auto& [x, y] : mirrors) {
        if (forward[x] != backward[y] || forward[y] != backward[x]) fault("events do not mirror");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto node = vorn::json::parse(text);
    if (!node) return 0;
    nlohmann::json value = vorn::doc::to_json(*node);
    if (value.is_array() && value.size() == 2) {
        Snapshot a = Snapshot::from_report(value[0]);
        Snapshot b = Snapshot::from_report(value[1]);
        check_snapshot(a);
        check_snapshot(b);
        check_pair(a, b);
        return 0;
    }
    check_snapshot(Snapshot::from_report(value));
    return 0;
}
