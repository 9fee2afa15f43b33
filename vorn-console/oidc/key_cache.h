// The issuer's key set as last fetched, and the lookup of one key in it.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include "vorn-console/oidc/jwk.h"
#include "vorn-console/oidc/token_rejection.h"

namespace vorn::console::oidc {

// Replaced whole by each successful fetch, never emptied, no expiry of its
// own: a key stays usable while it stays in the cached set.
struct KeyCache {
    std::optional<KeySet> key_set;                                    // none before the first successful fetch
    std::optional<std::chrono::steady_clock::time_point> fetched_at;  // when that fetch completed
};

// The first key of the set whose "kid" is `kid` (exactly), built into a
// decoding key: none when there is no set or no such key; `Invalid` when
// that key cannot be used.
std::expected<std::optional<DecodingKey>, TokenRejection> find_key(const std::optional<KeySet>& key_set,
                                                                   std::string_view kid);

}  // namespace vorn::console::oidc
