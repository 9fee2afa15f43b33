/*
 * Runs `perform` against stub servers on the loopback address and checks both sides: the response
 * or error the caller gets, and the requests the stubs recorded. The cases cover headers, bodies,
 * redirects, failure stages, streaming and time-outs; a last test checks the status texts without
 * a server. Bounds and time-outs are set small so that the limits are reached quickly.
 */
#include "vorn-core/util/http.h"

#include <algorithm>
#include <optional>
#include <span>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/http_stub.h"
#include "tests/support/scoped_env.h"

namespace vorn::http {
namespace {

using test::HttpStub;
using test::redirect_from;
using test::StubRequest;
using test::StubResponse;

// A 200 answer "done" to any request.
StubResponse done(const StubRequest&) { return StubResponse::json(200, "done"); }

// Loopback requests must not be sent to a proxy of the machine running the tests.
class Http : public ::testing::Test {
protected:
    // Runs before each test body, ahead of any request. libcurl reads `http_proxy` in lower case
    // only, so that name needs no second spelling.
    Http() {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            env_.unset(name);
    }
    test::ScopedEnv env_;
};

// Keeps the order and spelling received, so comparing the whole list also reveals a header that
// libcurl added on its own.
std::vector<std::string> header_names(const StubRequest& r) {
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) names.push_back(name);
    return names;
}

TEST_F(Http, SendsOnlyTheGivenHeadersAndReadsTheAnswer) {
    StubResponse answer = StubResponse::json(200, R"({"ok":true})");
    // The spaces around the value must be gone when the header is read back below.
    answer.headers.emplace_back("X-Extra", "  padded  ");
    HttpStub stub(answer);
    Request req;
    req.url = stub.base_url() + "/a/b?q=1";
    // The empty value exercises the "name;" form, without which libcurl would leave the header
    // out.
    req.headers = {{"User-Agent", "probe/1"}, {"X-Empty", ""}};
    auto r = perform(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"ok":true})");
    // Asked for in another case than the names were sent in, here and in the next check.
    EXPECT_EQ(r->header("content-type"), "application/json");
    EXPECT_EQ(r->header("X-EXTRA"), "padded");
    EXPECT_EQ(r->final_url, req.url);

    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request_line, "GET /a/b?q=1 HTTP/1.1");
    // The exact list shows that neither Accept nor anything else but Host was added.
    EXPECT_EQ(header_names(seen[0]), (std::vector<std::string>{"Host", "User-Agent", "X-Empty"}));
    EXPECT_EQ(seen[0].header("User-Agent"), "probe/1");
    EXPECT_EQ(seen[0].header("X-Empty"), "");
}

TEST_F(Http, PostsABodyWithoutAddingAContentType) {
    HttpStub stub(StubResponse::json(201, "{}"));
    Request req;
    req.method = "POST";
    req.url = stub.base_url() + "/submit";
    req.body = R"({"a":1})";
    auto r = perform(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 201);
    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    // No content type was given, so none may be sent, although libcurl has a default for such a
    // body.
    EXPECT_FALSE(seen[0].header("Content-Type"));
    EXPECT_FALSE(seen[0].header("Expect"));
}

// A body read a piece at a time goes out whole with its length, read from
// the start again when a 307 sends it on; one that cannot be read ends the
// request before an answer.
TEST_F(Http, SendsABodyReadPieceByPiece) {
    std::string text;
    // Gives 108890 bytes (10 * 2 + 90 * 3 + 900 * 4 + 9000 * 5 + 10000 * 6), so pieces of at most
    // 1000 take at least 109 reads per hop.
    for (int i = 0; i < 20000; ++i) text += std::to_string(i) + ",";
    HttpStub stub(redirect_from("/start", 307, "/next", done));
    std::vector<std::uint64_t> offsets;
    Request req;
    req.method = "PUT";
    req.url = stub.base_url() + "/start";
    req.body_size = text.size();
    req.read_body = [&](std::uint64_t offset, std::span<char> into) -> std::optional<std::size_t> {
        offsets.push_back(offset);
        const std::size_t n = std::min<std::size_t>(into.size(), 1000);  // short reads are fine
        // `copy` returns the number of characters it copied, which is less than `n` for the last
        // piece and at least one while bytes remain.
        return std::string_view(text).substr(static_cast<std::size_t>(offset)).copy(into.data(), n);
    };
    auto r = perform(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "done");
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const StubRequest& request : seen) {
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.header("Content-Length"), std::to_string(text.size()));
        EXPECT_FALSE(request.header("Content-Type"));
        EXPECT_FALSE(request.header("Expect"));
        // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole text.
        EXPECT_TRUE(request.body == text) << request.body.size();
    }
    // Offset 0 is read exactly once for each of the two hops, so the second hop started over and
    // neither hop was read twice.
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), 0u), 2);

    req.url = stub.base_url() + "/next";
    // Gives bytes up to offset 4000 and then none, while `body_size` still promises the full
    // length. What lies in the buffer does not matter, as only the failure is checked.
    req.read_body = [](std::uint64_t offset, std::span<char> into) -> std::optional<std::size_t> {
        if (offset >= 4000) return std::nullopt;
        return std::min<std::size_t>(into.size(), 4000 - offset);
    };
    auto unreadable = perform(req);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().stage, Stage::send);
    EXPECT_EQ(unreadable.error().message, "could not read the request body");
}

