// Why a CI token was refused; the upload answers each alternative with its
// own status.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::console::oidc {

struct TokenRejection {
    enum class Kind : std::uint8_t {
        invalid,      // the token itself is not acceptable
        untrusted,    // sound, but its owner is not trusted
        unavailable,  // the issuer's key set cannot be fetched
    };
    Kind kind = Kind::invalid;
    std::string message;

    static TokenRejection invalid(std::string message) { return {Kind::invalid, std::move(message)}; }
};

}  // namespace vorn::console::oidc
