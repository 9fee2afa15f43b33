#include "vorn-cli/lifecycle/compile_policy.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-core/harness/hook_settings.h"
#include "vorn-core/harness/permission_writer.h"
#include "vorn-core/harness/policy_permission.h"
#include "vorn-core/policy/hook_call.h"
#include "vorn-core/util/text_file.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

// The largest harness file a compilation reads.
constexpr std::size_t kHarnessFileLimit = 64u << 20;

// The bytes of the file `relpath` names below `root` when it is a regular
// file (links followed), else none. A path leading out of the scope is
// refused; a read failure is kind `io`.
Result<std::optional<std::string>> read_if_regular(const fs::path& root, std::string_view relpath) {
    const fs::path path = VORN_TRY(require_scoped_path(root, relpath));
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::optional<std::string>();
    return std::optional<std::string>(VORN_TRY(read_regular_file(path, kHarnessFileLimit)));
}

std::vector<RuleEntry> entries_for(std::span<const ManagedPermission> records, std::string_view path) {
    return recorded_entries(records, path);
}

bool same_registration(const ManagedHook& a, const ManagedHook& b) {
    return a.settings_path == b.settings_path && a.event == b.event && a.command == b.command;
}

VornError cannot_compile(const AgentAdapter& adapter, const PolicyRule& rule) {
    return VornError::make(ErrorKind::unsupported, fmt::format("{} cannot compile policy rule ({}) natively",
                                                               adapter.display_name(), rule.describe()));
}

struct Previous {
    std::vector<ManagedHook> hooks;
    std::vector<ManagedPermission> permissions;
};

Previous previous_install(const std::map<std::string, CapabilityLockEntry>& capabilities, std::string_view id,
                          std::string_view harness) {
    auto entry = capabilities.find(std::string(id));
    if (entry == capabilities.end()) return {};
    auto target = entry->second.targets.find(std::string(harness));
    if (target == entry->second.targets.end()) return {};
    return {target->second.managed_hooks, target->second.managed_permissions};
}

// Whether `permissions` hold the entry of `permission`, whoever owns it.
bool makes(std::span<const ManagedPermission> permissions, const ManagedPermission& permission) {
    return std::ranges::any_of(permissions, [&](const ManagedPermission& p) { return p.same_entry(permission); });
}

// The permission entries of the rules `enforced` names that are compiled
// natively, and the subject kinds of those that go to the runtime hook.
Status route_rules(const AgentAdapter& adapter, const PolicyConfig& policy, std::span<const std::size_t> enforced,
                   bool hook_enabled, CompiledPolicy& compiled, std::vector<PolicySubjectKind>& hooked) {
    for (std::size_t index = 0; index < policy.rules.size(); ++index) {
        if (std::ranges::find(enforced, index) == enforced.end()) continue;
        const PolicyRule& rule = policy.rules[index];
        const PolicyEffect effect = VORN_TRY(rule.parse_effect());
        const PolicyHookUse use = VORN_TRY(adapter.policy_hook_use(rule));
        if (use == PolicyHookUse::always || (use == PolicyHookUse::on_runtime_hook && hook_enabled)) {
            const PolicySubject subject = VORN_TRY(rule.subject());
            if (std::ranges::find(hooked, subject.kind) == hooked.end()) hooked.push_back(subject.kind);
            if (use == PolicyHookUse::always) continue;
        }
        const PolicySubject subject = VORN_TRY(rule.subject());
        const std::optional<std::string_view> path = adapter.permission_relpath_for(subject.kind);
        if (!path) return fail(cannot_compile(adapter, rule));
        const std::optional<NativePermissionRules> texts = VORN_TRY(adapter.native_permission_rules(rule));
        if (!texts) return fail(cannot_compile(adapter, rule));
        for (const std::string& text : *texts) {
            ManagedPermission permission{std::string(*path), std::string(effect_name(effect)), text};
            if (!makes(compiled.permissions, permission)) compiled.permissions.push_back(std::move(permission));
        }
    }
    return {};
}

// Marks the entries this install records that are the user's own. An entry
// its file lacks is written by this install and is vorn's (listed in
// `added`, so that other records lose their mark on it too). One the file holds
// takes the mark of another record that holds it, else of this target's
// previous record, and with neither it was there before any install: the
// user's. The user's entries are recorded, so their drift is seen, but never
// added to or taken out of a file.
void mark_users_own(const fs::path& root, const std::map<std::string, CapabilityLockEntry>& capabilities,
                    std::string_view id, std::string_view harness, const Previous& previous, CompiledPolicy& compiled) {
    const OtherHolders others(capabilities, id, harness);
    HarnessFileCache files;
    for (ManagedPermission& permission : compiled.permissions) {
        if (managed_permission_status(root, permission, files) != kClean) {
            permission.user_owned = false;
            compiled.added.push_back(permission);
        } else if (const std::optional<bool> held = others.user_owned(permission)) {
            permission.user_owned = *held;
        } else {
            auto before = std::ranges::find_if(previous.permissions,
                                               [&](const ManagedPermission& p) { return p.same_entry(permission); });
            permission.user_owned = before == previous.permissions.end() || before->user_owned;
        }
    }
}

