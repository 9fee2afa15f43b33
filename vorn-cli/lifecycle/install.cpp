#include "vorn-cli/lifecycle/install.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-cli/lifecycle/capability_index.h"
#include "vorn-cli/lifecycle/install_policy.h"
#include "vorn-core/harness/harness_entry_status.h"
#include "vorn-core/harness/hook_settings.h"
#include "vorn-core/harness/policy_permission.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/mcp_server.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/report/check.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/sources/catalog.h"
#include "vorn-core/util/file_contents.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/process.h"
#include "vorn-core/util/scope_journal.h"
#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/signal_cleanup.h"
#include "vorn-core/util/temp_folder.h"
#include "vorn-core/util/text_file.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

VornError refused(std::string message, std::optional<std::string> hint) {
    VornError e = VornError::make(ErrorKind::refused, std::move(message));
    return hint ? std::move(e).with_hint(std::move(*hint)) : e;
}

const TargetLockEntry* recorded_target(const Lockfile& lockfile, std::string_view id, std::string_view harness) {
    auto it = lockfile.capabilities.find(std::string(id));
    if (it == lockfile.capabilities.end()) return nullptr;
    auto t = it->second.targets.find(std::string(harness));
    return t == it->second.targets.end() ? nullptr : &t->second;
}

// A recorded path resolved below `root`; refused when it leaves the scope.
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

VersionScheme scheme_for(const CapabilitySource& source, std::string_view version) {
    if (const GitSource* git = source.get<GitSource>()) {
        if (git->tag) return VersionScheme::semver;
        if (git->ref == version) return VersionScheme::sha;
    }
    return VersionScheme::declared;
}

// Takes out registrations that the harness's target recorded at a settings
// file it no longer uses, keeping those another target records too.
Status remove_moved_registrations(const fs::path& root, const Lockfile& lockfile, std::string_view id,
                                  const AgentAdapter& adapter, ProgressSink* progress) {
    const TargetLockEntry* target = recorded_target(lockfile, id, adapter.id());
    if (!target) return {};
    const CapabilityLockEntry& entry = lockfile.capabilities.at(std::string(id));
    std::map<std::string, std::vector<ManagedHook>> by_path;
    for (const ManagedHook& hook : target->managed_hooks) {
        if (hook.settings_path == adapter.hook_settings_relpath()) continue;
        bool shared = false;
        for (const auto& [harness, other] : entry.targets) {
            if (harness == adapter.id()) continue;
            for (const ManagedHook& h : other.managed_hooks)
                shared = shared ||
                         (h.settings_path == hook.settings_path && h.event == hook.event && h.command == hook.command);
        }
        if (!shared) by_path[hook.settings_path].push_back(hook);
    }
    for (const auto& [path, hooks] : by_path) {
        VORN_TRY(require_scoped_path(root, path));
        const auto note = VORN_TRY(remove_registrations(
            path, adapter.display_name(),
            recorded_hook_folder(root, target->installed_path, id, scope_hooks_of(lockfile.capabilities)), hooks));
        if (note && progress) progress->note(*note);
    }
    return {};
}

}  // namespace

TargetOwnership target_ownership_for(const ResolvedCapability& resolved, const fs::path& root, AdapterKind kind) {
    const auto* hook = std::get_if<CapabilityKind::Hook>(&resolved.kind.value);
    if (!hook || !std::holds_alternative<HookPayload::Native>(hook->payload.value)) return TargetOwnership::generated;
    const fs::path harness_dir = root / std::string(adapter_for(kind).dir_prefix());
    return path_is_under(resolved.source_dir, harness_dir) ? TargetOwnership::imported : TargetOwnership::generated;
}

bool mcp_entry_tracked(const Lockfile& lockfile, std::string_view id, std::string_view harness) {
    return recorded_target(lockfile, id, harness) != nullptr;
}

