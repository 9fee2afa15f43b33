// The read API through the router: goldens over the demonstration data
// (testdata/api, times masked; VORN_UPDATE_GOLDEN=1 rewrites them), the query
// rules, every refusal, and the settings.
#include "vorn-console/server/read_api.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn-console/demo_golden_test_support.h"
#include "vorn-console/oidc/verifier.h"
#include "vorn-console/server/check_bind.h"
#include "vorn-console/server/server_test_support.h"
#include "vorn-console/store_test_support.h"
#include "vorn-core/util/json_writer.h"

namespace vorn::console::server {
namespace {

using nlohmann::json;
using test::make_request;
using test::memory_state;
using test::serve_one;

// Each refusal by the event filter is expected to carry this one hint, whichever parameter failed;
// only the message tells them apart. A new filter parameter changes this text too.
constexpr const char* kFilterHint =
    "filters are project (an id), capability, kind, since (a date or time), before (an event id), and limit";

// Sends the request through the router rather than calling a handler, so path matching, decoding
// and the response headers are tested along with the handler's body.
Response get(const AppState& state, const std::string& target) {
    return serve_one(state, make_request(http::verb::get, target));
}

// The wrong content type is recorded without stopping the test. A body that is not JSON makes
// `json::parse` throw, so the plain-text 400 answers must be checked without this helper.
json body_of(const Response& res) {
    EXPECT_EQ(res[http::field::content_type], "application/json");
    return json::parse(res.body());
}

// Keeps the order of the page, so comparing the result with `countdown` checks both which events
// came back and that they are sorted. The page must have an "events" key, since `[]` on a const
// value does not add a missing one.
std::vector<std::int64_t> event_ids(const json& page) {
    std::vector<std::int64_t> ids;
    for (const json& e : page["events"]) ids.push_back(e["id"]);
    return ids;
}

// Both ends are included: `countdown(43, 38)` gives the six ids 43, 42, 41, 40, 39, 38. The result
// is empty when `from` is below `to`.
std::vector<std::int64_t> countdown(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = from; i >= to; --i) out.push_back(i);
    return out;
}

// GoogleTest builds a new fixture for each test, so every test fills a store of its own and cannot
// see what another one changed.
class DemoApi : public ::testing::Test {
protected:
    void SetUp() override {
        // This assignment replaces the whole state, so it has to come before the fields set below
        // and before the store is filled.
        state_ = memory_state();
        state_.demo = true;
        // The settings answer shows the address, so a fixed one keeps its golden the same from run
        // to run.
        state_.address = Endpoint(boost::asio::ip::make_address("127.0.0.1"), 7474);
        golden_.populate(*state_.store);
    }

    // A status other than 200 is recorded together with the target and the body, then parsing goes
    // on. For an error envelope the caller still gets JSON, only without the keys it expects.
    json ok_body(const std::string& target) const {
        Response res = get(state_, target);
        EXPECT_EQ(res.result_int(), 200u) << target << ": " << res.body();
        return body_of(res);
    }

