/*
 * Makes RSA keys and signed tokens by running a Python script once per request and reading its
 * standard output. Key generation passes its size as an argument and gets JSON back, while signing
 * sends one JSON object on standard input and gets the token as text. Failures surface as
 * exceptions.
 */
#include "tests/support/token_signer.h"

#include <stdexcept>

#include "vorn-core/util/process.h"

namespace vorn::test {
namespace {

const std::string kScript = std::string(VORN_SOURCE_DIR) + "/tests/support/token_signer.py";

std::string run_signer(std::vector<std::string> args, std::string input = {}) {
    ProcessSpec spec;
    spec.program = "/usr/bin/python3";
    spec.args = {kScript};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.stdin_data = std::move(input);
    spec.timeout = std::chrono::seconds(60);
    auto result = run_process(spec);
    if (!result) throw std::runtime_error("cannot run the token signer: " + result.error().message);
    if (result->exit_code != 0) throw std::runtime_error("the token signer failed: " + result->err);
    // The line ending printed after the output is not part of a token, so it is cut off before the
    // text is returned.
    std::string out = std::move(result->out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

// Only the public half goes in; pem, the private key, stays out.
nlohmann::json TestRsaKey::jwk(const std::string& kid) const {
    return {{"kty", "RSA"}, {"kid", kid}, {"use", "sig"}, {"alg", "RS256"}, {"n", n}, {"e", e}};
}

TestRsaKey make_rsa_key(int bits) {
    auto made = nlohmann::json::parse(run_signer({"keygen", std::to_string(bits)}));
    return TestRsaKey{made.at("pem").get<std::string>(), made.at("n").get<std::string>(),
                      made.at("e").get<std::string>()};
}

std::string sign_token(const std::string& alg, const std::string& key, const nlohmann::json& claims,
                       const nlohmann::json& headers) {
    nlohmann::json request = {{"alg", alg}, {"key", key}, {"claims", claims}, {"headers", headers}};
    return run_signer({"sign"}, request.dump());
}

// `keys` is nested as it stands, so pass an array even for a single key.
std::string key_set_text(const nlohmann::json& keys) { return nlohmann::json{{"keys", keys}}.dump(); }

}  // namespace vorn::test
