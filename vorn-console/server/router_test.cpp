/*
 * Checks the routing, limits and headers of the console, mostly by sending one request through
 * serve_one against an in-memory state. Tables of cases pair a target with the expected status,
 * Allow value or policy, and expect_common_headers checks the headers that responses share. The
 * upload reservation, BodyDeadline and security_headers are called directly, with made-up heads
 * and time points, so no test waits for real time to pass.
 */
#include "vorn-console/server/router.h"

#include <string>

#include <gtest/gtest.h>

#include "vorn-console/server/server_test_support.h"
#include "vorn-console/ui/ui.h"

namespace vorn::console::server {
namespace {

using test::make_request;
using test::memory_state;
using test::serve_one;

// Without the policy the header must be absent altogether, which is why count is compared with 0
// rather than the value with an empty string. `what` names the failing case, since the callers
// loop over tables.
void expect_common_headers(const Response& res, bool with_policy, const std::string& what) {
    EXPECT_EQ(res["x-content-type-options"], "nosniff") << what;
    EXPECT_EQ(res["referrer-policy"], "no-referrer") << what;
    if (with_policy) {
        EXPECT_EQ(res["content-security-policy"], kContentSecurityPolicy) << what;
    } else {
        EXPECT_EQ(res.count("content-security-policy"), 0u) << what;
    }
}

// The third path shows that a query changes neither the route nor the decision to leave the policy
// out.
TEST(Router, HealthOnBothPathsWithoutPolicy) {
    AppState state = memory_state();
    for (std::string path : {"/healthz", "/api/v1/healthz", "/healthz?x=1"}) {
        Response res = serve_one(state, make_request(http::verb::get, path));
        EXPECT_EQ(res.result_int(), 200u) << path;
        EXPECT_EQ(res[http::field::content_type], "application/json");
        EXPECT_EQ(res.body(), R"({"status":"ok","version":"0.14.0"})");
        expect_common_headers(res, false, path);
    }
}

// The two tables tell two kinds of 404 apart: the router's own has an empty body, while a read
// handler's is JSON.
TEST(Router, PathsMatchExactly) {
    AppState state = memory_state();
    struct Case {
        std::string target;
        unsigned status;
        bool policy;
    };
    // The policy depends on the path's prefix even when no route matches, so these 404s differ:
    // "/api" and "/healthz/" carry it, paths under "/api/" do not. The capabilities cases fail for
    // a missing second segment, an empty last one and an empty first one.
    for (const Case& c : {
             Case{"/healthz/", 404, true},
             Case{"/api", 404, true},
             Case{"/HEALTHZ", 404, true},
             Case{"/api/v1/unknown", 404, false},
             Case{"/api/v1/projects/", 404, false},
             Case{"/api/v1/projects/1/reports/", 404, false},
             Case{"/api/v1/capabilities/skill", 404, false},
             Case{"/api/v1/capabilities/skill/", 404, false},
             Case{"/api/v1/capabilities//x", 404, false},
         }) {
        Response res = serve_one(state, make_request(http::verb::get, c.target));
        EXPECT_EQ(res.result_int(), c.status) << c.target;
        EXPECT_EQ(res.body(), "") << c.target;
        expect_common_headers(res, c.policy, c.target);
    }
    // The read routes reach their handlers (an empty store has no project 7).
    for (const Case& c : {
             Case{"/api/v1/projects?x=1", 200, false},
             Case{"/api/v1/projects/7", 404, false},
             Case{"/api/v1/projects/7/reports", 404, false},
             Case{"/api/v1/capabilities/skill/a/b/c", 404, false},
         }) {
        Response res = serve_one(state, make_request(http::verb::get, c.target));
        EXPECT_EQ(res.result_int(), c.status) << c.target;
        // The content type proves the handler was reached, because the router's own 404 sets none.
        EXPECT_EQ(res[http::field::content_type], "application/json") << c.target;
        expect_common_headers(res, c.policy, c.target);
    }
}

// Targets with a query must give the same page or asset as those without.
TEST(Router, ServesTheUiWithPolicy) {
    AppState state = memory_state();
    struct Case {
        std::string target;
        std::string_view type;
        std::string_view body;
    };
    for (const Case& c : {Case{"/", ui::kPageType, ui::page_text()}, Case{"/?tab=1", ui::kPageType, ui::page_text()},
                          Case{"/assets/app.css", ui::kStylesheetType, ui::stylesheet_text()},
                          Case{"/assets/app.js?v=2", ui::kScriptType, ui::script_text()}}) {
        Response res = serve_one(state, make_request(http::verb::get, c.target));
        EXPECT_EQ(res.result_int(), 200u) << c.target;
        EXPECT_EQ(res[http::field::content_type], c.type) << c.target;
        EXPECT_EQ(res[http::field::cache_control], "no-cache") << c.target;
        EXPECT_EQ(res.body(), c.body) << c.target;
        expect_common_headers(res, true, c.target);
    }
    Response head = serve_one(state, make_request(http::verb::head, "/"));
    EXPECT_EQ(head.result_int(), 200u);
    EXPECT_EQ(head.body(), "");
    // HEAD keeps the length of the page it leaves out, so the size is compared with the full text
    // and not with 0.
    EXPECT_EQ(head[http::field::content_length], std::to_string(ui::page_text().size()));
    EXPECT_EQ(head[http::field::content_type], ui::kPageType);
    expect_common_headers(head, true, "HEAD /");
    // The asset path is known, so a wrong method gives 405 with Allow rather than 404.
    Response post = serve_one(state, make_request(http::verb::post, "/assets/app.css"));
    EXPECT_EQ(post.result_int(), 405u);
    EXPECT_EQ(post[http::field::allow], "GET,HEAD");
}

TEST(Router, HeadAnswersLikeGetWithoutBody) {
    AppState state = memory_state();
    Response get = serve_one(state, make_request(http::verb::get, "/healthz"));
    Response head = serve_one(state, make_request(http::verb::head, "/healthz"));
    EXPECT_EQ(head.result_int(), 200u);
    EXPECT_EQ(head.body(), "");
    // Compared with a real GET answer, so this holds whatever the length of the version text is.
    EXPECT_EQ(head[http::field::content_length], get[http::field::content_length]);
    EXPECT_EQ(head[http::field::content_type], "application/json");
}

// Covers both Allow values: the upload path names POST alone, health and read paths name GET and
// HEAD. Project 3 does not exist in the empty store, yet the answer is 405, as the method is
// checked before any lookup.
TEST(Router, OtherMethodsAre405WithAllow) {
    AppState state = memory_state();
    struct Case {
        http::verb method;
        std::string target;
        std::string allow;
    };
    for (const Case& c :
         {Case{http::verb::put, "/api/v1/reports", "POST"}, Case{http::verb::get, "/api/v1/reports", "POST"},
          Case{http::verb::post, "/healthz", "GET,HEAD"},
          Case{http::verb::delete_, "/api/v1/projects/3", "GET,HEAD"}}) {
        Response res = serve_one(state, make_request(c.method, c.target));
        EXPECT_EQ(res.result_int(), 405u) << c.target;
        EXPECT_EQ(res[http::field::allow], c.allow) << c.target;
        expect_common_headers(res, false, c.target);
    }
}

TEST(Router, BodyLimitIsSixteenMebibytes) {
    AppState state = memory_state();
    // Exactly the limit reaches the handler (which finds no JSON in it).
    Response at = serve_one(state, make_request(http::verb::post, "/api/v1/reports", std::string(kBodyLimit, ' ')));
    // 400 rather than 413 shows the size check let 16777216 bytes through and the parser refused
    // them.
    EXPECT_EQ(at.result_int(), 400u);
    Response over =
        serve_one(state, make_request(http::verb::post, "/api/v1/reports", std::string(kBodyLimit + 1, ' ')));
    EXPECT_EQ(over.result_int(), 413u);
    expect_common_headers(over, false, "413");
}

// Only a report upload takes room of the budget, and may carry a body past
// kOtherBodyLimit: from its head, the length it declares.
TEST(Router, OnlyAnUploadTakesRoom) {
    AppState state = memory_state();
    // The budget is far smaller than the 16777216 bytes declared below, and the upload is still
    // expected to get its hold while no other is held.
    state.uploads = UploadBudget(1000);
    // The reservation works on its own copy of the state, while held() is read from the original
    // below; the test relies on both sharing one count.
    const Reserve reserving = reserve(state);
    struct Case {
        http::verb method;
        std::string target;
        bool upload;
    };
    for (const Case& c :
         {Case{http::verb::post, "/api/v1/reports", true}, Case{http::verb::post, "/api/v1/reports?x=1", true},
          Case{http::verb::put, "/api/v1/reports", false}, Case{http::verb::get, "/api/v1/reports", false},
          Case{http::verb::get, "/", false}, Case{http::verb::post, "/api/v1/reports/", false}}) {
        Request head = make_request(c.method, c.target);
        // Only the header claims 16 MiB. The reservation reads the head alone, so no body of that
        // size is needed.
        head.set(http::field::content_length, "16777216");
        EXPECT_EQ(is_upload(head), c.upload) << c.target;
        EXPECT_EQ(body_limit(head), c.upload ? kBodyLimit : kOtherBodyLimit) << c.target;
        auto hold = reserving(head);
        ASSERT_TRUE(hold) << c.target;
        // Each hold is released at the end of its iteration, so every case starts from 0 and the
        // uploads do not add up.
        EXPECT_EQ(state.uploads.held(), c.upload ? 16777216u : 0u) << c.target;
        EXPECT_EQ(hold->taken(), c.upload) << c.target;
    }
}

// A body keeps its deadline while it keeps arriving: no pause of
// kBodyPause, and kBodyRate a second after its first kBodyPause.
TEST(BodyDeadline, AllowsAPauseAndARate) {
    using namespace std::chrono_literals;
    // The clock's epoch serves as the head's arrival; deadlines are computed from the time points
    // passed in, never from the current time.
    const BodyDeadline::Clock::time_point head{};
    BodyDeadline clock(head);
    // With nothing received both limits agree: 10 seconds after the head.
    EXPECT_EQ(clock.deadline(), head + kBodyPause);
    // Bytes that arrive keep it going, up to the rate's allowance.
    clock.arrived(kBodyRate * 5, head + 4s);
    // Five seconds' worth of bytes allow 10 + 5 = 15, but the pause limit of 4 + 10 = 14 comes
    // first.
    EXPECT_EQ(clock.deadline(), head + 4s + kBodyPause);
    clock.arrived(kBodyRate * 100, head + 9s);
    // Now 105 seconds are paid for, giving 115, so the pause limit of 9 + 10 = 19 decides again.
    // Arriving fast does not buy a longer pause.
    EXPECT_EQ(clock.deadline(), head + 9s + kBodyPause);
    // A trickle earns no more than its bytes pay for.
    BodyDeadline trickle(head);
    for (int i = 1; i <= 30; ++i) trickle.arrived(1, head + std::chrono::seconds(i));
    // One byte a second keeps the pause limit moving, to 30 + 10 = 40, but 30 bytes pay for less
    // than a millisecond, so the rate limit holds the deadline just past 10.
    EXPECT_LT(trickle.deadline(), head + kBodyPause + 1s);
    // Nothing arriving changes nothing.
    trickle.arrived(0, head + 60s);
    EXPECT_LT(trickle.deadline(), head + kBodyPause + 1s);
}

// Starts from conflicting values to show that they are overwritten. The count of 1 rules out a
// second policy field added beside the old one, which a lookup of the value alone might not
// reveal.
TEST(SecurityHeaders, ReplaceValuesAlreadySet) {
    Response res(http::status::ok, 11);
    res.set("x-content-type-options", "sniff");
    res.set("content-security-policy", "default-src *");
    security_headers("/assets/app.css?v=2", res);
    EXPECT_EQ(res["x-content-type-options"], "nosniff");
    EXPECT_EQ(res["content-security-policy"], kContentSecurityPolicy);
    EXPECT_EQ(res.count("content-security-policy"), 1u);
}

}  // namespace
}  // namespace vorn::console::server
