// Base64 in the standard alphabet with padding (RFC 4648, section 4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::base64 {

std::string encode(std::string_view bytes);

// The decoded bytes, or none for text that is not padded standard base64
// (white space included).
std::optional<std::string> decode(std::string_view text);

}  // namespace vorn::base64
