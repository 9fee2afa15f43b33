/*
 * Converts an IP address and port between text and bytes: parsing cuts the host from the port,
 * leaves the host to `inet_pton` and checks the port digit by digit, and `to_string` does the
 * reverse.
 */
#include "vorn-core/util/socket_address.h"

#include <charconv>
#include <cstring>

#include <arpa/inet.h>

#include "vorn-core/util/ascii.h"

namespace vorn {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Five digits give at most 99999, so the conversion below cannot overflow; leading zeros count
    // towards the five, and "00080" gives 80.
    if (text.empty() || text.size() > 5) return std::nullopt;
    for (char c : text) {
        if (!ascii::is_digit(c)) return std::nullopt;
    }
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    SocketAddress addr;
    std::string host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        // For "[::1]:7474" `close` is 4: the host is the 3 characters from index 1, and the port
        // starts at 6.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        addr.v6 = true;
        if (host.empty() || ::inet_pton(AF_INET6, host.c_str(), addr.ip.data()) != 1) return std::nullopt;
    } else {
        // An unbracketed "::1:80" splits into "::1" and "80", and fails because "::1" is not IPv4.
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        // Only 4 bytes are written; the other 12 stay zero, so `operator==` can compare the whole
        // array.
        if (host.empty() || ::inet_pton(AF_INET, host.c_str(), addr.ip.data()) != 1) return std::nullopt;
    }
    auto p = parse_port(port);
    if (!p) return std::nullopt;
    addr.port = *p;
    return addr;
}

std::string SocketAddress::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), buf, sizeof buf);
    std::string out;
    if (v6) {
        out = "[";
        out += buf;
        out += "]";
    } else {
        out = buf;
    }
    out += ":";
    out += std::to_string(port);
    return out;
}

}  // namespace vorn
