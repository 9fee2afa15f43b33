/*
 * Selects the MCP servers of a lockfile, probes them in turn and renders the results as JSON. The
 * order set during selection carries through the probes to the output, because each stage walks
 * the previous stage's vector from front to back.
 */
#include "vorn-core/mcp/doctor.h"

#include <algorithm>

#include "vorn-core/mcp/mcp_client.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/util/json_writer.h"

namespace vorn {

std::vector<DoctorServer> doctor_servers(const Lockfile& lockfile, std::span<const std::string> harness_filter) {
    std::vector<DoctorServer> servers;
    for (const auto& [id, entry] : lockfile.capabilities) {
        // The server record is optional, so this test must come before the dereference below.
        if (entry.type != CapabilityType::mcp_server || !entry.server) continue;
        DoctorServer s{id, *entry.server, {}};
        for (const auto& [harness, target] : entry.targets) s.harnesses.push_back(harness);
        // One shared harness is enough to keep the entry. With a filter, an entry without targets
        // is dropped, since none_of holds for an empty list.
        if (!harness_filter.empty() && std::ranges::none_of(s.harnesses, [&](const std::string& h) {
                return std::ranges::find(harness_filter, h) != harness_filter.end();
            })) {
            continue;
        }
        servers.push_back(std::move(s));
    }
    std::ranges::stable_sort(servers, {}, &DoctorServer::id);
    return servers;
}

std::vector<DoctorRow> probe_servers(const std::vector<DoctorServer>& servers, std::uint64_t timeout_secs) {
    std::vector<DoctorRow> rows;
    rows.reserve(servers.size());
    for (const auto& s : servers) {
        // The time-out applies to each server, so three servers at 10 seconds can take about 30. A
        // failed probe is still a report and does not stop the later ones.
        ProbeReport report = mcp_client::probe(s.server, timeout_secs);
        rows.push_back(DoctorRow{s.id, std::string(transport_name(s.server.transport)), s.harnesses,
                                 std::move(report.status), std::move(report.detail), std::move(report.tools)});
    }
    return rows;
}

bool row_failed(const DoctorRow& row) { return row.status != "ok"; }

std::string doctor_rows_json(const std::vector<DoctorRow>& rows) {
    // An empty list is still written as an array, so every row has the same keys.
    auto strings = [](json::Writer& w, const std::vector<std::string>& items) {
        w.begin_array();
        for (const auto& item : items) w.string(item);
        w.end_array();
    };
    json::Writer w;
    w.begin_array();
    for (const auto& row : rows) {
        w.begin_object();
        w.key("id").string(row.id);
        w.key("transport").string(row.transport);
        w.key("harnesses");
        strings(w, row.harnesses);
        w.key("status").string(row.status);
        w.key("detail").string(row.detail);
        w.key("tools");
        strings(w, row.tools);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

}  // namespace vorn
