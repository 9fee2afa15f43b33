#include "vorn-console/server/upload.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/http_stub.h"
#include "tests/support/token_signer.h"
#include "vorn-console/server/server_test_support.h"
#include "vorn-console/store_test_support.h"
#include "vorn-core/util/base64.h"
#include "vorn-core/util/json_writer.h"

namespace vorn::console::server {
namespace {

using test::make_request;
using test::memory_state;
using test::serve_one;

const std::string kCredentialHint =
    "send 'Authorization: Bearer <key>', set VORN_CONSOLE_KEY for 'vorn console publish', or publish from a trusted "
    "GitHub Actions job";

std::string sample_text() {
    return json::to_compact(
        console::test::sample_body({{"fmt", "skill", "1.0.0", {"claude"}}}, "2026-01-01T00:00:00Z"));
}

Response upload(const AppState& state, std::string body,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return serve_one(state, make_request(http::verb::post, "/api/v1/reports", std::move(body), std::move(headers)));
}

nlohmann::json error_of(const Response& res) {
    auto v = nlohmann::json::parse(res.body(), nullptr, false);
    EXPECT_FALSE(v.is_discarded()) << res.body();
    return v.is_discarded() ? nlohmann::json{} : v["error"];
}

TEST(BearerToken, StrictForm) {
    struct Case {
        std::string header;
        std::optional<std::string> token;
    };
    for (const Case& c :
         {Case{"Bearer abc", "abc"}, Case{"Bearer    abc  ", "abc"}, Case{"Bearer \tabc\t", "abc"},
          Case{"bearer abc", std::nullopt}, Case{"BEARER abc", std::nullopt}, Case{"Bearer", std::nullopt},
          Case{"Bearer ", std::nullopt}, Case{"Bearer     ", std::nullopt}, Case{"Bearer ab\x7f", std::nullopt},
          Case{"Bearer ab\xc3\xa9", std::nullopt}, Case{"Bearer a\nb", std::nullopt}, Case{"Basic abc", std::nullopt},
          Case{"Bearer\tabc", std::nullopt}}) {
        auto got = bearer_token(c.header);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.token) << c.header;
    }
}

TEST(Upload, OpenConsoleStoresThenDeduplicatesAndIgnoresCredentials) {
    AppState state = memory_state();
    Response first = upload(state, sample_text(), {{"authorization", "Bearer vornc_not-a-key"}});
    EXPECT_EQ(first.result_int(), 201u) << first.body();
    EXPECT_EQ(first[http::field::content_type], "application/json");
    EXPECT_EQ(first.body(), R"({"projectId":1,"reportId":1,"deduplicated":false,"projectFirstSeen":true})");
    Response second = upload(state, sample_text());
    EXPECT_EQ(second.result_int(), 200u);
    EXPECT_EQ(second.body(), R"({"projectId":1,"reportId":1,"deduplicated":true,"projectFirstSeen":false})");
}

TEST(Upload, AStoredKeyClosesPublishingUntilRevoked) {
    AppState state = memory_state();
    auto key = state.store->create_key("ci", std::nullopt);
    ASSERT_TRUE(key.has_value());

    Response closed = upload(state, "not json at all");
    EXPECT_EQ(closed.result_int(), 401u);  // authorisation before the body
    EXPECT_EQ(closed[http::field::www_authenticate], "Bearer");
    EXPECT_EQ(error_of(closed)["message"], "publishing to this console needs a credential");
    EXPECT_EQ(error_of(closed)["hint"], kCredentialHint);

    Response wrong = upload(state, sample_text(), {{"authorization", "Bearer vornc_" + std::string(64, '0')}});
    EXPECT_EQ(wrong.result_int(), 401u);
    EXPECT_EQ(wrong[http::field::www_authenticate], "Bearer");
    EXPECT_EQ(error_of(wrong)["message"], "the key is not valid or was revoked");
    EXPECT_EQ(wrong.body().find(*key), std::string::npos);

    Response ok = upload(state, sample_text(), {{"authorization", "Bearer   " + *key + "  "}});
    EXPECT_EQ(ok.result_int(), 201u) << ok.body();

    ASSERT_TRUE(state.store->revoke_key("ci").has_value());
    EXPECT_EQ(upload(state, sample_text()).result_int(), 200u);
}

TEST(Upload, OnlyTheFirstAuthorizationHeaderCounts) {
    AppState state = memory_state();
    auto key = state.store->create_key("ci", std::nullopt);
    ASSERT_TRUE(key.has_value());
    Response res = upload(state, sample_text(), {{"authorization", "Basic x"}, {"authorization", "Bearer " + *key}});
    EXPECT_EQ(res.result_int(), 401u);
    EXPECT_EQ(error_of(res)["message"], "publishing to this console needs a credential");
}

TEST(Upload, NonLoopbackNeverOpens) {
    AppState state = memory_state(/*non_loopback=*/true);
    Response res = upload(state, sample_text());
    EXPECT_EQ(res.result_int(), 401u);
    EXPECT_EQ(error_of(res)["message"], "publishing to this console needs a credential");
    // A token that is no key is checked as one.
    Response token = upload(state, sample_text(), {{"authorization", "Bearer eyJhbGciOiJSUzI1NiJ9.e30.sig"}});
    EXPECT_EQ(error_of(token)["message"], "the key is not valid or was revoked");
}

TEST(Upload, WebPagesAreRefusedBeforeAuthorisation) {
    AppState state = memory_state();
    Response res = upload(state, sample_text(), {{"origin", "https://evil.example"}});
    EXPECT_EQ(res.result_int(), 403u);
    EXPECT_EQ(
        res.body(),
        R"({"error":{"hint":"publish with 'vorn console publish'","kind":"refused","message":"uploads from a web page are not accepted"}})");
    EXPECT_TRUE(state.store->projects()->empty());
}

TEST(Upload, BodyChecksInOrder) {
    AppState state = memory_state();
    nlohmann::json good = nlohmann::json::parse(sample_text());
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json b = good;
        b[key] = std::move(value);
        return json::to_compact(b);
    };
    nlohmann::json blank_repo = good;
    blank_repo["project"]["repository"] = " \u3000 ";
    nlohmann::json blank_path = good;
    blank_path["project"]["path"] = "";
    nlohmann::json no_schema = good;
    no_schema.erase("schema");
    nlohmann::json no_project = good;
    no_project.erase("project");
    std::string deep = std::string(200, '[') + std::string(200, ']');

