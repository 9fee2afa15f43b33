#include "vorn-cli/lifecycle/delete.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/lifecycle/capability_index.h"
#include "vorn-cli/lifecycle/install_scope.h"
#include "vorn-core/harness/harness_entry_status.h"
#include "vorn-core/harness/hook_command.h"
#include "vorn-core/harness/mcp_config.h"
#include "vorn-core/harness/permission_writer.h"
#include "vorn-core/harness/policy_permission.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/report/check.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

void note(const RemovalRequest& request, std::string_view text) {
    if (request.progress) request.progress->note(text);
}

// What both commands find before they check anything: the scope, the
// selected harnesses, the lockfile and a copy of the entry.
struct Tracked {
    CleanupScope scope;
    std::vector<std::string> harnesses;
    Lockfile lockfile;
    CapabilityLockEntry entry;
};

Result<Tracked> find_tracked(const RemovalRequest& request, bool with_hint) {
    const fs::path& root = request.root;
    const std::string_view id = request.id;
    const std::string_view scope_text = request.scope;
    const std::span<const std::string> agent = request.harnesses;
    Tracked tracked;
    tracked.scope = VORN_TRY(resolve_cleanup_scope(root, scope_text));
    const fs::path& base = tracked.scope.base;
    const bool global = tracked.scope.global;
    tracked.harnesses = VORN_TRY(resolve_agent_selection(base, agent, global));
    tracked.lockfile = VORN_TRY(require_scoped_lockfile(base, global ? Scope::global : Scope::project));
    auto found = tracked.lockfile.capabilities.find(std::string(id));
    if (found == tracked.lockfile.capabilities.end()) {
        VornError error = VornError::make(ErrorKind::not_found,
                                          fmt::format("'{}' is not installed in {} scope", id, scope_word(global)));
        if (with_hint) error = std::move(error).with_hint("run 'vorn list' to see what is installed");
        return fail(std::move(error));
    }
    tracked.entry = found->second;
    tracked.harnesses =
        VORN_TRY(harnesses_of_installed(id, agent, std::move(tracked.harnesses), tracked.entry.targets));
    // The index regenerated after the lockfile reads the configuration:
    // one it cannot use is refused before anything changes.
    if (id != kCapabilityIndexId) VORN_TRY(check_capability_index(base));
    return tracked;
}

// The scope the capability was removed from and the harnesses still
// recording it.
Removal removal(const Tracked& tracked) {
    Removal done{tracked.scope.global, {}};
    for (const auto& [harness, target] : tracked.entry.targets) done.remaining.push_back(harness);
    return done;
}

VornError not_tracked_for(std::string_view id, std::string_view harness) {
    return VornError::make(ErrorKind::not_found, fmt::format("'{}' is not tracked for agent '{}'", id, harness));
}

// Steps shared after the targets were dropped from the copy: the entry is
// replaced (or removed when it has no target left), the lockfile written and
// the index regenerated unless the index itself was the capability.
Status record_and_reindex(Tracked& tracked, std::string_view id) {
    const Scope scope = tracked.scope.global ? Scope::global : Scope::project;
    if (tracked.entry.targets.empty()) {
        tracked.lockfile.capabilities.erase(std::string(id));
    } else {
        tracked.lockfile.capabilities.insert_or_assign(std::string(id), tracked.entry);
    }
    VORN_TRY(write_scoped_lockfile(tracked.scope.base, scope, tracked.lockfile));
    if (id == kCapabilityIndexId) return {};
    return regenerate_capability_index(tracked.scope.base, scope);
}

// Every path the target records is read, written or removed through by the
// delete; each must stay inside the scope folder.
Status check_recorded_paths(const fs::path& base, const TargetLockEntry& target) {
    std::vector<std::string_view> recorded;
    if (!target.installed_path.empty()) recorded.push_back(target.installed_path);
    for (const ManagedHook& hook : target.managed_hooks) recorded.push_back(hook.settings_path);
    if (target.managed_mcp_entry) recorded.push_back(target.managed_mcp_entry->config_path);
    for (const ManagedPermission& permission : target.managed_permissions) recorded.push_back(permission.settings_path);
    for (std::string_view path : recorded) VORN_TRY(require_scoped_path(base, path));
    return {};
}

