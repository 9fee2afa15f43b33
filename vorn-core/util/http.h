// The one HTTP client of the program: a blocking request over libcurl.
// Only http and https are spoken; proxies come from the environment
// (http_proxy, https_proxy, no_proxy ...), certificates are checked against
// the system trust store (plus any authorities the caller adds), redirects are
// followed up to a bound, and every request has a connect time-out, a total
// time-out or a stall time-out, and a bound on the body size.
// A caller may also take the status and headers before the body, and the
// body piece by piece as it arrives, and end the transfer early.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response;

struct Request {
    std::string method = "GET";
    std::string url;
    // Sent as given, in order. Nothing else is added but what the protocol
    // needs (Host, and Content-Length for a body): no Accept, no User-Agent.
    Headers headers;
    // Names of further headers that, like Authorization, Cookie and
    // Proxy-Authorization, are sent to the request's own origin only and
    // dropped on a redirect to another one (say those taken from a server's
    // configuration).
    std::vector<std::string> origin_bound_headers;
    std::optional<std::string> body;
    // A body read piece by piece instead of held (an upload too large to
    // keep in memory): `body_size` bytes, of which `read_body(offset, into)`
    // puts those from `offset` into `into` and says how many (at least one
    // while bytes remain), or none when they cannot be read, which ends the
    // request with a send error. Read from the start again for each hop.
    std::function<std::optional<std::size_t>(std::uint64_t offset, std::span<char> into)> read_body;
    std::uint64_t body_size = 0;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    // Across all redirects; none for a transfer that may take as long as it
    // keeps moving (then `stall_timeout` must be set).
    std::optional<std::chrono::milliseconds> total_timeout{std::chrono::seconds(120)};
    // Ends a transfer that moves (sends and receives) fewer than
    // `stall_bytes` bytes in this long: a time-out error saying so.
    std::optional<std::chrono::milliseconds> stall_timeout;
    std::size_t stall_bytes = 1;
    // PEM certificates trusted beside the system's roots (not instead of them).
    std::string extra_ca_pem;
    // The bound of a body kept in `Response::body`; a streamed body (see
    // `on_body`) is not bounded here.
    std::size_t max_body_bytes = std::size_t{64} << 20;
    unsigned max_redirects = 10;  // 0: a redirect response is returned as it is

    // Streaming. `on_head` is called once the status and headers of the
    // final response (not an interim or followed redirect) are read, before
    // its body, with an empty body. When `on_body` is set, that response's
    // body goes to it piece by piece as it arrives instead of into
    // `Response::body`, and `max_body_bytes` is the callback's to enforce.
    // Either callback returning false ends the transfer there, as a success:
    // `perform` returns the response without the rest of its body.
    std::function<bool(const Response& head)> on_head;
    std::function<bool(std::string_view piece)> on_body;
};

struct Response {
    int status = 0;
    Headers headers;  // of the final response, names as sent
    std::string body;
    std::string final_url;  // after redirects

    // The first header of that name (ASCII case-insensitive), if any.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Where a request failed.
enum class Stage : std::uint8_t {
    setup,  // the client could not be built
    send,   // bad address, refused protocol, name resolution, connection, TLS,
            // protocol error, time-out or too many redirects before a response
    body,   // a response arrived but its body could not be read whole
};

// What kind of failure it was, where the caller must tell them apart.
enum class Cause : std::uint8_t {
    other,
    timed_out,   // the connect, total or stall time-out passed
    connection,  // name resolution, connecting, the TLS handshake, or sending
                 // the request and receiving the response head failed
};

struct Error {
    Stage stage = Stage::send;
    std::string message;  // the transport's description of the failure
    int status = 0;       // for Stage::body: the status of the response
    Cause cause = Cause::other;
};

// Performs one request, following redirects. On a redirect to another origin
// (scheme, host or port) the Authorization, Cookie and Proxy-Authorization
// headers, the request's origin-bound headers and any user name and password
// in the address are dropped; a 303,
// or a 301/302 answer to a POST, continues as a GET without a body.
std::expected<Response, Error> perform(const Request& request);

// Whether requests can be made at all (the HTTP library loads); otherwise a
// setup error saying why. `perform` checks the same on every request.
std::expected<void, Error> client_ready();

// The standard reason phrase of a status code ("Not Found"), none for a code
// that has none.
std::optional<std::string_view> reason_phrase(int status);

// "404 Not Found", or "599 <unknown status code>".
std::string status_text(int status);

}  // namespace vorn::http
