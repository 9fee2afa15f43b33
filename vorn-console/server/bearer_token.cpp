#include "vorn-console/server/bearer_token.h"

namespace vorn::console::server {

std::optional<std::string_view> bearer_token(std::string_view header) {
    for (char ch : header) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    }
    constexpr std::string_view scheme = "Bearer ";
    if (!header.starts_with(scheme)) return std::nullopt;
    std::string_view rest = header.substr(scheme.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    return rest;
}

}  // namespace vorn::console::server