    struct Case {
        std::string body;
        unsigned status;
        std::string kind;
        std::string message_start;
    };
    const std::string schema2 = "report schema 2 is not supported, and this server reads schema 1";
    const std::string none = "report schema none is not supported, and this server reads schema 1";
    for (const Case& c : {
             Case{"{", 400, "usage", "the body is not JSON: "},
             Case{deep, 400, "usage", "the body is not JSON: "},
             Case{"[1]", 422, "unsupported", none},
             Case{with("schema", 2), 422, "unsupported", schema2},
             Case{with("schema", "1"), 422, "unsupported", none},
             Case{with("schema", -1), 422, "unsupported", none},
             Case{with("schema", 1.0), 422, "unsupported", none},
             Case{json::to_compact(no_schema), 422, "unsupported", none},
             Case{json::to_compact(no_project), 422, "corrupt", "the report is not valid: "},
             Case{json::to_compact(blank_repo), 422, "corrupt", "the report's project needs a repository and a path"},
             Case{json::to_compact(blank_path), 422, "corrupt", "the report's project needs a repository and a path"},
         }) {
        Response res = upload(state, c.body);
        EXPECT_EQ(res.result_int(), c.status) << c.body.substr(0, 80);
        nlohmann::json err = error_of(res);
        EXPECT_EQ(err["kind"], c.kind);
        EXPECT_TRUE(err["message"].get<std::string>().starts_with(c.message_start)) << err["message"];
        EXPECT_EQ(err.contains("hint"), c.kind == "unsupported");
    }
    EXPECT_TRUE(state.store->projects()->empty());
}

