// A listening address as the command line takes it: a literal IP address and
// a port ("127.0.0.1:7474", "[::1]:7474"); host names are not addresses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

struct SocketAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> ip{};  // the first 4 bytes for IPv4
    std::uint16_t port = 0;

    // "a.b.c.d:port" or "[v6]:port".
    std::string to_string() const;
    bool operator==(const SocketAddress&) const = default;
};

// The address written as "a.b.c.d:port" or "[v6]:port" (decimal port up to
// 65535); none for anything else, host names and missing ports included.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace vorn