Status remove_entry_at_previous_config_path(const fs::path& root, const Lockfile& lockfile, std::string_view id,
                                            AdapterKind kind) {
    const AgentAdapter& adapter = adapter_for(kind);
    const TargetLockEntry* target = recorded_target(lockfile, id, adapter.id());
    if (!target || !target->managed_mcp_entry) return {};
    const std::string& previous = target->managed_mcp_entry->config_path;
    if (previous == adapter.mcp_config_relpath()) return {};
    for (const auto& [harness, other] : lockfile.capabilities.at(std::string(id)).targets)
        if (harness != adapter.id() && other.managed_mcp_entry && other.managed_mcp_entry->config_path == previous)
            return {};
    const fs::path path = VORN_TRY(require_scoped_path(root, previous));
    return adapter_for_mcp_config(path).remove_mcp_server(path, id);
}

namespace {

// The staging folders of installs, in a harness folder beside its type folders.
constexpr std::string_view kStagePrefix = ".vorn-stage-";

// What an interrupt that ends the run after the commit says was done.
std::string applied_note(std::string_view id, const std::vector<AdapterKind>& harnesses) {
    std::string names;
    for (const AdapterKind kind : harnesses) names += (names.empty() ? "" : ", ") + std::string(adapter_id(kind));
    return fmt::format("note: interrupted after {} was installed for {}; vorn.lock records it", id, names);
}

VornError untracked_in_the_way(const fs::path& path, const fs::path& root) {
    return refused(fmt::format("refusing to overwrite untracked file at {}", relative_or_absolute_fs(path, root)),
                   std::string("remove it, or track it in Vorn first"));
}

// The folder a harness installs the capability into.
fs::path installed_folder(const fs::path& root, AdapterKind kind, const ResolvedCapability& resolved) {
    return root / std::string(adapter_for(kind).dir_prefix()) / std::string(type_folder(resolved.capability_type)) /
           resolved.id;
}

// Every planned file and the harness's MCP configuration file resolve inside
// `root`; below the capability's own folder no link is followed at all.
Status check_write_paths(const fs::path& root, const fs::path& own, const std::vector<PlannedFile>& files) {
    VORN_TRY(require_inside(root, own));
    VORN_TRY(require_no_links_below(own, own));
    for (const PlannedFile& file : files) {
        const fs::path path = root / file.path;
        if (lexical_rest(path, own)) VORN_TRY(require_no_links_below(own, path));
        VORN_TRY(require_inside(root, path));
    }
    return {};
}

// An untracked install's folder may hold only the files it plans: a file of
// the user's there would be counted in the installed tree and deleted with it.
Status check_folder_holds_only_plan(const fs::path& root, const fs::path& own, const std::vector<PlannedFile>& files) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(own, ec))) return {};
    std::set<fs::path> planned;
    for (const PlannedFile& file : files) planned.insert((root / file.path).lexically_normal());
    for (auto it = fs::recursive_directory_iterator(own, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
        if (!planned.contains(it->path().lexically_normal())) return fail(untracked_in_the_way(it->path(), root));
    }
    if (ec) return fail(io_error_at("list", own, ec));
    return {};
}

// What the checks settle before the first write: the harnesses in the order
// asked, each one's planned files, and the scope's lockfile as read.
struct InstallPlan {
    std::vector<AdapterKind> selected;
    std::vector<std::vector<PlannedFile>> plans;
    Lockfile lockfile;
    // An MCP server's entry per selected harness, in `selected` order, built
    // (and refused where the harness cannot express it) before any write.
    std::vector<nlohmann::json> server_entries;
    // A policy's enforcement and compiled files, by harness id.
    EnforcementMap enforcement;
    CompiledPolicies compiled;
    // Harnesses whose MCP configuration already holds exactly the entry this
    // install writes, left there by a run interrupted before its lockfile.
    std::set<std::string, std::less<>> entry_already_written;
};

