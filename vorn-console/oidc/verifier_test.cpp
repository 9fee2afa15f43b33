/*
 * The tests drive a `Verifier` against a local HTTP stub that plays the token issuer. A test
 * publishes a key set through `Issuer`, builds a verifier pointing at the stub, signs a set of
 * claims with one of two RSA keys and runs the coroutine to its end. It then checks the repository
 * or the exact rejection and, where caching matters, how many requests the stub received. Two
 * clocks are in play: token times come from the system clock, while the age of the cached key set
 * follows `clock_`, which a test moves by hand. Publish before verifying, because keys are fetched
 * during verification and not when the verifier is made.
 */
#include "vorn-console/oidc/verifier.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/http_stub.h"
#include "tests/support/token_signer.h"

namespace vorn::console::oidc {
namespace {

using Kind = TokenRejection::Kind;
using test::HttpStub;
using test::StubRequest;
using test::StubResponse;

const std::string kIssuer = "https://issuer.test";
const std::string kConsole = "https://console.example";

// Token times must follow the real clock because the verifier judges them against it; moving
// `clock_` does not make a token expire.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The claims of a sound token of acme/widgets for this console.
nlohmann::json claims() {
    // One reading serves both times, so the token's life is exactly 300 s. That leaves ample room
    // for a slow test run, and tests change single claims on a copy of this object.
    const std::int64_t now = unix_now();
    return {{"iss", kIssuer},
            {"aud", kConsole},
            {"sub", "repo:acme/widgets:ref:refs/heads/main"},
            {"iat", now},
            {"exp", now + 300},
            {"repository", "acme/widgets"},
            {"repository_owner", "acme"}};
}

// The issuer's key endpoint: a key set the test changes, or an outage.
class Issuer {
public:
    // `serve` answers with the key set, `down` closes the connection without a reply, and
    // `missing` sends a 404 with a JSON body. The last two let tests tell a failed connection from
    // a refused request.
    enum class Mode { serve, down, missing };

    Issuer()
        : stub_([this](const StubRequest& req) {
              // The handler reads the keys and the mode under the same lock that `publish` and
              // `set_mode` hold while writing, so one answer never mixes an old mode with
              // half-changed keys.
              std::lock_guard lock(mutex_);
              // A verifier that asked for another path would get a 404 here, so a wrong key
              // address shows up as a failed fetch.
              if (req.target != "/.well-known/jwks") return StubResponse::json(404, "{}");
              switch (mode_) {
                  case Mode::down:
                      return StubResponse{.raw = std::string()};  // closed without an answer
                  case Mode::missing:
                      return StubResponse::json(404, R"({"message":"no"})");
                  case Mode::serve:
                      break;
              }
              // The text is built for each request, so a key set published later is served from
              // the next fetch on.
              return StubResponse::json(200, test::key_set_text(keys_));
          }) {}

    // Publishing also ends an outage, since it puts the mode back to `serve`; no separate
    // `set_mode` call is needed after `down` or `missing`.
    void publish(nlohmann::json keys) {
        std::lock_guard lock(mutex_);
        keys_ = std::move(keys);
        mode_ = Mode::serve;
    }
    void set_mode(Mode mode) {
        std::lock_guard lock(mutex_);
        mode_ = mode;
    }
    // Counts requests whatever their outcome: those answered with a 404 or closed without a reply
    // are included, which the outage test relies on.
    std::size_t fetches() const { return stub_.requests().size(); }
    std::string jwks_url() const { return stub_.base_url() + "/.well-known/jwks"; }

private:
    // Declaration order matters here. `stub_` comes last, so the lock, keys and mode exist before
    // its handler can run, and they are destroyed after the stub is gone.
    std::mutex mutex_;
    nlohmann::json keys_ = nlohmann::json::array();
    Mode mode_ = Mode::serve;
    HttpStub stub_;
};

class VerifierTest : public ::testing::Test {
protected:
    // Generating RSA keys is slow, so the two pairs are made once and shared by the tests of the
    // suite. Tests must treat them as read-only.
    static void SetUpTestSuite() {
        key_a_ = new test::TestRsaKey(test::make_rsa_key());
        key_b_ = new test::TestRsaKey(test::make_rsa_key());
    }
    static void TearDownTestSuite() {
        delete key_a_;
        delete key_b_;
    }

