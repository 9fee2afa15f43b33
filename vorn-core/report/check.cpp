/*
 * Compares what the lockfiles record as installed with what is on disk now, and turns the
 * differences into results and JSON. run_checks reads the project and global lockfiles and hands
 * each to check_lockfile, which calls target_drift for each target: the installed tree is compared
 * by hash, the hooks, permissions and MCP entry by harness_entry_drift. edited_harness_entries and
 * harness_entry_changes build on that same function, so the three agree on what has drifted. One
 * HarnessFileCache is passed through all these calls, along with the ScopeHooks made from the
 * lockfile's capabilities.
 */
#include "vorn-core/report/check.h"

#include <algorithm>

#include "vorn-core/harness/adapter.h"
#include "vorn-core/harness/harness_entry_status.h"
#include "vorn-core/harness/hook_command.h"
#include "vorn-core/harness/policy_permission.h"
#include "vorn-core/lock/resolver.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/json_writer.h"

namespace fs = std::filesystem;

namespace vorn {

namespace {

// run_checks compares each status with this word to set `valid`, so a result without findings has
// to carry exactly it.
constexpr std::string_view kOk = "ok";

// True when the installed tree below `root` still hashes to the baseline. A
// recorded path that leaves `root` is not read: a lockfile is shared with the
// repository, so its paths are outside input and may not lead the check to
// hash files elsewhere on the machine.
bool tree_matches(const fs::path& root, const TargetLockEntry& target, HarnessFileCache& cache) {
    const auto path = cache.tree_path(root, target.installed_path);
    if (!path) return false;
    // A tree that cannot be hashed counts as not matching, the same as one whose content differs.
    auto hash = cache.tree_hash(*path);
    if (!hash) return false;
    const Result<bool> same = matches_recorded(*path, target.sha256, *hash);
    // The first test asks whether the comparison worked, the second what it found; a failed
    // comparison is a mismatch and not an error.
    return same && *same;
}

// Appends one lockfile's findings; reading errors other than absence end the run.
Status check_one(const fs::path& lockfile, const fs::path& root, CheckOutcome& out, HarnessFileCache& cache) {
    auto read = read_optional_lockfile(lockfile);
    if (!read) return fail(std::move(read).error());
    // An absent lockfile is no error: it adds no results and is not counted in lockfiles_read.
    if (!*read) return {};
    ++out.lockfiles_read;
    check_lockfile(root, (*read)->capabilities, out.results, out.gaps, cache);
    return {};
}

}  // namespace

void check_lockfile(const fs::path& root, const std::map<std::string, CapabilityLockEntry>& capabilities,
                    std::vector<CheckResult>& results, std::vector<PolicyGap>& gaps) {
    // This cache lives for one call. A caller that checks several lockfiles should pass its own,
    // so that shared harness files are not read again for each.
    HarnessFileCache cache;
    check_lockfile(root, capabilities, results, gaps, cache);
}

void check_lockfile(const fs::path& root, const std::map<std::string, CapabilityLockEntry>& capabilities,
                    std::vector<CheckResult>& results, std::vector<PolicyGap>& gaps, HarnessFileCache& cache) {
    // Built once from all capabilities, not per target, because the hook lookups of each target
    // below take the record of the whole scope.
    const ScopeHooks recorded = scope_hooks_of(capabilities);
    for (const auto& [name, entry] : capabilities) {
        for (const auto& [harness, target] : entry.targets) {
            // Gaps are reported beside the results and change neither a target's status nor the
            // outcome's validity.
            for (const UnenforcedRule& rule : target.unenforced_rules) {
                gaps.push_back(PolicyGap{name, harness, rule.rule, rule.description, rule.reason});
            }
            TargetDrift drift = target_drift(root, name, target, cache, recorded);
            std::vector<std::string> files;
            if (!drift.tree_clean) {
                files.push_back(name);
            } else if (!*drift.tree_clean) {
                files.push_back(target.installed_path);
            }
            for (HarnessEntryDrift& entry_drift : drift.entries) files.push_back(std::move(entry_drift.location));
            // The status follows from `files` alone, so a harness entry that is missing also makes
            // the target "modified"; the finer status stays in the TargetDrift.
            std::string status(files.empty() ? kOk : kModified);
            results.push_back(CheckResult{name, entry.type, harness, std::move(status), std::move(files)});
        }
    }
}

// tree_clean is set only when the target records an installed path. The harness entries are
// compared in either case, since a target can have both.
TargetDrift target_drift(const fs::path& root, std::string_view name, const TargetLockEntry& target,
                         HarnessFileCache& cache, const ScopeHooks& recorded) {
    TargetDrift drift;
    if (!target.installed_path.empty()) drift.tree_clean = tree_matches(root, target, cache);
    drift.entries = harness_entry_drift(root, name, target, cache, recorded);
    return drift;
}

// Returns only entries that are not clean, hooks first, then permissions, then the MCP entry. A
// hook finding keeps a pointer into target.managed_hooks, so `target` must outlive the returned
// list.
std::vector<HarnessEntryDrift> harness_entry_drift(const fs::path& root, std::string_view name,
                                                   const TargetLockEntry& target, HarnessFileCache& cache,
                                                   const ScopeHooks& recorded) {
    std::vector<HarnessEntryDrift> found;
    const HookFolder own = recorded_hook_folder(root, target.installed_path, name, recorded);
    for (const ManagedHook& hook : target.managed_hooks) {
        // Each drifted hook gets its own finding, so two hooks on one event give two findings with
        // the same location.
        const std::string_view status = managed_hook_status(hook, own, cache);
        if (status != kClean) found.push_back({hook.settings_path + "#" + hook.event, status, false, &hook});
    }
    // Several rules of one list share a location, named once.
    for (const ManagedPermission& permission : target.managed_permissions) {
        const std::string_view status = managed_permission_status(root, permission, cache);
        if (status == kClean) continue;
        std::string location = permission_location(permission);
        const auto named = std::ranges::find(found, location, &HarnessEntryDrift::location);
        // push_back may move the vector's storage and leave `named` dangling, so it is used only
        // in the branch that adds nothing.
        if (named == found.end()) {
            found.push_back({std::move(location), status, true});
        } else if (status == kMissing) {
            // Missing outranks modified whatever the order: modified then missing ends as missing,
            // and missing then modified stays missing.
            named->status = kMissing;
        }
    }
    if (target.managed_mcp_entry) {
        const std::string_view status = managed_mcp_entry_status(root, name, *target.managed_mcp_entry, cache);
        if (status != kClean)
            found.push_back(
                {target.managed_mcp_entry->config_path + "#" + std::string(name), status, false, nullptr, true});
    }
    return found;
}

// Keeps the findings that are modified and drops the missing ones. Hooks on one event share a
// location, so each location is added once; a permission location merged to missing is left out.
std::vector<std::string> edited_harness_entries(const fs::path& root, std::string_view name,
                                                const TargetLockEntry& target, HarnessFileCache& cache,
                                                const ScopeHooks& recorded) {
    std::vector<std::string> edited;
    for (HarnessEntryDrift& drift : harness_entry_drift(root, name, target, cache, recorded))
        if (drift.status == kModified && std::ranges::find(edited, drift.location) == edited.end())
            edited.push_back(std::move(drift.location));
    return edited;
}

namespace {

// `made` when it hashes to `baseline`: the entry as it was installed.
std::optional<nlohmann::json> if_baseline(nlohmann::json made, const std::string& baseline) {
    // A value that cannot be hashed is treated like one that differs: nothing is returned, so a
    // caller never shows an entry that was not proved to be the installed one.
    const Result<std::string> hash = managed_mcp_entry_baseline(made);
    if (!hash || *hash != baseline) return std::nullopt;
    return made;
}

// The registration `adapter` writes for `hook`'s command, when that is what
// was installed (a hook with options of its own is not made again).
std::optional<nlohmann::json> recorded_hook(const AgentAdapter& adapter, const ManagedHook& hook) {
    const nlohmann::json fragment = adapter.command_hook_fragment(hook.event, hook.command);
    // On a JSON value that is not an object, find returns end(), so a fragment of another shape
    // falls out here without an exception.
    const auto hooks = fragment.find("hooks");
    if (hooks == fragment.end() || !hooks->is_object()) return std::nullopt;
    const auto event = hooks->find(hook.event);
    if (event == hooks->end() || !event->is_array()) return std::nullopt;
    for (const nlohmann::json* found : hook_event_entries(*event)) {
        const std::string* command = hook_entry_command(*found);
        // The first entry with this command decides: if its hash differs from the baseline, the
        // search ends with nothing. The entry is copied because `fragment` is gone after the
        // return.
        if (command != nullptr && *command == hook.command) return if_baseline(*found, hook.baseline_hash);
    }
    return std::nullopt;
}

// The entry `adapter` writes for the recorded server, when that is what was
// installed.
std::optional<nlohmann::json> recorded_server(const AgentAdapter& adapter, const CapabilityLockEntry& entry,
                                              const ManagedMcpEntry& managed) {
    if (!entry.server) return std::nullopt;
    Result<nlohmann::json> made = adapter.mcp_server_entry_checked(*entry.server);
    if (!made) return std::nullopt;
    return if_baseline(std::move(*made), managed.baseline_hash);
}

// Copies the value, so the change built from it does not depend on the cache staying alive. Null,
// for an entry that is not there, becomes an empty optional.
std::optional<nlohmann::json> present(const nlohmann::json* value) {
    return value ? std::optional<nlohmann::json>(*value) : std::nullopt;
}

}  // namespace

// Adds to each finding the entry as installed, where the adapter can make it again, and the entry
// as it is now. Permission findings match neither branch and keep an empty baseline hash and no
// values.
std::vector<HarnessEntryChange> harness_entry_changes(const fs::path& root, std::string_view name,
                                                      const CapabilityLockEntry& entry, const TargetLockEntry& target,
                                                      const AgentAdapter& adapter, HarnessFileCache& cache,
                                                      const ScopeHooks& recorded) {
    std::vector<HarnessEntryChange> changes;
    // Made from the same arguments as in harness_entry_drift, so a hook's current value is looked
    // up against the same folder that its status was judged by.
    const HookFolder own = recorded_hook_folder(root, target.installed_path, name, recorded);
    for (HarnessEntryDrift& drift : harness_entry_drift(root, name, target, cache, recorded)) {
        HarnessEntryChange change{std::move(drift.location), drift.status, {}, std::nullopt, std::nullopt};
        if (drift.hook) {
            change.baseline_hash = drift.hook->baseline_hash;
            change.recorded = recorded_hook(adapter, *drift.hook);
            change.current = present(managed_hook_value(*drift.hook, own, cache));
        } else if (drift.mcp_entry) {
            // Dereferencing is sound here because mcp_entry is set only for a finding made from an
            // existing managed_mcp_entry.
            const ManagedMcpEntry& managed = *target.managed_mcp_entry;
            change.baseline_hash = managed.baseline_hash;
            change.recorded = recorded_server(adapter, entry, managed);
            change.current = present(managed_mcp_entry_value(root, name, managed, cache));
        }
        changes.push_back(std::move(change));
    }
    return changes;
}

Result<CheckOutcome> run_checks(const fs::path& root, CheckSelection selection) {
    CheckOutcome out;
    // Each shared harness file is read and parsed once for the whole run.
    HarnessFileCache cache;
    const auto home = home_folder();
    // This has to come before the checks, so that the remembered hashes are there when trees are
    // compared.
    if (home) cache.remember_tree_hashes(*home);
    if (selection != CheckSelection::global_only) {
        VORN_TRY(check_one(project_lockfile(root), root, out, cache));
    }
    if (selection != CheckSelection::project_only) {
        // Without a home folder the global lockfile is skipped and the run still succeeds, even
        // for global_only, which then yields no results.
        if (home) VORN_TRY(check_one(global_lockfile(*home), *home, out, cache));
    }
    // Remembering the hashes only speeds up the next run; a memo that cannot
    // be written leaves the outcome as it is.
    (void)cache.save_tree_hashes();
    // all_of is true for an empty list, so a run that finds no lockfile or no targets is valid.
    out.valid =
        std::all_of(out.results.begin(), out.results.end(), [](const CheckResult& r) { return r.status == kOk; });
    return out;
}

void write_check_result(json::Writer& w, const CheckResult& r) {
    w.begin_object();
    w.key("id").string(r.id);
    w.key("type").string(type_name(r.type));
    w.key("target").string(r.target);
    w.key("status").string(r.status);
    // `files` is written only when it has entries, so readers must accept its absence on an "ok"
    // result.
    if (!r.files.empty()) {
        w.key("files").begin_array();
        for (const auto& f : r.files) w.string(f);
        w.end_array();
    }
    w.end_object();
}

void write_policy_gap(json::Writer& w, const PolicyGap& g) {
    w.begin_object();
    w.key("id").string(g.id);
    w.key("target").string(g.target);
    w.key("rule").unsigned_integer(g.rule);
    w.key("description").string(g.description);
    w.key("reason").string(g.reason);
    w.end_object();
}

void write_check_outcome(json::Writer& w, const CheckOutcome& outcome) {
    w.begin_object();
    w.key("valid").boolean(outcome.valid);
    w.key("results").begin_array();
    for (const auto& r : outcome.results) write_check_result(w, r);
    w.end_array();
    w.key("gaps").begin_array();
    for (const auto& g : outcome.gaps) write_policy_gap(w, g);
    w.end_array();
    w.end_object();
}

// Holds the same fields as write_check_outcome, so a field added to one belongs in the other.
// nlohmann::json sorts object keys by default, so printed text has them in another order than the
// writer's.
nlohmann::json check_outcome_json(const CheckOutcome& outcome) {
    nlohmann::json results = nlohmann::json::array();
    for (const auto& r : outcome.results) {
        nlohmann::json v = {{"id", r.id}, {"type", type_name(r.type)}, {"target", r.target}, {"status", r.status}};
        if (!r.files.empty()) v["files"] = r.files;
        results.push_back(std::move(v));
    }
    nlohmann::json gaps = nlohmann::json::array();
    for (const auto& g : outcome.gaps) {
        gaps.push_back({{"id", g.id},
                        {"target", g.target},
                        {"rule", g.rule},
                        {"description", g.description},
                        {"reason", g.reason}});
    }
    // nlohmann::json reads a braced list of pairs that each start with a string as an object, not
    // as an array of arrays.
    return {{"valid", outcome.valid}, {"results", std::move(results)}, {"gaps", std::move(gaps)}};
}

}  // namespace vorn