// The MCP entry of an MCP-native tool for `adapter`.
nlohmann::json tool_mcp_entry(const InstallRequest& request, const CapabilityKind::Tool& tool,
                              const AgentAdapter& adapter) {
    const std::string command = tool.implementation.language;
    // The global scope's entry is read from any folder: it names the
    // installed entry point by absolute path.
    const std::string entrypoint =
        fmt::format("{}/tools/{}/{}", adapter.dir_prefix(), request.resolved.id, tool.implementation.entrypoint);
    const std::vector<std::string> args = {request.global ? (request.root / entrypoint).lexically_normal().string()
                                                          : entrypoint};
    return nlohmann::json{{"command", command}, {"args", args}};
}

// Whether the scope's lockfile records `id`'s MCP entry for `harness` in
// `config_relpath`.
bool records_mcp_entry(const Lockfile& lockfile, std::string_view id, std::string_view harness,
                       std::string_view config_relpath) {
    const TargetLockEntry* target = recorded_target(lockfile, id, harness);
    return target && target->managed_mcp_entry && target->managed_mcp_entry->config_path == config_relpath;
}

// Refuses to install `id` again over a copy the user edited: the first
// selected harness whose recorded folder is there and no longer matches its
// baseline, or whose recorded harness entries were edited, naming what was
// edited. A folder outside the scope is refused by the other checks; one
// that is gone holds nothing to lose.
Status refuse_edited_copies(const fs::path& root, const Lockfile& lockfile, std::string_view id,
                            const std::vector<AdapterKind>& selected) {
    HarnessFileCache cache;
    const ScopeHooks recorded = scope_hooks_of(lockfile.capabilities);
    for (AdapterKind kind : selected) {
        const TargetLockEntry* target = recorded_target(lockfile, id, adapter_id(kind));
        if (!target) continue;
        std::vector<std::string> edited;
        const std::optional<fs::path> folder =
            target->installed_path.empty() ? std::nullopt : scoped_path(root, target->installed_path);
        std::error_code ec;
        if (folder && fs::exists(fs::symlink_status(*folder, ec)) &&
            !VORN_TRY(matches_recorded(*folder, target->sha256)))
            edited.push_back(target->installed_path);
        std::ranges::move(edited_harness_entries(root, id, *target, cache, recorded), std::back_inserter(edited));
        if (edited.empty()) continue;
        return fail(VornError::make(ErrorKind::drift, fmt::format("'{}' has local modifications on {} in {}", id,
                                                                  adapter_id(kind), fmt::join(edited, ", ")))
                        .with_hint(fmt::format("see them with 'vorn diff {}'; 'vorn update {} --force' replaces them",
                                               id, id)));
    }
    return {};
}

// The source the install records: the given one, else the manifest's folder.
CapabilitySource source_to_record(const InstallRequest& request) {
    return request.source ? *request.source
                          : CapabilitySource(LocalSource{relative_or_absolute_fs(request.manifest.root, request.root)});
}

// An add of `id` from another origin than the one its entry records: the
// copies of other harnesses would be recorded as coming from there.
Status refuse_other_origin(const Lockfile& lockfile, std::string_view id, const CapabilitySource& source) {
    const auto entry = lockfile.capabilities.find(std::string(id));
    if (entry == lockfile.capabilities.end() || same_origin(entry->second.source, source)) return {};
    std::vector<std::string_view> holders;
    for (const auto& [harness, target] : entry->second.targets) holders.push_back(harness);
    return fail(refused(fmt::format("'{}' is already tracked from {} for {}", id, describe_origin(entry->second.source),
                                    fmt::join(holders, ", ")),
                        std::string("delete it first, or give the new one another id")));
}