    AppState state_;
    console::test::DemoGolden golden_{"api"};
};

TEST_F(DemoApi, EveryEndpointMatchesItsGolden) {
    // `name` selects the golden that the answer to `target` is compared with, so renaming a case
    // means renaming its golden as well.
    struct Case {
        std::string name;
        std::string target;
    };
    for (const Case& c : {
             Case{"projects", "/api/v1/projects"},
             Case{"project-1", "/api/v1/projects/1"},
             Case{"project-4", "/api/v1/projects/4"},
             Case{"project-1-reports", "/api/v1/projects/1/reports"},
             Case{"project-4-reports", "/api/v1/projects/4/reports"},
             Case{"capabilities", "/api/v1/capabilities"},
             Case{"capabilities-type-skill", "/api/v1/capabilities?type=skill"},
             Case{"capability-skill-code-review", "/api/v1/capabilities/skill/code-review"},
             Case{"capability-policy-infra-guardrails", "/api/v1/capabilities/policy/infra-guardrails"},
             Case{"harnesses", "/api/v1/harnesses"},
             Case{"policies", "/api/v1/policies"},
             Case{"events", "/api/v1/events"},
             Case{"events-limit-6", "/api/v1/events?limit=6"},
             Case{"events-project-5", "/api/v1/events?project=%2B5"},
             Case{"settings", "/api/v1/settings"},
         }) {
        Response res = get(state_, c.target);
        EXPECT_EQ(res.result_int(), 200u) << c.target << ": " << res.body();
        EXPECT_EQ(res[http::field::content_type], "application/json") << c.target;
        // The JSON answers are expected to have no content security policy at all, while the
        // header that forbids type sniffing must be there.
        EXPECT_EQ(res.count("content-security-policy"), 0u) << c.target;
        EXPECT_EQ(res["x-content-type-options"], "nosniff") << c.target;
        golden_.expect(c.name, res.body());
    }
}

TEST_F(DemoApi, EventsComeNewestFirstAndPageBackwards) {
    const json all = ok_body("/api/v1/events");
    // The demonstration data holds 43 events with the ids 1 to 43. That is below the default limit
    // of 200, so the page is not full and there is no next page to offer.
    EXPECT_EQ(event_ids(all), countdown(43, 1));
    EXPECT_TRUE(all["nextBefore"].is_null());
    EXPECT_EQ(all["kinds"],
              json({"project_first_seen", "capability_added", "capability_removed", "version_changed", "target_added",
                    "target_removed", "drift_detected", "drift_cleared", "policy_gap_added", "policy_gap_closed"}));
    // Every demo event names a stored project.
    for (const json& e : all["events"]) {
        EXPECT_TRUE(e.contains("projectName") && e.contains("repository") && e.contains("path")) << e.dump();
    }

    const json first = ok_body("/api/v1/events?limit=6");
    // `nextBefore` is the lowest id on the page and `before` leaves that id out. The first page
    // covers 43 to 38 and gives 38, so the second starts at 37: no event is repeated or skipped.
    EXPECT_EQ(event_ids(first), countdown(43, 38));
    EXPECT_EQ(first["nextBefore"], 38);
    const json second = ok_body("/api/v1/events?limit=6&before=38");
    EXPECT_EQ(event_ids(second), countdown(37, 32));
    EXPECT_EQ(second["nextBefore"], 32);

    // A page that is exactly full offers a next page, which is then empty.
    const json full = ok_body("/api/v1/events?limit=43");
    // A next page is offered when the number of events equals the limit, without looking whether
    // older ones exist. With 43 events, a limit of 43 gives 1 and the page before 1 is empty,
    // whereas a limit of 44 is not reached and gives null.
    EXPECT_EQ(full["nextBefore"], 1);
    const json after = ok_body("/api/v1/events?limit=43&before=1");
    EXPECT_TRUE(after["events"].empty());
    EXPECT_TRUE(after["nextBefore"].is_null());
    EXPECT_TRUE(ok_body("/api/v1/events?limit=44")["nextBefore"].is_null());

    // A limit of 0 is read as 1; one above 1000 as 1000.
    const json one = ok_body("/api/v1/events?limit=0");
    EXPECT_EQ(event_ids(one), countdown(43, 43));
    EXPECT_EQ(one["nextBefore"], 43);
    // This shows that a limit over the maximum is accepted and not refused. With only 43 events
    // stored the cut to 1000 cannot be seen here; the `EventFilter` test checks the number itself.
    EXPECT_EQ(event_ids(ok_body("/api/v1/events?limit=5000")), countdown(43, 1));
}

TEST_F(DemoApi, EventFiltersSelect) {
    for (const json& e : ok_body("/api/v1/events?project=%2B5")["events"]) EXPECT_EQ(e["projectId"], 5);
    const json drift = ok_body("/api/v1/events?kind=drift_detected");
    // An empty page would let the loop below pass without comparing anything, so the test stops
    // here if the filter selects no events.
    ASSERT_FALSE(drift["events"].empty());
    for (const json& e : drift["events"]) EXPECT_EQ(e["kind"], "drift_detected");

    // The capability filter matches the id whatever the type.
    const json github = ok_body("/api/v1/events?capability=github");
    ASSERT_FALSE(github["events"].empty());
    for (const json& e : github["events"]) EXPECT_EQ(e["capabilityId"], "github");

    // `since` is compared as text: "9" is later than every time of this millennium.
    EXPECT_TRUE(ok_body("/api/v1/events?since=9")["events"].empty());
    // "2" is a prefix of any time that begins with 2 and so sorts before it, which keeps all 43
    // events. Neither "2" nor "9" is a whole date, yet both are accepted as values of `since`.
    EXPECT_EQ(event_ids(ok_body("/api/v1/events?since=2")), countdown(43, 1));
    // With an event's own time, that event and every later one are kept.
    const json all = ok_body("/api/v1/events");
    // Index 10 of the newest-first list is the event with id 33, which has events on both sides of
    // it. The time goes into the query without percent-encoding, which works only while it has no
    // "+" or "&": a "+" would arrive as a blank.
    const std::string time = all["events"][10]["occurredAt"];
    for (const json& e : ok_body("/api/v1/events?since=" + time)["events"]) EXPECT_GE(e["occurredAt"], time);
    // The last event is the oldest one on the page. Its time being equal to the bound shows that
    // `since` includes the bound; the loop above would also pass if the event itself were dropped.
    EXPECT_EQ(ok_body("/api/v1/events?since=" + time)["events"].back()["occurredAt"], time);

    // A project id that matches no events gives 200 with an empty page, unlike the project
    // endpoints, where an unknown id is a 404.
    EXPECT_TRUE(ok_body("/api/v1/events?project=7")["events"].empty());
}

TEST_F(DemoApi, QueryValuesFollowFormRules) {
    // `target` must give exactly the same body as `same_as`, the plain spelling of the same
    // request.
    struct Case {
        std::string target;
        std::string same_as;
    };
    for (const Case& c : {
             // An empty value is absent.
             Case{"/api/v1/capabilities?type=", "/api/v1/capabilities"},
             Case{"/api/v1/events?limit=&project=&kind=&since=&before=&capability=", "/api/v1/events"},
             // The last value counts, also when it is empty.
             Case{"/api/v1/capabilities?type=hook&type=skill", "/api/v1/capabilities?type=skill"},
             Case{"/api/v1/events?limit=6&limit=", "/api/v1/events"},
             Case{"/api/v1/events?project=abc&project=5", "/api/v1/events?project=5"},
             // Percent-decoding, names compared exactly, unknown names ignored.
             Case{"/api/v1/events?project=%2B5", "/api/v1/events?project=5"},
             Case{"/api/v1/events?%6Bind=drift_detected", "/api/v1/events?kind=drift_detected"},
             Case{"/api/v1/events?Project=abc&color=red", "/api/v1/events"},
             Case{"/api/v1/capabilities?type=mcp%2Dserver", "/api/v1/capabilities?type=mcp-server"},
             // Endpoints without parameters ignore the query.
             Case{"/api/v1/projects?limit=abc", "/api/v1/projects"},
             Case{"/api/v1/harnesses?x", "/api/v1/harnesses"},
             // A path segment is percent-decoded too.
             Case{"/api/v1/projects/%31", "/api/v1/projects/1"},
             Case{"/api/v1/capabilities/mcp-server/git%68ub", "/api/v1/capabilities/mcp-server/github"},
         }) {
        Response a = get(state_, c.target);
        Response b = get(state_, c.same_as);
        // Without this check two equal error bodies would count as a match. It also shows that an
        // invalid earlier value, as in "project=abc&project=5", is dropped before the filter is
        // checked.
        EXPECT_EQ(a.result_int(), 200u) << c.target << ": " << a.body();
        EXPECT_EQ(a.body(), b.body()) << c.target;
    }
    // The type filter is exact: letter case matters, no aliases.
    EXPECT_TRUE(ok_body("/api/v1/capabilities?type=Skill")["capabilities"].empty());
    // A type that nothing matches gives 200 with an empty list. That differs from the `kind`
    // filter of the events endpoint, which refuses a value it does not know with a 400.
    EXPECT_TRUE(ok_body("/api/v1/capabilities?type=mcp")["capabilities"].empty());
}

TEST_F(DemoApi, InvalidEventFiltersAre400InCheckingOrder) {
    // `query` is the raw text after the "?", and `message` quotes the value after decoding:
    // "%2B-5" is reported as '+-5' and "%2012", a coded blank followed by 12, as ' 12'.
    struct Case {
        std::string query;
        std::string message;
    };
    // The two large numbers are the first ones out of range: 9223372036854775808 is 2^63, one
    // above the largest signed 64-bit value, and 4294967296 is 2^32, one above the largest
    // unsigned 32-bit value. The limit is unsigned, so "-1" is refused as not a number and is not
    // raised to 1.
    for (const Case& c : {
             Case{"project=abc", "project 'abc' is not a project id"},
             // A raw "+" is a space.
             Case{"project=+5", "project ' 5' is not a project id"},
             Case{"project=1.5", "project '1.5' is not a project id"},
             Case{"project=-", "project '-' is not a project id"},
             Case{"project=%2B-5", "project '+-5' is not a project id"},
             Case{"project=9223372036854775808", "project '9223372036854775808' is not a project id"},
             Case{"limit=-1", "limit '-1' is not a number"},
             Case{"limit=abc", "limit 'abc' is not a number"},
             Case{"limit=4294967296", "limit '4294967296' is not a number"},
             Case{"limit=%2012", "limit ' 12' is not a number"},
             Case{"before=x", "before 'x' is not an event id"},
             Case{"kind=Drift_Detected", "'Drift_Detected' is not an event kind"},
             Case{"since=yesterday", "since 'yesterday' is not a date or time"},
             Case{"since=+2025", "since ' 2025' is not a date or time"},
             // Checked in the order project, limit, before, kind, since.
             Case{"since=x&kind=x&before=x&limit=x&project=x", "project 'x' is not a project id"},
             Case{"since=x&kind=x&before=x&limit=x", "limit 'x' is not a number"},
             Case{"since=x&kind=x&before=x", "before 'x' is not an event id"},
             Case{"since=x&kind=x", "'x' is not an event kind"},
             // Quotes and other characters are written by the JSON writer.
             Case{"kind=%22%3C%3E", "'\"<>' is not an event kind"},
         }) {
        Response res = get(state_, "/api/v1/events?" + c.query);
        EXPECT_EQ(res.result_int(), 400u) << c.query;
        json expected = {{"error", {{"hint", kFilterHint}, {"kind", "usage"}, {"message", c.message}}}};
        // The text is compared, not the parsed value, so the key order, the compact form and the
        // escaping of the quote in the last case are checked too.
        EXPECT_EQ(res.body(), vorn::json::to_compact(expected)) << c.query;
        EXPECT_EQ(res[http::field::content_type], "application/json");
    }
}

TEST_F(DemoApi, UnknownProjectsAndCapabilitiesAre404Envelopes) {
    // The expected body is written out byte for byte, so hint, key order and message are all
    // fixed. Changing the wording of an envelope breaks these cases.
    struct Case {
        std::string target;
        std::string body;
    };
    // The message prints the parsed id, so "%2B099" becomes 99. A negative id is a valid integer
    // and gets as far as the lookup, hence 404 and not 400. The capability id takes the rest of
    // the path, slashes included, as 'tools/lint' shows. Type and id have to match together:
    // "code-review" is in use as a skill, but not as a policy.
    for (
        const Case& c : {
            Case{
                "/api/v1/projects/99",
                R"({"error":{"hint":"GET /api/v1/projects lists the ids","kind":"not_found","message":"no project 99"}})"},
            Case{
                "/api/v1/projects/-1/reports",
                R"({"error":{"hint":"GET /api/v1/projects lists the ids","kind":"not_found","message":"no project -1"}})"},
            Case{
                "/api/v1/projects/%2B099",
                R"({"error":{"hint":"GET /api/v1/projects lists the ids","kind":"not_found","message":"no project 99"}})"},
            Case{
                "/api/v1/capabilities/skill/tools/lint",
                R"({"error":{"hint":"GET /api/v1/capabilities lists what is in use","kind":"not_found","message":"no project uses skill 'tools/lint'"}})"},
            Case{
                "/api/v1/capabilities/mcp/github",
                R"({"error":{"hint":"GET /api/v1/capabilities lists what is in use","kind":"not_found","message":"no project uses mcp 'github'"}})"},
            Case{
                "/api/v1/capabilities/policy/code-review",
                R"({"error":{"hint":"GET /api/v1/capabilities lists what is in use","kind":"not_found","message":"no project uses policy 'code-review'"}})"},
        }) {
        Response res = get(state_, c.target);
        EXPECT_EQ(res.result_int(), 404u) << c.target;
        EXPECT_EQ(res.body(), c.body) << c.target;
        EXPECT_EQ(res[http::field::content_type], "application/json") << c.target;
    }
}

TEST_F(DemoApi, UndecodablePathsAndQueriesArePlain400) {
    // These fail before a handler runs. The byte FF never occurs in UTF-8, and C3 must be followed
    // by a continuation byte, which 28 is not. The number 2^63 is refused here in plain text,
    // while the same value in the `project` filter gets a JSON envelope.
    for (const std::string target : {
             "/api/v1/projects/abc",
             "/api/v1/projects/abc/reports",
             "/api/v1/projects/1.5",
             "/api/v1/projects/9223372036854775808",
             "/api/v1/projects/%FF",
             "/api/v1/capabilities/skill/%C3%28",
             "/api/v1/events?kind=%FF",
             "/api/v1/capabilities?%FE=1",
         }) {
        Response res = get(state_, target);
        EXPECT_EQ(res.result_int(), 400u) << target;
        EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8") << target;
        EXPECT_FALSE(res.body().empty()) << target;
        // The quoted key would appear if the answer were an `ApiError` envelope, so its absence
        // shows that the refusal came from decoding the request.
        EXPECT_EQ(res.body().find("\"error\""), std::string::npos) << target;
    }
    // The exact wording is checked for one path only; the other refusals just need some text.
    EXPECT_EQ(get(state_, "/api/v1/projects/abc").body(), "Invalid URL: cannot parse `abc` as a 64-bit signed integer");
}

TEST_F(DemoApi, HeadAnswersLikeGetWithoutBody) {
    Response got = get(state_, "/api/v1/events?limit=3");
    Response head = serve_one(state_, make_request(http::verb::head, "/api/v1/events?limit=3"));
    EXPECT_EQ(head.result_int(), 200u);
    EXPECT_EQ(head.body(), "");
    // A HEAD answer must give the length of the body that GET would send, not the 0 of its own
    // empty body.
    EXPECT_EQ(head[http::field::content_length], got[http::field::content_length]);
}

TEST_F(DemoApi, ReportHistoryOfTheDeduplicatedProject) {
    // "admin" published twice with the same content: one report, refreshed.
    const json history = ok_body("/api/v1/projects/4/reports");
    EXPECT_EQ(history["projectId"], 4);
    // Stops the test before the index below can reach past the end of a list shorter than
    // expected.
    ASSERT_EQ(history["reports"].size(), 1u);
    EXPECT_EQ(history["reports"][0]["commit"], "b81d0e7");
    const json payments = ok_body("/api/v1/projects/1/reports");
    ASSERT_EQ(payments["reports"].size(), 3u);
    // The larger id comes first, so the history is listed newest first, as the events are.
    EXPECT_GT(payments["reports"][0]["id"], payments["reports"][1]["id"]);
}

TEST(ReadApi, EmptyStoreAnswersEmptyViews) {
    // Nothing is put into this store, so the bodies below show what each view answers without
    // projects: empty lists and zero counts, and null where no time or next page exists.
    AppState state = memory_state();
    struct Case {
        std::string target;
        std::string body;
    };
    for (
        const Case& c : {
            Case{
                "/api/v1/projects",
                R"({"projects":[],"summary":{"capabilities":0,"driftCount":0,"harnesses":0,"lastReportAt":null,"outdatedCount":0,"policyGapCount":0,"projects":0,"repositories":0}})"},
            Case{"/api/v1/capabilities", R"({"capabilities":[],"types":[]})"},
            Case{"/api/v1/harnesses", R"({"harnesses":[],"projects":[],"totals":{}})"},
            Case{"/api/v1/policies", R"({"gaps":[],"policies":[],"projectsWithoutPolicy":[]})"},
            Case{
                "/api/v1/events",
                R"({"events":[],"kinds":["project_first_seen","capability_added","capability_removed","version_changed","target_added","target_removed","drift_detected","drift_cleared","policy_gap_added","policy_gap_closed"],"nextBefore":null})"},
        }) {
        Response res = get(state, c.target);
        EXPECT_EQ(res.result_int(), 200u) << c.target;
        EXPECT_EQ(res.body(), c.body) << c.target;
    }
    for (const std::string target : {"/api/v1/projects/1", "/api/v1/projects/1/reports"}) {
        Response res = get(state, target);
        EXPECT_EQ(res.result_int(), 404u) << target;
        EXPECT_EQ(body_of(res)["error"]["message"], "no project 1");
    }
    // The list of capabilities is an empty 200, but asking for a single one is still a 404 when
    // there are no projects at all.
    EXPECT_EQ(get(state, "/api/v1/capabilities/skill/x").result_int(), 404u);
}

TEST(ReadApi, SettingsReportTheAddressAndWhetherPublishingNeedsACredential) {
    // `non_loopback` is given to the state by the test and is not derived from `address`;
    // `loopback` is what the answer must say about the address. The two have to be kept opposite
    // by hand when a row is added.
    struct Case {
        std::string address;
        bool non_loopback;
        std::string shown;
        bool loopback;
    };
    for (const Case& c : {
             Case{"127.0.0.1", false, "127.0.0.1:7474", true},
             Case{"127.3.4.5", false, "127.3.4.5:7474", true},
             Case{"::1", false, "[::1]:7474", true},
             Case{"0.0.0.0", true, "0.0.0.0:7474", false},
             Case{"::ffff:127.0.0.1", true, "[::ffff:127.0.0.1]:7474", false},
         }) {
        AppState state = memory_state(c.non_loopback);
        state.address = Endpoint(boost::asio::ip::make_address(c.address), 7474);
        state.public_read = c.non_loopback;
        const json settings = body_of(get(state, "/api/v1/settings"));
        EXPECT_EQ(settings["server"]["address"], c.shown);
        EXPECT_EQ(settings["server"]["loopback"], c.loopback) << c.address;
        EXPECT_EQ(settings["server"]["publishRequiresAuth"], c.non_loopback) << c.address;
        EXPECT_EQ(settings["server"]["publicRead"], c.non_loopback) << c.address;
    }

    // No known address: null, and counted as loopback.
    AppState state = memory_state();
    json settings = body_of(get(state, "/api/v1/settings"));
    EXPECT_EQ(
        vorn::json::to_compact(settings),
        R"({"keys":[],"server":{"address":null,"audience":null,"demo":false,"loopback":true,"publicRead":false,"publishRequiresAuth":false,"version":"0.14.0"},"trusts":[]})");

    // A key created in the same store counts on the next request.
    ASSERT_TRUE(state.store->create_key("ci", std::string("github.com/acme/web")).has_value());
    settings = body_of(get(state, "/api/v1/settings"));
    EXPECT_EQ(settings["server"]["publishRequiresAuth"], true);
    ASSERT_EQ(settings["keys"].size(), 1u);
    const json& key = settings["keys"][0];
    // The four fields are the ones checked below. Counting them makes the test fail if the answer
    // ever gives away more about a key.
    EXPECT_EQ(key.size(), 4u);
    EXPECT_EQ(key["name"], "ci");
    EXPECT_EQ(key["repository"], "github.com/acme/web");
    EXPECT_TRUE(key["lastUsedAt"].is_null());
    EXPECT_TRUE(key["createdAt"].is_string());
}

TEST(ReadApi, SettingsListTheTrustedOwnersAndTheAudience) {
    AppState state = memory_state();
    state.address = Endpoint(boost::asio::ip::make_address("127.0.0.1"), 7474);
    auto verifier = oidc::Verifier::create(
        {*oidc::Trust::from_str("github:Acme"), *oidc::Trust::from_str("github:other-org")}, "https://console.test//");
    ASSERT_TRUE(verifier.has_value()) << verifier.error().message;
    state.verifier = *verifier;
    const json settings = body_of(get(state, "/api/v1/settings"));
    EXPECT_EQ(vorn::json::to_compact(settings["trusts"]),
              R"([{"owner":"Acme","provider":"github"},{"owner":"other-org","provider":"github"}])");
    EXPECT_EQ(settings["server"]["audience"], "https://console.test");
    // A trust makes publishing need a credential without any key.
    EXPECT_EQ(settings["server"]["publishRequiresAuth"], true);
    EXPECT_TRUE(settings["keys"].empty());
}

// A stored body that is not JSON: the views over all projects keep answering
// from the models made before; the endpoints that read the stored report fail
// with the store's error; models made anew (a server start) leave the project
// out and say so once.
class CorruptBody : public console::test::FileStoreTest {};

TEST_F(CorruptBody, IsAnsweredWithTheStoreErrorWhereItIsRead) {
    auto body = console::test::sample_body({{"lint", "skill", "1.0.0", {"claude"}}}, "2026-03-01T10:00:00Z");
    Report report = console::test::record_of(body);
    ASSERT_TRUE(store_->ingest_at(report, body, "2026-03-01T10:00:00Z").has_value());
    // The models have to be made while the stored body is still valid. They hold the one
    // capability that the views are expected to show after the body is overwritten.
    auto models = views::LatestModels::follow(*store_);
    ASSERT_TRUE(models.has_value()) << models.error().message;
    // The body is changed in the database file by a separate program, behind the back of the open
    // store. That is why this test needs a store on disk and not one in memory.
    console::test::sqlite3_shell(db_, "UPDATE reports SET body = '{not json';");

    // A second store on the same directory stands for a server start: its models are built from
    // the overwritten body. The callback collects each project that had to be left out, with its
    // error.
    auto reopened = Store::open(tmp_.path());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    std::vector<std::pair<std::int64_t, VornError>> told;
    auto again = views::LatestModels::follow(*reopened, [&told](const ProjectRow& project, const VornError& error) {
        told.emplace_back(project.id, error);
    });
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_TRUE((*again)->list()->empty());
    auto read = reopened->project(1);
    // The read must fail before `error()` may be used below, where its message is compared with
    // the one the callback was given.
    ASSERT_FALSE(read.has_value());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, 1);
    EXPECT_EQ(told[0].second.kind, ErrorKind::corrupt);
    EXPECT_EQ(told[0].second.message, read.error().message);
    // Nothing changed since: not said again.
    auto refreshed = reopened->refresh_latest();
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message;
    // False means that the refresh found no change. The unreadable project is therefore not tried
    // again, and the count of calls stays at one.
    EXPECT_FALSE(*refreshed);
    EXPECT_EQ(told.size(), 1u);

