/*
 * Turns a parsed HTTP request into the console's answer, and settles from the head alone whether a
 * body is to be read. Three factories bind AppState into callables: the screen refuses a wrong
 * host or an upload that is not admitted, the reservation takes upload room, and the handler
 * routes the complete request. Within the handler, handle checks the host, dispatch chooses by
 * path and then by method, and security_headers goes onto whichever response comes back. Answers
 * given before the handler runs set their version and headers themselves. An upload's hold is
 * moved along the calls down to post_report.
 */
#include "vorn-console/server/router.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "vorn-console/server/api_error.h"
#include "vorn-console/server/own_host.h"
#include "vorn-console/server/read_api.h"
#include "vorn-console/server/upload.h"
#include "vorn-console/ui/ui.h"

namespace vorn::console::server {
namespace {

// healthz prints this value, and the Router health test compares against the literal text, so both
// change together.
constexpr std::string_view kVersion = "0.14.0";

// Groups paths by how dispatch treats them: upload takes POST only, the other three take GET and
// HEAD.
enum class Route { ui, health, upload, read };

// Drops the query: "/healthz?x=1" gives "/healthz", and "?x=1" gives "/" because the result is
// never empty. Without a '?', find returns npos and substr keeps the whole target. The view points
// into the caller's target, which must outlive it.
std::string_view path_of(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    return path.empty() ? std::string_view("/") : path;
}

// Splits "a/b/c" after `prefix`; true when `path` is `prefix` + exactly
// `segments` non-empty segments (the last may hold "/" when `rest` is set).
bool matches(std::string_view path, std::string_view prefix, std::size_t segments, std::string_view suffix = {},
             bool rest = false) {
    // The size test stops prefix and suffix from sharing characters. "/api/v1/projects/reports"
    // (24) starts with "/api/v1/projects/" (17) and ends with "/reports" (8), but 24 < 25, so it
    // fails here; otherwise the unsigned subtraction below would wrap.
    if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() < prefix.size() + suffix.size()) {
        return false;
    }
    std::string_view middle = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    for (std::size_t i = 0; i < segments; ++i) {
        std::size_t slash = middle.find('/');
        bool last = i + 1 == segments;
        // With `rest` set, slashes in the last segment are accepted: for "skill/a/b/c" and two
        // segments, "skill/" is cut off first and "a/b/c" passes.
        if (last && rest) return !middle.empty();
        if (last) return !middle.empty() && slash == std::string_view::npos;
        // A slash at 0 is an empty segment, as in "//x"; no slash at all means too few segments.
        if (slash == 0 || slash == std::string_view::npos) return false;
        middle.remove_prefix(slash + 1);
    }
    return false;
}

// Looks at the path only, so a known path with a wrong method still gets its route and dispatch
// can answer 405 instead of 404.
std::optional<Route> find_route(std::string_view path) {
    // The array length is written out: a new row needs the count raised as well, or it does not
    // compile.
    static constexpr std::array<std::pair<std::string_view, Route>, 12> fixed{{
        {"/", Route::ui},
        {"/assets/app.css", Route::ui},
        {"/assets/app.js", Route::ui},
        {"/healthz", Route::health},
        {"/api/v1/healthz", Route::health},
        {"/api/v1/reports", Route::upload},
        {"/api/v1/projects", Route::read},
        {"/api/v1/capabilities", Route::read},
        {"/api/v1/harnesses", Route::read},
        {"/api/v1/policies", Route::read},
        {"/api/v1/events", Route::read},
        {"/api/v1/settings", Route::read},
    }};
    for (const auto& [p, route] : fixed) {
        if (p == path) return route;
    }
    // Segments are checked for shape, not content: "/api/v1/projects/abc" is a read route too.
    if (matches(path, "/api/v1/projects/", 1) || matches(path, "/api/v1/projects/", 1, "/reports") ||
        matches(path, "/api/v1/capabilities/", 2, {}, true)) {
        return Route::read;
    }
    return std::nullopt;
}

// find_route lets only three paths through to here, so whatever is not one of the two assets is
// "/".
Response serve_ui(std::string_view path) {
    if (path == "/assets/app.css") return ui::stylesheet();
    if (path == "/assets/app.js") return ui::script();
    return ui::index();
}

// `state` is a reference into the frame of handle, which awaits this coroutine and so keeps it
// alive. `path` views the target inside `req`, so `req` must not be moved as a whole while `path`
// is in use.
boost::asio::awaitable<Response> dispatch(const AppState& state, Request req, UploadBudget::Hold room) {
    std::string_view path = path_of(req.target());
    std::optional<Route> route = find_route(path);
    if (!route) co_return plain_answer(http::status::not_found, {});

    http::verb method = req.method();
    if (*route == Route::upload) {
        if (method != http::verb::post) {
            Response res = plain_answer(http::status::method_not_allowed, {});
            res.set(http::field::allow, "POST");
            co_return res;
        }
        // A body of exactly kBodyLimit passes; one byte more is refused.
        if (req.body().size() > kBodyLimit) {
            co_return body_too_large();
        }
        // Only the body is moved out, and the header fields stay in `req` in this frame. The hold
        // goes along, so the room stays taken while the report is processed.
        co_return co_await post_report(state, req.base(), std::move(req.body()), std::move(room));
    }

    if (method != http::verb::get && method != http::verb::head) {
        Response res = plain_answer(http::status::method_not_allowed, {});
        res.set(http::field::allow, "GET,HEAD");
        co_return res;
    }
    if (*route == Route::ui) {
        Response page = serve_ui(path);
        // Clearing the body without calling prepare_payload again leaves Content-Length at the
        // size GET would send.
        if (method == http::verb::head) page.body().clear();
        co_return page;
    }
    Response res;
    if (*route == Route::health) {
        res = healthz();
    } else {
        // Passes the full target rather than `path`, so the query reaches the read API.
        auto read = serve_read(state, std::string(req.target()));
        res = co_await std::move(read);
    }
    if (method == http::verb::head) {
        // Same status and headers, Content-Length included; no body.
        res.body().clear();
    }
    co_return res;
}

// The coroutine owns its copy of the state, so it outlives the handler object.
boost::asio::awaitable<Response> handle(AppState state, Request req, UploadBudget::Hold room) {
    // Copied before the dispatch below moves `req` away; the response needs all three afterwards.
    std::string target(req.target());
    unsigned version = req.version();
    bool keep_alive = req.keep_alive();
    Response res;
    // The host comes first: a request for another name reaches no route.
    if (answers_host(state, req.base())) {
        res = co_await dispatch(state, std::move(req), std::move(room));
    } else {
        res = misdirected(state, target);
        // `req` is moved only in the other branch, so its method can still be read here.
        if (req.method() == http::verb::head) res.body().clear();
    }
    res.version(version);
    res.keep_alive(keep_alive);
    // Runs last, so it covers both branches and replaces values a route may have set.
    security_headers(target, res);
    co_return res;
}

// Takes state and head by value: an asio awaitable starts only when awaited, and the copies in its
// frame do not depend on the caller's objects. An empty result means the body may be read.
boost::asio::awaitable<std::optional<Response>> screen_head(AppState state, Request head) {
    // The host comes first here too: a request for another name is refused
    // whatever its body, so it is not invited to send it.
    Response res;
    if (!answers_host(state, head.base())) {
        res = misdirected(state, head.target());
        if (head.method() == http::verb::head) res.body().clear();
    } else {
        // Of the requests for this console only an upload is screened: every
        // other one has its answer from the handler.
        if (!is_upload(head)) co_return std::nullopt;
        auto admitted = co_await admit(state, head.base());
        // Admission only lets the upload proceed here; the refusal is turned into a response
        // below.
        if (admitted) co_return std::nullopt;
        res = std::move(admitted).error().into_response();
    }
    res.version(head.version());
    security_headers(head.target(), res);
    co_return res;
}

}  // namespace