// Every refusal of an install: the id and type, the harnesses and what they
// support, the plans, the lockfile, untracked files and MCP entries in the way.
Result<InstallPlan> check_before_writing(const InstallRequest& request) {
    const fs::path& root = request.root;
    const ResolvedCapability& resolved = request.resolved;
    const std::string& id = resolved.id;
    const CapabilityType type = resolved.capability_type;

    VORN_TRY(validate_new_capability_id(id));
    const auto* policy = std::get_if<CapabilityKind::Policy>(&resolved.kind.value);
    if (type == CapabilityType::policy && !policy)
        return fail(VornError::make(ErrorKind::internal, fmt::format("policy '{}' holds no rules", id)));

    InstallPlan plan;
    if (policy)
        plan.enforcement =
            VORN_TRY(policy_enforcement(root, request.global, id, policy->policy, request.harnesses,
                                        request.accept_unenforced, request.runtime_hook, request.progress));
    for (const std::string& harness : request.harnesses) {
        auto kind = adapter_kind_from_id(harness);
        if (!kind) return fail(unknown_harness(harness));
        const AgentAdapter& adapter = adapter_for(*kind);
        if (!adapter.supports(type))
            return fail(VornError::make(ErrorKind::unsupported, fmt::format("{} does not yet support {} capabilities",
                                                                            adapter.display_name(), type_name(type))));
        if (const auto* hook = std::get_if<CapabilityKind::Hook>(&resolved.kind.value))
            if (const auto* standard = std::get_if<HookPayload::Standard>(&hook->payload.value))
                VORN_TRY(adapter.native_hook_event(standard->hook.event));
        plan.selected.push_back(*kind);
    }

    for (AdapterKind kind : plan.selected) plan.plans.push_back(VORN_TRY(adapter_for(kind).plan(resolved, root)));

    plan.lockfile = request.lockfile
                        ? *request.lockfile
                        : VORN_TRY(require_scoped_lockfile(root, request.global ? Scope::global : Scope::project));
    if (request.keep_recorded_origin) VORN_TRY(refuse_other_origin(plan.lockfile, id, source_to_record(request)));
    // A hook is merged into its settings file replacing the registrations the
    // harness records for it: one the user edited is not kept beside it.
    for (std::size_t i = 0; type == CapabilityType::hook && i < plan.selected.size(); ++i) {
        const TargetLockEntry* target = recorded_target(plan.lockfile, id, adapter_id(plan.selected[i]));
        if (!target || target->managed_hooks.empty()) continue;
        ResolvedCapability replacing = resolved;
        replacing.recorded_hooks = target->managed_hooks;
        replacing.scope_hooks = scope_hooks_of(plan.lockfile.capabilities);
        plan.plans[i] = VORN_TRY(adapter_for(plan.selected[i]).plan(replacing, root));
    }

    // Where every write leads: inside the scope, and through no link inside
    // the capability's own folder.
    VORN_TRY(require_inside(root, request.global ? global_lockfile(root) : root / "vorn.lock"));
    for (std::size_t i = 0; i < plan.selected.size(); ++i)
        VORN_TRY(check_write_paths(root, installed_folder(root, plan.selected[i], resolved), plan.plans[i]));

    // Staging folders of interrupted installs; the scope lock keeps out any
    // live one of this scope.
    for (AdapterKind kind : plan.selected)
        TempFolder::remove_stale(root / std::string(adapter_for(kind).dir_prefix()), kStagePrefix);

    // Untracked files in the way, planned or already in the folder. A file
    // that holds exactly what this install writes there (an install stopped
    // before it reached the lockfile) is not in the way.
    for (std::size_t i = 0; i < plan.selected.size(); ++i) {
        if (recorded_target(plan.lockfile, id, adapter_id(plan.selected[i]))) continue;
        for (const PlannedFile& file : plan.plans[i]) {
            if (file.overwrite || !metadata_readable(root / file.path)) continue;
            const auto same = same_bytes(FileContents::of_file(root / file.path), file.contents);
            if (!same || !*same) return fail(untracked_in_the_way(root / file.path, root));
        }
        if (target_ownership_for(resolved, root, plan.selected[i]) == TargetOwnership::generated)
            VORN_TRY(
                check_folder_holds_only_plan(root, installed_folder(root, plan.selected[i], resolved), plan.plans[i]));
    }

    // MCP entries each harness cannot express, MCP configuration files that
    // are unreadable, or hold an untracked entry of the id that this install
    // would replace.
    const auto* tool = std::get_if<CapabilityKind::Tool>(&resolved.kind.value);
    const auto* server = std::get_if<CapabilityKind::McpServer>(&resolved.kind.value);
    if (server)
        for (AdapterKind kind : plan.selected)
            plan.server_entries.push_back(VORN_TRY(adapter_for(kind).mcp_server_entry_checked(server->server)));
    if (tool || server) {
        const bool registers = server || tool->implementation.mcp;
        for (std::size_t i = 0; i < plan.selected.size(); ++i) {
            const AgentAdapter& adapter = adapter_for(plan.selected[i]);
            const fs::path config = root / std::string(adapter.mcp_config_relpath());
            VORN_TRY(require_inside(root, config));
            VORN_TRY(adapter.check_mcp_config(config));
            if (!registers) continue;
            const bool tracked = server
                                     ? recorded_target(plan.lockfile, id, adapter.id()) != nullptr
                                     : records_mcp_entry(plan.lockfile, id, adapter.id(), adapter.mcp_config_relpath());
            if (tracked) continue;
            if (!VORN_TRY(adapter.has_mcp_server(config, id))) continue;
            const nlohmann::json entry = server ? plan.server_entries[i] : tool_mcp_entry(request, *tool, adapter);
            const ManagedMcpEntry same{std::string(adapter.mcp_config_relpath()),
                                       VORN_TRY(managed_mcp_entry_baseline(entry))};
            if (managed_mcp_entry_status(root, id, same) == kClean) {
                plan.entry_already_written.insert(std::string(adapter.id()));
                continue;
            }
            return fail(refused(fmt::format("refusing to overwrite untracked MCP server '{}' in {}", id,
                                            relative_or_absolute_fs(config, root)),
                                std::string("remove it by hand, or choose a different capability id")));
        }
    }
    if (policy)
        plan.compiled = VORN_TRY(compile_policy(root, id, policy->policy, plan.selected, plan.lockfile.capabilities,
                                                plan.enforcement, request.runtime_hook));
    if (request.keep_local_edits) VORN_TRY(refuse_edited_copies(root, plan.lockfile, id, plan.selected));
    // The capability index, regenerated after the lockfile, reads (and may
    // write) the configuration: a configuration it cannot use is refused now.
    if (!request.lockfile) VORN_TRY(check_capability_index(root));
    return plan;
}

