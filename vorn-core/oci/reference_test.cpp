/*
 * Checks reference parsing, the added pull and push rules, the derived texts and the digest
 * helpers, mostly through tables of input and expected outcome. Error messages are compared as
 * whole strings wherever the text is fixed, so rewording one in the parser means changing it here
 * too. The tests share only constants and touch no files or environment, so they can run in any
 * order.
 */
#include "vorn-core/oci/reference.h"

#include <gtest/gtest.h>

namespace vorn::oci {
namespace {

// 64 digits is the full length of a SHA-256 in hex; substr(1) on it gives the 63-digit digests
// that must be refused.
const std::string kHex(64, 'a');

// The tail of the refusals for surrounding whitespace and a URL scheme. The other refusals end in
// a specific parser text instead.
constexpr std::string_view kFormRefusal =
    "; use registry/repository:tag or registry/repository@sha256:digest without a URL scheme";

// Covers ports, an IPv6 host, Docker Hub defaults and a tag beside a digest.
// "host:5000/team/pack:1.0" has two colons, and only the one after the last "/" starts the tag.
TEST(OciReference, ParsesTheFormsAndFillsDefaults) {
    struct Case {
        std::string text;
        Reference expected;
    };
    // "latest" is filled in only when both tag and digest are missing: the localhost row has a
    // digest and so keeps an empty tag. "index.docker.io/pack:1.0" shows that the alias becomes
    // "docker.io" and that "library/" is added after that.
    const Case cases[] = {
        {"host.io/team/pack:1.0", {"host.io", "team/pack", "1.0", std::nullopt}},
        {"host:5000/team/pack:1.0", {"host:5000", "team/pack", "1.0", std::nullopt}},
        {"localhost/pack@sha256:" + kHex, {"localhost", "pack", std::nullopt, "sha256:" + kHex}},
        {"host.io/a/b/c:v1@sha256:" + kHex, {"host.io", "a/b/c", "v1", "sha256:" + kHex}},
        {"host.io/team/pack", {"host.io", "team/pack", "latest", std::nullopt}},
        {"pack:1.0", {"docker.io", "library/pack", "1.0", std::nullopt}},
        {"team/pack:1.0", {"docker.io", "team/pack", "1.0", std::nullopt}},
        {"index.docker.io/pack:1.0", {"docker.io", "library/pack", "1.0", std::nullopt}},
        {"[::1]:5000/team/pack:1", {"[::1]:5000", "team/pack", "1", std::nullopt}},
        {"h.io/a__b/c-d--e.f:T_1.x-y", {"h.io", "a__b/c-d--e.f", "T_1.x-y", std::nullopt}},
    };
    // ASSERT rather than EXPECT, since the next check dereferences the result.
    for (const Case& c : cases) {
        auto r = parse_reference(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(*r, c.expected) << c.text;
    }
}

// Every refusal quotes the input unchanged, including its space or newline, is of kind `usage` and
// carries no hint.
TEST(OciReference, RefusesWithTheFormRefusalOrTheParserText) {
    // Whitespace is refused, not trimmed. The long row has a repository of 256 characters, one
    // over the limit of 255, while the digest row is one digit short of 64.
    const std::pair<std::string, std::string> cases[] = {
        {" host/team/pack:1.0", "invalid OCI reference ' host/team/pack:1.0'" + std::string(kFormRefusal)},
        {"host/team/pack:1.0\n", "invalid OCI reference 'host/team/pack:1.0\n'" + std::string(kFormRefusal)},
        {"https://host/team/pack:1.0",
         "invalid OCI reference 'https://host/team/pack:1.0'" + std::string(kFormRefusal)},
        {"h.io/Team/pack:1", "invalid OCI reference 'h.io/Team/pack:1': repository name must be lowercase"},
        {"h.io/team/pack@sha256:" + kHex.substr(1),
         "invalid OCI reference 'h.io/team/pack@sha256:" + kHex.substr(1) + "': invalid checksum digest length"},
        {"h.io/team/pack@md5:" + kHex,
         "invalid OCI reference 'h.io/team/pack@md5:" + kHex + "': unsupported digest algorithm"},
        {"h.io/team//pack:1", "invalid OCI reference 'h.io/team//pack:1': invalid reference format"},
        {"h.io/team/pack:-1", "invalid OCI reference 'h.io/team/pack:-1': invalid reference format"},
        {"h.io/" + std::string(256, 'a') + ":1", "invalid OCI reference 'h.io/" + std::string(256, 'a') +
                                                     ":1': repository name must not be more than 255 characters"},
    };
    // A parse that wrongly succeeds has no error to read, so the test stops there.
    for (const auto& [text, message] : cases) {
        auto r = parse_reference(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message);
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_FALSE(r.error().hint);
    }
}

// Both functions see the same texts, so the table shows where they differ: a digest is enough for
// a pull but rules out a push, even beside a tag.
TEST(OciReference, PullAndPushRules) {
    const std::string pull_refusal =
        "OCI pull reference must contain an explicit tag or digest; implicit 'latest' is not allowed";
    // Only the start and the end of the push message are checked; what stands between them is left
    // open.
    const std::string push_refusal = "OCI push reference must contain an explicit tag, for example ";
    struct Case {
        std::string text;
        bool pull_ok;
        bool push_ok;
    };
    // "host:5000/team/pack" is refused by both because its only colon belongs to the port.
    // "pack:1.0" passes both, as naming a registry is not required.
    const Case cases[] = {
        {"host.io/team/pack", false, false},
        {"host:5000/team/pack", false, false},
        {"host:5000/team/pack:1.0", true, true},
        {"host.io/team/pack@sha256:" + kHex, true, false},
        {"host.io/team/pack:1.0@sha256:" + kHex, true, false},
        {"pack:1.0", true, true},
    };
    for (const Case& c : cases) {
        auto pull = parse_pull_reference(c.text);
        EXPECT_EQ(pull.has_value(), c.pull_ok) << c.text;
        if (!pull) {
            EXPECT_EQ(pull.error().message, pull_refusal);
        }
        auto push = parse_push_reference(c.text);
        EXPECT_EQ(push.has_value(), c.push_ok) << c.text;
        if (!push) {
            EXPECT_TRUE(push.error().message.starts_with(push_refusal)) << push.error().message;
            EXPECT_TRUE(push.error().message.ends_with("/acme/engineering:1.2.0"));
            EXPECT_EQ(push.error().kind, ErrorKind::usage);
        }
    }
    // The "@" sends the text to the parser, which then refuses the short digest.
    auto short_digest = parse_pull_reference("host.io/team/pack@sha256:" + kHex.substr(1));
    // The message must be the parser's and not the pull refusal, which shows that the digest form
    // passed the explicit-tag rule first.
    ASSERT_FALSE(short_digest);
    EXPECT_TRUE(short_digest.error().message.starts_with("invalid OCI reference 'host.io/team/pack@sha256:"));
}

// Building a digest reference drops the tag, while whole() keeps tag and digest together.
TEST(OciReference, DerivedTexts) {
    const Reference r = *parse_reference("host.io/team/pack:1.0");
    EXPECT_EQ(digest_reference(r, "sha256:" + kHex), "host.io/team/pack@sha256:" + kHex);
    EXPECT_EQ(r.whole(), "host.io/team/pack:1.0");
    // A first component without ".", ":" or "localhost" is no host.
    EXPECT_EQ(parse_reference("host/team/pack:1.0")->whole(), "docker.io/host/team/pack:1.0");
    EXPECT_EQ(parse_reference("h.io/p:1@sha256:" + kHex)->whole(), "h.io/p:1@sha256:" + kHex);
    // The port stays and the tag goes, so cutting at the first colon would fail here.
    EXPECT_EQ(normalize_pack_repository("host:5000/team/pack:1.0"), "host:5000/team/pack");
    EXPECT_EQ(normalize_pack_repository("host:5000/team/pack@sha256:" + kHex), "host:5000/team/pack");
    EXPECT_EQ(normalize_pack_repository("pack:1.0"), "docker.io/library/pack");
    // Parse errors must come through here as well; a URL is not reduced to its host and path.
    EXPECT_FALSE(normalize_pack_repository("https://h/p"));
}

TEST(OciReference, Digests) {
    EXPECT_EQ(sha256_digest("{}"), "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
    EXPECT_TRUE(valid_sha256_digest("sha256:" + std::string(64, 'A')));
    EXPECT_TRUE(valid_sha256_digest("sha256:" + kHex));
    // One digit short, one too many, another algorithm name of the same length, and 64 characters
    // ending in a non-hex "g". The last two have the right total length, so a length check alone
    // would accept them.
    for (const std::string& bad : {"sha256:" + std::string(63, 'a'), "sha256:" + std::string(65, 'a'), "sha512:" + kHex,
                                   "sha256:" + std::string(63, 'a') + "g"}) {
        EXPECT_FALSE(valid_sha256_digest(bad)) << bad;
    }
}

}  // namespace
}  // namespace vorn::oci
