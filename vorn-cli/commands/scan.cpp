/*
 * Scans the harness folders of a project for capabilities, then either reports what it found or
 * adopts it into the lockfile. The scan feeds both ways: records are discovered against the paths
 * already tracked, conflicts are marked, and the resulting status decides what the table says and
 * what may be adopted. Adoption works on pointers into the record list, so that list must stay
 * unchanged until it ends. Without a lockfile the report still works, while adoption is refused.
 */
#include "vorn-cli/commands/scan.h"

#include <cstdio>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/commands/add.h"
#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/scan.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The switch has no default case, so a compiler can warn when ScanStatus gains a value; the empty
// string after it only serves values outside the enumeration.
std::string_view status_icon(ScanStatus status) {
    switch (status) {
        case ScanStatus::tracked:
            return "✓";
        case ScanStatus::untracked:
            return "+";
        case ScanStatus::conflict:
            return "!";
        case ScanStatus::blocked:
            return "·";
    }
    return "";
}

std::string_view status_colour(ScanStatus status) {
    switch (status) {
        case ScanStatus::tracked:
            return "32";
        case ScanStatus::untracked:
            return "36";
        case ScanStatus::conflict:
            return "33";
        case ScanStatus::blocked:
            return "2";
    }
    return "";
}

// The record whose folder `typed` names (relative to the project root, or
// through a link), or the refusal for it.
Result<const Found*> chosen_record(const fs::path& root, const std::vector<Found>& records, const fs::path& typed) {
    // Both sides of the comparison are brought to canonical form, so a link or a detour still
    // matches. With the root at /p, "skills/../skills/a" becomes /p/skills/a and meets the record
    // of that folder.
    const fs::path wanted = canonical_or_self(absolutize(root, typed.native()));
    const std::string shown = utf8::lossy(typed.native());
    for (const Found& record : records) {
        if (canonical_or_self(record.dir) != wanted) continue;
        // The first record with the wanted folder decides, as each case returns. Only an untracked
        // one is handed out; the others are refused with the reason that fits their status.
        switch (record.status) {
            case ScanStatus::untracked:
                // The pointer leads into `records`, so it is good only while that vector is
                // neither changed nor destroyed.
                return &record;
            case ScanStatus::tracked:
                return fail(VornError::make(ErrorKind::refused, fmt::format("'{}' is already tracked", record.path)));
            case ScanStatus::conflict:
                return fail(VornError::make(ErrorKind::refused, fmt::format("'{}' shares the id '{}' with another "
                                                                            "directory",
                                                                            record.path, record.id))
                                .with_hint("adopt one explicitly with 'vorn add <path> --name <name>'"));
            case ScanStatus::blocked:
                return fail(
                    VornError::make(ErrorKind::refused, fmt::format("'{}' cannot be tracked as it stands: it {}",
                                                                    record.path, record.reason.value_or(""))));
        }
    }
    return fail(
        VornError::make(ErrorKind::not_found, fmt::format("'{}' is not a capability directory this scan found", shown))
            .with_hint("run 'vorn scan' to see the paths it can adopt"));
}

Status adopt(const fs::path& root, const std::vector<Found>& records, std::span<const fs::path> paths,
             bool has_lockfile) {
    // Comes before any path is looked at, so a folder without a project gets the advice to run
    // init and not a complaint about a path.
    if (!has_lockfile)
        return fail(VornError::make(ErrorKind::not_found,
                                    fmt::format("{} is missing", relative_or_absolute_fs(project_lockfile(root), root)))
                        .with_hint("run 'vorn init' first; 'vorn scan' alone needs no project"));
    std::vector<const Found*> selected;
    if (paths.empty()) {
        selected = selection(records);
    } else {
        // Every path is checked before the first adoption.
        for (const fs::path& path : paths) selected.push_back(VORN_TRY(chosen_record(root, records, path)));
    }
    // Having nothing to do is a success, for instance when all that was found is tracked already.
    if (selected.empty()) {
        out_line("nothing to adopt");
        return {};
    }
    std::size_t adopted = 0;
    std::size_t failed = 0;
    for (const Found* record : selected) {
        // One failure does not stop the rest. With three records of which the second fails, the
        // first and third are adopted, the output says "adopted 2 capabilities", and the command
        // then fails with "1 of 3 could not be adopted".
        if (const Status added = cmd_add_local_path(root, record->dir, record->agent, record->type); added) {
            ++adopted;
        } else {
            err_line(fmt::format("could not adopt {}: {}", record->path, added.error().message));
            ++failed;
        }
    }
    if (adopted > 0) {
        out_line(fmt::format("adopted {} {}", adopted, adopted == 1 ? "capability" : "capabilities"));
        out_line("these have no upstream source, so 'vorn outdated' cannot check them for updates");
    }
    // The command fails even if some adoptions worked; those are not taken back.
    if (failed > 0)
        return fail(
            VornError::make(ErrorKind::refused, fmt::format("{} of {} could not be adopted", failed, selected.size())));
    return {};
}

}  // namespace