// A standard hook's command that runs a file of the hook by a relative path
// (its first word, "./check.sh") needs that file executable in the installed
// folder, whatever mode the source had: the harness runs it as a program.
// Only a regular file inside `installed` is touched.
Status mark_hook_command_executable(const ResolvedCapability& resolved, const fs::path& installed) {
    const auto* hook = std::get_if<CapabilityKind::Hook>(&resolved.kind.value);
    const auto* standard = hook ? std::get_if<HookPayload::Standard>(&hook->payload.value) : nullptr;
    if (!standard) return {};
    const std::string& command = standard->hook.command;
    const std::size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    const fs::path named =
        fs::path(command.substr(start, command.find_first_of(" \t", start) - start)).lexically_normal();
    if (named.empty() || named.is_absolute() || *named.begin() == "..") return {};
    const fs::path file = installed / named;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add | fs::perm_options::nofollow, ec);
    if (ec) return fail(io_error_at("change the mode of", file, ec));
    return {};
}

// The folders an install made to hold its staging folder, deepest first:
// each is removed when this goes if it is empty then, so that an install that
// fails before anything is moved into place leaves no folder behind.
class MadeFolders {
public:
    // Creates `folder` with its missing parents, noting those it made.
    Status create(const fs::path& folder) {
        for (fs::path at = folder; !at.empty() && at != at.parent_path(); at = at.parent_path()) {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(at, ec))) break;
            made_.push_back(at);
        }
        return journal_create_folders(folder);
    }
    MadeFolders() = default;
    MadeFolders(MadeFolders&& other) noexcept : made_(std::exchange(other.made_, {})) {}
    MadeFolders& operator=(MadeFolders&&) = delete;
    ~MadeFolders() {
        for (const fs::path& folder : made_) ::rmdir(folder.c_str());
    }

private:
    std::vector<fs::path> made_;
};