    // The defaults give the verifier that most tests want: it trusts `acme` and expects
    // `kConsole`. The returned verifier keeps a clock callback that points at this fixture, so it
    // must not outlive the test.
    std::shared_ptr<Verifier> make_verifier(std::vector<std::string> owners = {"acme"},
                                            std::string public_url = kConsole) {
        std::vector<Trust> trusts;
        // The parse result is dereferenced unchecked, so each owner passed in must make a valid
        // `github:` trust.
        for (const std::string& owner : owners) trusts.push_back(*Trust::from_str("github:" + owner));
        auto made = Verifier::create_for_issuer(
            std::move(trusts), public_url,
            Verifier::Issuer{kIssuer, issuer_.jwks_url(), [this] {
                                 // `clock_` counts whole seconds, so `clock_ += 10` ages the
                                 // cached key set by ten seconds without any waiting.
                                 return std::chrono::steady_clock::time_point(std::chrono::seconds(clock_.load()));
                             }});
        // An `ASSERT_` macro cannot be used here because it needs a function that returns void.
        EXPECT_TRUE(made.has_value());
        return made ? *made : nullptr;
    }

    // `kid` names the key in the token header independently of the key that signs, which lets a
    // test sign with key b while claiming to be key a.
    static std::string rs256(const test::TestRsaKey& key, const std::string& kid, const nlohmann::json& body) {
        return test::sign_token("RS256", key.pem, body, {{"kid", kid}});
    }

    // Runs `verify` to its end; a rejection's message must not quote any
    // part of the token.
    static std::expected<std::string, TokenRejection> verify(const Verifier& verifier, const std::string& token) {
        // Each call has its own event loop. `run` returns when the coroutine has finished, so the
        // locals captured by reference below outlive it.
        boost::asio::io_context io;
        std::optional<std::expected<std::string, TokenRejection>> out;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                auto task = verifier.verify(token);
                out.emplace(co_await std::move(task));
            },
            [](std::exception_ptr e) {
                // Rethrowing lets an exception leave `io.run()` and fail the test, instead of
                // reaching the check below with `out` still empty.
                if (e) std::rethrow_exception(e);
            });
        io.run();
        // The first `*` opens the optional, and `!` then asks whether the result inside it is a
        // rejection.
        if (!*out) {
            // Walks the dot-separated parts of the token. For "H.P.S" it looks at "H", "P" and "S"
            // in turn; the last part has no dot after it, so `start` jumps to the end and stops
            // the loop.
            for (std::size_t start = 0; start < token.size();) {
                std::size_t dot = token.find('.', start);
                std::string part = token.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
                // Short parts would match ordinary words by chance. The malformed token
                // "not.a-token" has parts of 3 and 7 characters, and its rejection message does
                // contain the word "not".
                if (part.size() >= 8) {
                    EXPECT_EQ(out->error().message.find(part), std::string::npos) << part;
                }
                start = dot == std::string::npos ? token.size() : dot + 1;
            }
        }
        return std::move(*out);
    }

    // Compares the whole message, so a change of wording in the verifier breaks these tests.
    static void expect_rejected(const std::expected<std::string, TokenRejection>& got, Kind kind,
                                const std::string& message) {
        // The early return keeps `error()` from being called on a result that holds a value. It
        // leaves this helper only; the calling test goes on.
        ASSERT_FALSE(got.has_value()) << *got;
        EXPECT_EQ(got.error().kind, kind) << got.error().message;
        EXPECT_EQ(got.error().message, message);
    }

    static test::TestRsaKey* key_a_;
    static test::TestRsaKey* key_b_;
    // The starting value is arbitrary; the tests depend on differences such as 10, 20 or 60
    // seconds added to it.
    std::atomic<std::int64_t> clock_{1000};
    Issuer issuer_;
};