// Each permission file this install or the previous one names, merged:
// the previous entries no longer made taken out unless they are the user's
// or another record still holds them, this install's own entries in.
Status merge_permission_files(const fs::path& root, const std::map<std::string, CapabilityLockEntry>& capabilities,
                              std::string_view id, std::string_view harness, const Previous& previous,
                              CompiledPolicy& compiled) {
    std::vector<ManagedPermission> dropped;
    for (const ManagedPermission& p : previous.permissions)
        if (!makes(compiled.permissions, p)) dropped.push_back(p);
    const std::vector<ManagedPermission> gone = removable_permissions(capabilities, id, harness, dropped);
    std::vector<ManagedPermission> written;
    for (const ManagedPermission& p : compiled.permissions)
        if (!p.user_owned) written.push_back(p);

    std::set<std::string> paths;
    for (const ManagedPermission& p : compiled.permissions) paths.insert(p.settings_path);
    for (const ManagedPermission& p : previous.permissions) paths.insert(p.settings_path);
    for (const std::string& path : paths) {
        const std::vector<RuleEntry> remove = entries_for(gone, path);
        const std::vector<RuleEntry> add = entries_for(written, path);
        if (remove.empty() && add.empty()) continue;
        const std::optional<std::string> existing = VORN_TRY(read_if_regular(root, path));
        if (!existing && add.empty()) continue;
        std::string merged =
            VORN_TRY(adapter_for_permission_file(path).merge_permission_file(path, existing, remove, add));
        compiled.files.emplace_back(path, std::move(merged));
    }
    return {};
}

// The runtime hook: this install's registration merged into the harness's
// hook settings file, and registrations no longer made taken out.
Status merge_runtime_hook(const fs::path& root, const AgentAdapter& adapter, std::string_view id,
                          std::span<const PolicySubjectKind> hooked, const Previous& previous,
                          CompiledPolicy& compiled) {
    const std::string settings(adapter.hook_settings_relpath());
    std::optional<nlohmann::json> fragment;
    if (!hooked.empty()) {
        if (!is_policy_id(id))
            return fail(
                VornError::make(ErrorKind::refused,
                                fmt::format("policy '{}' was not installed: vorn policy evaluate takes a policy id of "
                                            "ASCII letters, digits, '-', '.' and '_' not starting with '.', so the "
                                            "hook it registers for {} would deny every call",
                                            escaped_value(id), adapter.display_name()))
                    .with_hint("give the policy an id made of those characters"));
        const std::string command = VORN_TRY(policy_hook_command(adapter.id(), id));
        fragment = adapter.policy_hook_fragment(command, hooked);
        if (!fragment)
            return fail(VornError::make(
                ErrorKind::unsupported,
                fmt::format("{} has no hook to run vorn policy evaluate for policy '{}'", adapter.display_name(), id)));
        compiled.hooks = VORN_TRY(managed_hooks_from_fragment(settings, *fragment));
    }
    std::vector<ManagedHook> stale;
    for (const ManagedHook& hook : previous.hooks) {
        const bool kept =
            std::ranges::any_of(compiled.hooks, [&](const ManagedHook& h) { return same_registration(h, hook); });
        if (!kept) stale.push_back(hook);
    }
    if (!fragment && stale.empty()) return {};

    auto in_files = std::ranges::find_if(compiled.files, [&](const auto& file) { return file.first == settings; });
    std::optional<std::string> current;
    if (in_files != compiled.files.end()) {
        current = in_files->second;
    } else {
        current = VORN_TRY(read_if_regular(root, settings));
    }
    auto without = [&](const std::vector<ManagedHook>& records) -> Status {
        if (records.empty() || !current) return {};
        // A policy's hook runs `vorn`, no file of its own.
        std::optional<std::string> rewritten = VORN_TRY(without_registrations(settings, *current, records, {root, {}}));
        if (rewritten) current = std::move(*rewritten);
        return {};
    };
    VORN_TRY(without(stale));
    // A kept registration whose group changed (another matcher, another
    // event set) is replaced by the merge, not kept beside the new one.
    if (fragment) current = VORN_TRY(adapter.merge_hook_fragment(current, *fragment, previous.hooks));
    if (!current) return {};
    if (in_files != compiled.files.end()) {
        in_files->second = std::move(*current);
    } else {
        compiled.files.emplace_back(settings, std::move(*current));
    }
    return {};
}

}  // namespace

Result<std::string> policy_hook_command(std::string_view harness, std::string_view policy_id) {
    return fmt::format("vorn policy evaluate --harness {} --policy {}", VORN_TRY(shell_word(harness)),
                       VORN_TRY(shell_word(policy_id)));
}

Result<CompiledPolicies> compile_policy(const fs::path& root, std::string_view id, const PolicyConfig& policy,
                                        std::span<const AdapterKind> harnesses,
                                        const std::map<std::string, CapabilityLockEntry>& capabilities,
                                        const EnforcementMap& enforcement, bool runtime_hook) {
    CompiledPolicies compiled_map;
    for (AdapterKind kind : harnesses) {
        const AgentAdapter& adapter = adapter_for(kind);
        const Previous previous = previous_install(capabilities, id, adapter.id());
        const bool hook_enabled = !previous.hooks.empty() || runtime_hook;
        auto found = enforcement.find(std::string(adapter.id()));
        const std::span<const std::size_t> enforced =
            found == enforcement.end() ? std::span<const std::size_t>() : std::span(found->second.enforced);

        CompiledPolicy compiled;
        std::vector<PolicySubjectKind> hooked;
        VORN_TRY(route_rules(adapter, policy, enforced, hook_enabled, compiled, hooked));
        mark_users_own(root, capabilities, id, adapter.id(), previous, compiled);
        VORN_TRY(merge_permission_files(root, capabilities, id, adapter.id(), previous, compiled));
        VORN_TRY(merge_runtime_hook(root, adapter, id, hooked, previous, compiled));
        compiled_map.insert_or_assign(std::string(adapter.id()), std::move(compiled));
    }
    return compiled_map;
}

}  // namespace vorn::cli