// One harness's part as written: its lock target, and the staging folder
// that holds the capability's own folder until it is moved into place.
struct WrittenHarness {
    TargetLockEntry target;
    fs::path own;
    MadeFolders made;                 // goes after `stage`, which it may hold
    std::optional<TempFolder> stage;  // holds `own`'s contents; none when written in place
};

// Writes one harness's part: hook registrations, the planned files (those of
// the capability's own folder into a staging folder beside the type folders),
// the installed folder's tree stored in the cache.
Result<WrittenHarness> write_harness(const InstallRequest& request, const InstallPlan& plan, AdapterKind kind,
                                     const std::vector<PlannedFile>& files) {
    const Lockfile& lockfile = plan.lockfile;
    const fs::path& root = request.root;
    const ResolvedCapability& resolved = request.resolved;
    const std::string& id = resolved.id;
    const CapabilityType type = resolved.capability_type;
    const AgentAdapter& adapter = adapter_for(kind);

    std::vector<ManagedHook> hooks;
    if (const auto* hook = std::get_if<CapabilityKind::Hook>(&resolved.kind.value)) {
        VORN_TRY(remove_moved_registrations(root, lockfile, id, adapter, request.progress));
        if (const auto* native = std::get_if<HookPayload::Native>(&hook->payload.value)) {
            const nlohmann::json fragment =
                VORN_TRY(place_native_fragment(adapter, id, native->fragment, request.global ? root : fs::path()));
            hooks = VORN_TRY(managed_hooks_from_fragment(adapter.hook_settings_relpath(), fragment));
        } else {
            const auto& standard = std::get<HookPayload::Standard>(hook->payload.value);
            RenderedHook rendered = VORN_TRY(adapter.render_standard_hook(
                StandardHookRequest{id, standard.hook, resolved.files, root, true, request.global}));
            if (request.progress)
                for (const HookRenderDiagnostic& d : rendered.diagnostics) request.progress->note(d.message);
            hooks = std::move(rendered.managed_hooks);
        }
    }
    WrittenHarness written;
    written.own = installed_folder(root, kind, resolved);
    // An in-place native hook's files are the user's own, written where they are.
    if (target_ownership_for(resolved, root, kind) == TargetOwnership::generated) {
        const fs::path harness_dir = root / std::string(adapter.dir_prefix());
        VORN_TRY(written.made.create(harness_dir));
        written.stage = VORN_TRY(TempFolder::create_owned(harness_dir, kStagePrefix, FolderMode::new_folder));
    }
    for (const PlannedFile& file : files) {
        const auto rest = written.stage ? lexical_rest(root / file.path, written.own) : std::nullopt;
        if (rest && !rest->empty())
            VORN_TRY(write_planned_file(written.stage->path(), PlannedFile{*rest, file.contents, false}));
        else
            VORN_TRY(write_planned_file(root, file));
        const bool announce = type != CapabilityType::skill || fs::path(file.path).filename() == "SKILL.md";
        if (request.progress && announce)
            request.progress->line(fmt::format("installed {} ({}) -> {}", id, adapter.id(),
                                               relative_or_absolute_fs(root / file.path, root)));
    }
    if (request.progress)
        if (auto note = adapter.install_note(type)) request.progress->note(fmt::format("note: {}", *note));
    std::vector<ManagedPermission> permissions;
    if (auto compiled = plan.compiled.find(std::string(adapter.id())); compiled != plan.compiled.end()) {
        VORN_TRY(write_compiled_policy(root, id, adapter, compiled->second, request.progress));
        hooks = compiled->second.hooks;
        permissions = compiled->second.permissions;
    }

    const fs::path installed = written.stage ? written.stage->path() : written.own;
    // A native hook without runtime files plans no file: its folder is
    // made empty so that the baseline (and later drift checks) have a tree.
    if (std::error_code ec; !fs::exists(fs::symlink_status(installed, ec))) VORN_TRY(journal_create_folders(installed));
    // Installed copies run as their sources do (a hook's own `./check.sh`).
    const bool apart = written.stage.has_value() || (!path_is_under(written.own, resolved.source_dir) &&
                                                     !path_is_under(resolved.source_dir, written.own));
    if (!resolved.source_dir.empty() && apart) VORN_TRY(copy_executable_bits(resolved.source_dir, installed));
    if (apart) VORN_TRY(mark_hook_command_executable(resolved, installed));
    const std::string digest = VORN_TRY(store_tree(VORN_TRY(home_dir()), installed));
    TargetLockEntry& target = written.target;
    target.installed_path = relative_or_absolute_fs(written.own, root);
    target.sha256 = digest;
    target.ownership = target_ownership_for(resolved, root, kind);
    target.managed_hooks = std::move(hooks);
    target.managed_permissions = std::move(permissions);
    if (auto enforcement = plan.enforcement.find(std::string(adapter.id())); enforcement != plan.enforcement.end())
        target.unenforced_rules = enforcement->second.unenforced;
    return written;
}

