// One accepted connection of the console server, shared by the protocol that
// serves it and the server's shutdown. Every member is used on the
// connection's strand only (the socket's executor).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "vorn-console/server/router.h"

namespace vorn::console::server {

// The number of connections that have not ended yet.
struct ConnectionCount {
    std::atomic<std::size_t> live{0};
};

class Connection {
public:
    Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ConnectionCount> count);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    boost::asio::ip::tcp::socket socket;
    // Bytes read and not yet consumed by a protocol.
    boost::beast::flat_buffer buffer;
    // Waiting for the first byte of a request, with nothing of one received.
    bool idle = true;
    // The server is shutting down: finish what is in progress, then close.
    bool stopping = false;
    // Set by a protocol that shuts down in its own way (HTTP/2's GOAWAY).
    std::function<void()> on_stop;

    // Graceful: an idle connection closes at once, a busy one after its answer.
    void stop();
    // Closes the socket now; the protocol's pending operations end.
    void close();

private:
    std::shared_ptr<ConnectionCount> count_;
};

// The HTTP/2 connection preface that a client opening HTTP/2 without TLS sends first.
inline constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Serves an HTTP/2 connection whose buffer holds at least the preface;
// `screening` sees the head of every request whose body is still to come,
// and `reserving` takes the room of its body as the head arrives.
boost::asio::awaitable<void> serve_h2(std::shared_ptr<Connection> conn, Handler handler, Screen screening,
                                      Reserve reserving);

}  // namespace vorn::console::server
