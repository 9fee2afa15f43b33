/*
 * Checks both decoders and the encoder against fixed pairs, then against texts that each break a
 * rule of the format.
 */
#include "vorn-core/util/base64.h"

#include <gtest/gtest.h>

namespace vorn::base64 {
namespace {

TEST(Base64, RoundTripsTheRfcVectors) {
    // The last pair has bytes above 0x7F, which would show a sign extension error, and reaches "/"
    // in the alphabet.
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
    // These cover wrong lengths, too much padding, a line feed, a URL-safe character, padding
    // before the last group and data after padding.
    for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm-v", "Zg==Zg==", "Z=g="}) {
        EXPECT_EQ(decode(bad), std::nullopt) << bad;
    }
}

TEST(Base64Url, DecodesUnpaddedUrlSafeText) {
    // "-_-_" holds the values 62, 63, 62, 63, whose 24 bits are FB FF BF.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},           {"Zg", "f"},          {"Zm8", "fo"},       {"Zm9v", "foo"},
        {"Zm9vYg", "foob"}, {"Zm9vYmE", "fooba"}, {"__4", "\xff\xfe"}, {"-_-_", "\xfb\xff\xbf"},
    };
    for (const auto& [coded, plain] : cases) EXPECT_EQ(decode_url(coded), std::string(plain)) << coded;
}

TEST(Base64Url, RefusesPaddingStandardCharactersAndLooseBits) {
    // "Zh" and "Zm9" carry set bits after the last whole byte.
    for (std::string_view bad : {"Zg==", "Zg=", "//4", "++", "Z", "Zm9vY", "Zh", "Zm9", "Zm 9v", "Zm9v\n"}) {
        EXPECT_EQ(decode_url(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace vorn::base64
