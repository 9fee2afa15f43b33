// Base64 in the standard alphabet with padding (RFC 4648, section 4), and
// the URL-safe alphabet without padding that JOSE uses (section 5).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::base64 {

std::string encode(std::string_view bytes);

// The decoded bytes, or none for text that is not padded standard base64
// (white space included).
std::optional<std::string> decode(std::string_view text);

// The decoded bytes of unpadded base64url ("-" and "_" for "+" and "/"), or
// none for any other character, "=" included, a length that no byte count
// gives, or unused low bits that are not zero (so each byte string has one
// text).
std::optional<std::string> decode_url(std::string_view text);

}  // namespace vorn::base64
