#include "vorn-console/server/check_bind.h"

#include <fmt/format.h>

namespace vorn::console::server {

bool is_loopback(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
    return address.to_v6() == boost::asio::ip::address_v6::loopback();
}

std::string endpoint_text(const Endpoint& endpoint) {
    const auto& address = endpoint.address();
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

Status check_bind(const Endpoint& addr, bool public_read, std::uint64_t publishers) {
    if (is_loopback(addr.address())) return {};
    if (!public_read) {
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("{} is not a loopback address, and the console does not authenticate "
                                                "people who view it",
                                                endpoint_text(addr)))
                        .with_hint("put the server behind a reverse proxy that authenticates viewers and pass "
                                   "--public-read, or bind 127.0.0.1"));
    }
    if (publishers == 0) {
        return fail(VornError::make(ErrorKind::refused, fmt::format("{} is not a loopback address, and no publish "
                                                                    "key or trust exists",
                                                                    endpoint_text(addr)))
                        .with_hint("run 'vorn console key create <name>' first, or pass --trust github:<owner>"));
    }
    return {};
}

}  // namespace vorn::console::server