test::TestRsaKey* VerifierTest::key_a_ = nullptr;
test::TestRsaKey* VerifierTest::key_b_ = nullptr;

TEST_F(VerifierTest, AcceptsASoundTokenAndBindsItsRepository) {
    issuer_.publish(nlohmann::json::array({key_a_->jwk("a")}));
    auto verifier = make_verifier();
    auto got = verify(*verifier, rs256(*key_a_, "a", claims()));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, "github.com/acme/widgets");
    EXPECT_EQ(issuer_.fetches(), 1u);

    // A cached key is used without asking the issuer again.
    EXPECT_TRUE(verify(*verifier, rs256(*key_a_, "a", claims())).has_value());
    EXPECT_EQ(issuer_.fetches(), 1u);
}

// Nothing is verified here, so the real issuer is not contacted; the test reads back the settings
// that `create` fixed.
TEST_F(VerifierTest, TheShippedVerifierTrustsOnlyTheGithubActionsIssuer) {
    auto verifier = Verifier::create({*Trust::from_str("github:acme")}, "http://127.0.0.1:7474/");
    ASSERT_TRUE(verifier.has_value());
    EXPECT_EQ((*verifier)->issuer(), "https://token.actions.githubusercontent.com");
    EXPECT_EQ((*verifier)->issuer().size(), 43u);
    EXPECT_EQ((*verifier)->jwks_url(), "https://token.actions.githubusercontent.com/.well-known/jwks");
    // The slash of the public URL is dropped from the audience, so a console configured with or
    // without it expects the same value.
    EXPECT_EQ((*verifier)->audience(), "http://127.0.0.1:7474");
}

TEST_F(VerifierTest, AcceptsTheAudienceWithOrWithoutOneSlash) {
    issuer_.publish(nlohmann::json::array({key_a_->jwk("a")}));
    // Three slashes in the configured URL are all stripped, and exactly two audiences are then
    // accepted: the bare URL and the URL with one slash.
    auto verifier = make_verifier({"acme"}, kConsole + "///");
    EXPECT_EQ(verifier->audiences()[0], kConsole);
    EXPECT_EQ(verifier->audiences()[1], kConsole + "/");
    const std::string wrong = "the token is not valid: the token is meant for another audience";
    struct Case {
        nlohmann::json aud;
        std::optional<std::string> refusal;
    };
    // The configured URL is normalised but the claim is not, so a claim ending in two slashes is
    // refused, as is one with other letter case. One matching entry is enough in a list, yet a
    // list holding a number is refused even though its first entry matches.
    for (const Case& c : {
             Case{kConsole, std::nullopt},
             Case{kConsole + "/", std::nullopt},
             Case{nlohmann::json::array({"https://elsewhere", kConsole + "/"}), std::nullopt},
             Case{kConsole + "//", wrong},
             Case{"https://CONSOLE.example", wrong},
             Case{nlohmann::json::array({"https://elsewhere"}), wrong},
             Case{nlohmann::json::array(), wrong},
             Case{nlohmann::json::array({kConsole, 5}),
                  "the token is not valid: the claim \"aud\" is not a string or a list of strings"},
             Case{nullptr, "the token is not valid: the claim \"aud\" is missing"},
         }) {
        nlohmann::json body = claims();
        // A null `aud` in the table means that the claim is taken out, not that it is sent as
        // null.
        if (c.aud.is_null()) {
            body.erase("aud");
        } else {
            body["aud"] = c.aud;
        }
        auto got = verify(*verifier, rs256(*key_a_, "a", body));
        if (c.refusal) {
            expect_rejected(got, Kind::invalid, *c.refusal);
        } else {
            EXPECT_TRUE(got.has_value()) << c.aud << ": " << got.error().message;
        }
    }
}

