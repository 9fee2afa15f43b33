#include "vorn-cli/commands/create.h"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/install_scope.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/config.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/scope_journal.h"
#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

constexpr std::string_view kSkillTemplate =
    "# {}\n\n## Purpose\n\nDescribe when the agent should use this skill.\n\n## Guidance\n\n"
    "- Add the key rules the agent should follow.\n- Add examples, constraints, and team conventions.\n";
constexpr std::string_view kToolScript = "#!/usr/bin/env bash\nset -euo pipefail\n\necho \"replace with tool logic\"\n";
// The registered command runs this script with `sh`, which is dash on Debian
// and refuses `set -o pipefail`; so the hook scaffold is a POSIX script.
constexpr std::string_view kHookScript = "#!/bin/sh\nset -eu\n\necho \"replace with hook logic\"\n";

struct ScaffoldFile {
    std::string name;
    std::string contents;
};

// A hook's registration in one harness's settings file, settled before the
// first write: the file, its merged text and the registrations it records.
struct HookRegistration {
    fs::path settings;
    std::string merged;
    std::vector<ManagedHook> hooks;
};

// What one harness gets: its scaffold folder and files, and for a hook its
// registration.
struct Plan {
    AdapterKind kind;
    fs::path folder;
    std::vector<ScaffoldFile> files;
    std::optional<HookRegistration> registration;
};

std::string_view description_for(CapabilityType type) {
    switch (type) {
        case CapabilityType::skill:
            return "What this skill helps the agent do.";
        case CapabilityType::tool:
            return "What this tool does for the agent.";
        default:
            return "What this hook enforces.";
    }
}

Result<std::vector<ScaffoldFile>> scaffold_files(const AgentAdapter& adapter, AdapterKind kind, CapabilityType type,
                                                 std::string_view id) {
    switch (type) {
        case CapabilityType::policy:
            return fail(VornError::make(ErrorKind::unsupported, "policy capabilities are not scaffolded yet"));
        case CapabilityType::mcp_server:
            return fail(VornError::make(ErrorKind::unsupported,
                                        "mcp-server capabilities are not scaffolded; use `vorn add mcp "
                                        "<catalog-id|path|git-url>` instead"));
        case CapabilityType::skill:
            return std::vector<ScaffoldFile>{{"SKILL.md", fmt::format(fmt::runtime(kSkillTemplate), id)}};
        case CapabilityType::tool:
            return std::vector<ScaffoldFile>{{"run.sh", std::string(kToolScript)}};
        case CapabilityType::hook:
            break;
    }
    if (kind == AdapterKind::open_agents || kind == AdapterKind::claude)
        return std::vector<ScaffoldFile>{{"run.sh", std::string(kHookScript)}};
    HookConfig sample;
    sample.event = "before_finish";
    sample.command = "echo review hook";
    sample.working_directory = ".";
    std::string content = VORN_TRY(adapter.hook_file_content(sample));
    if (!utf8::is_valid(content))
        return fail(VornError::corrupt("hook content is not valid UTF-8: invalid utf-8 sequence"));
    return std::vector<ScaffoldFile>{{std::string(adapter.hook_filename()), std::move(content)}};
}

// Writes the plan's files into its folder; "run.sh" becomes executable.
Status write_scaffold(const Plan& plan, CapabilityType type) {
    VORN_TRY(journal_create_folders(plan.folder));
    const bool runs = type == CapabilityType::tool || type == CapabilityType::hook;
    for (const ScaffoldFile& file : plan.files) {
        const bool executable = runs && file.name == "run.sh";
        VORN_TRY(write_file_atomically(plan.folder / file.name, file.contents,
                                       {.mode = executable ? NewFileMode::executable : NewFileMode::plain}));
    }
    return {};
}

// Plans the registration of "sh <folder>/run.sh" under the adapter's
// scaffold event (canonical, rendered in the harness's own name) in its hook
// settings file, over `existing` (the text planned so far for that file, or
// none to read it). Writes nothing.
Result<HookRegistration> plan_hook_registration(const fs::path& root, const AgentAdapter& adapter, std::string_view id,
                                                const std::optional<std::string>& existing) {
    const std::string command =
        fmt::format("sh {}", VORN_TRY(shell_word(fmt::format("{}/hooks/{}/run.sh", adapter.dir_prefix(), id))));
    const std::string canonical = VORN_TRY(adapter.canonical_hook_event(adapter.scaffold_hook_event()));
    const std::string event = VORN_TRY(adapter.native_hook_event(canonical));
    const nlohmann::json fragment = adapter.command_hook_fragment(event, command);
    HookRegistration registration;
    registration.settings = root / std::string(adapter.hook_settings_relpath());
    VORN_TRY(require_inside(root, registration.settings));
    std::optional<std::string> current = existing;
    std::error_code ec;
    if (!current && fs::is_regular_file(registration.settings, ec))
        current = VORN_TRY(read_text_file(registration.settings));
    registration.merged = VORN_TRY(adapter.merge_hook_fragment(current, fragment));
    registration.hooks = VORN_TRY(managed_hooks_from_fragment_with_canonical(
        relative_or_absolute_fs(registration.settings, root), fragment, canonical));
    return registration;
}

// Writes a planned registration into its settings file.
Status write_hook_registration(const fs::path& root, const AgentAdapter& adapter, std::string_view id,
                               const HookRegistration& registration) {
    VORN_TRY(journal_create_folders(registration.settings.parent_path()));
    VORN_TRY(write_file_atomically(registration.settings, registration.merged));
    out_line(fmt::format("created and tracked hook '{}' ({}) -> {}", id, adapter.id(),
                         relative_or_absolute_fs(registration.settings, root)));
    return {};
}

}  // namespace

