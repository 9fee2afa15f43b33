// The credential of an "authorization" header value.
#pragma once

#include <optional>
#include <string_view>

namespace vorn::console::server {

// The token of an "authorization" header value: "Bearer " (exactly), then a
// non-blank rest of visible ASCII or tabs, trimmed. None when unusable.
std::optional<std::string_view> bearer_token(std::string_view header);

}  // namespace vorn::console::server