TEST_F(VerifierTest, AllowsSixtySecondsOfClockSkew) {
    issuer_.publish(nlohmann::json::array({key_a_->jwk("a")}));
    auto verifier = make_verifier();
    // Read once before the cases run. The offsets keep clear of the 60 s limit in the direction
    // that time passes: if a second goes by, 61 s ago becomes 62 and is still refused, and 30 s
    // ago becomes 31 and is still accepted.
    const std::int64_t now = unix_now();
    struct Case {
        std::string what;
        nlohmann::json change;
        std::optional<std::string> refusal;
    };
    for (const Case& c : {
             Case{"expired 30 s ago", {{"exp", now - 30}}, std::nullopt},
             Case{"expired 61 s ago", {{"exp", now - 61}}, "the token is not valid: the token has expired"},
             Case{"expiry as a fraction", {{"exp", now + 10.5}}, std::nullopt},
             Case{"no expiry", {{"exp", nullptr}}, "the token is not valid: the claim \"exp\" is missing"},
             Case{"expiry as text", {{"exp", "never"}}, "the token is not valid: the claim \"exp\" is not a number"},
             Case{"valid from 30 s ahead", {{"nbf", now + 30}}, std::nullopt},
             Case{"valid from 2 min ahead", {{"nbf", now + 120}}, "the token is not valid: the token is not valid yet"},
             Case{"valid from the past", {{"nbf", now - 600}}, std::nullopt},
         }) {
        nlohmann::json body = claims();
        // A merge patch removes members whose value is null, so the "no expiry" case deletes
        // `exp`, while the others add or replace a claim.
        body.merge_patch(c.change);
        auto got = verify(*verifier, rs256(*key_a_, "a", body));
        if (c.refusal) {
            expect_rejected(got, Kind::invalid, *c.refusal);
        } else {
            EXPECT_TRUE(got.has_value()) << c.what << ": " << got.error().message;
        }
    }
}

TEST_F(VerifierTest, RefusesAnotherIssuerABadSignatureAndMissingClaims) {
    // Both keys are published, so the "wrong key" case fails on the signature and not because the
    // key is unknown.
    issuer_.publish(nlohmann::json::array({key_a_->jwk("a"), key_b_->jwk("b")}));
    auto verifier = make_verifier();
    struct Case {
        std::string what;
        std::string token;
        std::string refusal;
    };
    nlohmann::json other_issuer = claims();
    other_issuer["iss"] = "https://token.actions.githubusercontent.com";
    nlohmann::json no_issuer = claims();
    no_issuer.erase("iss");
    nlohmann::json no_repository = claims();
    no_repository.erase("repository");
    nlohmann::json owner_number = claims();
    owner_number["repository_owner"] = 42;

    // Key b's signature under key a's id, and a payload swapped after signing.
    const std::string by_b = rs256(*key_b_, "a", claims());
    const std::string sound = rs256(*key_a_, "a", claims());
    const std::string other = rs256(*key_a_, "a", no_repository);
    // With `sound` as "H.P.S" and `other` as "H.Q.T", the pieces are "H", ".Q" and ".S", giving
    // "H.Q.S". The new payload also lacks `repository`, yet the expected refusal is the signature,
    // so no claim may be judged before the signature has been checked.
    const std::string swapped = sound.substr(0, sound.find('.')) +
                                other.substr(other.find('.'), other.rfind('.') - other.find('.')) +
                                sound.substr(sound.rfind('.'));
    for (const Case& c : {
             Case{"other issuer", rs256(*key_a_, "a", other_issuer),
                  "the token is not valid: the token comes from another issuer"},
             Case{"no issuer", rs256(*key_a_, "a", no_issuer), "the token is not valid: the claim \"iss\" is missing"},
             Case{"no repository", other, "the token is not valid: the claim \"repository\" is missing"},
             Case{"owner a number", rs256(*key_a_, "a", owner_number),
                  "the token is not valid: the claim \"repository_owner\" is not a string"},
             Case{"wrong key", by_b, "the token is not valid: the signature does not match"},
             Case{"swapped payload", swapped, "the token is not valid: the signature does not match"},
         }) {
        expect_rejected(verify(*verifier, c.token), Kind::invalid, c.refusal);
    }
}

