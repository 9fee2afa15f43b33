/*
 * Tests the run-time loading against the libcrypto installed on the machine, and the version rule
 * against fixed numbers.
 */
#include "vorn-core/util/crypto_api.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(CryptoApi, LoadsTheInstalledOpenSsl3) {
    auto api = crypto_api();
    ASSERT_TRUE(api) << api.error().message;
    EXPECT_EQ(openssl_version_problem((*api)->version_num()), std::nullopt);
    // Equal pointers show that the second call handed back the same table.
    EXPECT_EQ(*crypto_api(), *api);
}

TEST(CryptoApi, OnlyOpenSsl3WillDo) {
    EXPECT_EQ(openssl_version_problem(0x30000000UL), std::nullopt);  // 3.0.0
    EXPECT_EQ(openssl_version_problem(0x300000d0UL), std::nullopt);  // 3.0.13
    EXPECT_EQ(openssl_version_problem(0x30500010UL), std::nullopt);  // 3.5.1
    // 0x1010117f >> 28 is 1, and (0x1010117f >> 20) & 0xff is 1, hence "1.1".
    EXPECT_EQ(openssl_version_problem(0x1010117fUL), "version 1.1 is not the OpenSSL 3 vorn was built for");
    EXPECT_EQ(openssl_version_problem(0x40000000UL), "version 4.0 is not the OpenSSL 3 vorn was built for");
}

}  // namespace
}  // namespace vorn
