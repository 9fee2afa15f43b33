/*
 * Works out which folder a command acts on and which harnesses it acts for. open_install_scope
 * settles the root first and then calls resolve_agent_selection, which passes every id through
 * canonical_harness_id. harnesses_of_installed and harnesses_to_update take that resolved list
 * beside the typed one, because an empty typed list is how they know the selection came from the
 * configured default. Those two read no files and decide from the targets map they are given.
 */
#include "vorn-cli/lifecycle/install_scope.h"

#include <algorithm>

#include <fmt/format.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/lifecycle/update.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/lock/resolver.h"
#include "vorn-core/model/config.h"
#include "vorn-core/model/paths.h"

namespace vorn::cli {

std::optional<std::string_view> canonical_harness_id(std::string_view id) {
    auto kind = adapter_kind_from_id(id);
    if (!kind) return std::nullopt;
    return adapter_id(*kind);
}

Result<std::vector<std::string>> resolve_agent_selection(const std::filesystem::path& root,
                                                         std::span<const std::string> harness, bool global) {
    std::vector<std::string> candidates(harness.begin(), harness.end());
    if (candidates.empty()) {
        VornConfig config;
        if (global) {
            // The root argument plays no part here; the global configuration is looked up from the
            // home folder.
            auto home = VORN_TRY(home_dir());
            config = VORN_TRY(read_global_config(home));
        } else {
            config = VORN_TRY(read_config(root));
        }
        candidates.push_back(config.default_agent);
    }
    std::vector<std::string> selected;
    for (const auto& candidate : candidates) {
        // A default taken from the configuration passes through the same check as a typed id, so a
        // bad default_agent fails with the same error.
        auto canonical = canonical_harness_id(candidate);
        if (!canonical) {
            return fail(VornError::usage(fmt::format("unknown harness '{}'", candidate))
                            .with_hint("run 'vorn harness list' to see available harnesses"));
        }
        // Repeats are found after canonicalizing, so "claude-code" followed by "claude" gives one
        // "claude"; the first occurrence fixes the position.
        if (std::find(selected.begin(), selected.end(), *canonical) == selected.end()) {
            selected.emplace_back(*canonical);
        }
    }
    return selected;
}

namespace {

std::vector<std::string> recorded_harnesses(const std::map<std::string, TargetLockEntry>& targets) {
    std::vector<std::string> ids;
    // The map iterates in key order, so the ids come out sorted in messages and results, whatever
    // order they were installed in.
    for (const auto& [harness, target] : targets) ids.push_back(harness);
    return ids;
}

}  // namespace

Result<std::vector<std::string>> harnesses_of_installed(std::string_view id, std::span<const std::string> harness,
                                                        std::vector<std::string> selected,
                                                        const std::map<std::string, TargetLockEntry>& targets) {
    if (!harness.empty() || targets.empty()) return selected;
    if (!selected.empty() && targets.contains(selected.front())) return selected;
    std::vector<std::string> recorded = recorded_harnesses(targets);
    // The map is not empty at this point, so any size other than one means several holders and no
    // way to choose between them.
    if (recorded.size() == 1) return recorded;
    return fail(
        VornError::usage(fmt::format("'{}' is installed for {}: name one with -a", id, fmt::join(recorded, ", "))));
}

Result<std::vector<std::string>> harnesses_to_update(std::string_view id, std::span<const std::string> harness,
                                                     std::vector<std::string> selected,
                                                     const std::map<std::string, TargetLockEntry>& targets,
                                                     bool install_missing) {
    if (targets.empty()) return selected;
    std::vector<std::string> recorded = recorded_harnesses(targets);
    if (harness.empty()) return recorded;
    const auto named = [&selected](const std::string& held) {
        return std::find(selected.begin(), selected.end(), held) != selected.end();
    };
    // With claude and codex recorded, naming codex counts 1 of 2 and is refused; 0 of 2 and 2 of 2
    // both go on to the next check.
    const auto holders_named = std::count_if(recorded.begin(), recorded.end(), named);
    if (holders_named > 0 && holders_named < std::ssize(recorded))
        return fail(VornError::usage(fmt::format("'{}' is installed for {}; name all of them with -a, or drop -a", id,
                                                 fmt::join(recorded, ", "))));
    // From here the selection covers either every recorded harness or none, so the final loop
    // appends nothing or the whole recorded list.
    if (!install_missing)
        for (const std::string& wanted : selected)
            if (!targets.contains(wanted)) return fail(not_installed_for(id, wanted));
    // A harness installed anew takes the release every holder is updated to.
    for (std::string& held : recorded)
        if (!named(held)) selected.push_back(std::move(held));
    return selected;
}

Result<InstallScope> open_install_scope(const std::filesystem::path& project_root, std::span<const std::string> agent,
                                        bool global) {
    InstallScope scope;
    scope.root = project_root;
    scope.global = global;
    if (global) {
        // The root has to be replaced before the harnesses are resolved, since the scope's root is
        // what that call receives.
        scope.root = VORN_TRY(home_dir());
        VORN_TRY(init_lockfile_at(global_lockfile(scope.root)));
    }
    scope.harnesses = VORN_TRY(resolve_agent_selection(scope.root, agent, global));
    return scope;
}

Status note_global_collision(const InstallScope& scope, std::string_view id,
                             const std::optional<std::string>& new_source, ProgressSink* progress) {
    if (scope.global) return {};
    // The check runs even without a sink, so its failure still reaches the caller; a null progress
    // only drops the note.
    const std::optional<std::string> note = VORN_TRY(check_collision(id, new_source));
    if (note && progress) progress->note(*note);
    return {};
}

}  // namespace vorn::cli
