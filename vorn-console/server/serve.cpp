#include "vorn-console/server/serve.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "vorn-console/server/connection.h"

namespace vorn::console::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

auto use_ec(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// After a refusal sent before the request's body was read, what the client
// still sends is read and dropped for a short while, so that closing the
// socket does not reset the connection before the client has read the answer.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 64u * 1024 * 1024;

// The open connections of one server, for its shutdown.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<Connection>> connections;
    bool stopping = false;

    // False when the server is already stopping (the connection is closed).
    bool add(const std::shared_ptr<Connection>& conn) {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        std::erase_if(connections, [](const auto& w) { return w.expired(); });
        connections.push_back(conn);
        return true;
    }

    // Runs `action` on the strand of every connection still open.
    template <class F>
    void each(F action) {
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard lock(mutex);
            for (const auto& w : connections) {
                if (auto c = w.lock()) open.push_back(std::move(c));
            }
        }
        for (auto& c : open) {
            auto executor = c->socket.get_executor();
            asio::dispatch(executor, [c = std::move(c), action] { action(*c); });
        }
    }
};

bool is_h2_prefix(const beast::flat_buffer& buffer) {
    const std::size_t n = std::min(buffer.size(), kH2Preface.size());
    return std::memcmp(buffer.data().data(), kH2Preface.data(), n) == 0;
}

// Reads once into the connection's buffer; false on end of stream or error.
asio::awaitable<bool> read_more(Connection& conn) {
    error_code ec;
    auto reading = conn.socket.async_read_some(conn.buffer.prepare(16 * 1024), use_ec(ec));
    const std::size_t n = co_await std::move(reading);
    conn.buffer.commit(n);
    co_return !ec && n > 0;
}

// Waits for the first byte of the next request; the connection counts as
// idle meanwhile, so a shutdown closes it at once.
asio::awaitable<bool> await_request(Connection& conn) {
    if (conn.buffer.size() > 0) co_return true;
    if (conn.stopping) co_return false;
    conn.idle = true;
    auto reading = read_more(conn);
    const bool got = co_await std::move(reading);
    conn.idle = false;
    co_return got && !conn.stopping;
}

asio::awaitable<void> linger(std::shared_ptr<Connection> conn) {
    error_code ec;
    conn->socket.shutdown(tcp::socket::shutdown_send, ec);
    asio::steady_timer deadline(conn->socket.get_executor(), kLingerTime);
    deadline.async_wait([weak = std::weak_ptr<Connection>(conn)](error_code e) {
        auto c = weak.lock();
        if (!e && c) c->close();
    });
    std::size_t dropped = 0;
    while (dropped < kLingerBytes && conn->socket.is_open()) {
        conn->buffer.clear();
        auto reading = read_more(*conn);
        const bool got = co_await std::move(reading);
        if (!got) break;
        dropped += conn->buffer.size();
    }
    deadline.cancel();
}

template <class Message>
asio::awaitable<bool> write(Connection& conn, Message& message) {
    error_code ec;
    auto writing = beast::http::async_write(conn.socket, message, use_ec(ec));
    co_await std::move(writing);
    co_return !ec;
}

// Sends a refusal made before the request was read whole, then closes.
asio::awaitable<void> refuse(std::shared_ptr<Connection> conn, Response& res) {
    auto writing = write(*conn, res);
    const bool written = co_await std::move(writing);
    if (!written) co_return;
    auto lingering = linger(conn);
    co_await std::move(lingering);
}

// Closes a connection whose request head has not arrived by a deadline,
// unless the watch has ended first.
class HeadWatch {
public:
    HeadWatch(const std::shared_ptr<Connection>& conn, std::chrono::steady_clock::time_point deadline)
        : timer_(conn->socket.get_executor(), deadline), watching_(std::make_shared<bool>(true)) {
        // A wait that fired as the head arrived finds the watch ended.
        timer_.async_wait([weak = std::weak_ptr<Connection>(conn), watching = watching_](error_code e) {
            auto c = weak.lock();
            if (!e && c && *watching) c->close();
        });
    }
    ~HeadWatch() {
        *watching_ = false;
        timer_.cancel();
    }
    HeadWatch(const HeadWatch&) = delete;
    HeadWatch& operator=(const HeadWatch&) = delete;

private:
    asio::steady_timer timer_;
    std::shared_ptr<bool> watching_;
};

bool expects_continue(const Request& req) {
    auto it = req.find(http::field::expect);
    return req.version() >= 11 && it != req.end() && beast::iequals(it->value(), "100-continue");
}