// Registers (or, for a tool that is not MCP-native, takes out) the MCP entry
// of a tool or server in every selected harness, recording each entry's
// baseline in its target.
Status register_mcp_entries(const InstallRequest& request, const InstallPlan& plan,
                            std::map<std::string, TargetLockEntry>& targets) {
    const fs::path& root = request.root;
    const ResolvedCapability& resolved = request.resolved;
    const std::string& id = resolved.id;
    const auto* tool = std::get_if<CapabilityKind::Tool>(&resolved.kind.value);
    const auto* server = std::get_if<CapabilityKind::McpServer>(&resolved.kind.value);

    auto announce = [&](const AgentAdapter& adapter, const fs::path& config) {
        if (request.progress)
            request.progress->line(fmt::format("registered MCP server {} ({}) -> {}", id, adapter.id(),
                                               relative_or_absolute_fs(config, root)));
    };
    if (tool && tool->implementation.mcp) {
        for (AdapterKind kind : plan.selected) {
            const AgentAdapter& adapter = adapter_for(kind);
            const fs::path config = root / std::string(adapter.mcp_config_relpath());
            const nlohmann::json entry = tool_mcp_entry(request, *tool, adapter);
            VORN_TRY(adapter.write_mcp_server(config, id, entry, true));
            const std::string baseline = VORN_TRY(managed_mcp_entry_baseline(entry));
            targets[std::string(adapter.id())].managed_mcp_entry =
                ManagedMcpEntry{std::string(adapter.mcp_config_relpath()), baseline};
            announce(adapter, config);
        }
    } else if (tool) {
        // Only an entry this capability's own target records is taken out; a
        // user's entry of the same name stays.
        for (AdapterKind kind : plan.selected) {
            const TargetLockEntry* target = recorded_target(plan.lockfile, id, adapter_id(kind));
            if (!target || !target->managed_mcp_entry) continue;
            const fs::path path = VORN_TRY(require_scoped_path(root, target->managed_mcp_entry->config_path));
            VORN_TRY(adapter_for(kind).remove_mcp_server(path, id));
        }
        if (request.progress)
            request.progress->note(
                fmt::format("note: tool '{}' is not MCP-native; copied and tracked without MCP registration", id));
    } else if (server) {
        for (std::size_t i = 0; i < plan.selected.size(); ++i) {
            const AdapterKind kind = plan.selected[i];
            const AgentAdapter& adapter = adapter_for(kind);
            const fs::path config = root / std::string(adapter.mcp_config_relpath());
            const bool tracked =
                mcp_entry_tracked(plan.lockfile, id, adapter.id()) || plan.entry_already_written.contains(adapter.id());
            VORN_TRY(remove_entry_at_previous_config_path(root, plan.lockfile, id, kind));
            const nlohmann::json& entry = plan.server_entries[i];
            const std::string baseline = VORN_TRY(managed_mcp_entry_baseline(entry));
            VORN_TRY(adapter.write_mcp_server(config, id, entry, tracked));
            targets[std::string(adapter.id())].managed_mcp_entry =
                ManagedMcpEntry{std::string(adapter.mcp_config_relpath()), baseline};
            announce(adapter, config);
        }
        const std::vector<std::string> vars = catalog::required_env(server->server);
        if (request.progress && !vars.empty())
            request.progress->note(
                fmt::format("note: '{}' reads {} from the environment; export {} before starting the harness", id,
                            vars.size() == 1 ? "a variable" : "variables", fmt::join(vars, ", ")));
    }
    return {};
}