TEST(Upload, SchemaTwoTextSurvivesFloatWriting) {
    AppState state = memory_state();
    std::string body = sample_text();
    auto at = body.find("\"schema\":1");
    ASSERT_NE(at, std::string::npos);
    body.replace(at, 10, "\"schema\":1.0");
    EXPECT_EQ(error_of(upload(state, body))["message"],
              "report schema none is not supported, and this server reads schema 1");
}

TEST(Upload, BoundKeyAcceptsItsRepositoryInAnySpelling) {
    AppState state = memory_state();
    auto key = state.store->create_key("app", std::string("github.com/acme/app"));
    ASSERT_TRUE(key.has_value());
    nlohmann::json body = nlohmann::json::parse(sample_text());
    body["project"]["repository"] = "https://GitHub.com/Acme/App.git";
    Response ok = upload(state, json::to_compact(body), {{"authorization", "Bearer " + *key}});
    EXPECT_EQ(ok.result_int(), 201u) << ok.body();

    body["project"]["repository"] = "https://github.com/acme/other.git";
    Response other = upload(state, json::to_compact(body), {{"authorization", "Bearer " + *key}});
    EXPECT_EQ(other.result_int(), 403u);
    EXPECT_EQ(
        other.body(),
        R"({"error":{"hint":"publish each repository with its own credential","kind":"refused","message":"this credential may publish only for github.com/acme/app, and the report is for github.com/acme/other"}})");
}

TEST(Upload, KeyUseIsStampedEvenWhenTheBodyIsRefused) {
    AppState state = memory_state();
    auto key = state.store->create_key("ci", std::nullopt);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(upload(state, "{", {{"authorization", "Bearer " + *key}}).result_int(), 400u);
    auto keys = state.store->keys();
    ASSERT_TRUE(keys.has_value());
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_TRUE((*keys)[0].last_used_at.has_value());
}

// A console on 127.0.0.1:7474 that trusts CI jobs of acme, whose issuer
// publishes its keys at `jwks_url`.
AppState trusting_state(const std::string& jwks_url) {
    AppState state = memory_state();
    auto verifier = oidc::Verifier::create_for_issuer({*oidc::Trust::from_str("github:acme")}, "http://127.0.0.1:7474",
                                                      {"https://issuer.test", jwks_url, nullptr});
    EXPECT_TRUE(verifier.has_value());
    if (verifier) state.verifier = *verifier;
    return state;
}

std::string unsigned_token(std::string_view header) {
    std::string text = base64::encode(header);
    while (text.ends_with('=')) text.pop_back();
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text + ".e30.c2lnbmF0dXJl";
}

const std::string kAudienceHint =
    "the token's audience must be http://127.0.0.1:7474, and the job needs 'permissions: id-token: write'";

