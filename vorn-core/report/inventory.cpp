/*
 * Turns a lockfile into rows for listing, one per capability and harness, with a status taken from
 * the same drift answer that `vorn check` uses. Collection hands the recorded trees to the cache
 * first and then asks target_drift about each selected target through that cache. The rows can
 * then be grouped into list rows, and those written as JSON. A separate path gives one
 * capability's status as text straight from its lock entry.
 */
#include "vorn-core/report/inventory.h"

#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vorn-core/harness/hook_command.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/report/check.h"
#include "vorn-core/sources/git.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn {

namespace {

constexpr std::string_view kError = "error";
// The limit for reading a manifest, 1 << 20 or 1048576.
constexpr std::size_t kManifestLimit = std::size_t{1} << 20;

// The description of a local source's manifest; empty when it cannot be read.
std::string manifest_description(const fs::path& root, std::string_view recorded) {
    auto text = read_regular_text_file(absolutize(root, recorded) / "vorn.toml", kManifestLimit);
    if (!text) return {};
    auto manifest = read_manifest(*text);
    // A manifest that does not parse gives an empty description too; a listing should not fail
    // over a text it only displays.
    return manifest ? manifest->description : std::string();
}

// The recorded description wins. Only a local source has a manifest to fall back on, so other
// kinds with a blank description give an empty one without reading a file.
std::string description_of(const fs::path& root, const CapabilityLockEntry& entry) {
    if (!utf8::is_blank(entry.description)) return entry.description;
    const auto* local = entry.source.get<LocalSource>();
    if (local == nullptr || utf8::is_blank(local->path)) return {};
    return manifest_description(root, local->path);
}

// A row's status from check's answer: the first harness entry that drifted,
// else the installed tree ("error" when no path is recorded).
std::string_view drift_status(const TargetDrift& drift) {
    // Entries come before the tree: a target with a missing registration and an edited tree shows
    // "missing".
    if (!drift.entries.empty()) return drift.entries.front().status;
    // Tests whether there is an answer at all, not whether it is false, and has to come before the
    // dereference below.
    if (!drift.tree_clean) return kError;
    return *drift.tree_clean ? kClean : kModified;
}

// Compares the whole last path part: "a/b/SKILL.md" and a bare "SKILL.md" match, "a/MYSKILL.md"
// does not.
bool names_skill_file(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == "SKILL.md";
}

// Applies the same type filter as the collection, so trees that will not be listed are not handed
// over. Empty paths name no tree and are left out. The collected views point into `lockfile`,
// which must stay unchanged during the call.
void check_trees_ahead(const fs::path& root, const Lockfile& lockfile, std::optional<CapabilityType> type_filter,
                       HarnessFileCache& cache) {
    std::vector<std::string_view> recorded;
    for (const auto& [name, entry] : lockfile.capabilities) {
        if (type_filter && entry.type != *type_filter) continue;
        for (const auto& [harness, target] : entry.targets)
            if (!target.installed_path.empty()) recorded.push_back(target.installed_path);
    }
    cache.check_trees_ahead(root, recorded);
}

}  // namespace

void check_installed_trees_ahead(const fs::path& root, const Lockfile& lockfile, HarnessFileCache& cache) {
    check_trees_ahead(root, lockfile, std::nullopt, cache);
}

