// The MCP probe: does an installed server start (or answer over HTTP),
// complete the `initialize` handshake and list its tools? `probe` checks the
// variables the server's references name, dispatches by transport, bounds the
// handshake by the time-out, and turns every outcome into a `ProbeReport`.
// Over standard input/output the server is a child process spoken to with
// one compact JSON message per line; it is always killed and reaped before
// `probe` returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/mcp/jsonrpc.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/mcp_server.h"
#include "vorn-core/util/process.h"

namespace vorn {

// The outcome of probing one server. `status` is one of "ok", "missing env",
// "spawn failed", "timeout", "protocol error", "unauthorized", "unreachable".
struct ProbeReport {
    std::string status;
    std::string detail;
    std::vector<std::string> tools;  // in the server's order; empty unless "ok"
    bool operator==(const ProbeReport&) const = default;
};

}  // namespace vorn

namespace vorn::mcp_client {

// Probes one server with a time-out of `timeout_secs` seconds around the
// handshake (after the process has started); a time-out too large for a
// deadline means no limit. Never fails: every outcome is a report.
ProbeReport probe(const McpServerConfig& server, std::uint64_t timeout_secs);

// The variables named by the server's env and header references that are
// unset or not UTF-8 (an empty value counts as set), sorted, distinct.
std::vector<std::string> unset_env_vars(const McpServerConfig& server);

// "10s" for whole seconds, "0ns" for zero.
std::string format_timeout(std::uint64_t seconds);

// The handshake over a started server: writes `initialize`, reads its answer,
// writes the notification and `tools/list`, and gives the listed tool names.
// None when the deadline passed first.
Result<std::optional<std::vector<std::string>>> handshake(Child& server, const Deadline& deadline);

// Writes one request or notification line. False when the deadline passed.
Result<bool> send_request(Child& server, std::int64_t id, std::string_view method, const nlohmann::json& params,
                          const Deadline& deadline);
Result<bool> send_notification(Child& server, std::string_view method, const nlohmann::json& params,
                               const Deadline& deadline);
// The compact JSON text of `message` (keys in byte order) and a line feed,
// all of it; kind `io` with the system's text when the write fails.
Result<bool> write_line(Child& server, const nlohmann::json& message, const Deadline& deadline);

// Reads lines until one answers `id` (blank lines, lines that are not JSON,
// notifications and answers to other ids are skipped) and gives what the
// probe uses of its `result` (`mcp::read_answer`: the deadline is looked at
// while a long line is read too). An `error` member, whatever its value, is kind
// `source` "server returned an error: {}"; the end of the output first is
// kind `source` "server closed stdout before responding"; a line longer than
// the bound on a message is kind `source` "answer larger than 16 MiB"; a read
// error or a line that is not UTF-8 is kind `io`. None when the deadline
// passed, while waiting or while a line was read; `keep_reading`, when
// given, stands in for the deadline's clock in the latter.
Result<std::optional<mcp::Answer>> read_response(Child& server, std::int64_t id, const Deadline& deadline,
                                                 const mcp::KeepReading& keep_reading = {});

}  // namespace vorn::mcp_client
