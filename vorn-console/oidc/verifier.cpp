/*
 * Decides whether a CI token may publish and to which repository. verify parses the token, gets
 * its key through key_for, checks the signature, then the claims, then the owner against the
 * trusts. Key lookups, and the blocking fetch they may need, run on a pool of one thread; that
 * thread alone touches the cache, which therefore needs no lock. Coroutines wait for it without
 * blocking their own thread.
 */
#include "vorn-console/oidc/verifier.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "vorn-console/oidc/claims.h"
#include "vorn-console/oidc/jwt.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/http.h"

namespace vorn::console::oidc {
namespace {

// Repositories of GitHub Actions jobs live here; the binding has the form
// that normalising a clone URL of this host gives.
constexpr std::string_view kRepositoryHost = "github.com";

// Drops every slash at the end, not just one, so a URL ending in "//" and one ending in none give
// the same audience.
std::string trim_trailing_slashes(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

// Runs `work` on `pool` and resumes the awaiting coroutine on its own
// executor with the result.
template <class T, class F>
boost::asio::awaitable<T> run_on(boost::asio::thread_pool& pool, F work) {
    // Wraps the callback-style pool call as an awaitable: the handler Asio passes in resumes the
    // coroutine when it is called with a T.
    auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(
        [&pool](auto handler, F work) {
            boost::asio::post(pool, [handler = std::move(handler), work = std::move(work)]() mutable {
                // Runs on the pool thread, where nothing here catches an exception, so work has to
                // turn its failures into a value.
                T value = work();
                // Read before the handler is moved into the next lambda, because the executor is
                // obtained from it.
                auto home = boost::asio::get_associated_executor(handler);
                boost::asio::dispatch(home, [handler = std::move(handler), value = std::move(value)]() mutable {
                    std::move(handler)(std::move(value));
                });
            });
        },
        boost::asio::use_awaitable, std::move(work));
    co_return co_await std::move(op);
}

}  // namespace

Status Verifier::ready() {
    // libcrypto first: the HTTP library loads its own copy of it, and a
    // failure there would name the HTTP library for libcrypto's fault.
    VORN_TRY(keys_ready());
    if (auto client = http::client_ready(); !client) {
        return fail(
            VornError::make(ErrorKind::source, fmt::format("cannot build an HTTP client: {}", client.error().message)));
    }
    return {};
}

// The null clock makes the constructor fall back to steady_clock.
Result<std::shared_ptr<Verifier>> Verifier::create(std::vector<Trust> trusts, std::string_view public_url) {
    return create_for_issuer(
        std::move(trusts), public_url,
        Issuer{std::string(kGithubActionsIssuer), std::string(kGithubActionsIssuer) + "/.well-known/jwks", nullptr});
}

Result<std::shared_ptr<Verifier>> Verifier::create_for_issuer(std::vector<Trust> trusts, std::string_view public_url,
                                                              Issuer issuer) {
    // Checked before construction, so a caller gets an error instead of a verifier that could not
    // check a token.
    VORN_TRY(ready());
    // The constructor is private, out of reach of std::make_shared, hence the plain new.
    return std::shared_ptr<Verifier>(new Verifier(std::move(trusts), public_url, std::move(issuer)));
}

Verifier::Verifier(std::vector<Trust> trusts, std::string_view public_url, Issuer issuer)
    : trusts_(std::move(trusts)),
      issuer_(std::move(issuer.issuer)),
      jwks_url_(std::move(issuer.jwks_url)),
      clock_(issuer.clock ? std::move(issuer.clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
    audiences_[0] = trim_trailing_slashes(public_url);
    audiences_[1] = audiences_[0] + "/";
}

// Waits for lookups already posted, as they use the cache, the clock and the URL of this object.
Verifier::~Verifier() { key_thread_.join(); }

// The cheap checks come first, so a token with the wrong algorithm or no key id causes no fetch.
// The payload is not interpreted until the signature over it has matched. The verifier must
// outlive the coroutine, which reads its members after waiting.
boost::asio::awaitable<std::expected<std::string, TokenRejection>> Verifier::verify(std::string token) const {
    auto jws = parse_compact_jws(token);
    if (!jws)
        co_return std::unexpected(TokenRejection::invalid(fmt::format("the token is not a JWT: {}", jws.error())));
    // The algorithm is fixed here rather than taken from the token, because the header is still
    // unverified at this point.
    if (jws->alg != "RS256") {
        co_return std::unexpected(
            TokenRejection::invalid(fmt::format("the token is signed with {}, and only RS256 is accepted", jws->alg)));
    }
    if (!jws->kid) co_return std::unexpected(TokenRejection::invalid("the token names no signing key"));

    auto lookup = key_for(*jws->kid);
    auto key = co_await std::move(lookup);
    if (!key) co_return std::unexpected(std::move(key).error());

    if (!key->verifies_rs256(jws->signing_input, jws->signature)) {
        co_return std::unexpected(TokenRejection::invalid("the token is not valid: the signature does not match"));
    }
    // Wall-clock seconds since the Unix epoch, the scale of a JWT's times; the steady clock used
    // for refetching has no such fixed origin.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto claims = validate_claims(jws->payload, ClaimRules{issuer_, audiences_, now, 60});
    if (!claims) {
        co_return std::unexpected(TokenRejection::invalid(fmt::format("the token is not valid: {}", claims.error())));
    }

    // Case is ignored, so a trust in "Acme" admits "acme". With no trusts nothing matches and the
    // token is refused.
    const bool trusted =
        std::ranges::any_of(trusts_, [&](const Trust& t) { return ascii::iequals(t.owner, claims->repository_owner); });
    if (!trusted) {
        co_return std::unexpected(
            TokenRejection{TokenRejection::Kind::untrusted,
                           fmt::format("this console does not trust GitHub owner '{}'", claims->repository_owner)});
    }
    co_return fmt::format("{}/{}", kRepositoryHost, claims->repository);
}

boost::asio::awaitable<std::expected<DecodingKey, TokenRejection>> Verifier::key_for(std::string kid) const {
    using Answer = std::expected<DecodingKey, TokenRejection>;
    // Exceptions become an unavailable answer here, since run_on would not catch them. The lambda
    // owns its copy of kid, which the pool thread reads later.
    auto work = [this, kid = std::move(kid)]() -> Answer {
        try {
            return key_for_now(kid);
        } catch (const std::exception& e) {
            return std::unexpected(
                TokenRejection{TokenRejection::Kind::unavailable,
                               fmt::format("cannot fetch the signing keys from {}: {}", jwks_url_, e.what())});
        }
    };
    auto task = run_on<Answer>(key_thread_, std::move(work));
    co_return co_await std::move(task);
}

// Looks in the cache, fetches if the key is missing and the last success is old enough, then looks
// once more. A key that is found but unusable ends the lookup without a fetch.
std::expected<DecodingKey, TokenRejection> Verifier::key_for_now(std::string_view kid) const {
    auto cached = find_key(cache_.key_set, kid);
    if (!cached) return std::unexpected(std::move(cached).error());
    if (*cached) return std::move(**cached);

    // Limits how often unknown key ids can cause requests. After a fetch completed at second 100,
    // a miss at 129 is answered from the cache and one at 130 fetches again.
    const bool recently = cache_.fetched_at && clock_() - *cache_.fetched_at < refetch_after_;
    if (!recently) {
        auto set = fetch();
        // A failed fetch leaves both the cached set and its time as they were, so known keys keep
        // working and the next miss tries again at once.
        if (!set) return std::unexpected(std::move(set).error());
        cache_.key_set = std::move(*set);
        // Taken after the fetch, so the interval runs from its completion, however long it took.
        cache_.fetched_at = clock_();
    }

    // Also reached when the fetch was skipped; the answer then rests on the set already cached.
    auto found = find_key(cache_.key_set, kid);
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found)
        return std::unexpected(TokenRejection::invalid(fmt::format("the issuer publishes no signing key '{}'", kid)));
    return std::move(**found);
}

// Any failure, be it transport, status or an unreadable body, is reported as unavailable: the
// fault is not the token's.
std::expected<KeySet, TokenRejection> Verifier::fetch() const {
    auto unavailable = [&](std::string_view why) {
        return std::unexpected(
            TokenRejection{TokenRejection::Kind::unavailable,
                           fmt::format("cannot fetch the signing keys from {}: {}", jwks_url_, why)});
    };
    http::Request request;
    request.url = jwks_url_;
    request.connect_timeout = request_timeout_;
    request.total_timeout = request_timeout_;
    request.max_body_bytes = kMaxKeySetBytes;
    // The body of a failed answer is not read.
    request.on_head = [](const http::Response& head) { return head.status >= 200 && head.status <= 299; };
    auto response = http::perform(request);
    if (!response) return unavailable(response.error().message);
    // on_head stops the body from being read but the response still comes back, so the status is
    // checked again for the error text.
    if (response->status < 200 || response->status > 299) {
        return unavailable(fmt::format("HTTP {}", http::status_text(response->status)));
    }
    auto set = parse_key_set(response->body);
    if (!set) return unavailable(set.error());
    return std::move(*set);
}

}  // namespace vorn::console::oidc