void security_headers(std::string_view target, Response& response) {
    std::string_view path = path_of(target);
    response.set("x-content-type-options", "nosniff");
    response.set("referrer-policy", "no-referrer");
    // Compares without the query. "/api" lacks the final slash, so it gets the policy, while
    // "/api/v1/unknown" does not.
    if (!path.starts_with("/api/") && path != "/healthz") {
        response.set("content-security-policy", kContentSecurityPolicy);
    }
}

Response plain_answer(http::status status, std::string body) {
    // 11 means HTTP/1.1; handle and screen_head overwrite it with the request's version.
    Response res(status, 11);
    if (!body.empty()) res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(body);
    // Has to follow the body assignment, since it derives Content-Length from the body.
    res.prepare_payload();
    return res;
}

Response body_too_large() { return plain_answer(http::status::payload_too_large, "length limit exceeded"); }

Response body_too_slow() {
    return plain_answer(http::status::request_timeout, "the request's body did not arrive in time");
}

// An empty read is not progress: it must not move `last_`, or it would push the pause limit out.
void BodyDeadline::arrived(std::size_t n, Clock::time_point now) {
    if (n == 0) return;
    received_ += n;
    last_ = now;
}

// The earlier of two limits wins: kBodyPause after the last bytes, and kBodyPause after the head
// plus the time the received bytes pay for. With 327680 bytes by second 4, that is min(4 + 10, 10
// + 5) = 14 seconds after the head.
BodyDeadline::Clock::time_point BodyDeadline::deadline() const {
    const auto paid = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(received_) / static_cast<double>(kBodyRate)));
    return std::min(last_ + kBodyPause, head_ + kBodyPause + paid);
}

