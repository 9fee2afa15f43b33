/*
 * Checks diff and is_clean_status on small hand-built snapshots. The row and snap helpers build
 * the input in the order Snapshot promises, and show flattens each event into one line, so a table
 * case can list its expected events as plain texts in exact order. A separate test compares whole
 * Event values, covering the fields that the flattened text could blur.
 */
#include "vorn-console/events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorn::console::events {
namespace {

// The defaults let a case spell out only what matters to it. The status parameter comes before
// source, the reverse of the field order in InventoryRow, so the initializer swaps them.
InventoryRow row(const char* type, const char* id, const char* target, const char* version, const char* status = "ok",
                 const char* source = "local:a") {
    return InventoryRow{type, id, target, version, source, status};
}

Snapshot snap(std::vector<InventoryRow> rows, std::vector<Gap> gaps = {}) {
    // Must be stable: rows with equal type, id and target keep the order written in the case, and
    // the repeated target case relies on the later one winning.
    std::stable_sort(rows.begin(), rows.end(), [](const InventoryRow& a, const InventoryRow& b) {
        return std::tie(a.capability_type, a.capability_id, a.target) <
               std::tie(b.capability_type, b.capability_id, b.target);
    });
    // A plain sort is enough here, since gaps that compare equal are equal in every field.
    std::sort(gaps.begin(), gaps.end());
    return Snapshot{std::move(rows), std::move(gaps)};
}

// One event as "kind type/id [target] (detail)", absent parts left out.
std::string show(const Event& e) {
    // An absent detail is left out, but a present and empty one prints as " ()", so the expected
    // texts tell the two apart.
    std::string out(e.kind);
    // With only one of the two fields set, the other prints as "-"; with neither, the whole part
    // is dropped.
    if (e.capability_type || e.capability_id)
        out += " " + e.capability_type.value_or("-") + "/" + e.capability_id.value_or("-");
    if (e.target) out += " [" + *e.target + "]";
    if (e.detail) out += " (" + *e.detail + ")";
    return out;
}

std::vector<std::string> shown(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(show(e));
    return out;
}

const Gap kGap{"guard", "codex", 4, "deny x", "no form"};

// Matching is exact: the empty text and the upper-case "OK" both count as drift.
TEST(Diff, CleanStatuses) {
    EXPECT_TRUE(is_clean_status("ok"));
    EXPECT_TRUE(is_clean_status("unknown"));
    EXPECT_FALSE(is_clean_status(""));
    EXPECT_FALSE(is_clean_status("OK"));
    EXPECT_FALSE(is_clean_status("modified"));
}

TEST(Diff, Cases) {
    struct Case {
        const char* what;
        // No value means the project has no earlier report, which differs from an empty snapshot:
        // only the former yields project_first_seen.
        std::optional<Snapshot> before;
        Snapshot after;
        std::vector<std::string> expected;
    };
    // In the drift case claude goes from ok to modified and is detected, codex goes from modified
    // to unknown and is cleared, and cursor (modified to missing) and opencode (unknown to ok)
    // stay on their side and give nothing. In the ordering case skill/a and skill/new come first
    // because they are in the next snapshot, then the removals in key order, hook/gone before
    // skill/z, and the gaps last.
    const std::vector<Case> cases = {
        {"first report, nothing installed", std::nullopt, snap({}), {"project_first_seen"}},
        {"first report",
         std::nullopt,
         snap({row("skill", "a", "codex", "1.0.0"), row("skill", "a", "claude", "1.0.0")}, {kGap}),
         {"project_first_seen", "capability_added skill/a [claude, codex] (1.0.0)",
          "policy_gap_added policy/guard [codex] (rule 4: deny x)"}},
        {"added capability with an empty target and version",
         snap({}),
         snap({row("skill", "a", "", "")}),
         {"capability_added skill/a ()"}},
        {"identical snapshots",
         snap({row("skill", "a", "claude", "1.0.0")}, {kGap}),
         snap({row("skill", "a", "claude", "1.0.0")}, {kGap}),
         {}},
        {"versions grouped by change text",
         snap({row("skill", "a", "claude", "1.0.0"), row("skill", "a", "codex", "1.0.0"),
               row("skill", "a", "cursor", "1.0.0")}),
         snap({row("skill", "a", "claude", "1.1.0"), row("skill", "a", "codex", "1.1.0"),
               row("skill", "a", "cursor", "1.2.0")}),
         {"version_changed skill/a [claude, codex] (1.0.0 to 1.1.0)",
          "version_changed skill/a [cursor] (1.0.0 to 1.2.0)"}},
        {"source change with the same version",
         snap({row("skill", "a", "claude", "1.0.0", "ok", "local:./one")}),
         snap({row("skill", "a", "claude", "1.0.0", "ok", "local:./two")}),
         {"version_changed skill/a [claude] (source local:./one to local:./two)"}},
        {"version hides source",
         snap({row("skill", "a", "claude", "1.0.0", "ok", "local:./one")}),
         snap({row("skill", "a", "claude", "2.0.0", "ok", "local:./two")}),
         {"version_changed skill/a [claude] (1.0.0 to 2.0.0)"}},
        {"drift transitions",
         snap({row("skill", "a", "claude", "1", "ok"), row("skill", "a", "codex", "1", "modified"),
               row("skill", "a", "cursor", "1", "modified"), row("skill", "a", "opencode", "1", "unknown"),
               row("skill", "b", "claude", "1", "ok")}),
         snap({row("skill", "a", "claude", "1", "modified"), row("skill", "a", "codex", "1", "unknown"),
               row("skill", "a", "cursor", "1", "missing"), row("skill", "a", "opencode", "1", "ok"),
               row("skill", "b", "claude", "1", "")}),
         {"drift_detected skill/a [claude] (modified)", "drift_cleared skill/a [codex]",
          "drift_detected skill/b [claude] ()"}},
        {"a target added with drift only counts as added",
         snap({row("skill", "a", "claude", "1")}),
         snap({row("skill", "a", "claude", "1"), row("skill", "a", "codex", "1", "modified")}),
         {"target_added skill/a [codex]"}},
        {"order within a capability, then removals, then gaps",
         snap({row("hook", "gone", "claude", "0.1"), row("skill", "a", "claude", "1", "ok"),
               row("skill", "a", "codex", "1"), row("skill", "z", "claude", "1")},
              {kGap}),
         snap({row("skill", "a", "claude", "2", "modified"), row("skill", "a", "cursor", "1"),
               row("skill", "new", "claude", "3")},
              {Gap{"guard", "codex", 4, "deny x changed", "no form"}}),
         {"target_added skill/a [cursor]", "target_removed skill/a [codex]",
          "version_changed skill/a [claude] (1 to 2)", "drift_detected skill/a [claude] (modified)",
          "capability_added skill/new [claude] (3)", "capability_removed hook/gone [claude] (0.1)",
          "capability_removed skill/z [claude] (1)", "policy_gap_added policy/guard [codex] (rule 4: deny x changed)",
          "policy_gap_closed policy/guard [codex] (rule 4: deny x)"}},
        {"repeated target keeps the later row",
         snap({row("skill", "a", "claude", "1")}),
         snap({row("skill", "a", "claude", "1"), row("skill", "a", "claude", "2")}),
         {"version_changed skill/a [claude] (1 to 2)"}},
        {"equal gaps count once", snap({}, {kGap}), snap({}, {kGap, kGap}), {}},
    };
    for (const Case& c : cases) {
        // diff takes a pointer, so a missing snapshot becomes null and a present one is lent from
        // the case, which outlives the call.
        auto got = diff(c.before ? &*c.before : nullptr, c.after);
        EXPECT_EQ(shown(got), c.expected) << c.what;
    }
}

// Compares whole events, so that absent fields are checked as absent and not through their printed
// form.
TEST(Diff, ProjectLevelAndGapEventFields) {
    Snapshot next = snap({}, {kGap});
    auto events = diff(nullptr, next);
    // Stops here on a wrong count, since the next lines index both events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (Event{kProjectFirstSeen, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    // The gap's reason, "no form", does not appear in the event.
    EXPECT_EQ(events[1], (Event{kPolicyGapAdded, "policy", "guard", "codex", "rule 4: deny x"}));
}

}  // namespace
}  // namespace vorn::console::events