// Every harness file the target records (hook settings, MCP configuration,
// permission files) that is JSON or TOML must parse: one the user broke
// stops the delete before anything is removed, naming the file to fix.
Status check_recorded_files_parse(const fs::path& base, const TargetLockEntry& target) {
    std::vector<std::string_view> recorded;
    if (target.managed_mcp_entry) recorded.push_back(target.managed_mcp_entry->config_path);
    for (const ManagedHook& hook : target.managed_hooks) recorded.push_back(hook.settings_path);
    for (const ManagedPermission& permission : target.managed_permissions) recorded.push_back(permission.settings_path);
    for (std::string_view path : recorded) {
        const fs::path file = VORN_TRY(require_scoped_path(base, path));
        const bool toml_file = file.extension() == ".toml";
        std::error_code ec;
        if ((!toml_file && file.extension() != ".json") || !fs::is_regular_file(file, ec)) continue;
        const std::string text = VORN_TRY(read_text_file(file));
        if (utf8::is_blank(text)) continue;
        const Result<doc::Node> parsed = toml_file ? toml::parse(text) : json::parse(text);
        if (parsed) continue;
        const std::string detail = parsed.error().message;
        // The MCP configuration file is named as its own reader names it;
        // the others by the path the lockfile records, as the user knows it.
        const bool mcp_file = target.managed_mcp_entry && path == target.managed_mcp_entry->config_path;
        const std::string shown = mcp_file ? utf8::lossy(file.native()) : utf8::lossy(path);
        VornError error =
            mcp_file
                ? invalid_mcp_config(file, toml_file ? "not valid TOML: " + detail : detail)
                : VornError::corrupt(fmt::format("{} is not valid {}: {}", shown, toml_file ? "TOML" : "JSON", detail));
        return fail(std::move(error).with_hint(fmt::format("fix or remove {}, then run the command again", shown)));
    }
    return {};
}

// The folder a target records, normalised; none when it records none or one
// outside the scope.
std::optional<fs::path> recorded_folder(const fs::path& base, const TargetLockEntry& target) {
    std::string_view recorded = target.installed_path;
    while (recorded.size() > 1 && recorded.ends_with('/')) recorded.remove_suffix(1);
    if (recorded.empty()) return std::nullopt;
    return scoped_path(base, recorded);
}

// Whether the target of `harness` records the adapter's own folder of `id`,
// the one folder a delete may remove for it.
bool records_own_folder(const fs::path& base, std::string_view id, const CapabilityLockEntry& entry,
                        std::string_view harness, const AgentAdapter& adapter) {
    const auto folder = recorded_folder(base, entry.targets.at(std::string(harness)));
    const fs::path own =
        (base / std::string(adapter.dir_prefix()) / std::string(type_folder(entry.type)) / std::string(id))
            .lexically_normal();
    return folder && *folder == own;
}

// The harnesses of the records that keep the folder `target` records: those
// whose installed folder is that folder, by its text or once links are
// followed (two harnesses sharing a harness folder, or a type folder linked
// to another harness's). The harnesses this delete removes `id` from
// (`deleting`) keep nothing.
std::vector<std::string> other_holders(const fs::path& base, const Lockfile& lockfile, std::string_view id,
                                       std::span<const std::string> deleting, const TargetLockEntry& target) {
    const auto folder = recorded_folder(base, target);
    if (!folder) return {};
    const Result<fs::path> resolved = resolve_links(*folder);
    std::set<std::string> holders;
    const auto look = [&](const std::string& other_id, const CapabilityLockEntry& other_entry) {
        for (const auto& [other_harness, other] : other_entry.targets) {
            if (other_id == id && std::ranges::find(deleting, other_harness) != deleting.end()) continue;
            const auto other_folder = recorded_folder(base, other);
            if (!other_folder) continue;
            bool same = *other_folder == *folder;
            if (!same && resolved) {
                const Result<fs::path> other_resolved = resolve_links(*other_folder);
                same = other_resolved && *other_resolved == *resolved;
            }
            if (same) holders.insert(other_harness);
        }
    };
    for (const auto& [other_id, other_entry] : lockfile.capabilities) look(other_id, other_entry);
    return {holders.begin(), holders.end()};
}

}  // namespace

