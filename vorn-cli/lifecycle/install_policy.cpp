/*
 * Works out which rules of a policy each selected harness enforces, refuses the install where that
 * falls short, and writes the compiled settings files to disk. The check reads the scope's
 * lockfile for what an earlier install of the same policy accepted or hooked, gathers the gaps of
 * the whole selection, and returns a map keyed by harness id. It writes no files itself, so a
 * refusal leaves the scope as it was. The writing half takes an already compiled policy and makes
 * no enforcement decision. Its file changes go through the scope journal or an atomic write, and
 * it stops at the first failure.
 */
#include "vorn-cli/lifecycle/install_policy.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vorn-cli/adapter.h"
#include "vorn-core/harness/permission_writer.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/util/scope_journal.h"
#include "vorn-core/util/text_file.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

// The entry the scope's lockfile records for policy `id`, when the lockfile
// can be read and holds one.
std::optional<CapabilityLockEntry> recorded_entry(const fs::path& root, bool global, std::string_view id) {
    auto lockfile = require_scoped_lockfile(root, global ? Scope::global : Scope::project);
    // An unreadable or missing lockfile counts as "never installed" here and its error is dropped,
    // so the caller falls back to the request's own flags.
    if (!lockfile) return std::nullopt;
    auto entry = lockfile->capabilities.find(std::string(id));
    if (entry == lockfile->capabilities.end()) return std::nullopt;
    return std::move(entry->second);
}

// Whether an earlier install left a rule unenforced for some harness: it
// accepted that.
bool accepted_before(const std::optional<CapabilityLockEntry>& entry) {
    // One target with a recorded gap is enough: the acceptance covers the policy as a whole,
    // including harnesses added later.
    return entry && std::ranges::any_of(entry->targets,
                                        [](const auto& target) { return !target.second.unenforced_rules.empty(); });
}

// Whether an earlier install registered the runtime hook for `harness`,
// which keeps it registered.
bool hooked_before(const std::optional<CapabilityLockEntry>& entry, std::string_view harness) {
    if (!entry) return false;
    auto target = entry->targets.find(std::string(harness));
    return target != entry->targets.end() && !target->second.managed_hooks.empty();
}

// The caveat of a partly enforced rule: the matrix's, unless the rule is
// one the harness hooks on request and the hook is registered.
Result<std::optional<std::string>> caveat_of(const AgentAdapter& adapter, const RuleVerdict& verdict,
                                             bool hook_registered) {
    // The adapter is asked about the rule only once a hook is registered. If it has no hooked
    // caveat for the rule's subject kind, the matrix's caveat below still applies.
    if (hook_registered && VORN_TRY(adapter.policy_hook_use(*verdict.rule)) == PolicyHookUse::on_runtime_hook) {
        const PolicySubject subject = VORN_TRY(verdict.rule->subject());
        if (auto hooked = adapter.policy_hooked_caveat(subject.kind)) return std::optional<std::string>(*hooked);
    }
    return verdict.caveat;
}

// The returned callable holds a reference to `adapter`, so it must not outlive it.
RuleGapCheck gap_of(const AgentAdapter& adapter) {
    return [&adapter](const PolicyRule& rule) { return adapter.policy_rule_gap(rule); };
}

}  // namespace

VornError unknown_harness(std::string_view id) {
    return VornError::usage(fmt::format("unknown harness '{}'", id))
        .with_hint("run 'vorn harness list' to see available harnesses");
}