std::vector<InventoryRow> collect_lockfile_inventory(const fs::path& root, const Lockfile& lockfile,
                                                     std::string_view scope_label,
                                                     std::optional<std::string_view> path_prefix,
                                                     std::optional<CapabilityType> type_filter,
                                                     HarnessFileCache& cache) {
    check_trees_ahead(root, lockfile, type_filter, cache);
    std::vector<InventoryRow> rows;
    // Built from the whole lockfile, even with a type filter: a registration recorded by a
    // capability that is filtered out must still not count as another one's edit.
    const ScopeHooks recorded = scope_hooks_of(lockfile.capabilities);
    for (const auto& [name, entry] : lockfile.capabilities) {
        if (type_filter && entry.type != *type_filter) continue;
        const std::string source(entry.source.kind());
        // Worked out once per capability and copied to its rows, since it may read a manifest from
        // disk.
        const std::string description = description_of(root, entry);
        const std::string version(short_sha(entry.version));
        for (const auto& [harness, target] : entry.targets) {
            InventoryRow row;
            row.id = name;
            row.version = version;
            row.scope = std::string(scope_label);
            row.target = harness;
            row.status = std::string(drift_status(target_drift(root, name, target, cache, recorded)));
            // The prefix is joined without a separator, so it must bring its own slash: "~/" and
            // ".claude/skills/x" give "~/.claude/skills/x".
            row.path = path_prefix ? std::string(*path_prefix) + target.installed_path : target.installed_path;
            row.description = description;
            row.source = source;
            row.version_scheme = entry.version_scheme;
            row.type = entry.type;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// The cache here lives for this call only. A caller that collects more than once can pass its own
// to the other overload and share what was read.
std::vector<InventoryRow> collect_lockfile_inventory(const fs::path& root, const Lockfile& lockfile,
                                                     std::string_view scope_label,
                                                     std::optional<std::string_view> path_prefix,
                                                     std::optional<CapabilityType> type_filter) {
    HarnessFileCache cache;
    return collect_lockfile_inventory(root, lockfile, scope_label, path_prefix, type_filter, cache);
}

// "missing" outranks "modified", whatever the order of the rows: a group with one of each reads
// "missing".
std::string collapsed_status(std::span<const InventoryRow* const> rows) {
    auto any = [&](std::string_view status) {
        return std::any_of(rows.begin(), rows.end(), [&](const InventoryRow* r) { return r->status == status; });
    };
    if (any(kMissing)) return std::string(kMissing);
    if (any(kModified)) return std::string(kModified);
    return std::string(kClean);
}

// Needs at least one row, because front() is the fallback when no path names a SKILL.md. Three
// rows, one of them "x/SKILL.md", give "x/SKILL.md (+2 files)"; a single row gives its bare path.
std::string display_path_for_rows(std::span<const InventoryRow* const> rows) {
    auto chosen =
        std::find_if(rows.begin(), rows.end(), [](const InventoryRow* r) { return names_skill_file(r->path); });
    const InventoryRow* row = chosen == rows.end() ? rows.front() : *chosen;
    if (rows.size() == 1) return row->path;
    return fmt::format("{} (+{} files)", row->path, rows.size() - 1);
}

std::vector<ListRow> collapse_inventory_for_list(const std::vector<InventoryRow>& rows) {
    // The groups hold pointers into `rows`, so nothing may add to or reorder that vector while
    // they are in use.
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<const InventoryRow*>> groups;
    for (const InventoryRow& row : rows) groups[{row.scope, row.id, row.target}].push_back(&row);
    std::vector<ListRow> out;
    for (auto& [key, group] : groups) {
        // Sorting by path makes the result independent of the input order: the first row supplies
        // the version, source and type of the whole group.
        std::stable_sort(group.begin(), group.end(),
                         [](const InventoryRow* a, const InventoryRow* b) { return a->path < b->path; });
        const InventoryRow& first = *group.front();
        out.push_back(ListRow{first.id, first.version, first.source, first.scope, first.target, collapsed_status(group),
                              display_path_for_rows(group), first.version_scheme, first.type});
    }
    // The map already yields scope, id and target order. A stable sort on scope and id alone keeps
    // the targets in that order within one capability.
    std::stable_sort(out.begin(), out.end(), [](const ListRow& a, const ListRow& b) {
        return std::tie(a.scope, a.id) < std::tie(b.scope, b.id);
    });
    return out;
}

// Members appear in the order they are written here, and an empty list gives an empty array. The
// row's source is not part of the output.
std::string list_rows_json(const std::vector<ListRow>& rows) {
    json::Writer w;
    w.begin_array();
    for (const ListRow& row : rows) {
        w.begin_object();
        w.key("id").string(row.id);
        w.key("type").string(type_name(row.type));
        w.key("version").string(row.version);
        w.key("version_scheme").string(version_scheme_name(row.version_scheme));
        w.key("scope").string(row.scope);
        w.key("target").string(row.target);
        w.key("status").string(row.status);
        w.key("path").string(row.path);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

// Lists one word per problem and keeps repeats, so two targets with edited trees give
// "modified,modified". Within a target the tree comes before its harness entries.
std::string capability_status_text(const fs::path& root, std::string_view name, const CapabilityLockEntry& entry,
                                   HarnessFileCache& cache, const ScopeHooks& recorded) {
    std::vector<std::string_view> problems;
    for (const auto& [harness, target] : entry.targets) {
        const TargetDrift drift = target_drift(root, name, target, cache, recorded);
        // An empty optional is not equal to false, so a target without a recorded path adds
        // nothing here. Writing !drift.tree_clean would test for the missing answer instead.
        if (drift.tree_clean == false) problems.push_back(kModified);
        // `drift` ends with each pass, but the stored views stay valid because a status is one of
        // the constants kModified and kMissing.
        for (const HarnessEntryDrift& entry_drift : drift.entries) problems.push_back(entry_drift.status);
    }
    if (problems.empty()) return std::string(kClean);
    return fmt::format("{}", fmt::join(problems, ","));
}

}  // namespace vorn