// Records the capability with its new targets in the scope's vorn.lock; the
// targets of harnesses not installed this time stay as recorded. A permission
// entry the install added to its file is vorn's now: no record keeps it
// marked as the user's.
Status record_in_lockfile(const InstallRequest& request, Lockfile lockfile, const CompiledPolicies& compiled,
                          std::map<std::string, TargetLockEntry> targets) {
    const fs::path& root = request.root;
    const ResolvedCapability& resolved = request.resolved;
    CapabilityLockEntry entry;
    entry.type = resolved.capability_type;
    entry.version = resolved.version;
    entry.description = resolved.description;
    entry.source = source_to_record(request);
    entry.version_scheme = scheme_for(entry.source, entry.version);
    entry.implementation = request.manifest.implementation;
    entry.parameters = request.manifest.parameters;
    entry.server = request.manifest.server;
    if (auto old = lockfile.capabilities.find(resolved.id); old != lockfile.capabilities.end())
        entry.targets = old->second.targets;
    for (auto& [harness, target] : targets) entry.targets.insert_or_assign(harness, std::move(target));
    lockfile.capabilities.insert_or_assign(resolved.id, std::move(entry));
    for (const auto& [harness, policy] : compiled) clear_user_marks(lockfile.capabilities, policy.added);
    if (request.lockfile) {
        *request.lockfile = std::move(lockfile);
        return {};
    }
    return write_scoped_lockfile(root, request.global ? Scope::global : Scope::project, lockfile);
}

}  // namespace

Status install_capability_accepting(const InstallRequest& scoped) {
    InstallRequest request = scoped;
    request.resolved.global_scope = scoped.global;
    // What was installed is said once the lockfile records it: a failure
    // before that removes the staged folders, which no line may claim.
    HeldLines held(scoped.progress);
    if (scoped.progress) request.progress = &held;
    InstallPlan plan = VORN_TRY(check_before_writing(request));
    std::map<std::string, TargetLockEntry> targets;
    // A failure before the move into place leaves only staging folders,
    // removed as they go out of scope.
    std::vector<WrittenHarness> written;
    for (std::size_t i = 0; i < plan.selected.size(); ++i) {
        written.push_back(VORN_TRY(write_harness(request, plan, plan.selected[i], plan.plans[i])));
        targets.insert_or_assign(std::string(adapter_id(plan.selected[i])), written.back().target);
    }
    VORN_TRY(register_mcp_entries(request, plan, targets));
    // From the first move into place to the regenerated index, a signal's
    // clean-up waits: the lockfile records the folders that are in place.
    const CleanupDeferred commit;
    // Just before the lockfile: the staged folders take their places.
    for (WrittenHarness& part : written)
        if (part.stage) VORN_TRY(part.stage->move_into(request.root, part.own, kStagePrefix));
    VORN_TRY(record_in_lockfile(request, std::move(plan.lockfile), plan.compiled, std::move(targets)));
    held.release();
    if (!request.lockfile) say_on_signal(applied_note(request.resolved.id, plan.selected));
    // A policy hook runs `vorn` by name, in the harness's environment.
    const bool runs_vorn = std::ranges::any_of(plan.compiled, [](const auto& c) { return !c.second.hooks.empty(); });
    if (request.progress && runs_vorn && !find_program_on_path("vorn"))
        request.progress->note(fmt::format(
            "warning: 'vorn' is not on PATH; the hooks of policy '{}' will not run until it is", request.resolved.id));
    if (request.lockfile) return {};
    return regenerate_capability_index(request.root, request.global ? Scope::global : Scope::project);
}

}  // namespace vorn::cli
