/*
 * Looks for capability folders inside the harness folders of a project and sorts them by their
 * relation to vorn.lock. `discover` walks the type folders of each detected harness,
 * `collect_dirs` picks the candidate folders and `found_at` turns each into a record, using the
 * paths from `tracked_paths` to recognise installed ones. `mark_conflicts` then changes records in
 * place, so it has to run before `selection`, which keeps only those still untracked.
 * `report_json` writes out whatever statuses the records have at that moment.
 */
#include "vorn-cli/lifecycle/scan.h"

#include <algorithm>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/lifecycle/add_missing_targets.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/skill_manifest.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

// Policy folders are not searched, but `reason_for` still covers that type, because a record takes
// its type from the manifest when one loads.
constexpr CapabilityType kScannedTypes[] = {CapabilityType::skill, CapabilityType::tool, CapabilityType::hook,
                                            CapabilityType::mcp_server};

std::string missing_section(std::string_view section) {
    return fmt::format("is missing the [{}] section in vorn.toml", section);
}

// The sections a vorn.toml has, as far as the reasons below ask.
struct Sections {
    bool parameters = false;
    bool implementation = false;
    bool hook = false;
    bool server = false;
};

// The values are matched to the fields of `Sections` by position. All are bools, so a changed
// order would still compile and would give wrong reasons.
Sections sections_of(const CapabilityManifest& manifest) {
    return {manifest.parameters.has_value(), manifest.implementation.has_value(), manifest.hook.has_value(),
            manifest.server.has_value()};
}

// The top-level tables of a vorn.toml that does not load (a tool without
// [implementation] is refused by the loader), so the reason names what is
// missing rather than the whole file; none when it is not TOML at all.
std::optional<Sections> sections_of_text(const fs::path& file) {
    const Result<std::string> text = read_regular_text_file(file, std::size_t{1} << 20);
    if (!text) return std::nullopt;
    const Result<doc::Node> root = toml::parse(*text);
    if (!root) return std::nullopt;
    Sections found;
    for (const doc::Member& member : root->members()) {
        // Only the presence of a top-level key counts, not its contents; `|=` keeps an earlier
        // match when later keys differ.
        found.parameters |= member.key == "parameters";
        found.implementation |= member.key == "implementation";
        found.hook |= member.key == "hook";
        found.server |= member.key == "server";
    }
    return found;
}

// Says why a folder of this type cannot be taken on, or nothing when it can. An empty `manifest`
// means that no sections could be read, which matters to every type but skill and policy.
std::optional<std::string> reason_for(CapabilityType type, const std::optional<Sections>& manifest) {
    switch (type) {
        case CapabilityType::skill:
            return std::nullopt;
        case CapabilityType::tool:
            if (!manifest) return "has no vorn.toml, and a tool needs [parameters] and [implementation]";
            if (!manifest->parameters && !manifest->implementation)
                return "is missing the [parameters] and [implementation] sections in vorn.toml";
            if (!manifest->parameters) return missing_section("parameters");
            if (!manifest->implementation) return missing_section("implementation");
            return std::nullopt;
        case CapabilityType::hook:
            if (!manifest || !manifest->hook)
                return "is missing the [hook] section in vorn.toml; adopt a native hook with 'vorn add hook <path> "
                       "--hook-file <fragment>'";
            return std::nullopt;
        case CapabilityType::policy:
            return "cannot be installed yet";
        case CapabilityType::mcp_server:
            if (!manifest || !manifest->server) return missing_section("server");
            return std::nullopt;
    }
    return std::nullopt;
}