std::string_view scope_word(bool global) { return global ? "global" : "project"; }

Result<CleanupScope> resolve_cleanup_scope(const fs::path& root, std::string_view scope) {
    if (scope == "project") return CleanupScope{root, false};
    if (scope == "global") return CleanupScope{VORN_TRY(home_dir()), true};
    return fail(VornError::usage(fmt::format("invalid scope '{}'", scope)).with_hint("scope is 'project' or 'global'"));
}

LocalModifications local_modifications(const fs::path& base, std::string_view id, const TargetLockEntry& target,
                                       const ScopeHooks& recorded) {
    LocalModifications found;
    if (!target.installed_path.empty()) {
        // A folder outside the scope is never read; it counts as modified.
        found.tree = true;
        if (const auto folder = scoped_path(base, target.installed_path)) {
            const Result<bool> same = matches_recorded(*folder, target.sha256);
            found.tree = !same || !*same;
            // A folder that cannot be listed counts as modified already.
            for (const fs::path& repository : repositories_below(*folder).value_or(std::vector<fs::path>()))
                found.repositories.push_back(
                    fmt::format("{}/{}", target.installed_path, path_text(repository.native())));
        }
    }
    // The drift `vorn check` reports: a hook registration or MCP entry that
    // is gone does not count; a permission rule that is gone does.
    HarnessFileCache cache;
    for (const HarnessEntryDrift& drift : harness_entry_drift(base, id, target, cache, recorded))
        if (drift.status == kModified || drift.permission_rules) found.harness_entries = true;
    return found;
}

std::vector<std::string> policies_on_server_table(const Lockfile& lockfile, std::string_view harness,
                                                  std::string_view config_path, std::string_view id) {
    const std::string prefix = fmt::format("{}:", id);
    std::vector<std::string> names;
    for (const auto& [name, entry] : lockfile.capabilities) {
        if (entry.type != CapabilityType::policy) continue;
        auto target = entry.targets.find(std::string(harness));
        if (target == entry.targets.end()) continue;
        for (const ManagedPermission& permission : target->second.managed_permissions) {
            if (permission.settings_path == config_path && permission.rule.starts_with(prefix)) {
                names.push_back(name);
                break;
            }
        }
    }
    return names;
}

