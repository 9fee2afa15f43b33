#include "vorn-console/server/check_bind.h"

#include <gtest/gtest.h>

namespace vorn::console::server {
namespace {

Endpoint at(const char* ip, unsigned short port = 7474) { return Endpoint(boost::asio::ip::make_address(ip), port); }

TEST(CheckBind, LoopbackRule) {
    struct Case {
        const char* ip;
        bool loopback;
    };
    for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.255.3.4", true}, Case{"::1", true}, Case{"0.0.0.0", false},
                          Case{"::", false}, Case{"::ffff:127.0.0.1", false}, Case{"10.0.0.1", false},
                          Case{"128.0.0.1", false}, Case{"::2", false}}) {
        EXPECT_EQ(is_loopback(boost::asio::ip::make_address(c.ip)), c.loopback) << c.ip;
    }
}

TEST(CheckBind, LoopbackAlwaysPasses) {
    EXPECT_TRUE(check_bind(at("127.0.0.1"), false, 0).has_value());
    EXPECT_TRUE(check_bind(at("::1"), false, 0).has_value());
}

TEST(CheckBind, NonLoopbackNeedsPublicReadThenAPublisher) {
    auto viewers = check_bind(at("0.0.0.0"), false, 5);
    ASSERT_FALSE(viewers.has_value());
    EXPECT_EQ(viewers.error().kind, ErrorKind::refused);
    EXPECT_EQ(viewers.error().message,
              "0.0.0.0:7474 is not a loopback address, and the console does not authenticate people who view it");
    EXPECT_EQ(viewers.error().hint,
              "put the server behind a reverse proxy that authenticates viewers and pass --public-read, or bind "
              "127.0.0.1");

    auto nobody = check_bind(at("::"), true, 0);
    ASSERT_FALSE(nobody.has_value());
    EXPECT_EQ(nobody.error().message, "[::]:7474 is not a loopback address, and no publish key or trust exists");
    EXPECT_EQ(nobody.error().hint, "run 'vorn console key create <name>' first, or pass --trust github:<owner>");

    auto mapped = check_bind(at("::ffff:127.0.0.1"), false, 0);
    ASSERT_FALSE(mapped.has_value());
    EXPECT_TRUE(mapped.error().message.starts_with("[::ffff:127.0.0.1]:7474 is not a loopback address"));

    EXPECT_TRUE(check_bind(at("0.0.0.0"), true, 1).has_value());
}

}  // namespace
}  // namespace vorn::console::server