// Gives scanned and recorded paths the same separator, since `found_at` compares them as plain
// strings.
std::string normalised(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

Found found_at(const fs::path& root, const fs::path& dir, CapabilityType folder_type,
               const std::set<std::string>& tracked, bool lockfile_present) {
    std::optional<CapabilityManifest> manifest;
    std::optional<Sections> sections;
    struct stat st {};
    // `stat` follows links, so a link to a regular file counts as a manifest. If the call fails,
    // the folder is treated as having none.
    const bool has_manifest_file = ::stat((dir / "vorn.toml").c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (has_manifest_file) {
        if (auto loaded = load_manifest(dir)) {
            manifest = std::move(*loaded);
            sections = sections_of(*manifest);
        } else {
            // The loader refused the file, so its sections are read directly to give a precise
            // reason. `manifest` stays empty, and the type and id then come from the folder.
            sections = sections_of_text(dir / "vorn.toml");
        }
    }
    Found found;
    found.dir = dir;
    found.type = manifest ? manifest->type : folder_type;
    found.id = manifest ? manifest->id : utf8::lossy(dir.filename().native());
    found.path = normalised(relative_or_absolute_fs(dir, root));
    found.reason = reason_for(found.type, sections);
    // Being tracked takes precedence over having a reason: such a record keeps its reason but is
    // not marked blocked. Without a lockfile nothing can be tracked.
    if (lockfile_present && tracked.contains(found.path)) {
        found.status = ScanStatus::tracked;
    } else {
        found.status = found.reason ? ScanStatus::blocked : ScanStatus::untracked;
    }
    // What `declared_version` and `declared_description` give, from the one
    // load of vorn.toml above or one read of SKILL.md.
    if (has_manifest_file) {
        // A vorn.toml that did not load leaves both fields unset; SKILL.md is read only when there
        // is no manifest file at all.
        if (manifest) {
            found.version = manifest->version;
            found.description = manifest->description;
        }
    } else if (const Result<std::string> skill = read_text_file(dir / "SKILL.md")) {
        found.version = frontmatter_version(*skill);
        found.description = frontmatter_description(*skill);
    }
    // An empty description becomes an absent one, so the report shows null and not an empty
    // string.
    if (found.description && found.description->empty()) found.description.reset();
    found.agent = infer_from_path(dir).second;
    return found;
}

// Writes null for a missing value instead of leaving the key out, so every object in the report
// has the same keys.
void optional_string(json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
    w.key(key);
    if (value) {
        w.string(*value);
    } else {
        w.null();
    }
}

}  // namespace

std::string_view scan_status_name(ScanStatus status) {
    switch (status) {
        case ScanStatus::tracked:
            return "tracked";
        case ScanStatus::untracked:
            return "untracked";
        case ScanStatus::conflict:
            return "conflict";
        case ScanStatus::blocked:
            return "blocked";
    }
    return "";
}

std::set<std::string> tracked_paths(const Lockfile& lockfile) {
    std::set<std::string> paths;
    for (const auto& [name, entry] : lockfile.capabilities) {
        for (const auto& [harness, target] : entry.targets) {
            // Brings the path to the form `found_at` builds, for example ".claude\skills\review\"
            // to ".claude/skills/review". A trailing slash left in place would make an installed
            // folder look untracked.
            std::string path = normalised(target.installed_path);
            while (!path.empty() && path.back() == '/') path.pop_back();
            paths.insert(std::move(path));
        }
    }
    return paths;
}

// Adds `folder` to `out` if it holds at least one entry that is not a directory, and then does not
// look below it. Otherwise it goes into the subfolders, down to depth 3. `discover` starts at
// depth 1 with the type folder, so the deepest folders examined are two levels below that. Folders
// that hold nothing add nothing.
Status collect_dirs(const fs::path& folder, int depth, std::vector<fs::path>& out) {
    std::error_code ec;
    std::vector<fs::path> folders;
    bool holds_other = false;
    fs::directory_iterator it(folder, ec);
    const auto io_error = [&](const std::error_code& error) {
        return VornError::make(ErrorKind::io,
                               fmt::format("failed to read {}: {}", utf8::lossy(folder.native()), error.message()));
    };
    if (ec) return fail(io_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(io_error(ec));
        // Does not follow links, so a link to a directory counts as a non-directory entry and is
        // never entered. This also keeps link cycles out of the walk.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return fail(io_error(ec));
        if (fs::is_directory(status)) {
            folders.push_back(it->path());
        } else {
            holds_other = true;
        }
    }
    // A failed `increment` turns the iterator into the end iterator, so the loop stops without
    // reaching its own check. Without this test a partly read folder would pass as complete.
    if (ec) return fail(io_error(ec));
    if (holds_other) {
        out.push_back(folder);
        return {};
    }
    if (depth >= 3) return {};
    // Directory iteration has no defined order; sorting by name makes the walk repeatable.
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const fs::path& sub : folders) VORN_TRY(collect_dirs(sub, depth + 1, out));
    return {};
}

