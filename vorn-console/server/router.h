// The HTTP surface of the console: the route table, the request body limit
// and the security headers on every response.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "vorn-console/server/app_state.h"
#include "vorn-console/server/http.h"
#include "vorn-console/server/upload_budget.h"

namespace vorn::console::server {

// The largest request body a handler reads whole: a report upload's.
inline constexpr std::size_t kBodyLimit = 16u * 1024 * 1024;
// The largest body of any other request: read without room of the upload
// budget, and dropped by its handler; a larger one is refused (413) before
// any of it is read.
inline constexpr std::size_t kOtherBodyLimit = 64u * 1024;

// How long the body of a request may take to arrive, from its head on: it
// keeps coming, with no pause of kBodyPause, and after its first kBodyPause
// at kBodyRate bytes a second on average. Past its deadline the request is
// answered 408 and its connection (an HTTP/2 stream) closed, so that a body
// that stalls gives its room back.
inline constexpr std::chrono::seconds kBodyPause{10};
inline constexpr std::size_t kBodyRate = 64u * 1024;

// How long a connection may take to send the head of its next request:
// from the point it was accepted, or its last answer was sent. Past it an
// HTTP/1.1 connection is closed without an answer; an HTTP/2 connection with
// no stream open for that long is sent GOAWAY and closed.
inline constexpr std::chrono::seconds kHeadTime{10};

class BodyDeadline {
public:
    using Clock = std::chrono::steady_clock;
    explicit BodyDeadline(Clock::time_point head) : head_(head), last_(head) {}
    // `n` more bytes of the body arrived at `now`.
    void arrived(std::size_t n, Clock::time_point now);
    // The point after which the body is given up.
    Clock::time_point deadline() const;

private:
    Clock::time_point head_;
    Clock::time_point last_;
    std::uint64_t received_ = 0;
};

// True for a report upload: POST to "/api/v1/reports".
bool is_upload(const Request& head);
// The largest body of the request with this head (kBodyLimit for an upload,
// kOtherBodyLimit otherwise).
std::size_t body_limit(const Request& head);

// The content-security-policy of every answer outside "/api/" and "/healthz".
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Handles a complete request. `room` is what its body took from the budget
// of uploads while it arrived (`Reserve`); the handler holds it until it has
// answered, and an upload grows it to what it needs to be checked and stored.
using Handler = std::function<boost::asio::awaitable<Response>(Request, UploadBudget::Hold room)>;

// What the head of a request decides alone, before its body is read: the
// 421 of a request for another name, the refusal of an upload whose sender
// may not publish (401, 403), each with the security headers; or none when
// the body is to be read and the request handled.
using Screen = std::function<boost::asio::awaitable<std::optional<Response>>(const Request& head)>;

// The room the body of a request takes from the server's budget of uploads
// in flight while it arrives, taken from its head before any of the body is
// read and after the screen has let it through: for a report upload, the
// length it declares, or nothing yet for a body of no declared length, whose
// room then grows with what arrives (`UploadBudget::Hold::grow_to` with the
// capacity of the body read so far); none for any other request, whose body
// is bounded by kOtherBodyLimit instead. When the uploads in flight leave no
// room, the 503 to send at once (`no_room_answer`). Called only for a
// request whose body is still to come; synchronous and safe from any thread.
using Reserve = std::function<std::expected<UploadBudget::Hold, Response>(const Request& head)>;

// The complete request handler with `state` bound.
Handler router(AppState state);
// The screen of request heads with `state` bound.
Screen screen(AppState state);
// The reservation of request bodies with `state` bound.
Reserve reserve(AppState state);

// Sets "x-content-type-options" and "referrer-policy", and the policy unless
// the request's path begins with "/api/" or is "/healthz".
void security_headers(std::string_view target, Response& response);

// A plain-text answer of the server itself (no body when `body` is empty).
Response plain_answer(http::status status, std::string body);
// The refusal of a request body over its limit: 413, plain text.
Response body_too_large();

// The 503 of an upload that finds no room beside the uploads in flight,
// with its Retry-After and the security headers.
Response no_room_answer(const Request& head);

// The answer to a body that did not arrive by its deadline: 408, plain text.
Response body_too_slow();

// {"status":"ok","version":"0.14.0"}, 200.
Response healthz();

}  // namespace vorn::console::server
