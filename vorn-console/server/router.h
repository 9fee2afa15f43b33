// The HTTP surface of the console: the route table, the request body limit
// and the security headers on every response.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "vorn-console/server/app_state.h"
#include "vorn-console/server/http.h"
#include "vorn-console/server/upload_budget.h"

namespace vorn::console::server {

// The largest request body a handler reads whole.
inline constexpr std::size_t kBodyLimit = 16u * 1024 * 1024;

// The content-security-policy of every answer outside "/api/" and "/healthz".
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

using Handler = std::function<boost::asio::awaitable<Response>(Request)>;

// What the head of a request decides alone, before its body is read: the
// 421 of a request for another name, the refusal of an upload whose sender
// may not publish (401, 403), each with the security headers; or none when
// the body is to be read and the request handled.
using Screen = std::function<boost::asio::awaitable<std::optional<Response>>(const Request& head)>;

// The room the body of a request takes from the server's budget of uploads
// in flight while it is read and handled, taken from its head before any of
// the body is read (`upload_room` for a report upload, its length for any
// other body); or, when the uploads in flight leave no room, the 503 to send
// at once, with its Retry-After and the security headers. Called only for a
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
// The refusal of a request body over kBodyLimit: 413, plain text.
Response body_too_large();

// {"status":"ok","version":"0.14.0"}, 200.
Response healthz();

}  // namespace vorn::console::server