Result<std::vector<Found>> discover(const fs::path& root, const std::set<std::string>& tracked, bool lockfile_present) {
    // A set, so that adapters with the same folder prefix cause one scan. Scanning a folder twice
    // would give each capability two records, and `mark_conflicts` would take them for a conflict.
    std::set<std::string> harness_folders;
    for (const AdapterKind kind : all_adapter_kinds()) {
        const AgentAdapter& adapter = adapter_for(kind);
        const bool takes_any =
            std::ranges::any_of(kScannedTypes, [&](CapabilityType t) { return adapter.supports(t); });
        if (takes_any && adapter.detect(root)) harness_folders.emplace(adapter.dir_prefix());
    }
    std::vector<Found> records;
    for (const std::string& harness_folder : harness_folders) {
        for (const CapabilityType type : kScannedTypes) {
            const fs::path type_dir = root / harness_folder / std::string(type_folder(type));
            std::error_code ec;
            // A harness need not have a folder for each type, so a missing one is skipped without
            // an error.
            if (!fs::is_directory(type_dir, ec)) continue;
            std::vector<fs::path> candidates;
            VORN_TRY(collect_dirs(type_dir, 1, candidates));
            for (const fs::path& dir : candidates)
                records.push_back(found_at(root, dir, type, tracked, lockfile_present));
        }
    }
    std::stable_sort(records.begin(), records.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    return records;
}

// Counts untracked records by id alone, whatever their type or harness, then marks each whose id
// occurs at least twice. Two untracked 'review' folders under different harnesses both become
// conflicts; one tracked and one untracked 'review' leave the second untracked. Counting finishes
// before any status changes, so the first of a pair is marked too.
void mark_conflicts(std::vector<Found>& records) {
    std::map<std::string, std::size_t> counts;
    for (const Found& record : records)
        if (record.status == ScanStatus::untracked) ++counts[record.id];
    for (Found& record : records)
        if (record.status == ScanStatus::untracked && counts[record.id] >= 2) record.status = ScanStatus::conflict;
}

// The pointers refer to elements of `records`, so that vector must outlive the result and must not
// be resized or sorted while it is in use.
std::vector<const Found*> selection(const std::vector<Found>& records) {
    std::vector<const Found*> selected;
    for (const Found& record : records)
        if (record.status == ScanStatus::untracked) selected.push_back(&record);
    return selected;
}

// Keys are written in alphabetical order. `initialized` describes the project and so has the same
// value in each object; with no records the result is an empty array.
std::string report_json(const std::vector<Found>& records, bool no_lockfile) {
    json::Writer w;
    w.begin_array();
    for (const Found& record : records) {
        w.begin_object();
        w.key("agent").string(record.agent);
        optional_string(w, "description", record.description);
        w.key("id").string(record.id);
        w.key("initialized").boolean(!no_lockfile);
        w.key("path").string(record.path);
        optional_string(w, "reason", record.reason);
        w.key("status").string(scan_status_name(record.status));
        w.key("type").string(type_name(record.type));
        optional_string(w, "version", record.version);
        w.end_object();
    }
    w.end_array();
    return w.take() + "\n";
}

}  // namespace vorn::cli