    AppState state;
    // The store is moved out of the fixture, so `store_` must not be used after this line. The
    // state pairs it with the models made before the body was overwritten, not with the empty ones
    // of `reopened`.
    state.store = std::make_shared<Store>(std::move(*store_));
    state.models = *models;
    // The handlers run their store work on this pool, so a state put together by hand needs one
    // before the first request.
    state.pool = std::make_shared<boost::asio::thread_pool>(1);
    for (const std::string target : {"/api/v1/projects/1", "/api/v1/projects/1/reports"}) {
        Response res = get(state, target);
        EXPECT_EQ(res.result_int(), 500u) << target;
        EXPECT_EQ(body_of(res)["error"]["kind"], "corrupt") << target;
    }
    // Events and settings run their store work as well, but do not need the body of a report, so
    // they answer like the views made from the models.
    for (const std::string target : {"/api/v1/projects", "/api/v1/capabilities", "/api/v1/capabilities/skill/lint",
                                     "/api/v1/harnesses", "/api/v1/policies", "/api/v1/events", "/api/v1/settings"}) {
        EXPECT_EQ(get(state, target).result_int(), 200u) << target;
    }
    // The count of 1 comes from the valid body ingested at the start. A view rebuilt from the
    // overwritten body would have no project at index 0.
    EXPECT_EQ(body_of(get(state, "/api/v1/projects"))["projects"][0]["capabilityCount"], 1);
}