// Both paths are on one stub, so scheme, host and port stay the same and the credentials must
// arrive at the second request too.
TEST_F(Http, FollowsRedirectsAndKeepsCredentialsOnTheSameOrigin) {
    HttpStub stub(redirect_from("/start", 302, "/next", done));
    Request req;
    req.url = stub.base_url() + "/start";
    req.headers = {{"Authorization", "Bearer s3cret"}, {"Cookie", "a=b"}};
    auto r = perform(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "done");
    EXPECT_EQ(r->final_url, stub.base_url() + "/next");
    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer s3cret");
    EXPECT_EQ(seen[1].header("Cookie"), "a=b");
}

TEST_F(Http, DropsCredentialsOnARedirectToAnotherOrigin) {
    // Two stubs listening at the same time have different ports, which is enough to make them
    // different origins.
    HttpStub target(StubResponse::json(200, "there"));
    HttpStub start(StubResponse::redirect(307, target.base_url() + "/landing"));
    Request req;
    req.url = start.base_url() + "/";
    req.headers = {{"Authorization", "Bearer s3cret"},
                   {"Cookie", "a=b"},
                   {"User-Agent", "probe/1"},
                   {"X-Api-Key", "k3y"},
                   {"x-tenant", "t1"}};
    // Spelled in another case than the headers above, so the test also covers matching without
    // regard to case.
    req.origin_bound_headers = {"x-api-key", "X-Tenant"};
    auto r = perform(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "there");
    auto started = start.requests();
    ASSERT_EQ(started.size(), 1u);
    // The first origin still gets everything; the headers are dropped on the redirect, not before.
    EXPECT_EQ(header_names(started[0]),
              (std::vector<std::string>{"Host", "Authorization", "Cookie", "User-Agent", "X-Api-Key", "x-tenant"}));
    auto seen = target.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request_line, "GET /landing HTTP/1.1");
    // Of the caller's headers just the User-Agent is left: three went by name and two through
    // `origin_bound_headers`.
    EXPECT_EQ(header_names(seen[0]), (std::vector<std::string>{"Host", "User-Agent"}));
    EXPECT_EQ(seen[0].header("User-Agent"), "probe/1");
}

// Counterpart of the test above: being listed as origin-bound must not cost a header its place
// while the origin stays the same.
TEST_F(Http, OriginBoundHeadersFollowARedirectOnTheSameOrigin) {
    HttpStub stub(redirect_from("/start", 307, "/next", done));
    Request req;
    req.url = stub.base_url() + "/start";
    req.headers = {{"X-Api-Key", "k3y"}};
    req.origin_bound_headers = {"X-Api-Key"};
    auto r = perform(req);
    ASSERT_TRUE(r) << r.error().message;
    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].request_line, "GET /next HTTP/1.1");
    EXPECT_EQ(seen[1].header("X-Api-Key"), "k3y");
}

TEST_F(Http, SeeOtherTurnsAPostIntoAGet) {
    HttpStub stub(
        redirect_from("/form", 303, "/result", [](const StubRequest& r) { return StubResponse::json(200, r.method); }));
    Request req;
    req.method = "POST";
    req.url = stub.base_url() + "/form";
    req.body = "x=1";
    auto r = perform(req);
    ASSERT_TRUE(r) << r.error().message;
    // The stub answers with the method it received, so the body shows how the second request was
    // sent.
    EXPECT_EQ(r->body, "GET");
    // `at(1)` is the request after the redirect and throws if there was none.
    EXPECT_EQ(stub.requests().at(1).body, "");
}

