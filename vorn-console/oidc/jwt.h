// A JSON Web Token in JWS compact form (RFC 7515, 7519): three base64url
// parts separated by ".", the first a JSON object naming the algorithm.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::console::oidc {

// Longer tokens are refused before any decoding.
inline constexpr std::size_t kMaxTokenBytes = 16 * 1024;

// A token split and decoded; only its form has been checked.
struct CompactJws {
    std::string alg;                 // the header's "alg": a name JOSE defines for signatures
    std::optional<std::string> kid;  // the header's "kid"
    std::string signing_input;       // the first two parts and the "." between them, as sent
    std::string payload;             // the decoded second part
    std::string signature;           // the decoded third part
};

// Splits and decodes a token and reads its header. On failure, why; the
// description never quotes the token.
std::expected<CompactJws, std::string> parse_compact_jws(std::string_view token);

}  // namespace vorn::console::oidc