TEST_F(VerifierTest, RefusesOtherAlgorithmsAndUnnamedKeysWithoutAFetch) {
    issuer_.publish(nlohmann::json::array({key_a_->jwk("a")}));
    auto verifier = make_verifier();
    expect_rejected(verify(*verifier, test::sign_token("HS256", "a shared secret", claims(), {{"kid", "a"}})),
                    Kind::invalid, "the token is signed with HS256, and only RS256 is accepted");
    // This token is signed with the published key and names it, so the algorithm is its one fault.
    expect_rejected(verify(*verifier, test::sign_token("RS384", key_a_->pem, claims(), {{"kid", "a"}})), Kind::invalid,
                    "the token is signed with RS384, and only RS256 is accepted");
    expect_rejected(verify(*verifier, test::sign_token("RS256", key_a_->pem, claims())), Kind::invalid,
                    "the token names no signing key");
    expect_rejected(verify(*verifier, "not.a-token"), Kind::invalid,
                    "the token is not a JWT: the token does not have three parts separated by \".\"");
    // All four faults can be seen in the token itself, so the verifier must refuse them before it
    // asks for keys; otherwise bad tokens would cause traffic to the issuer.
    EXPECT_EQ(issuer_.fetches(), 0u);
}

TEST_F(VerifierTest, FetchesForAnUnknownKeyAtMostEveryThirtySeconds) {
    issuer_.publish(nlohmann::json::array({key_a_->jwk("a")}));
    auto verifier = make_verifier();
    // This fetch happens at clock 1000 and starts the 30 s wait that the rest of the test
    // measures.
    ASSERT_TRUE(verify(*verifier, rs256(*key_a_, "a", claims())).has_value());
    ASSERT_EQ(issuer_.fetches(), 1u);

    // The issuer rotates to key b (key a withdrawn).
    issuer_.publish(nlohmann::json::array({key_b_->jwk("b")}));
    clock_ += 10;
    // At clock 1010 the unknown key is reported as `invalid` and not `unavailable`, because the
    // last fetch succeeded and its key set is what counts.
    expect_rejected(verify(*verifier, rs256(*key_b_, "b", claims())), Kind::invalid,
                    "the issuer publishes no signing key 'b'");
    EXPECT_EQ(issuer_.fetches(), 1u);  // too soon after the last fetch
    // The withdrawn key stays usable while the cached set holds it.
    EXPECT_TRUE(verify(*verifier, rs256(*key_a_, "a", claims())).has_value());

    // The clock now reads 1030. Exactly 30 s after the fetch is already enough for a new one.
    clock_ += 20;  // 30 s after the fetch
    auto rotated = verify(*verifier, rs256(*key_b_, "b", claims()));
    EXPECT_TRUE(rotated.has_value()) << rotated.error().message;
    EXPECT_EQ(issuer_.fetches(), 2u);
    // The new set replaced the old one whole.
    clock_ += 5;
    // At 1035 the second fetch is 5 s old, so key a is looked up in the new set alone and refused
    // without a third request.
    expect_rejected(verify(*verifier, rs256(*key_a_, "a", claims())), Kind::invalid,
                    "the issuer publishes no signing key 'a'");
    EXPECT_EQ(issuer_.fetches(), 2u);
}

