/*
 * Splits a compact token at its two dots, decodes the three parts and reads the header into a
 * CompactJws. Checks run from cheap to detailed: length, number of parts, base64url, JSON, then
 * the header's members. Nothing here checks the signature or looks inside the payload;
 * Verifier::verify does that with the parts returned.
 */
#include "vorn-console/oidc/jwt.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "vorn-core/util/base64.h"
#include "vorn-core/util/doc.h"
#include "vorn-core/util/json_reader.h"

namespace vorn::console::oidc {
namespace {

// The signature algorithms that JOSE registers (RFC 7518, RFC 8037); "none"
// is not among them.
constexpr std::array<std::string_view, 12> kKnownAlgorithms = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384", "EdDSA",
};

// Bounds how deeply the header's JSON may nest.
constexpr std::size_t kMaxHeaderDepth = 16;

}  // namespace

std::expected<CompactJws, std::string> parse_compact_jws(std::string_view token) {
    if (token.size() > kMaxTokenBytes) {
        return std::unexpected(fmt::format("the token is longer than {} bytes", kMaxTokenBytes));
    }
    const std::size_t first = token.find('.');
    // Searches on only after a first dot was found, since npos + 1 would wrap to 0. For "a.b.c"
    // first is 1 and second is 3; a further dot is refused below.
    const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        return std::unexpected("the token does not have three parts separated by \".\"");
    }
    auto header_text = base64::decode_url(token.substr(0, first));
    auto payload = base64::decode_url(token.substr(first + 1, second - first - 1));
    auto signature = base64::decode_url(token.substr(second + 1));
    if (!header_text || !payload || !signature) return std::unexpected("a part of the token is not base64url");

    auto header = json::parse(*header_text, json::ReadLimits{kMaxTokenBytes, kMaxHeaderDepth});
    if (!header) return std::unexpected(fmt::format("the header is not JSON: {}", header.error().message));
    if (header->kind != doc::Kind::table) return std::unexpected("the header is not a JSON object");

    CompactJws jws;
    bool has_alg = false;
    std::unordered_set<std::string_view> seen;
    for (const doc::Member& m : header->members()) {
        // Without this check the last duplicate would win: a header with "alg" RS256 and then
        // HS256 would be read as HS256.
        if (!seen.insert(m.key).second) return std::unexpected("the header repeats a member");
        if (m.key == "alg") {
            if (m.value.kind != doc::Kind::string) return std::unexpected("the header's \"alg\" is not a string");
            jws.alg = m.value.text;
            has_alg = true;
        } else if (m.key == "kid") {
            // A null "kid" counts as absent and leaves jws.kid empty.
            if (m.value.kind == doc::Kind::string) {
                jws.kid = m.value.text;
            } else if (m.value.kind != doc::Kind::null) {
                return std::unexpected("the header's \"kid\" is not a string");
            }
        } else if (m.key == "crit") {
            // Extensions the issuer marks as critical must be understood;
            // none is.
            return std::unexpected("the header names critical extensions");
        }
    }
    // The flag tells a missing "alg" from an empty one, which is reported as unknown instead.
    if (!has_alg) return std::unexpected("the header names no algorithm");
    // The match is exact, so "rs256" is unknown. A listed name is merely recognised; the caller
    // decides which algorithm it accepts.
    if (std::ranges::find(kKnownAlgorithms, jws.alg) == kKnownAlgorithms.end()) {
        return std::unexpected("the header names an unknown algorithm");
    }
    // The signature covers the encoded text as sent, so this is cut from the token and not encoded
    // again: "a.b.c" gives "a.b".
    jws.signing_input = std::string(token.substr(0, second));
    jws.payload = std::move(*payload);
    jws.signature = std::move(*signature);
    return jws;
}

}  // namespace vorn::console::oidc
