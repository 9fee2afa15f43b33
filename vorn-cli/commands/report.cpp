/*
 * Writes two Markdown files from the project's lockfile: an index of one harness's capabilities
 * and a report over all of them. Both commands collect the same inventory rows, render them to
 * text, replace the target file and print where it went. The index first settles which harness is
 * meant and drops the rows of the others. Errors pass straight up, so the closing line appears
 * only after the file is written.
 */
#include "vorn-cli/commands/report.h"

#include <fmt/format.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/commands/mod.h"
#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/install_scope.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/report/capability_markdown.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/scope_journal.h"
#include "vorn-core/util/text_file.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

// Creates the missing parent folders and replaces the file whole.
Status write_markdown(const fs::path& path, std::string_view text) {
    // A bare name such as "out.md" has no parent part, so there is no folder to create. Otherwise
    // the folders must come first, since the write needs a place to put the file.
    if (path.has_parent_path()) VORN_TRY(journal_create_folders(path.parent_path()));
    return write_file_atomically(path, text);
}

Result<std::vector<InventoryRow>> project_rows(const fs::path& root) {
    const Lockfile lockfile = VORN_TRY(require_lockfile(root));
    return collect_lockfile_inventory(root, lockfile, "project", std::nullopt, std::nullopt);
}

}  // namespace

Status cmd_generate_index(const fs::path& root, const std::optional<std::string>& agent,
                          const std::optional<fs::path>& output) {
    std::vector<std::string> given;
    if (agent) given.push_back(*agent);
    const std::vector<std::string> selected = VORN_TRY(resolve_agent_selection(root, given, false));
    // Only the first selected id counts, so a project set up for several harnesses gets the index
    // of one. This relies on a successful selection holding at least one id.
    const std::string& id = selected.front();
    const auto kind = adapter_kind_from_id(id);
    if (!kind) {
        return fail(VornError::usage(fmt::format("unknown harness '{}'", id))
                        .with_hint("run 'vorn harness list' to see available harnesses"));
    }
    const AgentAdapter& adapter = adapter_for(*kind);

    std::vector<InventoryRow> rows = VORN_TRY(project_rows(root));
    // The inventory covers the whole project; a row stays only when its target equals the
    // adapter's id.
    std::erase_if(rows, [&](const InventoryRow& row) { return row.target != adapter.id(); });
    // A given output is taken as it is and not joined to `root`; only the default lies in the
    // harness's own folder.
    const fs::path path = output ? *output : root / std::string(adapter.dir_prefix()) / "CAPABILITIES.md";
    VORN_TRY(write_markdown(path, render_index_markdown(adapter.display_name(), std::move(rows))));
    out_line(fmt::format("generated index for {} -> {}", adapter.id(), relative_or_absolute_fs(path, root)));
    return {};
}

Status cmd_generate_report(const fs::path& root, const std::optional<fs::path>& output) {
    std::vector<InventoryRow> rows = VORN_TRY(project_rows(root));
    const fs::path path = output ? *output : root / "vorn-report.md";
    VORN_TRY(write_markdown(path, render_report_markdown(std::move(rows))));
    out_line(fmt::format("generated report -> {}", relative_or_absolute_fs(path, root)));
    return {};
}

}  // namespace vorn::cli
