/*
 * Finds a signing key by scanning the cached set in order and building the first match on demand,
 * so an unusable key is reported when it is asked for, not when the set is fetched.
 */
#include "vorn-console/oidc/key_cache.h"

#include <fmt/format.h>

namespace vorn::console::oidc {

std::expected<std::optional<DecodingKey>, TokenRejection> find_key(const std::optional<KeySet>& key_set,
                                                                   std::string_view kid) {
    if (!key_set) return std::nullopt;
    for (const doc::Node& jwk : key_set->keys) {
        const std::string* key_id = jwk_text(jwk, "kid");
        // Keys without a string "kid" cannot be asked for and are passed over.
        if (key_id == nullptr || *key_id != kid) continue;
        auto key = decoding_key(jwk);
        if (!key) {
            return std::unexpected(
                TokenRejection::invalid(fmt::format("signing key '{}' is unusable: {}", kid, key.error())));
        }
        return std::move(*key);
    }
    return std::nullopt;
}

}  // namespace vorn::console::oidc
