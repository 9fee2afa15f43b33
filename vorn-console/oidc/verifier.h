// Checks the OIDC tokens of GitHub Actions jobs: RS256 signatures by a key
// of the issuer's published key set, issuer, audience, validity period, and
// a trusted repository owner. An accepted token yields the repository it
// binds the upload to.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "vorn-console/oidc/jwk.h"
#include "vorn-console/oidc/key_cache.h"
#include "vorn-console/oidc/token_rejection.h"
#include "vorn-console/oidc/trust.h"
#include "vorn-core/model/error.h"

namespace vorn::console::oidc {

// The issuer of GitHub Actions OIDC tokens.
inline constexpr std::string_view kGithubActionsIssuer = "https://token.actions.githubusercontent.com";

class Verifier {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Where tokens must come from. The program's verifiers all take
    // kGithubActionsIssuer; a test serves its own key set.
    struct Issuer {
        std::string issuer;    // what "iss" must be
        std::string jwks_url;  // where its key set is
        Clock clock;           // the monotonic clock of the refetch rule; none: steady_clock
    };

    // Whether a verifier can work: libcrypto that checks the keys and the
    // HTTP client that fetches them both load; otherwise "could not load
    // libcrypto: …" or "cannot build an HTTP client: …" (kind `source`).
    // A command checks it before it creates anything.
    static Status ready();

    // A verifier for GitHub Actions tokens issued for `public_url` (trailing
    // "/" characters dropped; both that and the same with one "/" are
    // accepted audiences). Fails as `ready` does.
    static Result<std::shared_ptr<Verifier>> create(std::vector<Trust> trusts, std::string_view public_url);
    // The same for another issuer (in-process tests).
    static Result<std::shared_ptr<Verifier>> create_for_issuer(std::vector<Trust> trusts, std::string_view public_url,
                                                               Issuer issuer);

    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;
    ~Verifier();

    const std::vector<Trust>& trusts() const { return trusts_; }
    const std::string& issuer() const { return issuer_; }
    const std::string& jwks_url() const { return jwks_url_; }
    // The console's audience (the public URL without trailing "/").
    const std::string& audience() const { return audiences_[0]; }
    const std::array<std::string, 2>& audiences() const { return audiences_; }

    // The repository binding ("github.com/<owner>/<name>") of an acceptable
    // token (the credential after "Bearer ", trimmed), or why it is refused.
    boost::asio::awaitable<std::expected<std::string, TokenRejection>> verify(std::string token) const;

    // The decoding key of `kid`, from the cache or after a fetch of the key
    // set (at most once per 30 s after a successful fetch). Lookups and
    // fetches are served one at a time; the caller waits without blocking
    // its thread.
    boost::asio::awaitable<std::expected<DecodingKey, TokenRejection>> key_for(std::string kid) const;

private:
    Verifier(std::vector<Trust> trusts, std::string_view public_url, Issuer issuer);

    // These run on the key thread only, which owns the cache.
    std::expected<DecodingKey, TokenRejection> key_for_now(std::string_view kid) const;
    std::expected<KeySet, TokenRejection> fetch() const;

    std::vector<Trust> trusts_;
    std::string issuer_;
    std::string jwks_url_;
    std::array<std::string, 2> audiences_;
    std::chrono::seconds refetch_after_{30};
    std::chrono::seconds request_timeout_{10};
    Clock clock_;
    mutable KeyCache cache_;
    mutable boost::asio::thread_pool key_thread_{1};
};

}  // namespace vorn::console::oidc