TEST(UploadWithTrust, RefusedTokensAnswerByKind) {
    const std::string jwks_url = "http://127.0.0.1:" + std::to_string(vorn::test::closed_port()) + "/.well-known/jwks";
    AppState state = trusting_state(jwks_url);

    // A trust closes publishing even without any stored key.
    Response none = upload(state, sample_text());
    EXPECT_EQ(none.result_int(), 401u);
    EXPECT_EQ(error_of(none)["message"], "publishing to this console needs a credential");
    // The key prefix still means a key.
    Response key = upload(state, sample_text(), {{"authorization", "Bearer vornc_" + std::string(64, 'a')}});
    EXPECT_EQ(error_of(key)["message"], "the key is not valid or was revoked");

    struct Case {
        std::string token;
        unsigned status;
        std::string kind;
        std::string message;
        std::string hint;
    };
    const std::string unreachable = "cannot fetch the signing keys from " + jwks_url + ": ";
    for (const Case& c : {
             Case{"not-a-jwt", 401, "unauthorized",
                  "the token is not a JWT: the token does not have three parts separated by \".\"", kAudienceHint},
             Case{unsigned_token(R"({"alg":"HS256","kid":"k"})"), 401, "unauthorized",
                  "the token is signed with HS256, and only RS256 is accepted", kAudienceHint},
             Case{unsigned_token(R"({"alg":"RS256"})"), 401, "unauthorized", "the token names no signing key",
                  kAudienceHint},
             Case{unsigned_token(R"({"alg":"RS256","kid":"k"})"), 503, "source_failed", unreachable,
                  "the console must reach the token issuer; retry later"},
         }) {
        Response res = upload(state, sample_text(), {{"authorization", "Bearer " + c.token}});
        EXPECT_EQ(res.result_int(), c.status) << res.body();
        nlohmann::json err = error_of(res);
        EXPECT_EQ(err["kind"], c.kind);
        EXPECT_TRUE(err["message"].get<std::string>().starts_with(c.message)) << err["message"];
        EXPECT_EQ(err["hint"], c.hint);
        EXPECT_EQ(res.count(http::field::www_authenticate), c.status == 401 ? 1u : 0u);
        EXPECT_EQ(res.body().find(c.token), std::string::npos);
    }
    EXPECT_TRUE(state.store->projects()->empty());
}

TEST(UploadWithTrust, ATrustedJobPublishesOnlyItsOwnRepository) {
    const vorn::test::TestRsaKey key = vorn::test::make_rsa_key();
    vorn::test::HttpStub issuer(
        vorn::test::StubResponse::json(200, vorn::test::key_set_text(nlohmann::json::array({key.jwk("k1")}))));
    AppState state = trusting_state(issuer.base_url() + "/.well-known/jwks");
    auto token = [&](const std::string& owner) {
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        return vorn::test::sign_token("RS256", key.pem,
                                      {{"iss", "https://issuer.test"},
                                       {"aud", "http://127.0.0.1:7474/"},
                                       {"exp", now + 300},
                                       {"repository", owner + "/widgets"},
                                       {"repository_owner", owner}},
                                      {{"kid", "k1"}});
    };
    nlohmann::json body = nlohmann::json::parse(sample_text());
    body["project"]["repository"] = "https://github.com/Acme/Widgets.git";
    Response ok = upload(state, json::to_compact(body), {{"authorization", "Bearer " + token("acme")}});
    EXPECT_EQ(ok.result_int(), 201u) << ok.body();

    body["project"]["repository"] = "github.com/acme/gadgets";
    Response other = upload(state, json::to_compact(body), {{"authorization", "Bearer " + token("acme")}});
    EXPECT_EQ(other.result_int(), 403u);
    EXPECT_EQ(error_of(other)["message"],
              "this credential may publish only for github.com/acme/widgets, and the report is for "
              "github.com/acme/gadgets");

    Response stranger = upload(state, sample_text(), {{"authorization", "Bearer " + token("octo")}});
    EXPECT_EQ(stranger.result_int(), 403u);
    EXPECT_EQ(
        stranger.body(),
        R"({"error":{"hint":"start the console with --trust github:<owner> for this owner","kind":"refused","message":"this console does not trust GitHub owner 'octo'"}})");
    EXPECT_EQ(issuer.requests().size(), 1u);
}

TEST(CheckBinding, UnboundPrincipalsAcceptEverything) {
    EXPECT_TRUE(check_binding(Principal{}, "anything").has_value());
    Principal key;
    key.kind = Principal::Kind::key;
    key.key = KeyGrant{"ci", std::nullopt};
    EXPECT_TRUE(check_binding(key, "github.com/x/y").has_value());
    Principal oidc;
    oidc.kind = Principal::Kind::oidc;
    oidc.oidc_repository = "github.com/acme/app";
    EXPECT_TRUE(check_binding(oidc, "git@github.com:ACME/app.git").has_value());
    auto refused = check_binding(oidc, "github.com/acme/app2");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status, 403);
}

}  // namespace
}  // namespace vorn::console::server