bool is_upload(const Request& head) {
    return head.method() == http::verb::post && path_of(head.target()) == "/api/v1/reports";
}

std::size_t body_limit(const Request& head) { return is_upload(head) ? kBodyLimit : kOtherBodyLimit; }

Response healthz() {
    Response res(http::status::ok, 11);
    res.set(http::field::content_type, "application/json");
    // Doubled braces are fmt's escape for literal ones; the single pair takes the version.
    res.body() = fmt::format(R"({{"status":"ok","version":"{}"}})", kVersion);
    res.prepare_payload();
    return res;
}

// Sent before the handler runs, so nothing later would add the version and the security headers.
Response no_room_answer(const Request& head) {
    Response res = no_upload_room().into_response();
    res.version(head.version());
    security_headers(head.target(), res);
    return res;
}

Reserve reserve(AppState state) {
    return [state = std::move(state)](const Request& head) -> std::expected<UploadBudget::Hold, Response> {
        // Only a report upload takes room: any other body is small
        // (kOtherBodyLimit) and holds none.
        if (!is_upload(head)) return UploadBudget::Hold();
        // A declared length is held from the head on (the body is read into
        // a block of that size); a body of no declared length takes its room
        // as it arrives.
        std::uint64_t length = 0;
        // The length stays 0 when the field is absent, does not fit 64 bits or has trailing
        // characters ("12x" stops before the end). A larger declaration is capped: 20 MiB reserves
        // 16 MiB.
        if (auto field = head.find(http::field::content_length); field != head.end()) {
            const std::string_view text(field->value().data(), field->value().size());
            std::uint64_t value = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc{} && end == text.data() + text.size())
                length = std::min<std::uint64_t>(value, kBodyLimit);
        }
        // An empty optional means the budget refused; a hold of 0 bytes is still a granted one.
        if (std::optional<UploadBudget::Hold> hold = state.uploads.take(static_cast<std::size_t>(length))) {
            return std::move(*hold);
        }
        return std::unexpected(no_room_answer(head));
    };
}

Handler router(AppState state) {
    return [state = std::move(state)](Request req, UploadBudget::Hold room) {
        return handle(state, std::move(req), std::move(room));
    };
}

// The lambda is not a coroutine itself: it copies its captured state and the head into
// screen_head's frame, so the returned awaitable does not refer to the lambda.
Screen screen(AppState state) {
    return [state = std::move(state)](const Request& head) { return screen_head(state, head); };
}

}  // namespace vorn::console::server
