/*
 * Decides whether the payload of a token is acceptable and extracts the two repository claims from
 * it. The checks run in a fixed order and stop at the first failure: form of the JSON, repeated
 * claims, times, issuer, audience, then the claims to return. The helpers look up and convert
 * single claims, and rely on the form checks made before them. Signatures are not looked at here.
 */
#include "vorn-console/oidc/claims.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "vorn-console/oidc/jwt.h"
#include "vorn-core/util/doc.h"
#include "vorn-core/util/json_reader.h"

namespace vorn::console::oidc {
namespace {

// Nesting allowed in the payload; the parser is given it together with the size limit, so deeper
// input fails as not JSON.
constexpr std::size_t kMaxPayloadDepth = 32;

// Returns the first match, which is the only one once `validate_claims` has refused repeated keys.
// The pointer leads into `object` and is valid only as long as that is.
const doc::Node* member(const doc::Node& object, std::string_view name) {
    for (const doc::Member& m : object.members()) {
        if (m.key == name) return &m.value;
    }
    return nullptr;
}

// JSON numbers arrive in three kinds; all become a double, so 1700000000 and 1.7e9 mean the same
// time. Whole seconds stay exact up to 2^53.
std::optional<double> number(const doc::Node& node) {
    switch (node.kind) {
        case doc::Kind::unsigned_integer:
            return static_cast<double>(node.unsigned_integer);
        case doc::Kind::integer:
            return static_cast<double>(node.integer);
        case doc::Kind::floating:
            return node.floating;
        default:
            return std::nullopt;
    }
}

std::expected<std::string, std::string> required_text(const doc::Node& payload, std::string_view name) {
    const doc::Node* value = member(payload, name);
    if (value == nullptr) return std::unexpected(fmt::format("the claim \"{}\" is missing", name));
    if (value->kind != doc::Kind::string) return std::unexpected(fmt::format("the claim \"{}\" is not a string", name));
    return value->text;
}

// Reads `text` of the items without looking at their kind, so the caller must first have checked
// that `aud` is a string or a list of strings. One matching item is enough.
bool accepted_audience(const doc::Node& aud, std::span<const std::string> audiences) {
    auto accepted = [&](const std::string& text) { return std::ranges::find(audiences, text) != audiences.end(); };
    if (aud.kind == doc::Kind::string) return accepted(aud.text);
    return std::ranges::any_of(aud.items(), [&](const doc::Node& item) { return accepted(item.text); });
}

}  // namespace

std::expected<Claims, std::string> validate_claims(std::string_view payload, const ClaimRules& rules) {
    auto root = json::parse(payload, json::ReadLimits{kMaxTokenBytes, kMaxPayloadDepth});
    if (!root) return std::unexpected(fmt::format("the payload is not JSON: {}", root.error().message));
    if (root->kind != doc::Kind::table) return std::unexpected("the payload is not a JSON object");
    std::unordered_set<std::string_view> seen;
    // Without this, a claim given twice would be judged by its first value alone. The set holds
    // views of the keys, which `root` keeps alive.
    for (const doc::Member& m : root->members()) {
        if (!seen.insert(m.key).second) return std::unexpected("the payload repeats a claim");
    }

    const double now = static_cast<double>(rules.now);
    const double leeway = static_cast<double>(rules.leeway);
    const doc::Node* exp = member(*root, "exp");
    if (exp == nullptr) return std::unexpected("the claim \"exp\" is missing");
    const std::optional<double> expires = number(*exp);
    if (!expires) return std::unexpected("the claim \"exp\" is not a number");
    // The bound itself still passes: with `now` 1000 and a leeway of 60, an "exp" of 940 is
    // accepted and 939 has expired. For "nbf" below, 1060 is accepted and 1061 is too early.
    if (*expires < now - leeway) return std::unexpected("the token has expired");
    if (const doc::Node* nbf = member(*root, "nbf")) {
        const std::optional<double> not_before = number(*nbf);
        if (!not_before) return std::unexpected("the claim \"nbf\" is not a number");
        if (*not_before > now + leeway) return std::unexpected("the token is not valid yet");
    }

    auto iss = required_text(*root, "iss");
    if (!iss) return std::unexpected(std::move(iss).error());
    if (*iss != rules.issuer) return std::unexpected("the token comes from another issuer");

    const doc::Node* aud = member(*root, "aud");
    if (aud == nullptr) return std::unexpected("the claim \"aud\" is missing");
    // An empty list passes this test, since `all_of` holds for no items, and is then refused below
    // because none of its items matches.
    const bool aud_shape = aud->kind == doc::Kind::string ||
                           (aud->kind == doc::Kind::array && std::ranges::all_of(aud->items(), [](const doc::Node& n) {
                                return n.kind == doc::Kind::string;
                            }));
    if (!aud_shape) return std::unexpected("the claim \"aud\" is not a string or a list of strings");
    if (!accepted_audience(*aud, rules.audiences)) return std::unexpected("the token is meant for another audience");

    Claims claims;
    auto repository = required_text(*root, "repository");
    if (!repository) return std::unexpected(std::move(repository).error());
    auto owner = required_text(*root, "repository_owner");
    if (!owner) return std::unexpected(std::move(owner).error());
    claims.repository = std::move(*repository);
    claims.repository_owner = std::move(*owner);
    return claims;
}

}  // namespace vorn::console::oidc
