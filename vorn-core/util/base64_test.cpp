#include "vorn-core/util/base64.h"

#include <gtest/gtest.h>

namespace vorn::base64 {
namespace {

TEST(Base64, RoundTripsTheRfcVectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe", "//4="},
    };
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(encode(plain), coded);
        EXPECT_EQ(decode(coded), std::string(plain)) << coded;
    }
}

TEST(Base64, RefusesWhatIsNotPaddedStandardBase64) {
    for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm-v", "Zg==Zg==", "Z=g="}) {
        EXPECT_EQ(decode(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace vorn::base64
