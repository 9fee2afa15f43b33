/*
 * Probes the MCP servers recorded in one scope's lockfile and reports the status of each as a
 * table or JSON. The lockfile gives the server list, optionally narrowed by agent, and the probe
 * results feed the report, the hint about slow starts and the exit status in that order. With no
 * matching servers the command succeeds without starting a probe.
 */
#include "vorn-cli/commands/mcp_doctor.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "vorn-cli/commands/mod.h"
#include "vorn-cli/display.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/mcp/doctor.h"
#include "vorn-core/mcp/mcp_client.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/util/process.h"

namespace vorn::cli {

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

// Red with a cross is the starting choice, so any status other than "ok" and "missing env", such
// as "timeout", is shown as a failure.
std::string style_doctor_status(std::string_view status) {
    std::string_view icon = "✗";
    std::string_view code = "31";
    if (status == "ok") {
        icon = "✓";
        code = "32";
    } else if (status == "missing env") {
        icon = "?";
        code = "33";
    }
    return fmt::format("{} {}", paint(icon, code), paint(status, code));
}

Status cmd_mcp_doctor(const std::filesystem::path& root, std::span<const std::string> agent, bool global, bool json,
                      bool ignore_failures, std::uint64_t timeout_secs) {
    // The home folder is looked up only for the global scope, so a project check works without
    // one.
    const std::filesystem::path base = global ? VORN_TRY(home_dir()) : root;
    const Lockfile lockfile = VORN_TRY(require_scoped_lockfile(base, global ? Scope::global : Scope::project));
    const auto servers = doctor_servers(lockfile, agent);
    if (servers.empty()) {
        print(fmt::format("no mcp-server capabilities installed in {} scope\n", global ? "global" : "project"));
        return {};
    }

    const auto rows = block_on_oci([&] {
        // Each server leads its own process group, out of reach of the
        // terminal's Ctrl-C: an interrupt ends them before the program.
        const EndChildrenOnInterrupt end_servers_on_interrupt;
        // The guard above lives until this call has returned, so it covers the whole probe and is
        // gone before the report is printed.
        return probe_servers(servers, timeout_secs);
    });

    if (json) {
        print(doctor_rows_json(rows) + "\n");
    } else {
        std::vector<std::vector<std::string>> cells;
        for (const auto& row : rows) {
            cells.push_back(
                {row.id, row.transport, joined(row.harnesses), style_doctor_status(row.status), row.detail});
        }
        print(render_table({"ID", "TRANSPORT", "HARNESSES", "STATUS", "DETAIL"}, cells) + "\n");
    }
    // A server started through npx or uvx fetches its package on its first
    // start, which can take longer than the probe waits.
    std::vector<std::string> slow;
    // Limited to stdio servers, since an http server is not started here and a timeout there has
    // no download to explain it.
    for (const auto& row : rows)
        if (row.transport == "stdio" && row.status == "timeout") slow.push_back(row.id);
    if (!slow.empty())
        err_line(
            fmt::format("note: {} did not answer within {}; a server's first start may still be downloading "
                        "it, so try again with a longer --timeout (for example --timeout 90)",
                        joined(slow), mcp_client::format_timeout(timeout_secs)));

    // Comes last so that the report and the note are issued before the failure exit. With
    // ignore_failures the command returns success whatever the rows say.
    if (!ignore_failures && std::ranges::any_of(rows, row_failed)) exit_failed();
    return {};
}

}  // namespace vorn::cli
