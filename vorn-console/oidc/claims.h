// The payload of a CI token: the registered claims that decide whether it is
// valid now and for this console, and the claims the console reads.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vorn::console::oidc {

// What the console reads of a token's payload.
struct Claims {
    std::string repository;        // "owner/name" of the repository whose job got the token
    std::string repository_owner;  // its owner
};

struct ClaimRules {
    std::string_view issuer;                 // "iss" must equal it
    std::span<const std::string> audiences;  // "aud" must name one of them
    std::int64_t now = 0;                    // seconds since the Unix epoch
    std::int64_t leeway = 60;                // seconds allowed on "exp" and "nbf"
};

// Reads the payload and checks it: "iss", "aud" and "exp" required, "nbf"
// when present; "repository" and "repository_owner" must be strings. On
// failure, why (never quoting a claim's value).
std::expected<Claims, std::string> validate_claims(std::string_view payload, const ClaimRules& rules);

}  // namespace vorn::console::oidc