Result<Removal> delete_capability(const RemovalRequest& request) {
    const std::string_view id = request.id;
    Tracked tracked = VORN_TRY(find_tracked(request, true));
    const fs::path& base = tracked.scope.base;
    CapabilityLockEntry& entry = tracked.entry;

    // Checks: the first failure ends the command before anything is removed.
    const ScopeHooks scope_hooks = scope_hooks_of(tracked.lockfile.capabilities);
    for (const std::string& harness : tracked.harnesses) {
        auto found = entry.targets.find(harness);
        if (found == entry.targets.end()) return fail(not_tracked_for(id, harness));
        const TargetLockEntry& target = found->second;
        if (target.ownership == TargetOwnership::imported)
            return fail(
                VornError::make(ErrorKind::refused, fmt::format("'{}' is tracked in place for agent '{}'", id, harness))
                    .with_hint(fmt::format("use 'vorn untrack {} -a {}' instead", id, harness)));
        VORN_TRY(check_recorded_paths(base, target));
        VORN_TRY(check_recorded_files_parse(base, target));

        const AgentAdapter& adapter = adapter_for(*adapter_kind_from_id(harness));
        const std::string_view config = adapter.mcp_config_relpath();
        if ((entry.type == CapabilityType::tool || entry.type == CapabilityType::mcp_server) &&
            is_codex_config(config)) {
            const std::vector<std::string> policies = policies_on_server_table(tracked.lockfile, harness, config, id);
            if (!policies.empty()) {
                std::vector<std::string> quoted;
                for (const std::string& name : policies) quoted.push_back(fmt::format("'{}'", name));
                return fail(VornError::make(ErrorKind::refused,
                                            fmt::format("'{}' has rules from policy {} on its table in {}, so it was "
                                                        "not deleted for agent '{}'",
                                                        id, fmt::join(quoted, ", "), config, harness))
                                .with_hint(fmt::format("delete the policy first ('vorn delete {} -a {}'), or drop its "
                                                       "rules for '{}' and run 'vorn update'",
                                                       policies.front(), harness, id)));
            }
        }

        const LocalModifications changed = local_modifications(base, id, target, scope_hooks);
        if ((changed.tree || changed.harness_entries) && !request.force)
            return fail(VornError::make(ErrorKind::drift,
                                        fmt::format("'{}' has local modifications for agent '{}'", id, harness))
                            .with_hint("use --force to delete them"));
        if (changed.tree)
            note(request,
                 fmt::format("warning: '{}' has local modifications for agent '{}' - deleting them", id, harness));
        // A repository the user keeps in the folder is refused as a file vorn
        // did not install is.
        if (!changed.repositories.empty() && !request.force)
            return fail(
                VornError::make(ErrorKind::drift,
                                fmt::format("'{}' holds a git repository vorn did not install for agent '{}': {}", id,
                                            harness, fmt::join(changed.repositories, ", ")))
                    .with_hint("move it out of the folder first, or use --force to delete it too"));
        if (!changed.repositories.empty())
            note(request, fmt::format("warning: '{}' holds a git repository for agent '{}' - deleting {}", id, harness,
                                      fmt::join(changed.repositories, ", ")));
    }

    // Removal, harness by harness; what is removed stays removed on a failure.
    // A permission entry stays while it is the user's own or another record
    // holds it; the lockfile's copy loses each target as it goes, so the last
    // of the targets deleted together takes a shared entry out.
    std::map<std::string, CapabilityLockEntry>& recorded = tracked.lockfile.capabilities;
    for (const std::string& harness : tracked.harnesses) {
        const TargetLockEntry& target = entry.targets.at(harness);
        const AgentAdapter& adapter = adapter_for(*adapter_kind_from_id(harness));
        const std::vector<ManagedPermission> removable =
            removable_permissions(recorded, id, harness, target.managed_permissions);
        VORN_TRY(remove_permissions(base, removable, adapter_for_permission_file));
        bool folder = records_own_folder(base, id, entry, harness, adapter);
        if (folder) {
            // A folder another record still holds stays with it.
            const std::vector<std::string> holders =
                other_holders(base, tracked.lockfile, id, tracked.harnesses, target);
            if (!holders.empty()) {
                folder = false;
                note(request,
                     fmt::format("kept {}: still installed for {}", target.installed_path, fmt::join(holders, ", ")));
            }
        }
        const InstalledParts parts{entry.type, target.managed_hooks, target.managed_mcp_entry.has_value(), folder,
                                   scope_hooks};
        for (const std::string& text : VORN_TRY(adapter.remove(id, base, parts))) note(request, text);
        entry.targets.erase(harness);
        recorded.insert_or_assign(std::string(id), entry);
    }

    VORN_TRY(record_and_reindex(tracked, id));
    return removal(tracked);
}

Result<Removal> untrack_capability(const RemovalRequest& request) {
    const std::string_view id = request.id;
    Tracked tracked = VORN_TRY(find_tracked(request, false));
    for (const std::string& harness : tracked.harnesses)
        if (!tracked.entry.targets.contains(harness)) return fail(not_tracked_for(id, harness));
    for (const std::string& harness : tracked.harnesses) tracked.entry.targets.erase(harness);
    VORN_TRY(record_and_reindex(tracked, id));
    return removal(tracked);
}

}  // namespace vorn::cli