std::string style_scan_status(ScanStatus status) {
    return fmt::format("{} {}", paint(status_icon(status), status_colour(status)),
                       paint(scan_status_name(status), status_colour(status)));
}

std::string report_table(const fs::path& root, const std::vector<Found>& records, bool no_lockfile) {
    if (records.empty()) {
        // A set, so adapters that share a folder prefix name it once and the folders are listed in
        // sorted order.
        std::set<std::string> detected;
        for (const AdapterKind kind : all_adapter_kinds())
            if (adapter_for(kind).detect(root)) detected.emplace(adapter_for(kind).dir_prefix());
        if (detected.empty()) return "no capabilities found in this project (no harness folder found)\n";
        return fmt::format("no capabilities found in {}\n", fmt::join(detected, ", "));
    }
    std::vector<std::vector<std::string>> rows;
    // Looking up a status that no record had adds it with a count of 0, so the summary tests below
    // need no search first.
    std::map<ScanStatus, std::size_t> counts;
    for (const Found& record : records) {
        rows.push_back({record.path, record.id, style_capability_type(record.type), record.version.value_or("—"),
                        record.agent, style_scan_status(record.status)});
        ++counts[record.status];
    }
    std::string text = render_table({"PATH", "ID", "TYPE", "VERSION", "AGENT", "STATUS"}, rows) + "\n";
    if (counts[ScanStatus::tracked] != 0) text += fmt::format("{} already tracked\n", counts[ScanStatus::tracked]);
    if (counts[ScanStatus::conflict] != 0)
        text += fmt::format(
            "{} share an id with another directory; adopt one explicitly with 'vorn add <path> --name <name>'\n",
            counts[ScanStatus::conflict]);
    // These lines follow the order of the records. A blocked record without a reason shows in the
    // table but gets no line here.
    for (const Found& record : records)
        if (record.status == ScanStatus::blocked && record.reason)
            text += fmt::format("{} {}\n", record.path, *record.reason);
    if (const std::size_t untracked = counts[ScanStatus::untracked]; untracked != 0) {
        // The advice follows the rule in `adopt`, which refuses to work without a lockfile: init
        // has to be named first when there is none.
        text += no_lockfile ? fmt::format("{} untracked; run 'vorn init' first, then 'vorn scan --adopt'\n", untracked)
                            : fmt::format("{} untracked; track them with 'vorn scan --adopt'\n", untracked);
    }
    return text;
}

Status cmd_scan(const fs::path& root, bool adopt_found, std::span<const fs::path> paths, bool json) {
    if (!adopt_found && !paths.empty())
        return fail(VornError::usage("paths select what to adopt, so they need --adopt")
                        .with_hint("run 'vorn scan' with no arguments to see what is there"));

    std::error_code ec;
    // The link itself is examined and not its target, so a vorn.lock that is a dangling link still
    // counts as present. Reading it can then fail openly instead of the folder passing for one
    // without a project.
    const fs::file_status entry = fs::symlink_status(project_lockfile(root), ec);
    const bool has_lockfile = !ec && fs::exists(entry);
    std::set<std::string> tracked;
    // Without a lockfile the set stays empty, so no path is known as tracked; a lockfile that
    // cannot be read ends the scan here.
    if (has_lockfile) tracked = tracked_paths(VORN_TRY(require_scoped_lockfile(root, Scope::project)));

    std::vector<Found> records = VORN_TRY(discover(root, tracked, has_lockfile));
    // Must run between discovery and use: both the adoption and the reports read the status it
    // sets, and a clash of ids shows only once all records are known.
    mark_conflicts(records);
    // Adoption prints its own lines, so neither form of the report follows it.
    if (adopt_found) return adopt(root, records, paths, has_lockfile);
    write_out(json ? report_json(records, !has_lockfile) : report_table(root, records, !has_lockfile));
    return {};
}

}  // namespace vorn::cli
