/*
 * Turns two successive snapshots of a project into a list of events. diff groups the rows of both
 * by capability, reports capabilities found on one side only, and hands those found on both to
 * compare_capability, which works target by target. Gaps are compared afterwards as sets. The
 * working maps hold views and pointers into the snapshots, while the events own their texts,
 * except for kind, which is a view.
 */
#include "vorn-console/events.h"

#include <set>

#include <fmt/format.h>

namespace vorn::console::events {

namespace {

using Rows = std::vector<const InventoryRow*>;

// The targets of `rows` joined with ", ", or none when that text is empty.
std::optional<std::string> joined_targets(const std::vector<std::string_view>& targets) {
    // {"claude", "codex"} gives "claude, codex"; a single empty target gives an empty text and so
    // none.
    std::string out = fmt::format("{}", fmt::join(targets, ", "));
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> joined_targets(const Rows& rows) {
    std::vector<std::string_view> targets;
    for (const InventoryRow* row : rows) targets.push_back(row->target);
    return joined_targets(targets);
}

// Target to row, the later of repeated targets kept.
std::map<std::string_view, const InventoryRow*> by_target(const Rows& rows) {
    std::map<std::string_view, const InventoryRow*> out;
    // Assignment overwrites an earlier row of the same target; emplace would keep the first one
    // instead.
    for (const InventoryRow* row : rows) out[row->target] = row;
    return out;
}

// Makes one pass per kind of change, which fixes the order of events: added targets, removed
// targets, version or source changes, drift. The maps put each pass in byte order of target, or of
// change text for versions.
void compare_capability(const Snapshot::CapabilityKey& key, const Rows& old_rows, const Rows& new_rows,
                        std::vector<Event>& out) {
    auto before = by_target(old_rows);
    auto after = by_target(new_rows);
    // The event stores kind as a view, so callers pass the constants, which live as long as the
    // program.
    auto emit = [&](std::string_view kind, std::string_view target, std::optional<std::string> detail) {
        out.push_back(Event::capability(kind, key.first, key.second, std::string(target), std::move(detail)));
    };
    for (const auto& [target, row] : after) {
        if (!before.contains(target)) emit(kTargetAdded, target, std::nullopt);
    }
    for (const auto& [target, row] : before) {
        if (!after.contains(target)) emit(kTargetRemoved, target, std::nullopt);
    }

    // Targets with the same change share one event: claude and codex both going from 1.0.0 to
    // 1.1.0 give one "1.0.0 to 1.1.0" entry with two targets, and cursor going to 1.2.0 gives a
    // second.
    std::map<std::string, std::vector<std::string_view>> changes;  // change text to its targets
    for (const auto& [target, new_row] : after) {
        auto old = before.find(target);
        if (old == before.end()) continue;
        const InventoryRow& old_row = *old->second;
        if (old_row.version != new_row->version) {
            // The source is looked at only when the versions match, so a target lands under at
            // most one change text.
            changes[fmt::format("{} to {}", old_row.version, new_row->version)].push_back(target);
        } else if (old_row.source != new_row->source) {
            changes[fmt::format("source {} to {}", old_row.source, new_row->source)].push_back(target);
        }
    }
    for (auto& [change, targets] : changes) {
        out.push_back(Event::capability(kVersionChanged, key.first, key.second, joined_targets(targets), change));
    }

    for (const auto& [target, new_row] : after) {
        auto old = before.find(target);
        // A target that is new in this snapshot gets its target_added event and no drift event,
        // even if its status is not clean.
        if (old == before.end()) continue;
        bool was_clean = is_clean_status(old->second->status);
        bool is_clean = is_clean_status(new_row->status);
        // Only a crossing between clean and not clean counts: "modified" to "missing" or "ok" to
        // "unknown" gives nothing.
        if (was_clean && !is_clean) emit(kDriftDetected, target, new_row->status);
        if (!was_clean && is_clean) emit(kDriftCleared, target, std::nullopt);
    }
}

Event gap_event(std::string_view kind, const Gap& gap) {
    Event e;
    e.kind = kind;
    e.capability_type = "policy";
    e.capability_id = gap.policy;
    e.target = gap.target;
    // The reason is left out of the text though it takes part in comparing gaps, so a changed
    // reason alone yields an added and a closed event with equal details.
    e.detail = fmt::format("rule {}: {}", gap.rule, gap.description);
    return e;
}

}  // namespace

Event Event::capability(std::string_view kind, std::string_view capability_type, std::string_view capability_id,
                        std::optional<std::string> target, std::optional<std::string> detail) {
    Event e;
    e.kind = kind;
    e.capability_type = std::string(capability_type);
    e.capability_id = std::string(capability_id);
    e.target = std::move(target);
    e.detail = std::move(detail);
    return e;
}

std::vector<Event> diff(const Snapshot* previous, const Snapshot& next) {
    std::vector<Event> out;
    static const Snapshot kEmpty;
    if (previous == nullptr) {
        Event first;
        first.kind = kProjectFirstSeen;
        out.push_back(std::move(first));
        // An empty predecessor lets the first report take the normal path below, where everything
        // it holds counts as added.
        previous = &kEmpty;
    }
    auto before = previous->by_capability();
    auto after = next.by_capability();

    for (const auto& [key, rows] : after) {
        auto old = before.find(key);
        if (old == before.end()) {
            // The detail is the version of the first row alone, even when the targets differ in
            // version.
            out.push_back(Event::capability(kCapabilityAdded, key.first, key.second, joined_targets(rows),
                                            rows.front()->version));
            // A new capability is one event for all its targets, with no target or drift events
            // besides.
            continue;
        }
        compare_capability(key, old->second, rows, out);
    }
    for (const auto& [key, rows] : before) {
        if (after.contains(key)) continue;
        out.push_back(
            Event::capability(kCapabilityRemoved, key.first, key.second, joined_targets(rows), rows.front()->version));
    }

    // Sets drop repeated gaps and give the events Gap order. All fields are compared, so an edited
    // description shows as one gap added and another closed.
    std::set<Gap> old_gaps(previous->gaps.begin(), previous->gaps.end());
    std::set<Gap> new_gaps(next.gaps.begin(), next.gaps.end());
    for (const Gap& gap : new_gaps) {
        if (!old_gaps.contains(gap)) out.push_back(gap_event(kPolicyGapAdded, gap));
    }
    for (const Gap& gap : old_gaps) {
        if (!new_gaps.contains(gap)) out.push_back(gap_event(kPolicyGapClosed, gap));
    }
    return out;
}

}  // namespace vorn::console::events
