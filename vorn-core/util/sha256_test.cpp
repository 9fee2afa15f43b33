/*
 * Checks digests against known values, then checks that incremental updates and big-endian numbers
 * agree with sha256_hex over the same bytes.
 */
#include "vorn-core/util/sha256.h"

#include <string>

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Two blocks: the padding does not fit after the 56 bytes.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Names the failing case by its length, as one input is a million bytes long.
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(sha256_hex(c.input), c.digest);
    }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    const std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";
    // The text has 71 bytes, so the cuts at 63 and 64 fall just before and exactly on the end of
    // the first 64-byte block, while 0 and 71 leave one piece empty.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, text.size()}) {
        SCOPED_TRACE(cut);
        Sha256 h;
        h.update(std::string_view(text).substr(0, cut));
        // An empty update with a null pointer must leave the digest unchanged.
        h.update(nullptr, 0);
        h.update(std::string_view(text).substr(cut));
        EXPECT_EQ(h.finish_hex(), sha256_hex(text));
    }
}

TEST(Sha256, NumbersAreFedBigEndian) {
    Sha256 h;
    h.update_u64_be(0x0102030405060708ULL);
    EXPECT_EQ(h.finish_hex(), sha256_hex(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)));
}

}  // namespace
}  // namespace vorn
