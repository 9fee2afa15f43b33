// The bind rule of the console server: a console that does not authenticate
// its viewers listens on a loopback address unless the operator says otherwise.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "vorn-core/model/error.h"

namespace vorn::console::server {

using Endpoint = boost::asio::ip::tcp::endpoint;

// 127.0.0.0/8 or exactly ::1; nothing else (not ::ffff:127.0.0.1, not 0.0.0.0).
bool is_loopback(const boost::asio::ip::address& address);

// "127.0.0.1:7474", "[::1]:7474".
std::string endpoint_text(const Endpoint& endpoint);

// Success for a loopback address; otherwise `public_read` and at least one
// publisher (stored keys plus trusted owners) are needed; kind `refused`.
Status check_bind(const Endpoint& addr, bool public_read, std::uint64_t publishers);

}  // namespace vorn::console::server
