/*
 * Serves HTTP/1.1 on a loopback port from a background thread, which accepts one connection,
 * answers it and closes it before taking the next. A request is parsed, recorded in requests_ and
 * only then given to the handler, which runs on that thread. mutex_ guards requests_ between the
 * thread and the test. The wake_ pipe stops everything: the destructor writes one byte that is
 * never read, so it stays readable for the accept loop and for answers that are repeated or held
 * open.
 */
#include "tests/support/http_stub.h"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/http.h"

namespace vorn::test {

namespace {

using ascii::iequals;

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Waits until `fd` is readable; gives up after a generous bound so that a
// client that never sends cannot hang a test run.
bool wait_readable(int fd) {
    // The bound of 10 s holds for each wait, not for a whole request.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 10000) > 0;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a vanished
        // client an error return; otherwise SIGPIPE could end the test process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The socket is bound but not yet listening, and the caller has to close it. `port` is set in host
// byte order.
int loopback_socket(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one, which getsockname then reports.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

std::optional<std::string> StubRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

StubResponse StubResponse::json(int status, std::string body) {
    StubResponse r;
    r.status = status;
    r.reason = std::string(http::reason_phrase(status).value_or("Unknown"));
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

StubResponse StubResponse::file(const std::filesystem::path& path) { return json(200, read_file(path)); }

StubResponse StubResponse::redirect(int status, std::string location) {
    StubResponse r;
    r.status = status;
    r.reason = "Redirect";
    r.headers = {{"Location", std::move(location)}};
    return r;
}

HttpStub::Handler redirect_from(std::string from, int status, std::string location, HttpStub::Handler rest) {
    // The whole target is compared, query included: a `from` of "/a" does not match "/a?x=1". The
    // lambda owns its copies, so it can outlive the arguments.
    return [from = std::move(from), status, location = std::move(location), rest = std::move(rest)](
               const StubRequest& r) { return r.target == from ? StubResponse::redirect(status, location) : rest(r); };
}

StubResponse StubResponse::accepted() {
    StubResponse r;
    r.status = 202;
    r.reason = "Accepted";
    return r;
}

std::string jsonrpc_method(const StubRequest& request) {
    // With exceptions off, malformed text gives a discarded value, which is no object and so ends
    // as an empty name.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    return body.is_object() ? body.value("method", "") : "";
}

StubResponse StubResponse::event_stream(std::string events) {
    StubResponse r;
    // Written raw because a built answer would carry a Content-Length, and the client would take
    // the stream as finished after that many bytes.
    r.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n\r\n" + events;
    r.hold_open = true;
    return r;
}

HttpStub::HttpStub(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = loopback_socket(port_);
    if (::listen(listen_fd_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("listen failed");
    }
    // Started last: serve() uses the listening socket and the wake pipe, so both must be ready.
    thread_ = std::thread([this] { serve(); });
}

HttpStub::HttpStub(StubResponse fixed) : HttpStub([fixed](const StubRequest&) { return fixed; }) {}

HttpStub::~HttpStub() {
    // The order counts: wake the thread, join it, and only then close the descriptors it polls.
    // The join also waits for a request still being handled.
    char c = 0;
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string HttpStub::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<StubRequest> HttpStub::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while the thread adds more.
    return requests_;
}

void HttpStub::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Looked at before the listener, so a stop wins over a connection that is waiting.
        if (fds[1].revents != 0) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        handle(fd);
        ::close(fd);
    }
}

void HttpStub::handle(int fd) {
    std::string data;
    std::size_t head_end = std::string::npos;
    char buf[4096];
    // The head may arrive in pieces, so the search is repeated after each read. A client that
    // closes or falls silent before the blank line is dropped without being recorded.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (!wait_readable(fd)) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, static_cast<std::size_t>(n));
    }

    StubRequest req;
    std::string_view head(data.data(), head_end);
    std::size_t eol = head.find("\r\n");
    req.request_line = std::string(head.substr(0, eol));
    std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    while (!rest.empty()) {
        std::size_t e = rest.find("\r\n");
        std::string_view line = rest.substr(0, e);
        rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        req.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    std::size_t sp1 = req.request_line.find(' ');
    std::size_t sp2 = req.request_line.rfind(' ');
    // In "GET /v0/servers?search=x HTTP/1.1" the spaces are at 3 and 24, so the target is the 20
    // characters from 4. With fewer than two spaces, method and target stay empty.
    if (sp1 != std::string::npos && sp2 > sp1) {
        req.method = req.request_line.substr(0, sp1);
        req.target = req.request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    // The last read may already have brought part of the body. With a Content-Length of 10 and 4
    // bytes here, the loop reads on for the other 6; if the client stops early, the shorter body
    // is kept.
    req.body = data.substr(head_end + 4);
    if (auto len = req.header("Content-Length")) {
        const std::size_t want = std::stoul(*len);
        while (req.body.size() < want) {
            if (!wait_readable(fd)) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.body.append(buf, static_cast<std::size_t>(n));
        }
    }

    {
        // Recorded before the answer is sent, so a client that has its answer finds its request in
        // requests(). The lock ends with this block, which lets a handler call requests() without
        // a deadlock.
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
    }
    StubResponse resp = handler_(req);
    if (resp.raw) {
        write_all(fd, *resp.raw);
    } else {
        std::string out = fmt::format("HTTP/1.1 {} {}\r\n", resp.status, resp.reason);
        for (const auto& [name, value] : resp.headers) out += fmt::format("{}: {}\r\n", name, value);
        out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", resp.body.size());
        out += resp.body;
        write_all(fd, out);
    }
    if (resp.repeat) {
        // Until the client goes away or the stub stops; a client that stops
        // reading without closing is given up on after a bounded wait.
        timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        for (;;) {
            pollfd wake{wake_[0], POLLIN, 0};
            // This wait is also the pause between writes: 0 means that repeat_every passed without
            // a stop, anything else ends the loop.
            if (::poll(&wake, 1, static_cast<int>(resp.repeat_every.count())) != 0) break;
            pollfd out{fd, POLLOUT, 0};
            if (::poll(&out, 1, 30000) <= 0 || !write_all(fd, *resp.repeat)) break;
        }
    }
    if (resp.hold_open) {
        // Until the client closes its end (or the stub stops; bounded).
        for (;;) {
            // Whatever the client still sends is read and thrown away, and starts a new wait of 30
            // s; a recv of 0 means it has closed its end.
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, 30000) <= 0 || fds[1].revents != 0) break;
            if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
    }
    ::shutdown(fd, SHUT_WR);
}

// The socket is never put into the listening state, so no connection can be accepted on it even
// before the close.
std::uint16_t closed_port() {
    std::uint16_t port = 0;
    ::close(loopback_socket(port));
    return port;
}

}  // namespace vorn::test
