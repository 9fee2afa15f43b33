/*
 * Decides whether the Host fields of a request name this console, and builds the refusal when they
 * do not. answers_host reduces each Host value to a bare lower-case name through host_name and
 * compares it with the loopback names and the public host; a value that does not parse counts as
 * foreign. The functions only read the state passed to them and keep none of their own.
 */
#include "vorn-console/server/own_host.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vorn-console/server/api_error.h"
#include "vorn-console/server/check_bind.h"
#include "vorn-console/server/router.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/url.h"

namespace vorn::console::server {
namespace {

// Compared with the result of host_name by plain equality, so entries must be in lower case and an
// IPv6 address must keep its brackets.
constexpr std::array<std::string_view, 3> kLoopbackNames = {"localhost", "127.0.0.1", "[::1]"};

// The host name of a Host value ("name", "name:port", "[v6]:port") in lower
// case; none when what follows the name is not ":" and a port number (at
// most 65535; leading zeros allowed, as URL parsers take them).
std::optional<std::string> host_name(std::string_view value) {
    std::string_view name = value;
    std::string_view port;
    bool has_port = false;
    // Brackets are handled before the search for a colon, because an IPv6 address contains colons
    // itself: "[::1]:8080" gives the name "[::1]" and the port "8080".
    if (value.starts_with('[')) {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = value.substr(0, close + 1);
        const std::string_view rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            has_port = true;
        }
    } else if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) {
        name = value.substr(0, colon);
        port = value.substr(colon + 1);
        has_port = true;
    }
    if (name.empty() || (has_port && port.empty())) return std::nullopt;
    if (!std::all_of(port.begin(), port.end(), ascii::is_digit)) return std::nullopt;
    // Zeros are stripped so that the length can bound the value: "000080" leaves "80", and "000"
    // leaves nothing, which passes as port 0. Five digits compare as text in numeric order, so
    // "65536" is refused.
    const std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    if (digits.size() > 5 || (digits.size() == 5 && digits > "65535")) return std::nullopt;
    return ascii::to_lower(name);
}

}  // namespace

std::optional<std::string> url_host(std::string_view url) {
    std::optional<Url> parsed = parse_url(url);
    if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
    return ascii::to_lower(*parsed->host);
}

bool answers_host(const AppState& state, const http::fields& headers) {
    const bool loopback = state.address && is_loopback(state.address->address());
    if (!loopback && !state.public_host) return true;
    bool named = false;
    // A request can carry several Host fields, for instance an HTTP/2 request with both
    // ":authority" and "host". One foreign name among them refuses the request, whichever comes
    // first.
    const auto [first, last] = headers.equal_range(http::field::host);
    for (auto it = first; it != last; ++it) {
        named = true;
        const std::optional<std::string> name = host_name(it->value());
        if (!name) return false;
        const bool own =
            (state.public_host && *name == *state.public_host) ||
            (loopback && std::find(kLoopbackNames.begin(), kLoopbackNames.end(), *name) != kLoopbackNames.end());
        if (!own) return false;
    }
    return named;
}

Response misdirected(const AppState& state, std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    if (!path.starts_with("/api/")) return plain_answer(http::status::misdirected_request, {});
    ApiError error(421, "misdirected", "this console answers only requests for its own address");
    // Without a bound address there is nothing to point the client to, so the hint is left out.
    if (!state.address) return std::move(error).into_response();
    return std::move(error).with_hint(fmt::format("open it at {}", endpoint_text(*state.address))).into_response();
}

}  // namespace vorn::console::server
