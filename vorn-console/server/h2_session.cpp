// HTTP/2 without TLS ("prior knowledge") on one connection, through
// libnghttp2: the library frames the protocol, this file moves bytes between
// it and the socket and runs each complete request through the router.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nghttp2/nghttp2.h>

#include "vorn-console/server/connection.h"
#include "vorn-core/util/ascii.h"

namespace vorn::console::server {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr std::size_t kHeaderListLimit = 64 * 1024;
constexpr std::uint32_t kMaxStreams = 100;

struct Stream {
    std::string method;
    std::string path;
    std::string authority;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t header_bytes = 0;
    std::string body;
    // The largest body the request may carry (`body_limit`).
    std::size_t limit = kBodyLimit;
    // Answered before the request was complete (its body is over the limit,
    // or finds no room).
    bool answered = false;
    // The screen let the request through and its room is taken: its body is
    // taken in (the peer may send more of it), and the request is handled
    // once the body is complete. Until then at most one stream window of the
    // body arrives, and it is neither consumed nor handled.
    bool admitted = false;
    // The whole request has arrived.
    bool ended = false;
    // Bytes of the body received before the stream was admitted.
    std::size_t unconsumed = 0;
    // The body's deadline, from the point it was admitted.
    std::optional<BodyDeadline> clock;
    // The room of the body while it arrives, from its head on; its handler
    // holds it until it has answered.
    UploadBudget::Hold room;
    // What is left to send of the answer's body.
    std::string out;
    std::size_t sent = 0;
};

// Connection-specific header fields, which HTTP/2 does not carry.
bool connection_specific(std::string_view name) {
    return name == "connection" || name == "keep-alive" || name == "proxy-connection" || name == "transfer-encoding" ||
           name == "upgrade";
}

class H2Session : public std::enable_shared_from_this<H2Session> {
public:
    H2Session(std::shared_ptr<Connection> conn, Handler handler, Screen screening, Reserve reserving)
        : conn_(std::move(conn)),
          handler_(std::move(handler)),
          screening_(std::move(screening)),
          reserving_(std::move(reserving)),
          wake_(conn_->socket.get_executor()) {
        wake_.expires_at(asio::steady_timer::time_point::max());
    }

    ~H2Session() {
        if (session_ != nullptr) nghttp2_session_del(session_);
    }

    H2Session(const H2Session&) = delete;
    H2Session& operator=(const H2Session&) = delete;

    bool start() {
        nghttp2_session_callbacks* callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
        // The windows are given back by hand: a stream's body only once its
        // head is admitted, so that nothing more than a window of a body is
        // held before its room is taken.
        nghttp2_option* options = nullptr;
        if (nghttp2_option_new(&options) != 0) {
            nghttp2_session_callbacks_del(callbacks);
            return false;
        }
        nghttp2_option_set_no_auto_window_update(options, 1);
        const int rv = nghttp2_session_server_new2(&session_, callbacks, this, options);
        nghttp2_option_del(options);
        nghttp2_session_callbacks_del(callbacks);
        if (rv != 0) return false;
        nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
            {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kHeaderListLimit)},
        };
        return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
    }

    asio::awaitable<void> read_loop() {
        auto self = shared_from_this();
        std::weak_ptr<H2Session> weak = self;
        conn_->idle = false;
        conn_->on_stop = [weak] {
            if (auto s = weak.lock()) s->go_away();
        };
        if (conn_->stopping) go_away();
        asio::co_spawn(conn_->socket.get_executor(), write_loop(), asio::detached);
        asio::co_spawn(conn_->socket.get_executor(), watch_deadlines(), asio::detached);

        bool ok = feed(conn_->buffer.data().data(), conn_->buffer.size());
        conn_->buffer.consume(conn_->buffer.size());
        wake();
        std::vector<std::uint8_t> chunk(16 * 1024);
        while (ok && nghttp2_session_want_read(session_) != 0) {
            error_code ec;
            auto reading =
                conn_->socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
            const std::size_t n = co_await std::move(reading);
            if (ec || n == 0) break;
            ok = feed(chunk.data(), n);
            wake();
        }
        reading_ = false;
        wake();
    }