// Reads the rest of a request's body by its deadline (`BodyDeadline`, from
// now on), growing `room` to the block the body is read into as it grows;
// asio::error::timed_out once the deadline has passed, and
// asio::error::no_buffer_space when the uploads in flight leave no room for
// more of it.
asio::awaitable<error_code> read_body(std::shared_ptr<Connection> conn, http::request_parser<http::string_body>& parser,
                                      UploadBudget::Hold& room) {
    BodyDeadline clock(BodyDeadline::Clock::now());
    bool late = false;
    // The read each wait belongs to, so that a wait that fired as its read
    // ended cannot cancel the next one.
    auto reads = std::make_shared<std::size_t>(0);
    asio::steady_timer timer(conn->socket.get_executor());
    while (!parser.is_done()) {
        const auto deadline = clock.deadline();
        if (BodyDeadline::Clock::now() >= deadline) co_return asio::error::timed_out;
        timer.expires_at(deadline);
        timer.async_wait([weak = std::weak_ptr<Connection>(conn), reads, read = *reads, &late](error_code e) {
            auto c = weak.lock();
            if (e || !c || *reads != read) return;
            late = true;
            error_code ignored;
            c->socket.cancel(ignored);
        });
        error_code ec;
        auto reading = http::async_read_some(conn->socket, conn->buffer, parser, use_ec(ec));
        const std::size_t n = co_await std::move(reading);
        ++*reads;
        timer.cancel();
        if (late) co_return asio::error::timed_out;
        if (ec) co_return ec;
        clock.arrived(n, BodyDeadline::Clock::now());
        if (room.taken() && !room.grow_to(parser.get().body().capacity())) co_return asio::error::no_buffer_space;
    }
    co_return error_code{};
}

// HTTP/1.1: one request after the other until the client or the server
// closes the connection. The head of the first request is due by
// `first_head`, each later one kHeadTime after the answer before it.
asio::awaitable<void> serve_http1(std::shared_ptr<Connection> conn, Handler handler, Screen screening,
                                  Reserve reserving, std::chrono::steady_clock::time_point first_head) {
    for (auto head_due = first_head;; head_due = std::chrono::steady_clock::now() + kHeadTime) {
        std::optional<HeadWatch> head_watch(std::in_place, conn, head_due);
        auto waiting = await_request(*conn);
        const bool more = co_await std::move(waiting);
        if (!more) break;
        // The room of the request's body while it arrives; its handler
        // holds it until it has answered.
        UploadBudget::Hold room;
        http::request_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        error_code ec;
        auto reading_header = http::async_read_header(conn->socket, conn->buffer, parser, use_ec(ec));
        co_await std::move(reading_header);
        head_watch.reset();
        if (!ec && !parser.is_done()) {
            // A request its head already refuses has its final answer now,
            // before the client is invited to send the body or any of it is
            // read.
            auto screened = screening(parser.get());
            std::optional<Response> refusal = co_await std::move(screened);
            if (refusal) {
                refusal->keep_alive(false);
                co_await refuse(conn, *refusal);
                break;
            }
            // A body larger than its request may carry (kOtherBodyLimit
            // outside an upload) is refused before any of it is read.
            const std::size_t limit = body_limit(parser.get());
            parser.body_limit(limit);
            if (parser.content_length() && *parser.content_length() > limit) {
                ec = http::error::body_limit;
            } else {
                std::expected<UploadBudget::Hold, Response> reserved = reserving(parser.get());
                if (!reserved) {
                    reserved.error().keep_alive(false);
                    co_await refuse(conn, reserved.error());
                    break;
                }
                room = std::move(*reserved);
                if (expects_continue(parser.get())) {
                    http::response<http::empty_body> go_on(http::status::continue_, 11);
                    auto writing = write(*conn, go_on);
                    const bool written = co_await std::move(writing);
                    if (!written) break;
                }
                auto reading_body = read_body(conn, parser, room);
                ec = co_await std::move(reading_body);
            }
        }
        if (ec == http::error::body_limit) {
            // The length is checked before the body is read: a declared
            // length over the limit is refused at the header, a chunked
            // body once it has grown past it.
            Response res = body_too_large();
            security_headers(parser.get().target(), res);
            res.keep_alive(false);
            co_await refuse(conn, res);
            break;
        }
        if (ec == asio::error::no_buffer_space) {
            // A body of no declared length grew past the room the uploads
            // in flight leave: it is asked to come back.
            room = UploadBudget::Hold();
            Response res = no_room_answer(parser.get());
            res.keep_alive(false);
            co_await refuse(conn, res);
            break;
        }
        if (ec == asio::error::timed_out) {
            // A body that stalls gives its room back: the request is
            // answered 408 and the connection closed.
            room = UploadBudget::Hold();
            Response res = body_too_slow();
            security_headers(parser.get().target(), res);
            res.keep_alive(false);
            co_await refuse(conn, res);
            break;
        }
        if (ec) {
            // A malformed request is answered once; a connection that ended
            // or was closed is not.
            if (ec == http::error::end_of_stream || ec == asio::error::eof || !conn->socket.is_open() ||
                ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
                break;
            }
            const bool too_big = ec == http::error::header_limit;
            Response res =
                plain_answer(too_big ? http::status::request_header_fields_too_large : http::status::bad_request,
                             too_big ? "request header too large" : "malformed request");
            security_headers(parser.get().target(), res);
            res.keep_alive(false);
            co_await refuse(conn, res);
            break;
        }

        Request req = parser.release();
        bool keep_alive = req.keep_alive();
        auto answer = handler(std::move(req), std::move(room));
        Response res = co_await std::move(answer);
        if (conn->stopping) keep_alive = false;
        res.keep_alive(keep_alive);
        auto writing = write(*conn, res);
        const bool written = co_await std::move(writing);
        if (!written || !keep_alive) break;
    }
    error_code ignored;
    conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
    conn->close();
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn, Handler handler, Screen screening,
                                       Reserve reserving) {
    // The first bytes decide the protocol: the HTTP/2 preface, or HTTP/1.1.
    const auto head_due = std::chrono::steady_clock::now() + kHeadTime;
    std::optional<HeadWatch> head_watch(std::in_place, conn, head_due);
    auto waiting = await_request(*conn);
    bool got = co_await std::move(waiting);
    while (got && conn->buffer.size() < kH2Preface.size() && is_h2_prefix(conn->buffer)) {
        auto reading = read_more(*conn);
        got = co_await std::move(reading);
    }
    head_watch.reset();
    if (!got) {
        conn->close();
        co_return;
    }
    if (is_h2_prefix(conn->buffer)) {
        auto serving = serve_h2(std::move(conn), std::move(handler), std::move(screening), std::move(reserving));
        co_await std::move(serving);
    } else {
        auto serving =
            serve_http1(std::move(conn), std::move(handler), std::move(screening), std::move(reserving), head_due);
        co_await std::move(serving);
    }
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds time) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, time);
    error_code ec;
    auto waiting = timer.async_wait(use_ec(ec));
    co_await std::move(waiting);
}

}  // namespace

