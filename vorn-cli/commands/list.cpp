/*
 * Gathers the capabilities recorded in the project and global lockfiles, project first, and prints
 * them as one table or JSON array. Both scopes share one file cache, which is loaded before the
 * first inventory and saved after the last. The inventory rows are collapsed before printing, so a
 * printed line need not match a single recorded target.
 */
#include "vorn-cli/commands/list.h"

#include <cstdio>

#include "vorn-cli/display.h"
#include "vorn-core/lock/resolver.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/report/inventory.h"

namespace vorn::cli {

namespace {

void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string table(const std::vector<ListRow>& rows) {
    std::vector<std::vector<std::string>> cells;
    for (const ListRow& row : rows) {
        std::string version = row.version;
        // Marks a git version that was declared: "1.2.0" is shown as "1.2.0 (declared)". Other
        // sources show the version alone.
        if (row.source == "git" && row.version_scheme == VersionScheme::declared) version += " (declared)";
        cells.push_back({row.id, style_capability_type(row.type), std::move(version), row.scope, row.target,
                         style_drift_status(row.status), row.path});
    }
    return render_table({"ID", "TYPE", "VERSION", "SCOPE", "AGENT", "STATUS", "PATH"}, cells);
}

}  // namespace

Status cmd_list(const std::filesystem::path& root, std::string_view scope, const std::optional<std::string>& kind,
                bool json) {
    // A type that names none filters nothing; a scope that names none lists nothing.
    const std::optional<CapabilityType> filter = kind ? parse_capability_type(*kind) : std::nullopt;
    const bool project = scope == "project" || scope == "all";
    const bool global = scope == "global" || scope == "all";

    HarnessFileCache cache;
    // Has to come before the inventories, which use the cache. Without a home folder the listing
    // goes on with an empty one.
    if (auto home = home_folder()) cache.remember_tree_hashes(*home);
    std::vector<InventoryRow> rows;
    if (project) {
        auto lockfile = VORN_TRY(read_optional_lockfile(project_lockfile(root)));
        // A missing lockfile simply adds no rows, whereas one that cannot be read ends the command
        // with its error.
        if (lockfile) rows = collect_lockfile_inventory(root, *lockfile, "project", std::nullopt, filter, cache);
    }
    if (global) {
        if (auto home = home_folder()) {
            auto lockfile = VORN_TRY(read_optional_lockfile(global_lockfile(*home)));
            if (lockfile) {
                auto more = collect_lockfile_inventory(*home, *lockfile, "global", "~/", filter, cache);
                rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
            }
        }
    }

    // The memo only speeds up the next run; the listing stands without it.
    (void)cache.save_tree_hashes();
    if (rows.empty()) {
        // JSON callers still get a valid, empty array instead of a sentence.
        write_out(json ? "[]\n" : "no capabilities installed\n");
        return {};
    }
    const std::vector<ListRow> list = collapse_inventory_for_list(rows);
    write_out((json ? list_rows_json(list) : table(list)) + "\n");
    return {};
}

}  // namespace vorn::cli
