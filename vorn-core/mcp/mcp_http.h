// The MCP probe over HTTP: the same handshake as over standard input/output
// (`initialize`, "notifications/initialized", `tools/list`), each message the
// body of one POST to the server's URL, answered with a JSON body or a
// server-sent event stream. Failures fall into the classes the probe reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/mcp/jsonrpc.h"
#include "vorn-core/model/mcp_server.h"
#include "vorn-core/util/http.h"
#include "vorn-core/util/process.h"

namespace vorn::mcp_http {

enum class ErrorClass : std::uint8_t {
    unauthorized,  // the server answered 401 or 403
    unreachable,   // no client, a request that timed out, connecting or sending failed
    protocol,      // everything else
    timed_out,     // the probe's deadline passed first
};

struct HttpProbeError {
    ErrorClass error_class = ErrorClass::protocol;
    std::string text;  // never holds a header value or a URL password
};

template <class T>
using HttpResult = std::expected<T, HttpProbeError>;

// One handshake's client state: the headers built from the server's header
// references, the URL, the time-out of each request, and the session id and
// protocol version the server gave.
class Session {
public:
    // Builds the default headers: for each header reference in name order,
    // the rendered value of its variable (a reference whose variable cannot
    // be read is left out). Protocol "'{}' is not a valid header name", or
    // "the value of {} is not valid in an HTTP header" naming the variable.
    // `keep_reading`, when given, stands in for the deadline's clock while
    // an answer is read.
    static HttpResult<Session> create(const McpServerConfig& server, std::string url,
                                      std::chrono::milliseconds request_timeout, Deadline deadline = std::nullopt,
                                      mcp::KeepReading keep_reading = {});

    // Sends request `id` and gives what the probe uses of its answer
    // (`mcp::read_answer`); an answer with an `error` member is Protocol
    // "{method} returned an error: {compact JSON}". The deadline passing
    // while the answer is read gives `timed_out`.
    HttpResult<mcp::Answer> request(std::int64_t id, std::string_view method, const nlohmann::json& params);

    // Sends a notification; the answer's body is not read and a session id
    // it carries is not remembered.
    HttpResult<void> notify(std::string_view method, const nlohmann::json& params);

    // Takes the "mcp-session-id" header of a response, when it has one.
    void remember_session(const http::Headers& headers);

    // Takes the `protocolVersion` text of an `initialize` result when it is
    // a valid header value; otherwise (none) forgets the version.
    void adopt_negotiated_version(const std::optional<std::string>& version);

    const std::optional<std::string>& session_id() const { return session_id_; }
    const std::optional<std::string>& protocol_version() const { return protocol_version_; }

    // The headers of every POST, in order: the default headers, then
    // Content-Type, Accept, User-Agent, and the session id and protocol
    // version once known.
    http::Headers request_headers() const;

private:
    class Reader;
    // POSTs `message`; `reader` (none for a notification) reads the answer
    // to request `id` from a success response's body. Gives the response head.
    HttpResult<http::Response> post(const nlohmann::json& message, Reader* reader);

    std::string url_;
    http::Headers default_headers_;
    std::chrono::milliseconds request_timeout_{0};
    Deadline deadline_;
    mcp::KeepReading keep_reading_;
    std::optional<std::string> session_id_;
    std::optional<std::string> protocol_version_;
};

// The handshake with the server at its `url` (as configured, untrimmed):
// the tool names it lists. Protocol "no url configured" for a missing or
// blank URL. Every request is limited by `request_timeout` and the deadline,
// whichever comes first; the deadline passing gives `timed_out`, also while
// an answer is read (`keep_reading`, when given, stands in for the
// deadline's clock there).
HttpResult<std::vector<std::string>> handshake(const McpServerConfig& server, std::chrono::milliseconds request_timeout,
                                               const Deadline& deadline, const mcp::KeepReading& keep_reading = {});

// The class of a failure of the HTTP client before a response arrived:
// a time-out is Unreachable "the server did not respond in time: {}",
// a failure to connect or send Unreachable with the client's text, anything
// else Protocol with the client's text.
HttpProbeError classify_transport_error(const http::Error& error);

// True when `value` may be sent as an HTTP header value: no control
// character but tab, no DEL.
bool valid_header_value(std::string_view value);
// True when `name` is an HTTP header name (a non-empty token).
bool valid_header_name(std::string_view name);

}  // namespace vorn::mcp_http