TEST(EventFilter, LimitIsBoundedAndParametersConvert) {
    struct Case {
        std::string limit;
        std::uint32_t expected;
    };
    // An empty `limit` here means that the parameter is left out, which gives 200. The map holds
    // decoded values, so "+7" is a real plus sign and not a blank. 4294967295 is the largest value
    // that parses and is cut to 1000; one more would be an error.
    for (const Case& c : {Case{"", 200}, Case{"0", 1}, Case{"1", 1}, Case{"+7", 7}, Case{"007", 7}, Case{"1000", 1000},
                          Case{"1001", 1000}, Case{"4294967295", 1000}}) {
        QueryParams query;
        if (!c.limit.empty()) query["limit"] = c.limit;
        auto filter = event_filter(query);
        ASSERT_TRUE(filter.has_value()) << c.limit;
        EXPECT_EQ(filter->limit, c.expected) << c.limit;
    }
    auto full = event_filter(QueryParams{
        {"project", "-3"}, {"before", "+12"}, {"kind", "policy_gap_closed"}, {"since", "2025"}, {"capability", "a b"}});
    ASSERT_TRUE(full.has_value());
    // A negative id passes the filter, which checks only that the value is a 64-bit integer and
    // not that such a project exists.
    EXPECT_EQ(full->project, -3);
    EXPECT_EQ(full->before, 12);
    EXPECT_EQ(full->kind, "policy_gap_closed");
    EXPECT_EQ(full->since, "2025");
    EXPECT_EQ(full->capability, "a b");
    EXPECT_EQ(full->limit, 200u);
}