TEST_F(Http, StopsAfterTenRedirects) {
    // The target redirects to itself, so nothing but the bound can end the chain.
    HttpStub stub(StubResponse::redirect(302, "/again"));
    Request req;
    req.url = stub.base_url() + "/again";
    auto r = perform(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, Stage::send);
    EXPECT_EQ(r.error().message, "too many redirects (more than 10)");
    // The first request and the ten redirects followed; the eleventh answer is one redirect too
    // many.
    EXPECT_EQ(stub.requests().size(), 11u);
}

TEST_F(Http, NoRedirectFollowingWhenTheBoundIsZero) {
    HttpStub stub(StubResponse::redirect(301, "/elsewhere"));
    Request req;
    req.url = stub.base_url() + "/";
    req.max_redirects = 0;
    auto r = perform(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 301);
    // The relative address comes back as the server sent it, not resolved.
    EXPECT_EQ(r->header("Location"), "/elsewhere");
}

TEST_F(Http, ReportsTheStageOfEachFailure) {
    // Announces 100 bytes but sends six, so the transfer fails after a complete head: stage body,
    // with status 200.
    HttpStub truncated(StubResponse{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"serv"});
    HttpStub large(StubResponse::json(200, std::string(2000, 'x')));
    struct Case {
        std::string name;
        std::string url;
        Stage stage;
        int status;
        Cause cause;
    };
    const std::vector<Case> cases = {
        {"nothing listens", fmt::format("http://127.0.0.1:{}/", test::closed_port()), Stage::send, 0,
         Cause::connection},
        {"not an address", "not a url at all", Stage::send, 0, Cause::other},
        {"another protocol", "file:///etc/hostname", Stage::send, 0, Cause::other},
        {"a redirect to another protocol", "", Stage::send, 0, Cause::other},
        {"body cut short", truncated.base_url() + "/", Stage::body, 200, Cause::other},
        {"body over the bound", large.base_url() + "/", Stage::body, 200, Cause::other},
    };
    // Its row in the table has an empty address, which the loop replaces with this stub's.
    HttpStub to_file(StubResponse::redirect(302, "file:///etc/hostname"));
    for (const Case& c : cases) {
        Request req;
        req.url = c.url.empty() ? to_file.base_url() + "/" : c.url;
        // Set for all cases but reached only by the 2000-byte answer.
        req.max_body_bytes = 1000;
        auto r = perform(req);
        ASSERT_FALSE(r) << c.name;
        // The case name is printed with each check, since all rows share these lines.
        EXPECT_EQ(r.error().stage, c.stage) << c.name << ": " << r.error().message;
        EXPECT_EQ(r.error().status, c.status) << c.name;
        EXPECT_EQ(r.error().cause, c.cause) << c.name;
        EXPECT_FALSE(r.error().message.empty()) << c.name;
    }
}

