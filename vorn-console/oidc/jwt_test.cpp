/*
 * Tests parse_compact_jws on tokens built from plain text by a small helper. One test checks each
 * field of a well-formed token, the other pairs malformed tokens with the exact reason given.
 * Since the parser stops at its first failed check, a case must pass the earlier checks to reach
 * the one it is meant for.
 */
#include "vorn-console/oidc/jwt.h"

#include <string>

#include <gtest/gtest.h>

#include "vorn-console/oidc/oidc_test_support.h"

namespace vorn::console::oidc {
namespace {

// The defaults are placeholders that decode cleanly, so a test can vary the header alone; the
// signature is not a real one.
std::string token(std::string_view header, std::string_view payload = "{}", std::string_view signature = "sig") {
    return url64(header) + "." + url64(payload) + "." + url64(signature);
}

TEST(CompactJws, SplitsAndDecodesAWellFormedToken) {
    const std::string text = token(R"({"typ":"JWT","alg":"RS256","kid":"k1"})", R"({"a":1})", "\x01\x02");
    auto jws = parse_compact_jws(text);
    ASSERT_TRUE(jws.has_value()) << jws.error();
    EXPECT_EQ(jws->alg, "RS256");
    EXPECT_EQ(jws->kid, std::optional<std::string>("k1"));
    // The last dot is the one before the signature, so the expected text is the first two parts
    // with the dot between them.
    EXPECT_EQ(jws->signing_input, text.substr(0, text.rfind('.')));
    EXPECT_EQ(jws->payload, R"({"a":1})");
    EXPECT_EQ(jws->signature, "\x01\x02");

    // A null "kid" gives the same result as none. HS256 passes here because the parser accepts
    // known names, not just RS256.
    auto no_kid = parse_compact_jws(token(R"({"alg":"HS256","kid":null})"));
    ASSERT_TRUE(no_kid.has_value()) << no_kid.error();
    EXPECT_EQ(no_kid->alg, "HS256");
    EXPECT_EQ(no_kid->kid, std::nullopt);
}

TEST(CompactJws, RefusesWhatIsNotAJws) {
    const std::string good_header = url64(R"({"alg":"RS256"})");
    struct Case {
        std::string text;
        std::string why;
    };
    // "e30" encodes "{}" and "c2ln" encodes "sig". Padding and "+" belong to ordinary base64, so
    // both are refused. "not json" fails at column 2, after an "n" that could begin null. In the
    // last case 16384 signature bytes encode to 21846 characters, which alone exceeds the limit.
    for (const Case& c : {
             Case{"", "the token does not have three parts separated by \".\""},
             Case{"abc", "the token does not have three parts separated by \".\""},
             Case{good_header + ".e30", "the token does not have three parts separated by \".\""},
             Case{good_header + ".e30.c2ln.c2ln", "the token does not have three parts separated by \".\""},
             Case{good_header + ".e30=.c2ln", "a part of the token is not base64url"},
             Case{good_header + ".e30.c2l+", "a part of the token is not base64url"},
             Case{url64("not json") + ".e30.", "the header is not JSON: expected ident at line 1 column 2"},
             Case{token(R"(["alg","RS256"])"), "the header is not a JSON object"},
             Case{token(R"({"typ":"JWT"})"), "the header names no algorithm"},
             Case{token(R"({"alg":256})"), "the header's \"alg\" is not a string"},
             Case{token(R"({"alg":"none"})"), "the header names an unknown algorithm"},
             Case{token(R"({"alg":"rs256"})"), "the header names an unknown algorithm"},
             Case{token(R"({"alg":"RS256","alg":"HS256"})"), "the header repeats a member"},
             Case{token(R"({"alg":"RS256","kid":7})"), "the header's \"kid\" is not a string"},
             Case{token(R"({"alg":"RS256","crit":["exp"]})"), "the header names critical extensions"},
             Case{token(R"({"alg":"RS256"})", "{}", std::string(kMaxTokenBytes, 's')),
                  "the token is longer than 16384 bytes"},
         }) {
        auto jws = parse_compact_jws(c.text);
        ASSERT_FALSE(jws.has_value()) << c.text;
        EXPECT_EQ(jws.error(), c.why) << c.text;
    }
}

}  // namespace
}  // namespace vorn::console::oidc