Status cmd_create(const fs::path& root, CapabilityType type, std::string_view typed_id,
                  std::span<const std::string> agent) {
    // Checks: nothing but a missing configuration is written before all pass.
    const std::string id(utf8::trim(typed_id));
    if (id.empty()) return fail(VornError::usage("capability name must not be empty"));
    // The id names the scaffold folders, so it must be a plain relative name.
    VORN_TRY(validate_new_capability_id(id));

    const std::vector<std::string> harnesses = VORN_TRY(resolve_agent_selection(root, agent, false));
    std::vector<AdapterKind> kinds;
    for (const std::string& harness : harnesses) {
        const AdapterKind kind = *adapter_kind_from_id(harness);
        const AgentAdapter& adapter = adapter_for(kind);
        if (!adapter.supports(type))
            return fail(VornError::make(ErrorKind::unsupported, fmt::format("{} does not yet support {} capabilities",
                                                                            adapter.display_name(), type_name(type))));
        kinds.push_back(kind);
    }

    const fs::path lock_path = project_lockfile(root);
    Lockfile lockfile;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(lock_path, ec))) lockfile = VORN_TRY(read_lockfile_at(lock_path));
    if (lockfile.capabilities.contains(id))
        return fail(VornError::make(ErrorKind::refused, fmt::format("capability '{}' is already tracked", id))
                        .with_hint("choose another id"));

    std::vector<Plan> plans;
    for (const AdapterKind kind : kinds) {
        const AgentAdapter& adapter = adapter_for(kind);
        Plan plan{kind, root / std::string(adapter.dir_prefix()) / std::string(type_folder(type)) / id, {}};
        plan.files = VORN_TRY(scaffold_files(adapter, kind, type, id));
        if (fs::exists(fs::symlink_status(plan.folder, ec)))
            return fail(VornError::make(ErrorKind::refused,
                                        fmt::format("refusing to overwrite existing capability scaffold: {}",
                                                    relative_or_absolute_fs(plan.folder, root))));
        // A harness or type folder that is a link must not carry the
        // scaffold out of the project.
        fs::path existing = plan.folder.parent_path();
        while (!existing.empty() && existing != existing.parent_path() && !fs::exists(fs::symlink_status(existing, ec)))
            existing = existing.parent_path();
        if (!path_is_under(existing, root))
            return fail(
                VornError::make(ErrorKind::refused, fmt::format("refusing to write a scaffold outside the project: {}",
                                                                relative_or_absolute_fs(plan.folder, root))));
        plans.push_back(std::move(plan));
    }
    // Hook registrations: the event each harness names, and the settings
    // files merged in memory, in selection order.
    if (type == CapabilityType::hook) {
        std::map<fs::path, std::string> merged;
        for (Plan& plan : plans) {
            const AgentAdapter& adapter = adapter_for(plan.kind);
            const fs::path settings = root / std::string(adapter.hook_settings_relpath());
            const auto earlier = merged.find(settings);
            plan.registration = VORN_TRY(plan_hook_registration(
                root, adapter, id,
                earlier == merged.end() ? std::nullopt : std::optional<std::string>(earlier->second)));
            merged.insert_or_assign(settings, plan.registration->merged);
        }
    }
    // The configuration written at the end must be usable.
    VORN_TRY(check_config(root));

    // Writes.
    VornConfig config = VORN_TRY(read_config(root));
    const fs::path home = VORN_TRY(home_dir());
    CapabilityLockEntry entry;
    entry.type = type;
    entry.version = "0.1.0";
    entry.version_scheme = VersionScheme::declared;
    entry.description = std::string(description_for(type));
    entry.source = LocalSource{relative_or_absolute_fs(plans.front().folder, root)};
    for (const Plan& plan : plans) {
        const AgentAdapter& adapter = adapter_for(plan.kind);
        VORN_TRY(write_scaffold(plan, type));
        TargetLockEntry target;
        target.installed_path = relative_or_absolute_fs(plan.folder, root);
        target.sha256 = VORN_TRY(hash_tree(plan.folder));
        VORN_TRY(populate(home, target.sha256, plan.folder));
        target.ownership = TargetOwnership::generated;
        if (plan.registration) {
            VORN_TRY(write_hook_registration(root, adapter, id, *plan.registration));
            target.managed_hooks = plan.registration->hooks;
        }
        entry.targets.insert_or_assign(std::string(adapter.id()), std::move(target));
        if (std::find(config.agents.begin(), config.agents.end(), adapter.id()) == config.agents.end())
            config.agents.emplace_back(adapter.id());
        for (const ScaffoldFile& file : plan.files)
            out_line(fmt::format("created and tracked {} '{}' ({}) -> {}", type_name(type), id, adapter.id(),
                                 relative_or_absolute_fs(plan.folder / file.name, root)));
    }
    // Two harnesses that share a folder (open-agents and codex) both record
    // the tree as the last write left it, so neither starts out drifted.
    for (std::size_t i = 0; i < plans.size(); ++i) {
        for (std::size_t later = i + 1; later < plans.size(); ++later) {
            if (plans[later].folder != plans[i].folder) continue;
            entry.targets.at(std::string(adapter_id(plans[i].kind))).sha256 =
                entry.targets.at(std::string(adapter_id(plans[later].kind))).sha256;
        }
    }
    lockfile.capabilities.insert_or_assign(id, std::move(entry));

    VORN_TRY(write_config(root, config));
    VORN_TRY(write_lockfile(root, lockfile));
    out_line(fmt::format("next: edit the generated files, then run `vorn list` or `vorn diff {}`", id));
    return {};
}

}  // namespace vorn::cli
