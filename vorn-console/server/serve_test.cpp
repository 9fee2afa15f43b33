/*
 * Runs serve() against real loopback sockets and checks three behaviours: a bounded drain, answers
 * to pipelined requests, and refusals of malformed ones. Running owns the server's io_context and
 * the one thread that runs it, while each test drives a blocking client from its own thread. The
 * server takes its port from the system, so clients ask for it before connecting. Stopping cancels
 * a timer that stands in for the shutdown signal; serve() then drains, and its result reaches the
 * test through a promise.
 */
#include "vorn-console/server/serve.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "vorn-console/server/server_test_support.h"

namespace vorn::console::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A server on 127.0.0.1:0 run by one thread, stopped when the test says so.
class Running {
public:
    explicit Running(std::chrono::milliseconds drain_limit) : stop_(io_, asio::steady_timer::time_point::max()) {
        tcp::acceptor listener(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port_ = listener.local_endpoint().port();
        // The timer is a parameter, not a capture: the coroutine frame keeps parameters, whereas
        // captures would die with this local lambda while the wait is still pending.
        auto shutdown = [](asio::steady_timer& stop) -> asio::awaitable<void> {
            boost::system::error_code ec;
            // Cancelling the timer ends the wait with an error code; redirecting it into `ec` lets
            // the shutdown complete normally instead of throwing.
            co_await stop.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        };
        asio::co_spawn(io_, serve(std::move(listener), test::memory_state(), shutdown(stop_), drain_limit),
                       [this](std::exception_ptr, Status s) { done_.set_value(s.has_value()); });
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Running() {
        // Needed even after a test has called stop(): joining first keeps the io_context and
        // promise alive until the thread is done with them, and a second cancel finds nothing to
        // do.
        stop();
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    void stop() {
        // Posted because a timer must not be touched from two threads at once; the cancel runs on
        // the server's thread.
        asio::post(io_, [this] { stop_.cancel(); });
    }
    // Waits for serve to return; false when it has not within `limit`.
    bool ended_within(std::chrono::seconds limit) {
        // Call at most once per server, since a promise gives out its future only once.
        return done_.get_future().wait_for(limit) == std::future_status::ready;
    }

private:
    asio::io_context io_;
    asio::steady_timer stop_;
    std::promise<bool> done_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

std::string read_all(tcp::socket& socket) {
    std::string out;
    boost::system::error_code ec;
    char buf[4096];
    for (;;) {
        std::size_t n = socket.read_some(asio::buffer(buf), ec);
        // End of stream arrives as an error too, so this returns only once the server stops
        // sending; on a kept-alive connection it would block.
        if (ec) break;
        out.append(buf, n);
    }
    return out;
}

TEST(Serve, DrainIsBoundedAndClosesWhatRemains) {
    Running server(std::chrono::milliseconds(200));
    asio::io_context client_io;
    tcp::socket stuck(client_io);
    stuck.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    // A request that never completes keeps its connection busy: the server
    // has read its header (it asked for the body) when the shutdown begins.
    asio::write(
        stuck,
        asio::buffer(std::string(
            "POST /api/v1/reports HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n")));
    std::string interim(25, '\0');
    asio::read(stuck, asio::buffer(interim));
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    // Two of the ten declared bytes, so the body stays unfinished.
    asio::write(stuck, asio::buffer(std::string("ab")));
    server.stop();
    // 20 seconds is well above the 200 ms drain but below the default kDrainLimit of 30, so
    // ignoring the argument would fail here.
    ASSERT_TRUE(server.ended_within(std::chrono::seconds(20)));
    // The server closed it without an answer.
    EXPECT_EQ(read_all(stuck), "");
}

TEST(Serve, PipelinedRequestsAreAnsweredInOrder) {
    Running server(kDrainLimit);
    asio::io_context client_io;
    tcp::socket socket(client_io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    // One write puts both requests in flight together; the second asks for the close that lets
    // read_all return.
    asio::write(socket,
                asio::buffer(std::string("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                         "GET /nothing HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")));
    const std::string got = read_all(socket);
    const auto first = got.find("HTTP/1.1 200 OK");
    const auto second = got.find("HTTP/1.1 404 Not Found");
    EXPECT_NE(first, std::string::npos) << got;
    EXPECT_NE(second, std::string::npos) << got;
    EXPECT_LT(first, second);
}

TEST(Serve, MalformedRequestsAreRefusedWithHeaders) {
    Running server(kDrainLimit);
    struct Case {
        std::string request;
        std::string status_line;
    };
    for (const Case& c : {
             Case{"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request"},
             Case{"GET / HTTP/1.1\r\nHost: localhost\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
                  "HTTP/1.1 431 Request Header Fields Too Large"},
             Case{"POST /api/v1/reports HTTP/1.1\r\nHost: localhost\r\nContent-Length: 99999999999\r\n\r\n",
                  "HTTP/1.1 413 Payload Too Large"},
         }) {
        asio::io_context client_io;
        tcp::socket socket(client_io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
        asio::write(socket, asio::buffer(c.request));
        const std::string got = read_all(socket);
        EXPECT_TRUE(got.starts_with(c.status_line)) << got.substr(0, 80);
        EXPECT_NE(got.find("x-content-type-options: nosniff"), std::string::npos) << got;
        EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
    }
}

}  // namespace
}  // namespace vorn::console::server