TEST_F(VerifierTest, AnIssuerOutageFailsOnlyUnknownKeys) {
    auto verifier = make_verifier();
    // The text after this prefix depends on how the fetch failed. It is pinned for the 404, but
    // for a closed connection the test asks merely that some reason follows.
    const std::string unavailable = "cannot fetch the signing keys from " + issuer_.jwks_url() + ": ";

    issuer_.set_mode(Issuer::Mode::missing);
    expect_rejected(verify(*verifier, rs256(*key_a_, "a", claims())), Kind::unavailable,
                    unavailable + "HTTP 404 Not Found");
    issuer_.set_mode(Issuer::Mode::down);
    auto down = verify(*verifier, rs256(*key_a_, "a", claims()));
    ASSERT_FALSE(down.has_value());
    EXPECT_EQ(down.error().kind, Kind::unavailable);
    EXPECT_TRUE(down.error().message.starts_with(unavailable)) << down.error().message;
    EXPECT_GT(down.error().message.size(), unavailable.size());
    EXPECT_EQ(issuer_.fetches(), 2u);  // a failed fetch does not hold the next one back

    issuer_.publish(nlohmann::json::array({key_a_->jwk("a")}));
    ASSERT_TRUE(verify(*verifier, rs256(*key_a_, "a", claims())).has_value());
    EXPECT_EQ(issuer_.fetches(), 3u);

    issuer_.set_mode(Issuer::Mode::down);
    // Moves past the 30 s wait, so the unknown key below does cause a fetch.
    clock_ += 60;
    // The clock stands still between the two attempts, so the second request shows that a failure
    // starts no wait: 3 earlier fetches plus 2 make 5.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto refused = verify(*verifier, rs256(*key_b_, "b", claims()));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, Kind::unavailable);
        EXPECT_TRUE(refused.error().message.starts_with(unavailable)) << refused.error().message;
    }
    EXPECT_EQ(issuer_.fetches(), 5u);  // each unknown key asks again after a failure
    // Cached keys still work while the issuer is down.
    EXPECT_TRUE(verify(*verifier, rs256(*key_a_, "a", claims())).has_value());
    EXPECT_EQ(issuer_.fetches(), 5u);
}

TEST_F(VerifierTest, AKeySetThatIsNotOneIsAnOutage) {
    auto verifier = make_verifier();
    // The answer is a 200 with readable JSON of the wrong shape. The token is not to blame for
    // that, so the expected kind is `unavailable`.
    issuer_.publish(nlohmann::json::object({{"kid", "a"}}));  // {"keys": {...}}
    auto got = verify(*verifier, rs256(*key_a_, "a", claims()));
    expect_rejected(got, Kind::unavailable,
                    "cannot fetch the signing keys from " + issuer_.jwks_url() + ": the key set has no \"keys\" array");
}

TEST_F(VerifierTest, AnUnusableKeyIsNamed) {
    // Two entries share the id "a", and the elliptic-curve one comes first. The verifier must not
    // fall through to the usable RSA key behind it.
    issuer_.publish(nlohmann::json::array(
        {{{"kty", "EC"}, {"kid", "a"}, {"crv", "P-256"}, {"x", "AA"}, {"y", "AA"}}, key_a_->jwk("a")}));
    auto verifier = make_verifier();
    expect_rejected(verify(*verifier, rs256(*key_a_, "a", claims())), Kind::invalid,
                    "signing key 'a' is unusable: the key is not an RSA key");
}

TEST_F(VerifierTest, TrustsOwnersIgnoringAsciiCase) {
    issuer_.publish(nlohmann::json::array({key_a_->jwk("a")}));
    // The trusted name, the claim and the usual spelling all differ in case: "Acme", "ACME" and
    // "acme". The match is also on the second trust in the list, so the search cannot stop at the
    // first.
    auto verifier = make_verifier({"octo", "Acme"});
    nlohmann::json upper = claims();
    upper["repository_owner"] = "ACME";
    upper["repository"] = "ACME/Widgets";
    auto got = verify(*verifier, rs256(*key_a_, "a", upper));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    // Case is ignored for the comparison alone; the result keeps the spelling in the token.
    EXPECT_EQ(*got, "github.com/ACME/Widgets");

    // "acm" is a prefix of the trusted name and "acme-corp" extends it, so a prefix comparison in
    // either direction would fail here. `repository` still says acme/widgets, which shows that the
    // owner claim decides.
    for (const std::string owner : {"acm", "acme-corp", "other"}) {
        nlohmann::json body = claims();
        body["repository_owner"] = owner;
        expect_rejected(verify(*verifier, rs256(*key_a_, "a", body)), Kind::untrusted,
                        "this console does not trust GitHub owner '" + owner + "'");
    }
}

}  // namespace
}  // namespace vorn::console::oidc
