// Helpers shared by the token and key-set tests.
#pragma once

#include <string>
#include <string_view>

#include "vorn-core/util/base64.h"

namespace vorn::console::oidc {

// Unpadded base64url of `bytes`, as tokens and key sets carry them.
inline std::string url64(std::string_view bytes) {
    std::string text = base64::encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

}  // namespace vorn::console::oidc
