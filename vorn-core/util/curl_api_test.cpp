/*
 * Runs against the libcurl installed on the machine, which must be 7.85.0 or newer. The version
 * rule is also tested on fixed numbers, and the option chain on a real handle without performing a
 * transfer.
 */
#include "vorn-core/util/curl_api.h"

#include <memory>

#include <gtest/gtest.h>

namespace vorn::http {
namespace {

TEST(CurlApi, LoadsAVersionThatVornCanUse) {
    auto api = curl_api();
    ASSERT_TRUE(api) << api.error().message;
    const curl_version_info_data* info = (*api)->version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    EXPECT_GE(info->version_num, kOldestCurl);
    // Loaded once: the same table every time.
    EXPECT_EQ(*curl_api(), *api);
}

TEST(CurlApi, VersionsOlderThanTheOptionsNeedAreRefused) {
    EXPECT_EQ(curl_version_problem(0x075500), std::nullopt);  // 7.85.0
    // The minor part 0x0b is below 0x55, but the higher major part decides.
    EXPECT_EQ(curl_version_problem(0x080b00), std::nullopt);  // 8.11.0
    EXPECT_EQ(curl_version_problem(0x075400), "version 7.84.0 is older than 7.85.0, the oldest vorn uses");
    EXPECT_EQ(curl_version_problem(0x074a00), "version 7.74.0 is older than 7.85.0, the oldest vorn uses");
}

TEST(EasyOptions, TheFirstRefusedOptionIsNamed) {
    auto api = curl_api();
    ASSERT_TRUE(api) << api.error().message;
    const CurlApi& curl = **api;
    // The deleter is the pointer from the loaded table, since libcurl is not linked in.
    std::unique_ptr<CURL, decltype(curl.easy_cleanup)> handle(curl.easy_init(), curl.easy_cleanup);
    ASSERT_NE(handle, nullptr);

    EasyOptions taken(curl, handle.get());
    taken.set(CURLOPT_URL, "http://127.0.0.1/").set(CURLOPT_PROTOCOLS_STR, "http,https");
    EXPECT_TRUE(taken.status());

    // A protocol this libcurl does not know is refused; what follows is not set.
    EasyOptions refused(curl, handle.get());
    // Were the last option still set after the refusal, its result would replace the stored code
    // and option, and the message would no longer name PROTOCOLS_STR.
    refused.set(CURLOPT_NOSIGNAL, 1L).set(CURLOPT_PROTOCOLS_STR, "no-such-protocol").set(CURLOPT_SSLVERSION, 12345L);
    const Status status = refused.status();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message,
              "libcurl refused option PROTOCOLS_STR: " + std::string(curl.easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)));
}

}  // namespace
}  // namespace vorn::http
