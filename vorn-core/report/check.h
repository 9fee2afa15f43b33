// The lockfile checks behind `vorn check`: every recorded install compared
// with its baseline (the installed tree, each hook registration, each MCP
// server entry and each native permission rule it added), and the policy
// rules a harness does not enforce. Reads the project; writes only the memo
// of tree hashes in the user cache folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/harness/harness_entry_status.h"
#include "vorn-core/harness/hook_command.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"

namespace vorn {

class AgentAdapter;

namespace json {
class Writer;
}

// The verdict for one capability in one harness.
struct CheckResult {
    std::string id;
    CapabilityType type = CapabilityType::skill;
    std::string target;
    std::string status;              // "ok" when `files` is empty, else "modified"
    std::vector<std::string> files;  // what differs from the baseline, in the order found
    bool operator==(const CheckResult&) const = default;
};

// One policy rule a harness does not enforce, as recorded.
struct PolicyGap {
    std::string id;
    std::string target;
    std::uint64_t rule = 0;
    std::string description;
    std::string reason;
    bool operator==(const PolicyGap&) const = default;
};

struct CheckOutcome {
    bool valid = true;  // every result "ok"; gaps do not count
    std::vector<CheckResult> results;
    std::vector<PolicyGap> gaps;
    std::size_t lockfiles_read = 0;  // the selected lockfiles that were there
    bool operator==(const CheckOutcome&) const = default;
};

// Which lockfiles `run_checks` reads.
enum class CheckSelection : std::uint8_t { both, global_only, project_only };

// Checks the project lockfile (root/vorn.lock, paths against `root`) and/or
// the global one (paths against HOME), project results first. An absent
// lockfile (or an unset HOME) is passed over; a lockfile that exists but
// cannot be read fails with the reader's error.
Result<CheckOutcome> run_checks(const std::filesystem::path& root, CheckSelection selection);

// Checks every target of `capabilities` against the files under `root`, in
// name then harness-id order, and appends to `results` and `gaps`. Never
// fails: an unreadable tree or file is drift. A recorded path that leaves
// `root` is not followed; it is drift.
void check_lockfile(const std::filesystem::path& root, const std::map<std::string, CapabilityLockEntry>& capabilities,
                    std::vector<CheckResult>& results, std::vector<PolicyGap>& gaps);
// The same, harness files and trees read through `cache`.
void check_lockfile(const std::filesystem::path& root, const std::map<std::string, CapabilityLockEntry>& capabilities,
                    std::vector<CheckResult>& results, std::vector<PolicyGap>& gaps, HarnessFileCache& cache);

// One recorded harness entry that no longer matches its baseline: where
// `vorn check` names it, and whether it is kModified or kMissing.
struct HarnessEntryDrift {
    std::string location;
    std::string_view status;
    bool permission_rules = false;      // the location holds native permission rules
    const ManagedHook* hook = nullptr;  // the registration, for a hook's drift
    bool mcp_entry = false;             // the MCP server entry's drift
};

// The hook registrations, permission rules and MCP server entry that
// `target` of capability `name` records below `root` and that are not
// clean, in the order `vorn check` lists them (rules sharing a location
// once, missing when any of them is). `recorded` are the registrations the
// scope's lockfile records (`scope_hooks_of`): an entry running a command
// another capability records is never this capability's edit. Never fails.
std::vector<HarnessEntryDrift> harness_entry_drift(const std::filesystem::path& root, std::string_view name,
                                                   const TargetLockEntry& target, HarnessFileCache& cache,
                                                   const ScopeHooks& recorded);

// What `vorn check` finds of one recorded target: whether its installed tree
// still hashes to the baseline (none when no installed path is recorded) and
// each harness entry that drifted, in `harness_entry_drift`'s order. Check,
// list, status and the report all judge drift by this one answer.
struct TargetDrift {
    std::optional<bool> tree_clean;
    std::vector<HarnessEntryDrift> entries;
};

// The drift of `target` of capability `name` below `root`, a registration
// another capability records in `recorded` (the scope's, `scope_hooks_of`)
// never this one's edit. A recorded tree path that leaves `root` is not followed: its tree is
// not clean. Never fails.
TargetDrift target_drift(const std::filesystem::path& root, std::string_view name, const TargetLockEntry& target,
                         HarnessFileCache& cache, const ScopeHooks& recorded = {});

// The recorded harness entries of `target` whose edits a rewrite would lose:
// those `harness_entry_drift` finds "modified", named as `vorn check` names
// them. An entry that is gone holds no edit; an update writes it back. This
// is the one answer diff, update, pack update and install give to "did the
// user edit it?".
std::vector<std::string> edited_harness_entries(const std::filesystem::path& root, std::string_view name,
                                                const TargetLockEntry& target, HarnessFileCache& cache,
                                                const ScopeHooks& recorded);

// One drifted harness entry as `vorn diff` shows it.
struct HarnessEntryChange {
    std::string location;       // as `vorn check` names it
    std::string_view status;    // kModified or kMissing
    std::string baseline_hash;  // as recorded; empty for permission rules, which record none
    // The entry as installed, when it can be made again and hashes to the
    // baseline (an MCP server from its recorded definition, a hook from its
    // command); the entry in its file now, when it is there.
    std::optional<nlohmann::json> recorded;
    std::optional<nlohmann::json> current;
};

// Every drifted entry of `target` (in `harness_entry_drift`'s order) with
// what can be shown of it; `adapter` is the target's harness. Never fails.
std::vector<HarnessEntryChange> harness_entry_changes(const std::filesystem::path& root, std::string_view name,
                                                      const CapabilityLockEntry& entry, const TargetLockEntry& target,
                                                      const AgentAdapter& adapter, HarnessFileCache& cache,
                                                      const ScopeHooks& recorded);

// Pretty JSON members in field order: an outcome {valid, results, gaps} (all
// three always), a result {id, type, target, status, files} (`files` only
// when not empty), a gap {id, target, rule, description, reason}. Each writes
// one object at the writer's position.
void write_check_outcome(json::Writer& w, const CheckOutcome& outcome);
void write_check_result(json::Writer& w, const CheckResult& result);
void write_policy_gap(json::Writer& w, const PolicyGap& gap);

// The outcome as a JSON value (members sorted by key), with the same keys
// and omissions as the writer.
nlohmann::json check_outcome_json(const CheckOutcome& outcome);

}  // namespace vorn