TEST(ParseInteger, AcceptsOnlyPlainDecimals) {
    // The smallest value has no positive counterpart in 64 bits, so a parser that reads the digits
    // first and negates them afterwards would overflow here.
    EXPECT_EQ(parse_int64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_int64("+9223372036854775807"), INT64_MAX);
    // The last entry is an Arabic-Indic digit one: a decimal digit in Unicode, but not one of the
    // ASCII digits that are accepted.
    for (const char* bad : {"", "+", "-", "+-1", "-+1", " 1", "1 ", "1e3", "0x10", "١"}) {
        EXPECT_FALSE(parse_int64(bad).has_value()) << bad;
    }
    EXPECT_EQ(parse_uint32("4294967295"), 4294967295u);
    // "-0" is refused although its value would fit, because the unsigned form takes no minus sign
    // at all.
    for (const char* bad : {"-0", "-1", "4294967296", "+", ""}) EXPECT_FALSE(parse_uint32(bad).has_value()) << bad;
}

TEST(QueryParams, LastValueWinsAndInvalidTextIsRefused) {
    // The second `a` replaces the first and its "+" becomes a blank, "%20" is a blank too, and `c`
    // without "=" is present with an empty value.
    auto query = query_params("/x?a=1&b=%20&a=2+3&c");
    ASSERT_TRUE(query.has_value());
    EXPECT_EQ(*query, (QueryParams{{"a", "2 3"}, {"b", " "}, {"c", ""}}));
    // A target without a query gives an empty map, not an empty optional, which is kept for text
    // that does not decode.
    EXPECT_EQ(query_params("/x"), QueryParams{});
    EXPECT_EQ(query_params("/x?"), QueryParams{});
    // C3 opens a two-byte UTF-8 sequence and the text ends there, so the whole query is refused,
    // not just this pair.
    EXPECT_FALSE(query_params("/x?a=%C3").has_value());
}

}  // namespace
}  // namespace vorn::console::server
