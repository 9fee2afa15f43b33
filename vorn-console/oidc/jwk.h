// JSON Web Keys (RFC 7517) as the token issuer publishes them, and the RSA
// public key that checks RS256 signatures.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "vorn-core/model/error.h"
#include "vorn-core/util/doc.h"

namespace vorn::console::oidc {

// Larger key-set documents are refused.
inline constexpr std::size_t kMaxKeySetBytes = std::size_t{1} << 20;

// An RSA public key of 2048 to 8192 bits.
class DecodingKey {
public:
    // Whether `signature` is an RSASSA-PKCS1-v1_5 SHA-256 signature of
    // `signing_input` by this key.
    bool verifies_rs256(std::string_view signing_input, std::string_view signature) const;
    int bits() const;

private:
    friend std::expected<DecodingKey, std::string> decoding_key(const doc::Node& jwk);
    std::shared_ptr<EVP_PKEY> key_;
};

// A JWK Set: its keys as the JSON objects they were published as, in order.
struct KeySet {
    std::vector<doc::Node> keys;
};

// Whether keys can be built: libcrypto, loaded by the first key, loads;
// otherwise "could not load libcrypto: …".
Status keys_ready();

// Reads a JWK Set document: an object whose "keys" is an array of objects.
// On failure, why.
std::expected<KeySet, std::string> parse_key_set(std::string_view text);

// The member `name` of a JWK when it is a string.
const std::string* jwk_text(const doc::Node& jwk, std::string_view name);

// The RS256 verification key of one JWK: "kty" "RSA" with base64url "n" and
// "e"; an "alg" other than "RS256" or a "use" other than "sig" makes it
// unusable. On failure, why (never quoting the key).
std::expected<DecodingKey, std::string> decoding_key(const doc::Node& jwk);

}  // namespace vorn::console::oidc
