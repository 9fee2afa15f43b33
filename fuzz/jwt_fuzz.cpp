// Properties of reading tokens and key sets, for any input:
// - a token is split into three parts and its header read, or refused with
//   a reason that never quotes the token;
// - the claims of a payload are read or refused cleanly, whatever the times;
// - a key set is read or refused, and each key in it builds into an RSA key
//   of 2048 to 8192 bits or is refused.
// Never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorn-console/oidc/claims.h"
#include "vorn-console/oidc/jwk.h"
#include "vorn-console/oidc/jwt.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n--- input ---\n%.*s\n-------------\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

const std::string kAudiences[] = {"https://console.example", "https://console.example/"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn::console::oidc;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto jws = parse_compact_jws(text);
    if (jws) {
        if (jws->signing_input.size() >= text.size() || !text.starts_with(jws->signing_input)) {
            fault("signing input is not the token's first two parts", text);
        }
        if (jws->alg.empty()) fault("a header without an algorithm", text);
        (void)validate_claims(jws->payload, ClaimRules{"https://issuer.test", kAudiences, 1700000000, 60});
    } else if (constexpr std::string_view json_reason = "the header is not JSON: ";
               text.size() >= 12 && jws.error().starts_with(json_reason) &&
               jws.error().find(text, json_reason.size()) != std::string::npos) {
        // The other reasons are fixed texts; only the JSON reader's can vary.
        fault("a refusal quotes the token", text);
    }

    for (std::int64_t now : {std::int64_t{0}, std::int64_t{1700000000}, INT64_MAX / 2}) {
        auto claims = validate_claims(text, ClaimRules{"https://issuer.test", kAudiences, now, 60});
        if (claims && claims->repository_owner.size() > text.size()) fault("a claim longer than its payload", text);
    }

    auto set = parse_key_set(text);
    if (set) {
        for (const auto& jwk : set->keys) {
            auto key = decoding_key(jwk);
            if (key && (key->bits() < 2048 || key->bits() > 8192)) fault("a key outside the size bounds", text);
        }
    }
    return 0;
}
