// RSA keys and signed JSON Web Tokens for tests, made by Python's PyJWT and
// cryptography (run by /usr/bin/python3), independently of the console's own
// token checks.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vorn::test {

struct TestRsaKey {
    std::string pem;  // the private key, PKCS#8 PEM
    std::string n;    // the public modulus, base64url
    std::string e;    // the public exponent, base64url

    // The public key as a JWK with this key id.
    nlohmann::json jwk(const std::string& kid) const;
};

// A fresh RSA key of `bits` bits.
TestRsaKey make_rsa_key(int bits = 2048);

// A JWS of `claims` signed with `alg` ("RS256" with a PEM key, "HS256" with
// a shared secret); `headers` are added to the JOSE header ("kid" and the rest).
std::string sign_token(const std::string& alg, const std::string& key, const nlohmann::json& claims,
                       const nlohmann::json& headers = nlohmann::json::object());

// {"keys": [...]}
std::string key_set_text(const nlohmann::json& keys);

}  // namespace vorn::test