private:
    bool feed(const void* data, std::size_t size) {
        const ssize_t rv = nghttp2_session_mem_recv(session_, static_cast<const std::uint8_t*>(data), size);
        return rv >= 0;
    }

    void wake() { wake_.cancel(); }

    void go_away() {
        if (going_away_) return;
        going_away_ = true;
        nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                              NGHTTP2_NO_ERROR, nullptr, 0);
        wake();
    }

    asio::awaitable<void> write_loop() {
        auto self = shared_from_this();
        for (;;) {
            std::string out;
            for (;;) {
                const std::uint8_t* data = nullptr;
                const ssize_t n = nghttp2_session_mem_send(session_, &data);
                if (n < 0) {
                    conn_->close();
                    co_return;
                }
                if (n == 0) break;
                out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            }
            if (!out.empty()) {
                error_code ec;
                auto writing =
                    asio::async_write(conn_->socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
                co_await std::move(writing);
                if (ec) {
                    conn_->close();
                    co_return;
                }
                continue;
            }
            const bool done = nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0;
            if (done || !reading_) {
                error_code ignored;
                conn_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                conn_->close();
                co_return;
            }
            error_code ec;
            auto waiting = wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_await std::move(waiting);
        }
    }

    // Once a second while the connection is read, answers 408 to every
    // admitted stream whose body is past its deadline, which gives its room
    // back, and sends GOAWAY when no stream has been open for kHeadTime.
    asio::awaitable<void> watch_deadlines() {
        auto self = shared_from_this();
        asio::steady_timer tick(conn_->socket.get_executor());
        while (reading_) {
            tick.expires_after(std::chrono::seconds(1));
            error_code ec;
            auto waiting = tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_await std::move(waiting);
            const auto now = BodyDeadline::Clock::now();
            if (!streams_.empty()) {
                idle_since_ = now;
            } else if (now >= idle_since_ + kHeadTime) {
                go_away();
            }
            std::vector<std::int32_t> late;
            for (const auto& [id, s] : streams_) {
                if (s->admitted && !s->ended && !s->answered && s->clock && now >= s->clock->deadline())
                    late.push_back(id);
            }
            for (const std::int32_t id : late) {
                Stream* s = stream(id);
                if (s == nullptr) continue;
                Response res = body_too_slow();
                security_headers(s->path, res);
                refuse_early(id, std::move(res));
            }
        }
    }

    Stream* stream(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    // Submits `res` as the answer of stream `id`.
    void respond(std::int32_t id, Response res) {
        Stream* s = stream(id);
        if (s == nullptr) return;
        std::vector<std::string> texts;
        texts.push_back(std::to_string(res.result_int()));
        std::vector<std::pair<std::string, std::string>> fields;
        for (const auto& field : res.base()) {
            std::string name =
                ascii::to_lower(std::string_view(field.name_string().data(), field.name_string().size()));
            if (connection_specific(name)) continue;
            fields.emplace_back(std::move(name), std::string(field.value().data(), field.value().size()));
        }
        std::vector<nghttp2_nv> nva;
        auto nv = [](const std::string& name, const std::string& value) {
            return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                              value.size(), NGHTTP2_NV_FLAG_NONE};
        };
        static const std::string status_name = ":status";
        nva.push_back(nv(status_name, texts[0]));
        for (const auto& [name, value] : fields) nva.push_back(nv(name, value));

        s->out = std::move(res.body());
        s->sent = 0;
        nghttp2_data_provider provider{};
        provider.source.ptr = s;
        provider.read_callback = read_body;
        nghttp2_submit_response(session_, id, nva.data(), nva.size(), s->out.empty() ? nullptr : &provider);
        wake();
    }

    void dispatch(std::int32_t id) {
        Stream* s = stream(id);
        if (s == nullptr || s->answered || !s->admitted || !s->ended) return;
        s->answered = true;
        Request req = head_of(*s);
        req.body() = std::move(s->body);
        req.prepare_payload();
        auto self = shared_from_this();
        asio::co_spawn(
            conn_->socket.get_executor(),
            [self, id, req = std::move(req), room = std::move(s->room)]() mutable -> asio::awaitable<void> {
                auto answer = self->handler_(std::move(req), std::move(room));
                Response res = co_await std::move(answer);
                self->respond(id, std::move(res));
            },
            asio::detached);
    }

    // Puts the head of a request whose body is still to come to the screen,
    // then takes the room of its body; a refusal is the stream's answer at
    // once, and what arrives of the body is dropped. A request let through
    // is admitted: its body is taken in, and it is handled whole, as every
    // other one, once the body has arrived.
    void screen_head(std::int32_t id) {
        Stream* s = stream(id);
        if (s == nullptr || s->answered) return;
        Request head = head_of(*s);
        auto self = shared_from_this();
        asio::co_spawn(
            conn_->socket.get_executor(),
            [self, id, head = std::move(head)]() -> asio::awaitable<void> {
                auto screened = self->screening_(head);
                std::optional<Response> refusal = co_await std::move(screened);
                if (refusal) {
                    self->refuse_early(id, std::move(*refusal));
                    co_return;
                }
                Stream* s = self->stream(id);
                if (s == nullptr || s->answered) co_return;
                std::expected<UploadBudget::Hold, Response> reserved = self->reserving_(head);
                if (!reserved) {
                    self->refuse_early(id, std::move(reserved.error()));
                    co_return;
                }
                s->room = std::move(*reserved);
                if (!self->holds_body(*s)) {
                    self->refuse_early(id, no_room_answer(head));
                    co_return;
                }
                s->admitted = true;
                s->clock.emplace(BodyDeadline::Clock::now());
                s->clock->arrived(s->unconsumed, BodyDeadline::Clock::now());
                self->consume(id, std::exchange(s->unconsumed, 0));
                self->dispatch(id);
                self->wake();
            },
            asio::detached);
    }

    // Grows the room of an admitted stream's body to the block it is read
    // into; false when the uploads in flight leave no room for it.
    static bool holds_body(Stream& s) { return !s.room.taken() || s.room.grow_to(s.body.capacity()); }

    // Gives the window of `bytes` received on stream `id` back to the peer.
    void consume(std::int32_t id, std::size_t bytes) {
        if (bytes > 0) nghttp2_session_consume_stream(session_, id, bytes);
    }

    // The request of a stream as the router takes it, without its body.
    static Request head_of(const Stream& s) {
        Request head;
        head.method_string(s.method);
        head.target(s.path);
        head.version(11);
        if (!s.authority.empty()) head.set(http::field::host, s.authority);
        for (const auto& [name, value] : s.headers) head.insert(name, value);
        return head;
    }

    // Answers stream `id` before its body is complete; what still arrives
    // of the body is dropped.
    void refuse_early(std::int32_t id, Response res) {
        Stream* s = stream(id);
        if (s == nullptr || s->answered) return;
        s->answered = true;
        s->body.clear();
        s->body.shrink_to_fit();
        s->room = UploadBudget::Hold();
        consume(id, std::exchange(s->unconsumed, 0));
        respond(id, std::move(res));
    }

    void refuse_too_large(std::int32_t id) {
        Stream* s = stream(id);
        if (s == nullptr) return;
        Response res = body_too_large();
        security_headers(s->path, res);
        refuse_early(id, std::move(res));
    }

    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto* s = static_cast<Stream*>(source->ptr);
        const std::size_t n = std::min(length, s->out.size() - s->sent);
        std::memcpy(buf, s->out.data() + s->sent, n);
        s->sent += n;
        if (s->sent == s->out.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto* self = static_cast<H2Session*>(user);
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        self->streams_[frame->hd.stream_id] = std::make_unique<Stream>();
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
        auto* self = static_cast<H2Session*>(user);
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        Stream* s = self->stream(frame->hd.stream_id);
        if (s == nullptr) return 0;
        s->header_bytes += namelen + valuelen + 32;
        if (s->header_bytes > kHeaderListLimit) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        std::string_view n(reinterpret_cast<const char*>(name), namelen);
        std::string_view v(reinterpret_cast<const char*>(value), valuelen);
        if (n == ":method") {
            s->method = v;
        } else if (n == ":path") {
            s->path = v;
        } else if (n == ":authority") {
            s->authority = v;
        } else if (!n.starts_with(":")) {
            s->headers.emplace_back(n, v);
        }
        return 0;
    }

    static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                             void* user) {
        auto* self = static_cast<H2Session*>(user);
        // The connection's window is given back at once: a stream waiting
        // for its screen holds back its own window only.
        nghttp2_session_consume_connection(self->session_, len);
        Stream* s = self->stream(id);
        if (s == nullptr) return 0;
        if (s->answered) {
            self->consume(id, len);
            return 0;
        }
        // The body is counted as it arrives: past the limit it is refused,
        // and what the client still sends of it is dropped.
        if (s->body.size() + len > s->limit) {
            self->consume(id, len);
            self->refuse_too_large(id);
            return 0;
        }
        s->body.append(reinterpret_cast<const char*>(data), len);
        if (s->admitted) {
            self->consume(id, len);
            s->clock->arrived(len, BodyDeadline::Clock::now());
            // A body of no declared length takes its room as it grows.
            if (!holds_body(*s)) self->refuse_early(id, no_room_answer(head_of(*s)));
        } else {
            s->unconsumed += len;
        }
        return 0;
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto* self = static_cast<H2Session*>(user);
        const std::int32_t id = frame->hd.stream_id;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            Stream* s = self->stream(id);
            if (s == nullptr) return 0;
            s->limit = body_limit(head_of(*s));
            // A declared length over the limit is refused before the body.
            for (const auto& [name, value] : s->headers) {
                if (name != "content-length") continue;
                std::uint64_t length = 0;
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
                if (ec == std::errc::result_out_of_range || (ec == std::errc{} && length > s->limit)) {
                    self->refuse_too_large(id);
                    return 0;
                }
            }
            if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
                // The body's room is taken once the screen has let it
                // through, before any of it is consumed.
                self->screen_head(id);
            } else {
                s->admitted = true;
            }
        }
        if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
            if (Stream* s = self->stream(id)) s->ended = true;
            self->dispatch(id);
        }
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
        auto* self = static_cast<H2Session*>(user);
        self->streams_.erase(id);
        if (self->streams_.empty()) self->idle_since_ = BodyDeadline::Clock::now();
        return 0;
    }

    std::shared_ptr<Connection> conn_;
    Handler handler_;
    Screen screening_;
    Reserve reserving_;
    nghttp2_session* session_ = nullptr;
    asio::steady_timer wake_;
    std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
    bool reading_ = true;
    bool going_away_ = false;
    // The last point at which a stream was open (or the session began).
    BodyDeadline::Clock::time_point idle_since_ = BodyDeadline::Clock::now();
};

}  // namespace

asio::awaitable<void> serve_h2(std::shared_ptr<Connection> conn, Handler handler, Screen screening, Reserve reserving) {
    auto session = std::make_shared<H2Session>(conn, std::move(handler), std::move(screening), std::move(reserving));
    if (!session->start()) {
        conn->close();
        co_return;
    }
    auto reading = session->read_loop();
    co_await std::move(reading);
}

}  // namespace vorn::console::server