Result<EnforcementMap> policy_enforcement(const fs::path& root, bool global, std::string_view id,
                                          const PolicyConfig& policy, std::span<const std::string> harnesses,
                                          bool accept_unenforced, bool runtime_hook, ProgressSink* progress) {
    const std::optional<CapabilityLockEntry> recorded = recorded_entry(root, global, id);
    // Reinstalling a policy whose gaps were accepted once therefore passes without the flag being
    // given again.
    const bool accepted = accept_unenforced || accepted_before(recorded);

    EnforcementMap map;
    std::vector<const AgentAdapter*> adapters;
    std::vector<std::string> lines;
    std::vector<std::string_view> enforce_none;
    for (const std::string& harness : harnesses) {
        const auto kind = adapter_kind_from_id(harness);
        // An unknown harness ends the check at once, whereas rule gaps are collected across all
        // harnesses so that one refusal can list them together.
        if (!kind) return fail(unknown_harness(harness));
        const AgentAdapter& adapter = adapter_for(*kind);
        adapters.push_back(&adapter);
        PolicyEnforcement result = VORN_TRY(enforcement(policy, adapter.policy_compatibility(), gap_of(adapter)));
        for (const UnenforcedRule& rule : result.unenforced)
            lines.push_back(fmt::format("  {}: rule {} ({}) is not enforced: {}", adapter.display_name(), rule.rule,
                                        rule.description, rule.reason));
        if (result.enforced.empty()) enforce_none.push_back(adapter.display_name());
        // Keyed by the adapter's own id rather than the typed name, so an alias and the id it
        // stands for share one entry.
        map.insert_or_assign(std::string(adapter.id()), std::move(result));
    }

    if (!lines.empty() && !accepted)
        return fail(VornError::make(ErrorKind::unsupported,
                                    fmt::format("policy '{}' would not be enforced as written, so it was not "
                                                "installed:\n{}",
                                                id, fmt::join(lines, "\n")))
                        .with_hint("run 'vorn policy matrix' to see what each agent can enforce, or pass "
                                   "--accept-unenforced to install the rules each agent enforces and record the rest "
                                   "in vorn.lock"));
    // Acceptance does not lift this refusal: a harness that enforces nothing blocks the install
    // for the whole selection. Requiring `lines` to be non-empty lets a policy without rules
    // through, since its `enforced` is empty but nothing is left unenforced.
    if (!lines.empty() && !enforce_none.empty())
        return fail(
            VornError::make(ErrorKind::unsupported,
                            fmt::format("policy '{}' was not installed: {} {} none of its rules:\n{}", id,
                                        fmt::join(enforce_none, ", "),
                                        enforce_none.size() == 1 ? "enforces" : "enforce", fmt::join(lines, "\n")))
                .with_hint("run 'vorn policy matrix' to see what each agent can enforce"));

    if (progress) {
        for (const AgentAdapter* adapter : adapters) {
            // A hook counts whether this request asks for it or an earlier install left it
            // registered for this harness.
            const bool hook_registered = runtime_hook || hooked_before(recorded, adapter->id());
            for (const RuleVerdict& verdict :
                 VORN_TRY(verdicts(policy, adapter->policy_compatibility(), gap_of(*adapter)))) {
                if (verdict.coverage != CoverageLevel::partial) continue;
                const std::optional<std::string> caveat = VORN_TRY(caveat_of(*adapter, verdict, hook_registered));
                progress->note(fmt::format("{}: rule {} ({}) is enforced partially: {}", adapter->display_name(),
                                           verdict.index + 1, verdict.rule->describe(),
                                           caveat.value_or("partial coverage")));
            }
        }
        // Gaps reach this point only if they were accepted and every harness enforces at least one
        // rule.
        for (const auto& [harness, result] : map) {
            const AgentAdapter& adapter = adapter_for(*adapter_kind_from_id(harness));
            for (const UnenforcedRule& rule : result.unenforced)
                progress->note(
                    fmt::format("{}: rule {} ({}) is not enforced, so it was not installed: {}; recorded "
                                "in vorn.lock",
                                adapter.display_name(), rule.rule, rule.description, rule.reason));
        }
    }
    return map;
}

Status write_compiled_policy(const fs::path& root, std::string_view id, const AgentAdapter& adapter,
                             const CompiledPolicy& compiled, ProgressSink* progress) {
    for (const auto& [path, bytes] : compiled.files) {
        // Each path is resolved against the scope root before the file is touched; a failure here
        // returns with the files of earlier iterations already written.
        const fs::path file = VORN_TRY(require_scoped_path(root, path));
        std::error_code ec;
        // For these two kinds of file, empty content means the file should not exist: it is
        // removed if present and skipped otherwise. Any other file with empty content is written
        // out empty.
        if (bytes.empty() && (is_rules_file(path) || is_opencode_config(path))) {
            if (fs::is_regular_file(file, ec)) VORN_TRY(journal_remove(file));
            continue;
        }
        VORN_TRY(journal_create_folders(file.parent_path()));
        VORN_TRY(write_file_atomically(file, bytes));
        if (!progress) continue;
        // Matches on the path as compiled, not the resolved one. With three permissions, two of
        // them for this file, the line below reports 2 and the third is counted with its own file.
        const auto rules = std::ranges::count_if(compiled.permissions,
                                                 [&](const ManagedPermission& p) { return p.settings_path == path; });
        const std::string shown = relative_or_absolute_fs(file, root);
        if (rules > 0)
            progress->line(
                fmt::format("compiled {} permission rule(s) for {} ({}) -> {}", rules, id, adapter.id(), shown));
        // Independent of the rule count: a settings file that holds both permissions and a hook
        // gets two lines, and one that holds neither is written without a report.
        if (std::ranges::any_of(compiled.hooks, [&](const ManagedHook& h) { return h.settings_path == path; }))
            progress->line(fmt::format("registered vorn policy evaluate for {} ({}) -> {}", id, adapter.id(), shown));
    }
    return {};
}

}  // namespace vorn::cli