TEST_F(Http, HandsOverTheHeadThenTheBodyPieceByPiece) {
    StubResponse answer = StubResponse::json(200, "abcdef");
    answer.headers.emplace_back("X-Session", "s1");
    // The redirect in front shows that its head and body are kept from the callbacks.
    HttpStub stub(redirect_from("/start", 307, "/answer", [&](const StubRequest&) { return answer; }));
    std::vector<std::string> events;
    Request req;
    req.url = stub.base_url() + "/start";
    req.on_head = [&](const Response& head) {
        // The last field is true when `final_url` already names the redirect's target at the time
        // the head is handed over.
        events.push_back(fmt::format("head {} {} {}", head.status, head.header("X-Session").value_or("-"),
                                     head.final_url.ends_with("/answer")));
        return true;
    };
    req.on_body = [&](std::string_view piece) {
        events.push_back(fmt::format("body {}", piece));
        return true;
    };
    auto r = perform(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    // The bytes went to `on_body`, so none are kept in the response.
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(events, (std::vector<std::string>{"head 200 s1 true", "body abcdef"}));
}

TEST_F(Http, ACallbackEndsAStreamThatTheServerHoldsOpen) {
    HttpStub stub(StubResponse::event_stream("data: one\n\n"));
    std::string seen;
    Request req;
    req.url = stub.base_url() + "/";
    // A limit for the test itself: should ending the stream fail, it ends with an error and does
    // not hang.
    req.total_timeout = std::chrono::seconds(20);
    req.on_body = [&](std::string_view piece) {
        seen += piece;
        // True asks for more. The empty line closing the event makes it false, which ends the
        // transfer as a success.
        return seen.find("\n\n") == std::string::npos;
    };
    auto r = perform(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("Content-Type"), "text/event-stream");
    EXPECT_EQ(seen, "data: one\n\n");
}

TEST_F(Http, EndingAtTheHeadSkipsTheBody) {
    HttpStub stub(StubResponse::event_stream("data: never read\n\n"));
    bool body_seen = false;
    Request req;
    req.url = stub.base_url() + "/";
    // False for the 200 the stub sends, so the transfer ends before any of the body is handed
    // over.
    req.on_head = [](const Response& head) { return head.status != 200; };
    req.on_body = [&](std::string_view) {
        body_seen = true;
        return true;
    };
    auto r = perform(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(body_seen);
}

TEST_F(Http, ASilentServerTimesOut) {
    HttpStub stub(StubResponse{.raw = "", .hold_open = true});
    // With no head received, the error belongs to the send stage whether or not a body callback is
    // set.
    for (bool streaming : {false, true}) {
        Request req;
        req.url = stub.base_url() + "/";
        req.total_timeout = std::chrono::milliseconds(300);
        if (streaming) req.on_body = [](std::string_view) { return true; };
        auto r = perform(req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().stage, Stage::send);
        EXPECT_EQ(r.error().cause, Cause::timed_out) << r.error().message;
    }
    // Here a complete head arrives before the silence, so the same time-out is reported for the
    // body stage.
    HttpStub head_only(
        StubResponse{.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n", .hold_open = true});
    Request req;
    req.url = head_only.base_url() + "/";
    req.total_timeout = std::chrono::milliseconds(300);
    auto r = perform(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, Stage::body);
    EXPECT_EQ(r.error().cause, Cause::timed_out) << r.error().message;
}

TEST_F(Http, TheBodyBoundNamesItsSize) {
    HttpStub large(StubResponse::json(200, std::string(5000, 'x')));
    Request req;
    req.url = large.base_url() + "/";
    // 5000 bytes against a bound of 4096; the message must name the bound, not the size of the
    // body.
    req.max_body_bytes = 4096;
    auto r = perform(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the response body is larger than 4096 bytes");
}

TEST_F(Http, AStreamedBodyIsTheCallbacksToBound) {
    HttpStub large(StubResponse::json(200, std::string(5000, 'x')));
    Request req;
    req.url = large.base_url() + "/";
    // Same sizes as in the test above, but with `on_body` set the bound does not apply and all
    // 5000 bytes pass.
    req.max_body_bytes = 4096;
    std::size_t received = 0;
    req.on_body = [&](std::string_view piece) {
        received += piece.size();
        return true;
    };
    auto r = perform(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(received, 5000u);
}

// 100 bytes every 200 ms is less than 1024 bytes a second: the transfer is
// abandoned once a whole second passed without 1024 bytes, streamed or not.
TEST_F(Http, ATricklingBodyIsAbandoned) {
    // The announced million bytes is below the default body bound of 64 MiB, so the size alone
    // does not end the transfer.
    StubResponse trickle{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n"};
    trickle.repeat = std::string(100, 'x');
    trickle.repeat_every = std::chrono::milliseconds(200);
    HttpStub stub(trickle);
    for (bool streaming : {false, true}) {
        Request req;
        req.url = stub.base_url() + "/";
        // Without a total time-out the stall check is the limit that ends this transfer. At about
        // 500 bytes a second, 1024 bytes would take more than two seconds, longer than the one
        // allowed.
        req.total_timeout.reset();
        req.stall_timeout = std::chrono::seconds(1);
        req.stall_bytes = 1024;
        if (streaming) req.on_body = [](std::string_view) { return true; };
        auto r = perform(req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().stage, Stage::body);
        EXPECT_EQ(r.error().cause, Cause::timed_out);
        // The period of 1000 ms is a whole number of seconds, so it is written as "1 s".
        EXPECT_EQ(r.error().message, "the transfer moved fewer than 1024 bytes in 1 s");
    }
}

TEST(HttpStatus, StandardReasonPhrases) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(204), "204 No Content");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    // An unlisted code gets the placeholder whatever its class, so 299 is not described as a
    // success.
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
    // 306 lies between two listed codes but has no phrase of its own.
    EXPECT_FALSE(reason_phrase(306));
}

}  // namespace
}  // namespace vorn::http
