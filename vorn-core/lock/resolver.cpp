/*
 * Answers questions about a name by reading the lockfiles of the two scopes afresh on each call;
 * no state is kept between calls. lockfile_path_for finds the file, read_lockfile loads it, and
 * the three lookups build on that. A scope without a path or file counts as empty, while a
 * lockfile that fails to load ends the lookup with its error.
 */
#include "vorn-core/lock/resolver.h"

#include <cstdlib>

#include <fmt/format.h>

#include "vorn-core/model/paths.h"
#include "vorn-core/util/url.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn {

std::optional<fs::path> lockfile_path_for(Scope scope, const std::optional<fs::path>& root) {
    if (scope == Scope::project) {
        if (!root) return std::nullopt;
        return project_lockfile(*root);
    }
    auto home = home_folder();
    if (!home) return std::nullopt;
    return global_lockfile(*home);
}

Result<std::optional<Lockfile>> read_lockfile(Scope scope, const std::optional<fs::path>& root) {
    auto path = lockfile_path_for(scope, root);
    // No path is a success with nothing in it, so a missing HOME or project root does not stop a
    // lookup in the other scope.
    if (!path) return std::optional<Lockfile>();
    return read_optional_lockfile(*path);
}

Result<std::optional<ResolvedEntry>> resolve_entry(std::string_view name, const std::optional<fs::path>& root) {
    const std::string key(name);
    auto project = VORN_TRY(read_lockfile(Scope::project, root));
    if (project) {
        if (auto it = project->capabilities.find(key); it != project->capabilities.end()) {
            // Returning here keeps a broken global lockfile from failing a name the project has.
            // The entry can be moved out because `project` is a local copy.
            return std::optional<ResolvedEntry>(ResolvedEntry{Scope::project, std::move(it->second)});
        }
    }
    auto global = VORN_TRY(read_lockfile(Scope::global, std::nullopt));
    if (global) {
        if (auto it = global->capabilities.find(key); it != global->capabilities.end()) {
            return std::optional<ResolvedEntry>(ResolvedEntry{Scope::global, std::move(it->second)});
        }
    }
    return std::optional<ResolvedEntry>();
}

Result<bool> overrides_global(std::string_view name, const std::optional<fs::path>& root) {
    const std::string key(name);
    auto project = VORN_TRY(read_lockfile(Scope::project, root));
    const bool in_project = project && project->capabilities.contains(key);
    // Read even when the project lacks the name, so an unreadable global lockfile is reported
    // whatever the project holds.
    auto global = VORN_TRY(read_lockfile(Scope::global, std::nullopt));
    const bool in_global = global && global->capabilities.contains(key);
    return in_project && in_global;
}

Result<std::optional<std::string>> check_collision(std::string_view name,
                                                   const std::optional<std::string>& new_source) {
    auto global = VORN_TRY(read_lockfile(Scope::global, std::nullopt));
    if (!global) return std::optional<std::string>();
    auto it = global->capabilities.find(std::string(name));
    if (it == global->capabilities.end()) return std::optional<std::string>();

    std::string described;
    const CapabilitySource& source = it->second.source;
    if (const auto* git = source.get<GitSource>()) {
        // A git source is described by its URL alone: another path or ref in the same repository
        // counts as the same source.
        described = git->url;
    } else if (source.get<CatalogSource>() != nullptr) {
        described = "catalog";
    } else {
        return std::optional<std::string>();
    }
    if (!new_source) {
        return std::optional<std::string>(
            fmt::format("note: '{}' is already installed globally from {}. The project copy will "
                        "take precedence "
                        "and the global copy will be shadowed.",
                        name, redact_url(described)));
    }
    if (*new_source != described) {
        return std::optional<std::string>(
            fmt::format("note: '{}' is already installed globally from a different source ({}). "
                        "The project copy "
                        "will take precedence and the global copy will be shadowed.",
                        name, redact_url(described)));
    }
    return std::optional<std::string>();
}

}  // namespace vorn