Connection::Connection(tcp::socket socket, std::shared_ptr<ConnectionCount> count)
    : socket(std::move(socket)), count_(std::move(count)) {
    count_->live.fetch_add(1);
}

Connection::~Connection() { count_->live.fetch_sub(1); }

void Connection::stop() {
    stopping = true;
    if (on_stop) {
        on_stop();
    } else if (idle) {
        close();
    }
}

void Connection::close() {
    error_code ignored;
    socket.cancel(ignored);
    socket.close(ignored);
}

asio::awaitable<Status> serve(Listener listener, AppState state, asio::awaitable<void> shutdown,
                              std::chrono::milliseconds drain_limit) {
    if (!state.address) {
        error_code ec;
        auto local = listener.local_endpoint(ec);
        if (!ec) state.address = local;
    }
    Handler handler = router(state);
    Screen screening = screen(state);
    Reserve reserving = reserve(state);
    auto count = std::make_shared<ConnectionCount>();
    auto registry = std::make_shared<Registry>();
    // The accept loop and the shutdown's completion share this executor (a
    // strand, or a context run by one thread).
    auto executor = co_await asio::this_coro::executor;
    auto acceptor = std::make_shared<Listener>(std::move(listener));

    // The shutdown future runs as a task of its own and closes the listener,
    // which ends the accept loop below.
    auto signalled = std::make_shared<bool>(false);
    asio::co_spawn(executor, std::move(shutdown), [signalled, registry, acceptor, executor](std::exception_ptr) {
        asio::dispatch(executor, [signalled, registry, acceptor] {
            *signalled = true;
            {
                std::lock_guard lock(registry->mutex);
                registry->stopping = true;
            }
            error_code ignored;
            acceptor->cancel(ignored);
            acceptor->close(ignored);
        });
    });

    std::optional<VornError> failure;
    while (!*signalled) {
        error_code ec;
        auto accepting = acceptor->async_accept(asio::make_strand(acceptor->get_executor()), use_ec(ec));
        tcp::socket socket = co_await std::move(accepting);
        if (*signalled) break;
        if (ec) {
            // A failed accept (a connection reset before it was taken, no
            // file descriptor left) is retried after a pause; a listener
            // that no longer works ends the server.
            if (ec == asio::error::bad_descriptor || !acceptor->is_open()) {
                failure = VornError::make(ErrorKind::io, ec.message());
                break;
            }
            auto pause = sleep_for(std::chrono::milliseconds(ec == asio::error::no_descriptors ? 100 : 1));
            co_await std::move(pause);
            continue;
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto conn = std::make_shared<Connection>(std::move(socket), count);
        if (!registry->add(conn)) {
            conn->close();
            continue;
        }
        auto strand = conn->socket.get_executor();
        asio::co_spawn(strand, serve_connection(std::move(conn), handler, screening, reserving), asio::detached);
    }
    if (failure) {
        co_return fail(std::move(*failure));
    }

    // Drain: idle connections close now, busy ones after their answer.
    {
        std::lock_guard lock(registry->mutex);
        registry->stopping = true;
    }
    registry->each([](Connection& c) { c.stop(); });
    const auto deadline = std::chrono::steady_clock::now() + drain_limit;
    while (count->live.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        auto pause = sleep_for(std::chrono::milliseconds(5));
        co_await std::move(pause);
    }
    if (count->live.load() > 0) {
        registry->each([](Connection& c) { c.close(); });
        while (count->live.load() > 0) {
            auto pause = sleep_for(std::chrono::milliseconds(5));
            co_await std::move(pause);
        }
    }
    co_return Status{};
}

}  // namespace vorn::console::server
