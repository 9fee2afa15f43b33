/*
 * Tests the text form of a trust in both directions. Accepted values must keep provider and owner
 * as written and print back to the same text. Refused values must give the right error kind,
 * message and hint, which together show whether the form, the provider or the owner was at fault.
 */
#include "vorn-console/oidc/trust.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vorn::console::oidc {
namespace {

TEST(Trust, ReadsProviderAndOwnerAsWritten) {
    // These cover mixed case, each permitted punctuation character and an owner of exactly 100
    // bytes, the longest accepted.
    for (const std::string& owner :
         {std::string("acme"), std::string("Acme-Corp"), std::string("a.b_c-9"), std::string(100, 'x')}) {
        auto trust = Trust::from_str("github:" + owner);
        ASSERT_TRUE(trust.has_value()) << owner << ": " << trust.error().message;
        EXPECT_EQ(trust->provider, "github");
        EXPECT_EQ(trust->owner, owner);
        EXPECT_EQ(trust->to_string(), "github:" + owner);
    }
}

TEST(Trust, RefusalsNameTheFaultyPart) {
    struct Case {
        std::string text;
        ErrorKind kind;
        std::string message;
        std::string hint;
    };
    const std::string no_trust_hint = "for example --trust github:acme";
    const std::string provider_hint = "only 'github' is supported, as --trust github:<owner>";
    const std::string owner_hint = "use the organisation or user name, such as --trust github:acme";
    // One byte over the limit.
    const std::string long_owner(101, 'x');
    // Without a colon the whole text is quoted; with one, just the provider or the owner is.
    // ":acme" has an empty provider and so fails before its owner is looked at. The bytes c3 a9
    // are a UTF-8 letter outside ASCII, which the owner check refuses.
    for (const Case& c : {
             Case{"acme", ErrorKind::usage, "'acme' is not a trust: expected <provider>:<owner>", no_trust_hint},
             Case{"", ErrorKind::usage, "'' is not a trust: expected <provider>:<owner>", no_trust_hint},
             Case{"GitHub:acme", ErrorKind::unsupported, "trust provider 'GitHub' is not supported", provider_hint},
             Case{"gitlab:acme", ErrorKind::unsupported, "trust provider 'gitlab' is not supported", provider_hint},
             Case{":acme", ErrorKind::unsupported, "trust provider '' is not supported", provider_hint},
             Case{"github:", ErrorKind::usage, "'' is not a valid GitHub owner name", owner_hint},
             Case{"github:ac:me", ErrorKind::usage, "'ac:me' is not a valid GitHub owner name", owner_hint},
             Case{"github:ac me", ErrorKind::usage, "'ac me' is not a valid GitHub owner name", owner_hint},
             Case{"github:acm\xc3\xa9", ErrorKind::usage, "'acm\xc3\xa9' is not a valid GitHub owner name", owner_hint},
             Case{"github:" + long_owner, ErrorKind::usage, "'" + long_owner + "' is not a valid GitHub owner name",
                  owner_hint},
         }) {
        auto trust = Trust::from_str(c.text);
        ASSERT_FALSE(trust.has_value()) << c.text;
        EXPECT_EQ(trust.error().kind, c.kind) << c.text;
        EXPECT_EQ(trust.error().message, c.message);
        // The hint is optional in the error, so the expected text is wrapped to require that one
        // is present.
        EXPECT_EQ(trust.error().hint, std::optional<std::string>(c.hint)) << c.text;
    }
}

}  // namespace
}  // namespace vorn::console::oidc
