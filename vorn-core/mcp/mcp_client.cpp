#include "vorn-core/mcp/mcp_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "vorn-core/mcp/jsonrpc.h"
#include "vorn-core/mcp/mcp_http.h"
#include "vorn-core/model/credential_shape.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn::mcp_client {

namespace {

// The value of a variable when it is set and UTF-8.
std::optional<std::string> read_var(const std::string& name) {
    const char* raw = std::getenv(name.c_str());
    if (raw == nullptr || !utf8::is_valid(raw)) return std::nullopt;
    return std::string(raw);
}

ProbeReport report(std::string status, std::string detail) {
    return ProbeReport{std::move(status), std::move(detail), {}};
}

ProbeReport ok(std::vector<std::string> tools) {
    return ProbeReport{"ok", fmt::format("{} tool(s)", tools.size()), std::move(tools)};
}

// The request time-out of the HTTP transport: the probe's time-out, held to
// a year so that the client's own clock arithmetic cannot overflow.
std::chrono::milliseconds request_timeout(std::uint64_t seconds) {
    constexpr std::uint64_t year = 365ull * 24 * 60 * 60;
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, year)));
}

ProbeReport probe_http(const McpServerConfig& server, std::uint64_t timeout_secs) {
    const Deadline deadline = deadline_after_seconds(timeout_secs);
    auto tools = mcp_http::handshake(server, request_timeout(timeout_secs), deadline);
    if (tools) return ok(std::move(*tools));
    switch (tools.error().error_class) {
        case mcp_http::ErrorClass::timed_out:
            return report("timeout", fmt::format("no response within {}", format_timeout(timeout_secs)));
        case mcp_http::ErrorClass::unauthorized:
            return report("unauthorized", tools.error().text);
        case mcp_http::ErrorClass::unreachable:
            return report("unreachable", tools.error().text);
        case mcp_http::ErrorClass::protocol:
            break;
    }
    return report("protocol error", tools.error().text);
}

ProbeReport probe_stdio(const McpServerConfig& server, std::uint64_t timeout_secs) {
    if (!server.command || utf8::is_blank(*server.command)) return report("spawn failed", "no command configured");
    ProcessSpec spec;
    spec.program = *server.command;
    spec.args = server.args;
    spec.max_output = mcp::kMaxMessageBytes;
    for (const auto& [name, ref] : server.env) {
        if (auto value = read_var(ref.from_env)) spec.set_env[name] = std::move(*value);
    }
    auto child = Child::start(spec);
    if (!child) {
        const auto& error = child.error();
        return report("spawn failed", error.source ? error.source->message() : error.message);
    }
    const Deadline deadline = deadline_after_seconds(timeout_secs);
    auto tools = handshake(*child, deadline);
    child->kill_and_reap();
    if (!tools) return report("protocol error", tools.error().message);
    if (!*tools) return report("timeout", fmt::format("no response within {}", format_timeout(timeout_secs)));
    return ok(std::move(**tools));
}

}  // namespace

std::string format_timeout(std::uint64_t seconds) { return seconds == 0 ? "0ns" : fmt::format("{}s", seconds); }

std::vector<std::string> unset_env_vars(const McpServerConfig& server) {
    std::vector<std::string> missing;
    for (const auto& [name, ref] : server.env) {
        if (!read_var(ref.from_env)) missing.push_back(ref.from_env);
    }
    for (const auto& [name, ref] : server.headers) {
        if (!read_var(ref.from_env)) missing.push_back(ref.from_env);
    }
    std::ranges::sort(missing);
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    return missing;
}

ProbeReport probe(const McpServerConfig& server, std::uint64_t timeout_secs) {
    if (auto missing = unset_env_vars(server); !missing.empty()) {
        std::string names;
        // A name that carries a credential is a pasted secret, never shown.
        for (const auto& name : missing) names += (names.empty() ? "" : ", ") + shown_name(name);
        return report("missing env", fmt::format("export {}", names));
    }
    if (server.transport == McpTransport::http) return probe_http(server, timeout_secs);
    return probe_stdio(server, timeout_secs);
}

Result<bool> write_line(Child& server, const nlohmann::json& message, const Deadline& deadline) {
    return server.write_all(json::to_compact(message) + "\n", deadline);
}

Result<bool> send_request(Child& server, std::int64_t id, std::string_view method, const nlohmann::json& params,
                          const Deadline& deadline) {
    return write_line(server, mcp::request_message(id, method, params), deadline);
}

Result<bool> send_notification(Child& server, std::string_view method, const nlohmann::json& params,
                               const Deadline& deadline) {
    return write_line(server, mcp::notification_message(method, params), deadline);
}

Result<std::optional<mcp::Answer>> read_response(Child& server, std::int64_t id, const Deadline& deadline,
                                                 const mcp::KeepReading& keep_reading_instead) {
    const mcp::KeepReading keep_reading = keep_reading_instead ? keep_reading_instead : mcp::before(deadline);
    for (;;) {
        auto read = VORN_TRY(server.read_line(deadline));
        if (read.kind == LineRead::Kind::timed_out) return std::nullopt;
        if (read.kind == LineRead::Kind::too_long) {
            return fail(VornError::make(ErrorKind::source, std::string(mcp::kMessageTooLarge)));
        }
        if (read.kind == LineRead::Kind::end) {
            return fail(VornError::make(ErrorKind::source, "server closed stdout before responding"));
        }
        if (!utf8::is_valid(read.text)) {
            return fail(VornError::make(ErrorKind::io, "stream did not contain valid UTF-8"));
        }
        const std::string_view line = utf8::trim(read.text);
        if (line.empty()) continue;
        auto message = mcp::read_answer(line, id, keep_reading);
        if (!message || message->reading == mcp::Reading::other_message) continue;
        if (message->reading == mcp::Reading::stopped) return std::nullopt;
        if (message->answer.error) {
            return fail(VornError::make(ErrorKind::source, fmt::format("server returned an error: {}",
                                                                       json::to_compact(*message->answer.error))));
        }
        return std::optional(std::move(message->answer));
    }
}

Result<std::optional<std::vector<std::string>>> handshake(Child& server, const Deadline& deadline) {
    using Tools = std::optional<std::vector<std::string>>;
    if (!VORN_TRY(send_request(server, mcp::kInitializeId, "initialize", mcp::initialize_params(), deadline))) {
        return Tools();
    }
    if (!VORN_TRY(read_response(server, mcp::kInitializeId, deadline))) return Tools();
    if (!VORN_TRY(send_notification(server, "notifications/initialized", nlohmann::json::object(), deadline))) {
        return Tools();
    }
    if (!VORN_TRY(send_request(server, mcp::kToolsListId, "tools/list", nlohmann::json::object(), deadline))) {
        return Tools();
    }
    auto answer = VORN_TRY(read_response(server, mcp::kToolsListId, deadline));
    if (!answer) return Tools();
    return Tools(std::move(answer->tools));
}

}  // namespace vorn::mcp_client
