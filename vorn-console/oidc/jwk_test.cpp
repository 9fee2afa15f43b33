/*
 * Tests the path from published key-set text to a key that can check RS256. parse_key_set splits
 * the document into objects, find_key picks one by its key id, and decoding_key builds it or says
 * why it cannot. The helpers put together JWKs around a made-up modulus instead of a generated key
 * pair, so the tests cover shapes, error texts and lookup order, and no case has a signature that
 * verifies.
 */
#include "vorn-console/oidc/jwk.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn-console/oidc/key_cache.h"
#include "vorn-console/oidc/oidc_test_support.h"
#include "vorn-core/util/json_reader.h"

namespace vorn::console::oidc {
namespace {

// An odd modulus of exactly `bits` bits (a multiple of 8), after a zero byte
// that the key's text may carry.
std::string modulus(int bits) {
    // The first byte 0xc1 has its top bit set, so the bit length is exact: modulus(2048) is 256
    // bytes with no leading zero bits. The last byte 0x01 makes the number odd.
    std::string bytes(static_cast<std::size_t>(bits / 8), '\x5a');
    bytes.front() = '\xc1';
    bytes.back() = '\x01';
    return url64(std::string(1, '\0') + bytes);
}

// Goes through text and the project's own JSON reader, so the code under test gets nodes as it
// would from a real document. A parse failure is recorded and yields an empty node rather than a
// dereference of a missing value.
doc::Node node(const nlohmann::json& value) {
    auto parsed = json::parse(value.dump());
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : doc::Node{};
}

// A key that decoding_key accepts, for tests to alter; the exponent bytes 01 00 01 are 65537.
nlohmann::json rsa_jwk(std::string kid = "k1") {
    return {
        {"kty", "RSA"}, {"kid", std::move(kid)}, {"n", modulus(2048)}, {"e", url64(std::string("\x01\x00\x01", 3))}};
}

TEST(DecodingKey, BuildsAnRsaKeyFromItsJwk) {
    auto key = decoding_key(node(rsa_jwk()));
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key->bits(), 2048);
    auto published = rsa_jwk();
    published["alg"] = "RS256";
    published["use"] = "sig";
    published["x5c"] = nlohmann::json::array({"MIIB"});
    EXPECT_TRUE(decoding_key(node(published)).has_value());
    // A signature of the wrong length never verifies.
    EXPECT_FALSE(key->verifies_rs256("a.b", std::string(255, '\0')));
    // 256 bytes is the right length for a 2048-bit key, so this signature is refused for its
    // value, not its size.
    EXPECT_FALSE(key->verifies_rs256("a.b", std::string(256, '\0')));
}

TEST(DecodingKey, RefusesKeysThatCannotCheckRs256) {
    struct Case {
        std::string what;
        nlohmann::json change;  // merged into a good key; null removes a member
        std::string why;
    };
    // "AA" decodes to a single zero byte, and the bytes 01 00 00 are the even number 65536. The
    // modulus sizes fall on both sides of the allowed range.
    for (const Case& c : {
             Case{"no kty", {{"kty", nullptr}}, "the key has no \"kty\" string"},
             Case{"EC key", {{"kty", "EC"}, {"crv", "P-256"}}, "the key is not an RSA key"},
             Case{"oct key", {{"kty", "oct"}, {"k", "c2VjcmV0"}}, "the key is not an RSA key"},
             Case{"other alg", {{"alg", "RS384"}}, "the key is published for another algorithm than RS256"},
             Case{"encryption", {{"use", "enc"}}, "the key is not published for signatures"},
             Case{"no n", {{"n", nullptr}}, "the key has no \"n\" string"},
             Case{"n a number", {{"n", 5}}, "the key has no \"n\" string"},
             Case{"n padded", {{"n", modulus(2048) + "="}}, "the key's \"n\" is not base64url"},
             Case{"zero e", {{"e", "AA"}}, "the key's \"e\" is zero"},
             Case{"small", {{"n", modulus(1024)}}, "the RSA modulus has 1024 bits, outside 2048 to 8192"},
             Case{"huge", {{"n", modulus(8200)}}, "the RSA modulus has 8200 bits, outside 2048 to 8192"},
             Case{"even e", {{"e", url64(std::string("\x01\x00\x00", 3))}}, "the RSA exponent is not usable"},
             Case{"e one", {{"e", url64("\x01")}}, "the RSA exponent is not usable"},
         }) {
        // A fresh good key for each case keeps the changes from adding up, so the message belongs
        // to that one change.
        nlohmann::json jwk = rsa_jwk();
        jwk.merge_patch(c.change);
        auto key = decoding_key(node(jwk));
        ASSERT_FALSE(key.has_value()) << c.what;
        EXPECT_EQ(key.error(), c.why) << c.what;
    }
}

TEST(KeySet, ReadsTheKeysArray) {
    auto set = parse_key_set(nlohmann::json{{"keys", {rsa_jwk("a"), rsa_jwk("b")}}}.dump());
    ASSERT_TRUE(set.has_value()) << set.error();
    ASSERT_EQ(set->keys.size(), 2u);
    EXPECT_EQ(*jwk_text(set->keys[1], "kid"), "b");
    for (std::string_view bad :
         {"", "[]", R"({"keys":{}})", R"({"key":[]})", R"({"keys":[1]})", R"({"keys":[],"keys":[]})"}) {
        EXPECT_FALSE(parse_key_set(bad).has_value()) << bad;
    }
    // Spaces inside the array are valid JSON, so size alone refuses this text: it is 11 bytes over
    // the limit.
    EXPECT_FALSE(parse_key_set(R"({"keys":[)" + std::string(kMaxKeySetBytes, ' ') + "]}").has_value());
}

TEST(FindKey, TakesTheFirstKeyWithTheExactKeyId) {
    // The outer result tells whether the lookup failed, the inner optional whether a key was
    // found; having no set is not a failure.
    EXPECT_FALSE(find_key(std::nullopt, "k1")->has_value());

    nlohmann::json ec = {{"kty", "EC"}, {"kid", "dup"}};
    auto set = parse_key_set(nlohmann::json{{"keys", {rsa_jwk("k1"), ec, rsa_jwk("dup"), {{"kty", "RSA"}}}}}.dump());
    ASSERT_TRUE(set.has_value());
    auto found = find_key(*set, "k1");
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_FALSE(find_key(*set, "K1")->has_value());
    EXPECT_FALSE(find_key(*set, "k")->has_value());

    // The EC key comes first under "dup", so its error is the answer and the good RSA key after it
    // is not tried.
    auto unusable = find_key(*set, "dup");
    ASSERT_FALSE(unusable.has_value());
    EXPECT_EQ(unusable.error().kind, TokenRejection::Kind::invalid);
    EXPECT_EQ(unusable.error().message, "signing key 'dup' is unusable: the key is not an RSA key");
}

}  // namespace
}  // namespace vorn::console::oidc
