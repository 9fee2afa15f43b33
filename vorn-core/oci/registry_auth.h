// Registry credentials, taken from what the user's container tools stored:
// the Docker client configuration (with its credential helpers), then the
// containers auth file, else none. The values are secrets: they are never
// formatted into a message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn::oci {

struct RegistryCredentials {
    enum class Form : std::uint8_t { anonymous, basic, bearer };
    Form form = Form::anonymous;
    std::string username;  // basic only
    std::string secret;    // the password, or the bearer token

    bool operator==(const RegistryCredentials&) const = default;
};

// The credentials stored for `host` (as parsed, with its port). A source that
// exists but cannot be used is an error of kind `source` naming the tool
// ("Docker" or "Podman") with a hint to log in with it.
Result<RegistryCredentials> registry_auth(std::string_view host);

}  // namespace vorn::oci
