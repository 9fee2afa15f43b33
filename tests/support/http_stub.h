// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread, one connection
// at a time, every answer closes the connection (or holds it open until the
// client goes away). It records each request and
// answers it from a handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::test {

struct StubRequest {
    std::string request_line;  // "GET /v0/servers?search=x HTTP/1.1"
    std::string method;
    std::string target;                                        // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

struct StubResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, these bytes are written instead of a response built from the
    // fields above (for broken or truncated answers).
    std::optional<std::string> raw;
    // When set, the connection stays open after the answer (a stream the
    // server never ends) until the client closes it or the stub stops.
    bool hold_open = false;
    // When set, these bytes are written again and again after the answer,
    // `repeat_every` apart, until the client goes away or the stub stops
    // (an endless or trickling body).
    std::optional<std::string> repeat;
    std::chrono::milliseconds repeat_every{0};

    static StubResponse json(int status, std::string body);
    // The file's contents as a 200 JSON answer.
    static StubResponse file(const std::filesystem::path& path);
    // A redirect to `location`.
    static StubResponse redirect(int status, std::string location);
    // A 200 server-sent event stream of `events` (each written as it is),
    // without a length, held open after the last event.
    static StubResponse event_stream(std::string events);
    // A 202 Accepted without a body, as an MCP server answers
    // "notifications/initialized".
    static StubResponse accepted();
};

// The "method" of the request's JSON-RPC body; empty when the body is not a
// JSON object or names none.
std::string jsonrpc_method(const StubRequest& request);

class HttpStub {
public:
    using Handler = std::function<StubResponse(const StubRequest&)>;

    explicit HttpStub(Handler handler);
    // Answers every request with the same response.
    explicit HttpStub(StubResponse fixed);
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    // Every request received so far, in order.
    std::vector<StubRequest> requests() const;

private:
    void serve();
    void handle(int fd);

    Handler handler_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<StubRequest> requests_;
    std::thread thread_;
};

// A handler that answers a request for `from` with a redirect of `status` to
// `location`, and every other request as `rest` does.
HttpStub::Handler redirect_from(std::string from, int status, std::string location, HttpStub::Handler rest);

// A loopback port on which nothing listens (bound, then closed again).
std::uint16_t closed_port();

}  // namespace vorn::test
