// Properties of reading the credential of an "authorization" header, for any
// header value:
// - a token is found only in a value that starts with "Bearer " and holds
//   nothing but visible ASCII and tabs;
// - the token is a non-empty part of the value after "Bearer ", with no
//   space or tab at either end, and only spaces and tabs around it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vorn-console/server/bearer_token.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n--- value ---\n%.*s\n-------------\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view header(reinterpret_cast<const char*>(data), size);
    auto token = vorn::console::server::bearer_token(header);
    if (!token) return 0;
    if (!header.starts_with("Bearer ")) fault("a token without the Bearer scheme", header);
    for (char ch : header) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 32 || c > 126)) fault("a token from a value with invalid bytes", header);
    }
    if (token->empty() || blank(token->front()) || blank(token->back())) fault("an untrimmed token", header);
    if (token->data() < header.data() + 7 || token->data() + token->size() > header.data() + header.size()) {
        fault("a token outside the value", header);
    }
    std::string_view before(header.data() + 7, static_cast<std::size_t>(token->data() - (header.data() + 7)));
    std::string_view after(token->data() + token->size(),
                           static_cast<std::size_t>(header.data() + header.size() - (token->data() + token->size())));
    for (char c : before) {
        if (!blank(c)) fault("text dropped before the token", header);
    }
    for (char c : after) {
        if (!blank(c)) fault("text dropped after the token", header);
    }
    return 0;
}
