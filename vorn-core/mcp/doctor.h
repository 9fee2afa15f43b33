// The rows of `vorn mcp doctor`: which recorded servers of a lockfile are
// probed, the probes one after another, and the rows as JSON.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/mcp_server.h"

namespace vorn {

// One server to probe: its capability id, the server record of its lock
// entry, and every harness id of the entry's targets in byte order.
struct DoctorServer {
    std::string id;
    McpServerConfig server;
    std::vector<std::string> harnesses;
};

struct DoctorRow {
    std::string id;
    std::string transport;  // "stdio" or "http"
    std::vector<std::string> harnesses;
    std::string status;
    std::string detail;
    std::vector<std::string> tools;
    bool operator==(const DoctorRow&) const = default;
};

// The mcp-server entries with a server record, sorted by id; with a filter,
// only those with a harness id equal to one of its values (compared exactly,
// no aliases).
std::vector<DoctorServer> doctor_servers(const Lockfile& lockfile, std::span<const std::string> harness_filter);

// Probes the servers one after another, each with the time-out, and pairs
// each with its report, in order.
std::vector<DoctorRow> probe_servers(const std::vector<DoctorServer>& servers, std::uint64_t timeout_secs);

// A row fails unless its status is exactly "ok".
bool row_failed(const DoctorRow& row);

// The rows as a pretty JSON array of objects with the keys id, transport,
// harnesses, status, detail, tools, in that order.
std::string doctor_rows_json(const std::vector<DoctorRow>& rows);

}  // namespace vorn
