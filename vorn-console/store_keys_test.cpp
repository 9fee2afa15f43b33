/*
 * Exercises the access keys of the console store: creating, verifying, revoking and listing them,
 * and printing them as JSON. The tests call store_ and then look into the same database with
 * sqlite3_shell, so the stored row is checked as well as the returned value. create_key hands out
 * the key's text, the table holds only its SHA-256 digest, and verify_key turns a text back into a
 * grant and stamps last_used_at. The shell also sets up states that are hard to reach through the
 * store, such as fixed creation times or an update that fails.
 */
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "vorn-console/store.h"
#include "vorn-console/store_test_support.h"

namespace vorn::console {
namespace {

namespace fs = std::filesystem;
using test::sqlite3_shell;

class Keys : public test::FileStoreTest {};

TEST_F(Keys, NameRule) {
    struct Case {
        std::string name;
        bool valid;
    };
    // The lengths 64 and 65 sit on either side of the limit. The accented letter is given as its
    // two UTF-8 bytes, so a rule that accepted letters beyond ASCII would show up here.
    const Case cases[] = {
        {std::string(64, 'a'), true},
        {"ci-main_v1.2", true},
        {"A", true},
        {std::string(65, 'a'), false},
        {"", false},
        {"two words", false},
        {"a/b", false},
        {"caf\xc3\xa9", false},
        {"tab\t", false},
    };
    for (const Case& c : cases) {
        auto key = store_->create_key(c.name, std::nullopt);
        EXPECT_EQ(key.has_value(), c.valid) << c.name;
        // The error can be read only when there is no key; a bad name that was accepted has
        // already been reported by the check above.
        if (!c.valid && !key) {
            EXPECT_EQ(key.error().kind, ErrorKind::usage);
            EXPECT_EQ(key.error().message, "'" + c.name + "' is not a valid key name");
            EXPECT_EQ(key.error().hint, "use 1 to 64 letters, digits, '-', '_' or '.'");
        }
    }
    // The three valid names each left a row, and the refused ones left none.
    EXPECT_EQ(store_->key_count().value(), 3u);
}

TEST_F(Keys, KeyTextAndStoredDigest) {
    auto key = store_->create_key("ci", std::nullopt);
    ASSERT_TRUE(key.has_value());
    // regex_match has to cover the whole string, so a key is exactly 70 characters: the 6 of the
    // prefix and 64 lower-case hex digits.
    EXPECT_TRUE(std::regex_match(*key, std::regex("vornc_[0-9a-f]{64}"))) << *key;
    // Only the digest of the whole key, prefix included, is stored.
    EXPECT_EQ(sqlite3_shell(db_, "SELECT name, sha256, repository, last_used_at FROM keys;"),
              "ci|" + sha256_hex(*key) + "|NULL|NULL\n");
    std::string dump = sqlite3_shell(db_, ".dump");
    // substr(6) drops the prefix, so the search finds the secret digits in the dump whether they
    // were stored with the prefix or without it.
    EXPECT_EQ(dump.find(key->substr(6)), std::string::npos);
    // Two keys never share their bytes.
    auto other = store_->create_key("ci2", std::nullopt);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, *key);
}

TEST_F(Keys, RepositoryBindings) {
    struct Case {
        std::string given;
        std::optional<std::string> stored;  // none: refused
    };
    // The host is lower-cased while owner and name keep their case: GitHub.com/Acme/Web becomes
    // github.com/Acme/Web. The scheme, the user part and the .git ending are dropped, so the URL
    // and SSH forms end up as host/owner/name.
    const Case cases[] = {
        {"https://GitHub.com/Acme/Web.git", "github.com/Acme/Web"},
        {"git@github.com:acme/web.git", "github.com/acme/web"},
        {"github.com/acme/web", "github.com/acme/web"},
        {"acme", std::nullopt},
        {"https://github.com/", std::nullopt},
        {"", std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own name, k0 to k5, so a refusal can come only from the repository
        // and not from a duplicate name.
        std::string name = "k" + std::to_string(n++);
        auto key = store_->create_key(name, c.given);
        if (c.stored) {
            ASSERT_TRUE(key.has_value()) << c.given;
            auto grant = store_->verify_key(*key);
            // Two layers: the outer result tells whether the lookup worked, the inner optional
            // whether a key matched.
            ASSERT_TRUE(grant.has_value() && grant->has_value());
            EXPECT_EQ((*grant)->repository, c.stored);
        } else {
            ASSERT_FALSE(key.has_value()) << c.given;
            EXPECT_EQ(key.error().kind, ErrorKind::usage);
            EXPECT_EQ(key.error().message, "'" + c.given + "' does not name a repository");
            EXPECT_TRUE(key.error().hint->starts_with("use host/owner/name, such as ")) << *key.error().hint;
            EXPECT_TRUE(key.error().hint->ends_with("/acme/web")) << *key.error().hint;
        }
    }
    EXPECT_EQ(store_->key_count().value(), 3u);
}

TEST_F(Keys, DuplicateNameIsRefusedAndTheFirstKeyStays) {
    auto first = store_->create_key("ci", std::nullopt);
    ASSERT_TRUE(first.has_value());
    // The second call differs in its repository, so an overwrite would show in the row read below:
    // the digest and the NULL repository must still be those of the first key.
    auto second = store_->create_key("ci", "github.com/acme/web");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, ErrorKind::refused);
    EXPECT_EQ(second.error().message, "a key named 'ci' already exists");
    EXPECT_EQ(second.error().hint, "run 'vorn console key revoke ci' first, or pick another name");
    EXPECT_EQ(sqlite3_shell(db_, "SELECT sha256, repository FROM keys;"), sha256_hex(*first) + "|NULL\n");
    EXPECT_TRUE(store_->verify_key(*first).value().has_value());
}

TEST_F(Keys, VerifyStampsOnlyAMatch) {
    auto key = store_->create_key("ci", "github.com/acme/web");
    ASSERT_TRUE(key.has_value());
    // Two of these are near misses made from the real key, one with a space added and one without
    // its prefix. They must fail because the text is matched exactly, neither trimmed nor
    // completed.
    const std::string wrong[] = {"", *key + " ", key->substr(6), "vornc_" + std::string(64, '0')};
    for (const std::string& w : wrong) {
        auto grant = store_->verify_key(w);
        // An unknown key is a successful lookup with an empty grant, not an error.
        ASSERT_TRUE(grant.has_value());
        EXPECT_FALSE(grant->has_value()) << w;
    }
    EXPECT_EQ(sqlite3_shell(db_, "SELECT last_used_at FROM keys;"), "NULL\n");

    auto grant = store_->verify_key(*key);
    ASSERT_TRUE(grant.has_value() && grant->has_value());
    EXPECT_EQ(**grant, (KeyGrant{"ci", "github.com/acme/web"}));
    auto listed = store_->keys().value();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_TRUE(listed[0].last_used_at.has_value());
    EXPECT_TRUE(std::regex_match(*listed[0].last_used_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    // Times of this fixed-width UTC form sort as text in time order. Equality is allowed because
    // creation and use can fall within the same second.
    EXPECT_GE(*listed[0].last_used_at, listed[0].created_at);
}

TEST_F(Keys, FailedStampReturnsNoGrant) {
    auto key = store_->create_key("ci", std::nullopt);
    ASSERT_TRUE(key.has_value());
    // The trigger aborts updates only, so the key is still found and it is the stamp that fails.
    // The caller must then get the error, carrying the trigger's text, and no grant.
    sqlite3_shell(db_, "CREATE TRIGGER no_stamp BEFORE UPDATE ON keys BEGIN SELECT RAISE(ABORT, 'stamp'); END;");
    auto grant = store_->verify_key(*key);
    ASSERT_FALSE(grant.has_value());
    EXPECT_EQ(grant.error().message, "console database: stamp");
    EXPECT_EQ(sqlite3_shell(db_, "SELECT last_used_at FROM keys;"), "NULL\n");
}

TEST_F(Keys, RevokeThenReuseTheName) {
    auto missing = store_->revoke_key("nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
    EXPECT_EQ(missing.error().message, "no key named 'nope'");
    EXPECT_EQ(missing.error().hint, "run 'vorn console key list' to see the names");

    auto old = store_->create_key("ci", std::nullopt);
    ASSERT_TRUE(old.has_value());
    ASSERT_TRUE(store_->revoke_key("ci").has_value());
    EXPECT_EQ(store_->key_count().value(), 0u);
    // The lookup itself succeeds; the revoked key just matches nothing.
    EXPECT_FALSE(store_->verify_key(*old).value().has_value());
    // Revoking frees the name, so the same create_key call that a live 'ci' would refuse goes
    // through.
    ASSERT_TRUE(store_->create_key("ci", std::nullopt).has_value());
    EXPECT_EQ(store_->key_count().value(), 1u);
}

TEST_F(Keys, ListOrderAndJson) {
    EXPECT_EQ(keys_json(store_->keys().value()), "[]");
    // The values go by column position: name, digest, creation time, last use, repository. The
    // rows are inserted as b, a, c so that insertion order cannot pass for the expected one: c is
    // oldest, and a and b share a creation time and fall back to name order.
    sqlite3_shell(db_,
                  "INSERT INTO keys VALUES ('b', 'd1', '2026-01-02T00:00:00Z', NULL, 'github.com/acme/web');"
                  "INSERT INTO keys VALUES ('a', 'd2', '2026-01-02T00:00:00Z', '2026-01-03T00:00:00Z', NULL);"
                  "INSERT INTO keys VALUES ('c', 'd3', '2026-01-01T00:00:00Z', NULL, NULL);");
    auto keys = store_->keys().value();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].name, "c");
    EXPECT_EQ(keys[1], (KeyInfo{"a", std::nullopt, "2026-01-02T00:00:00Z", "2026-01-03T00:00:00Z"}));
    EXPECT_EQ(keys[2], (KeyInfo{"b", "github.com/acme/web", "2026-01-02T00:00:00Z", std::nullopt}));
    // Leaves out c, so the two remaining keys show a null and a filled value for both optional
    // fields.
    std::vector<KeyInfo> two(keys.begin() + 1, keys.end());
    EXPECT_EQ(keys_json(two),
              "[\n"
              "  {\n"
              "    \"name\": \"a\",\n"
              "    \"repository\": null,\n"
              "    \"createdAt\": \"2026-01-02T00:00:00Z\",\n"
              "    \"lastUsedAt\": \"2026-01-03T00:00:00Z\"\n"
              "  },\n"
              "  {\n"
              "    \"name\": \"b\",\n"
              "    \"repository\": \"github.com/acme/web\",\n"
              "    \"createdAt\": \"2026-01-02T00:00:00Z\",\n"
              "    \"lastUsedAt\": null\n"
              "  }\n"
              "]");
    // to_json gives a JSON object whose keys come out alphabetically, unlike the fixed field order
    // of keys_json above.
    EXPECT_EQ(
        to_json(keys[2]).dump(),
        R"({"createdAt":"2026-01-02T00:00:00Z","lastUsedAt":null,"name":"b","repository":"github.com/acme/web"})");
}

TEST(Sha256Hex, KnownDigests) {
    // Fixed digests pin the function itself. The tests above compare stored digests with the
    // output of sha256_hex, so they could miss a mistake shared by both sides.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vorn::console
