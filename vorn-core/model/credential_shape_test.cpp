#include "vorn-core/model/credential_shape.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn-core/util/base64.h"

namespace vorn {
namespace {

// `n` characters of the token alphabet, a digit and a capital among them.
std::string run(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "aB3_-x"[i % 6];
    return out;
}

TEST(CredentialShape, NamesSplitIntoWords) {
    using Words = std::vector<std::string>;
    const struct {
        std::string_view name;
        Words words;
    } cases[] = {
        {"AWSAccessKeyId", {"aws", "access", "key", "id"}},
        {"PHPSESSID", {"phpsessid"}},
        {"APIToken", {"api", "token"}},
        {"authMode", {"auth", "mode"}},
        {"sessionType", {"session", "type"}},
        {"X-Amz-Signature", {"x", "amz", "signature"}},
        {"client_assertion", {"client", "assertion"}},
        {"db.Password", {"db", "password"}},
        {"a+b c", {"a", "b", "c"}},
        {"token%20", {"token"}},
        {"%20token+", {"token"}},
        {"%74oken", {"token"}},
        // Decoded once only.
        {"%2574oken", {"74oken"}},
        {"token[0]", {"token"}},
        {"token[]", {"token"}},
        {"token1", {"token"}},
        {"token_1_", {"token"}},
        {"token[0]-", {"token"}},
        {"api_key2[]", {"api", "key"}},
        {"keys[12][]", {"keys"}},
        {"auth[token]", {"auth", "token"}},
        {"user[password]", {"user", "password"}},
        {"token[x1]", {"token", "x1"}},
        {"page1", {"page"}},
        {"v2Api", {"v2", "api"}},
        {"__", {}},
        {"42", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parameter_name_words(c.name), c.words) << c.name;
}

TEST(CredentialShape, NamesAreJudgedByTheirWords) {
    const std::string_view refused[] = {
        // By what the name ends in, joined or not.
        "token", "tokens", "auth_token", "authtoken", "private_token", "access-token", "AUTHORIZATION",
        "aws.credentials", "APIToken", "SASToken", "accesstoken", "id_token", "secret", "clientsecret", "client_secret",
        "password", "user[password]", "dbpassword", "passwd", "passphrase", "credential", "AWSCredentials",
        "client-credentials", "signature", "X-Goog-Signature", "assertion", "client_assertion", "bearer", "cookie",
        "session", "sessionid", "jsessionid", "PHPSESSID", "sessid", "apikey", "xapikey", "authorization",
        "proxy%2Dauthorization", "auth[token]", "token%20", "token[0]", "token[]", "token1", "api_key2[]", "token_1_",
        "api-key.2",
        // A key joined to whose key it is.
        "secretkey", "accesskey", "privatekey", "authkey", "licensekey", "clientkey", "sessionkey", "signingkey",
        "encryptionkey", "masterkey", "AWSAccessKeyId", "accesskeyids", "secretkeys",
        // By the last word.
        "key", "keys", "api-key", "apiKey", "subscription-key", "pass", "passes", "user_pass", "pwd", "user_pwd", "sig",
        "SIG12", "jwt", "pat", "auth", "sid", "sids",
        // Names that hide their end.
        "access_token%3D", "token%00", "x%0A", "%C2%85"};
    for (const std::string_view name : refused) EXPECT_TRUE(names_credential(name)) << name;

    const std::string_view kept[] = {
        "monkey",      "keyboard",     "authMode", "AuthMode",  "token_type", "tokenizer",  "signature_version",
        "sessionType", "page",         "page1",    "code",      "hash",       "state",      "nonce",
        "passage",     "cache_bypass", "bypass",   "sigma",     "authorized", "APIVersion", "URLPath",
        "oauth2",      "region",       "lang",     "%2574oken", "keyid",      "patch",      "sidebar"};
    for (const std::string_view name : kept) EXPECT_FALSE(names_credential(name)) << name;
}

TEST(CredentialShape, NamesThatCountOrOrderAreNoCredentials) {
    const std::string_view kept[] = {"max_tokens",    "maxTokens",   "MAX_TOKENS",    "max-tokens",        "min_tokens",
                                     "num_tokens",    "max_keys",    "total_tokens",  "max_output_tokens", "sort_key",
                                     "sortKey",       "primary_key", "partition_key", "foreign_key",       "sort_keys",
                                     "PARTITION-KEY", "cache_key"};
    for (const std::string_view name : kept) EXPECT_FALSE(names_credential(name)) << name;
    // A count word before a singular, or a data-key word before anything but
    // "key", says nothing; nor does a count word after the plural.
    const std::string_view refused[] = {"max_token",      "maxtokens", "primary_api_key", "sort_token", "access_tokens",
                                        "primary_secret", "keys",      "sortkey_secret"};
    for (const std::string_view name : refused) EXPECT_TRUE(names_credential(name)) << name;
}

TEST(CredentialShape, PlainSettingsAreNoSecrets) {
    const struct {
        std::string_view name, value;
        bool plain;
    } cases[] = {
        {"key", "1", true},
        {"token", "true", true},
        {"api_key", "FALSE", true},
        {"session", "123456789", true},
        {"session", "1234567890", false},
        {"key", "-1", false},
        {"key", "1.5", false},
        {"key", "", false},
        {"token", "yes", false},
        {"password", "123456", false},
        {"db_passcode", "1234", false},
        {"user_pin", "1234", false},
        {"PIN", "0000", false},
        {"client_secret", "1", false},
        {"passwd", "true", false},
        {"pwd", "42", false},
        // "auth" chooses a method as often as it holds the credential.
        {"auth", "none", true},
        {"--auth", "OAuth", true},
        {"proxy_auth", "basic", true},
        {"auth", "hunter2", false},
        {"auth", "user:pass", false},
        {"token", "none", false},
        {"password", "oauth", false},
        {"auth_token", "none", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_plain_setting(c.name, c.value), c.plain) << c.name << "=" << c.value;
}

TEST(CredentialShape, EveryRowOfTheTokenTableIsItsOwnShape) {
    // A character of each alphabet, and one outside it.
    const auto inside = [](TokenAlphabet a) { return a == TokenAlphabet::upper_digit ? 'Q' : 'a'; };
    const auto outside = [](TokenAlphabet a) {
        switch (a) {
            case TokenAlphabet::token:
                return '.';
            case TokenAlphabet::dotted:
                return '!';
            case TokenAlphabet::alnum:
                return '_';
            case TokenAlphabet::letters:
                return '7';
            case TokenAlphabet::upper_digit:
                return 'a';
            case TokenAlphabet::hex:
                return 'g';
            case TokenAlphabet::any:
                break;
        }
        return '\0';
    };
    for (const TokenShape& shape : token_shapes()) {
        SCOPED_TRACE(shape.prefix);
        const std::string prefix(shape.prefix);
        if (shape.alphabet == TokenAlphabet::any) {
            // The prefix alone marks it, wherever it stands.
            EXPECT_TRUE(begins_with_token(prefix + "\nMIIE"));
            EXPECT_TRUE(holds_token("--key=" + prefix));
            EXPECT_FALSE(begins_with_token(prefix.substr(0, prefix.size() - 1)));
            continue;
        }
        if (shape.rule != TokenRule::none) continue;
        const std::string token = prefix + std::string(shape.least, inside(shape.alphabet));
        EXPECT_TRUE(begins_with_token(token));
        EXPECT_TRUE(begins_with_token(token + "~more"));
        EXPECT_FALSE(begins_with_token(token.substr(0, token.size() - 1)));
        EXPECT_FALSE(begins_with_token(prefix + std::string(shape.least, outside(shape.alphabet))));
        // Anywhere after a character that is no letter or digit, never inside a word.
        EXPECT_TRUE(holds_token("--api-key=" + token));
        EXPECT_TRUE(holds_token("a_" + token));
        EXPECT_TRUE(holds_token("${" + token + "}"));
        EXPECT_FALSE(holds_token("a" + token));
        EXPECT_FALSE(holds_token("7" + token));
    }
}

TEST(CredentialShape, TheTokenTableCoversTheWellKnownServices) {
    const std::string_view prefixes[] = {"ghp_",
                                         "gho_",
                                         "ghu_",
                                         "ghs_",
                                         "ghr_",
                                         "github_pat_",
                                         "glpat-",
                                         "xoxb-",
                                         "xoxp-",
                                         "sk-",
                                         "sk-proj-",
                                         "sk-ant-",
                                         "sk_live_",
                                         "sk_test_",
                                         "rk_live_",
                                         "npm_",
                                         "pypi-",
                                         "hf_",
                                         "AKIA",
                                         "ASIA",
                                         "AIza",
                                         "SG.",
                                         "shpat_",
                                         "dop_v1_",
                                         "lin_api_",
                                         "eyJ",
                                         "-----BEGIN PRIVATE KEY-----",
                                         "-----BEGIN RSA PRIVATE KEY-----",
                                         "-----BEGIN OPENSSH PRIVATE KEY-----"};
    for (const std::string_view prefix : prefixes) {
        EXPECT_TRUE(std::ranges::any_of(token_shapes(), [&](const TokenShape& s) { return s.prefix == prefix; }))
            << prefix;
    }
    // Tokens as the services print them.
    const std::string tokens[] = {
        "ghp_" + run(36),
        "ghu_" + run(36),
        "ghr_" + run(36),
        "github_pat_11ABCDEFG0123456789_" + run(59),
        "glpat-" + run(20),
        "xoxb-123456789012-1234567890123-" + run(24),
        "sk-proj-SEKRIT088abcdefghijk",
        "sk-ant-api03-" + run(93),
        "sk_live_51Hq8ZkLm0Pa9Tr5Yb2Nc7Vd4Hs6",
        "sk_test_4eC39HqLyjWDarjtT1zdp7dc",
        "rk_live_51Hq8ZkLm0Pa9Tr5Yb2Nc7Vd4Hs6",
        "npm_" + std::string("Zq81xWk3Lm0Pa9Tr5Yb2Nc7Vd4Hs6Jt0Rw5Y"),
        "pypi-AgEIcHlwaS5vcmcCJGE4ZjQzNzk0LWY3NzEtNDhmMi1iNzE0LTRiMmU4OGQ4YzFhNwACKlsz",
        "hf_ZqxWkLmPaTrYbNcVdHsJtRwYeQuIoPaSdFg",
        "AKIAIOSFODNN7EXAMPLE",
        "ASIAQ7ZK3M2XW5PN4RTY",
        "AIzaSyA" + run(32),
        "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",
        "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",
        "dop_v1_" + std::string(64, 'c'),
        "lin_api_Zq81xWk3Lm0Pa9Tr5Yb2Nc7Vd4Hs6Jt0Rw5Ye8Pq",
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln",
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
    };
    for (const std::string& token : tokens) EXPECT_TRUE(begins_with_token(token)) << token;
}

TEST(CredentialShape, TokenShapesAreKnownByTheirBeginning) {
    const std::string refused[] = {
        "ghp_" + run(20), "gho_" + run(36), "ghs_" + run(36), "github_pat_" + run(60), "glpat-" + run(20),
        "xoxb-" + run(20), "xoxp-" + run(40), "xoxa-" + run(20), "xoxo-" + run(20), "xoxs-" + run(20),
        "xoxr-" + run(20), "sk-" + run(20), "sk-proj-" + run(40), "AKIAIOSFODNN7EXAMPLE", "ASIA" + std::string(16, 'Q'),
        "AIza" + run(35), "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.",
        // What follows the token does not matter.
        "ghp_" + run(20) + "/more", "AKIA" + std::string(16, '7') + "xyz"};
    for (const std::string& text : refused) EXPECT_TRUE(begins_with_token(text)) << text;

    const std::string kept[] = {"ghp_" + run(19),
                                "glpat-" + run(19),
                                "xoxc-" + run(20),
                                "xoxb_" + run(20),
                                "sk-" + run(19),
                                "sk-learn-tutorial-for-beginners-2024",
                                "sk-" + std::string(30, 'a'),
                                "AKIA" + std::string(15, 'Q'),
                                "AKIAiosfodnn7example",
                                "AIza" + run(34),
                                "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0",
                                "eyJ.x.y",
                                "x" + ("ghp_" + run(20)),
                                "task-management-server-for-teams",
                                "Bearer",
                                ""};
    for (const std::string& text : kept) EXPECT_FALSE(begins_with_token(text)) << text;
}

TEST(CredentialShape, UrlsAreJudgedAsTheirClientsReadThem) {
    const struct {
        std::string url;
        bool carries;
    } cases[] = {
        {"https://h.example/mcp?client_secret=v", true},
        {"https://h.example/mcp?api%5Fkey=v", true},
        {"https://h.example/mcp?a=1&token", true},
        {"https://h.example/mcp#token=v", true},
        {"https://h.example/mcp#a=1&id_token=v", true},
        {"https://h.example/mcp#frag?token=v", true},
        {"https://h.example/mcp;token=v", true},
        {"https://h.example/a;v=1;api_key=v/b", true},
        {"https://h.example/a;%74oken=v", true},
        {"https://h.example/a;access_token%3D=v", true},
        {"https://h.example/mcp?token%5B%5D=v", true},
        {"https://h.example/mcp?keys=a&monkey=b", true},
        {"https://h.example/mcp?monkey=b&tokens=c", true},
        {"https://h.example/mcp?monkey1=a&tokens2=c", true},
        {"https://h.example/mcp?secretkey=v", true},
        {"https://h.example/mcp?auth[token]=v", true},
        {"https://h.example/mcp?token+=v", true},
        // ";" splits a query or a fragment as "&" does.
        {"https://h.example/mcp?a=1;token=v", true},
        {"https://h.example/mcp#a=1;token=v", true},
        // User information however a WHATWG parser finds it.
        {"https://tok;en@h.example/mcp", true},
        {"https://u:v@h.example/mcp", true},
        {"https:\\\\u:v@h.example/mcp", true},
        {"https:/u:v@h.example/mcp", true},
        {"https:u:v@h.example/mcp", true},
        {"https:\t//u:v@h.example/mcp", true},
        {"ht\ntps://u:v@h.example/mcp", true},
        {" HTTPS:///u:v@h.example/mcp", true},
        {"https://u:v@h^x/mcp", true},
        {"https://a@b@h.example/mcp", true},
        // Values in the shape of a token, whatever their name.
        {"https://h.example/mcp?q=ghp_" + run(20), true},
        {"https://h.example/mcp?q=Bearer+glpat-" + run(20), true},
        {"https://h.example/mcp?q=user:ghp_" + run(20), true},
        {"https://h.example/mcp#x=AKIAIOSFODNN7EXAMPLE", true},
        {"https://h.example/mcp?sk-" + run(24), true},
        {"https://h.example/ghp_" + run(30) + "/mcp", true},
        {"https://h.example/mcp/eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", true},
        {"https://h.example/a;v=xoxb-" + run(20) + "/mcp", true},
        {"https://h.example\\AIza" + run(35), true},
        {"h.example/mcp?token=v", true},
        // A token in a host label, and credentials in a URL inside a value.
        {"https://ghp_" + run(24) + ".h.example/mcp", true},
        {"https://AKIAIOSFODNN7EXAMPLE.h.example/mcp", true},
        {"https://h.example/mcp?next=https://u:SEKRIT@other.example/", true},
        {"https://h.example/mcp?next=https%3A%2F%2Fu%3ASEKRIT%40other.example%2F", true},
        {"https://h.example/mcp#next=https://other.example/cb?token=v", true},
        {"https://h.example/mcp?next=https://other.example/?a=https://u:v@third.example/", true},
        {"https://h.example/mcp/sk_live_" + std::string(24, 'a'), true},
        {"https://h.example/mcp?q=npm_" + std::string(36, 'a'), true},
        {"https://h.example/mcp/hf_" + std::string(34, 'a'), true},
        // Credential names keep their secrets, however short or plain.
        {"https://h.example/mcp?password=hunter2", true},
        {"https://h.example/mcp?password=123456", true},
        {"https://h.example/mcp?api_key=x", true},
        {"https://h.example/mcp?access_token=abc", true},
        {"https://h.example/mcp?keys=all", true},
        {"https://h.example/mcp?session=new", true},
        {"https://h.example/mcp?secret=1", true},
        {"https://h.example/mcp?key=1234567890", true},
        {"https://h.example/mcp?max_token=abc", true},

        {"https://h.example/mcp?AuthMode=oauth&APIVersion=2&URLPath=x", false},
        {"https://h.example/mcp?page=2&code=de&lang=en&page1=3", false},
        {"https://h.example/mcp?monkey1=a&keyboard[]=b", false},
        {"https://h.example/mcp?authMode=oauth", false},
        {"https://h.example/mcp?signature_version=4;token_type=bearer", false},
        {"https://h.example/mcp?sigma=1&keyboard=2&hash=x&state=y&nonce=z", false},
        {"https://h.example/mcp?passage=1&cache_bypass=1&sessionType=a", false},
        {"https://h.example/mcp;version=2#section", false},
        {"https://h.example/mcp/user@host?monkey=v", false},
        {"https://h.example/mcp#/route?page=2", false},
        {"https://@h.example/mcp", false},
        {"https://h.example/task-management-server-for-teams/mcp", false},
        {"https://h.example/mcp?q=ghp_" + run(19), false},
        {"https://h.example/mcp", false},
        {"https://h.example/mcp?max_tokens=100&sort_key=name&primary_key=id", false},
        {"https://h.example/mcp?key=1&token=true&session=false", false},
        {"https://h.example/mcp?version=2", false},
        {"https://h.example/oauth/token", false},
        {"https://h.example/mcp?next=https://other.example/cb", false},
        {"https://shop.h.example/mcp/hf_short", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_carries_credential(c.url), c.carries) << c.url;
}

TEST(CredentialShape, HeaderFormatsHoldNoLiteralSecret) {
    const std::string refused[] = {
        "{} S3CRETVALUE", "{}S3CRETVALUE", "{} x", "{}:1", "Bearer {} s3cr3t", "{} \xC3\xA9",
        "Bearer ghp_" + run(20) + " {}", "token=glpat-" + run(20) + ";{}", "AKIAIOSFODNN7EXAMPLE:{}",
        "{{}} eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln",
        // Literal secrets in the items around the value.
        "Bearer {}; sig=SEKRIT075", "token=SEKRIT080&v={}", "session=SEKRIT081; other={}",
        "Bearer {}, Basic dXNlcjpSEKRIT074", "Basic dXNlcjpSEKRIT077{}", "basic dXNlcjpSEKRIT077 {}",
        "{}; password=\"hunter2\"", "key=abc{}", "Bearer {}; sk_live_" + std::string(24, 'a'),
        // Literal text joined to the value before it.
        "Bearer s3cr3t{}", "x{}", "Bearer pre-{}",
        // Literal text between the scheme and the value.
        "Bearer s3cr3t {}", "bearer s3cr3t, {}", "Token s3cr3t {}", "Token a b={}", "Digest s3cr3t response=\"{}\"",
        // Pairs of the literal text, with blanks.
        "password = s3cr3t; {}", "{}; Password = \"s3cr3t\"", "Server=db; pwd : s3cr3t, {}"};
    for (const std::string& format : refused) EXPECT_TRUE(format_carries_credential(format)) << format;

    const std::string kept[] = {"Bearer {}",
                                "{}",
                                "{{}}",
                                "Basic {}",
                                "Token {}",
                                "token {}",
                                "Bot {}",
                                "ApiKey {}",
                                "{} ",
                                "\"{}\"",
                                "{};",
                                "Key={}",
                                "sk_live_9f8e7d {}",
                                "tenant={};v=1",
                                "{}, realm=x",
                                "Key=\"{}\"",
                                "{}; max_tokens=100",
                                "{}; sig=1",
                                "{}; token=true",
                                "Basic",
                                "Basic\t{}",
                                "Token token={}",
                                "Token token=\"{}\"",
                                "Digest username=\"bob\", response=\"{}\"",
                                "token = {}",
                                "{}; auth = none"};
    for (const std::string& format : kept) EXPECT_FALSE(format_carries_credential(format)) << format;
}

TEST(CredentialShape, ArgumentsAreJudgedAsACommandLine) {
    using Args = std::vector<std::string>;
    const struct {
        Args args;
        std::optional<std::size_t> found;
    } cases[] = {
        // Options named as credentials, with their value attached or next.
        {{"--api-key=sk-proj-SEKRIT088abcdefghijk"}, 0},
        {{"--api-key=SEKRIT"}, 0},
        {{"-y", "--token", "SEKRIT"}, 2},
        {{"--password", "SEKRIT"}, 1},
        {{"-password=SEKRIT"}, 0},
        {{"--client-secret", "123"}, 1},
        {{"--session", "new"}, 1},
        {{"--token", "ghp_" + run(36)}, 1},
        // NAME=value, header lines, URLs, and such values of options.
        {{"run", "-e", "GITHUB_TOKEN=ghp_" + run(36)}, 2},
        {{"run", "-e", "TOKEN=SEKRIT"}, 2},
        {{"--env=API_KEY=SEKRIT"}, 0},
        {{"--header", "Authorization: Bearer ghp_" + run(36)}, 1},
        {{"--header", "Authorization: Bearer SEKRIT"}, 1},
        {{"-H", "X-Api-Key: SEKRIT"}, 1},
        {{"--header=Cookie: sid=SEKRIT"}, 0},
        {{"postgres://app:SEKRIT@db/app"}, 0},
        {{"mcp-remote", "https://h/sse?api_key=SEKRIT"}, 1},
        {{"--url=https://u:SEKRIT@h.example/mcp"}, 0},
        {{"DATABASE_URL=postgres://app:SEKRIT@db/app"}, 0},
        {{"https://h.example/mcp?next=https://u:SEKRIT@other.example/"}, 0},
        {{"--max-tokens", "1000", "--password", "123456"}, 3},
        // A header line given over several words: the words that hold its value.
        {{"-H", "Authorization:", "Bearer", "s3cr3tvalue0123456789abcdef"}, 3},
        {{"--header", "X-Api-Key:", "SEKRIT", "https://h.example/mcp"}, 2},
        {{"--header", "X-Api-Key:", "SEKRIT0123", "server.js"}, 2},
        {{"-H", "Authorization:Bearer", "SEKRIT"}, 2},
        {{"-HAuthorization:", "Bearer", "SEKRIT"}, 2},
        {{"--header=Authorization:", "Bearer SEKRIT"}, 1},
        {{"-H", "Authorization: Bearer", "SEKRIT", "--verbose"}, 2},
        // A header name standing alone, its colon apart or left out.
        {{"-H", "Authorization", ":", "Bearer", "SEKRIT"}, 4},
        {{"-H", "x-api-key", "SEKRIT"}, 2},
        {{"-HAuthorization", ":Bearer", "SEKRIT"}, 2},
        // A user's password, and a shell's script judged by its words.
        {{"-u", "admin:SEKRIT"}, 1},
        {{"--user=admin:SEKRIT"}, 0},
        {{"-uadmin:SEKRIT"}, 0},
        {{"--proxy-user", "me:SEKRIT", "https://h.example/mcp"}, 1},
        {{"sh", "-c", "srv --token SEKRIT"}, 2},
        {{"/bin/bash", "-o", "pipefail", "-ec", "curl -H 'X-Api-Key: SEKRIT' https://h.example/mcp"}, 4},
        {{"sh", "-c", "TOKEN=\"SEKRIT\" srv"}, 2},
        {{"sh", "-c", "srv --token ${TOKEN:-SEKRIT}"}, 2},
        // Scripts given to other interpreters: a shell's words, or a
        // program's string literals and the names bound to them.
        {{"fish", "-c", "srv --token SEKRIT"}, 2},
        {{"fish", "-c", "set -gx API_TOKEN SEKRIT; srv"}, 2},
        {{"pwsh", "-Command", "$env:API_TOKEN = 'SEKRIT'; srv"}, 2},
        {{"cmd", "/c", "set API_TOKEN=SEKRIT&& srv"}, 2},
        {{"sh", "-c", "export API_TOKEN=SEKRIT; exec srv"}, 2},
        {{"pwsh", "-NoProfile", "-Command", "srv --token SEKRIT"}, 3},
        {{"powershell.exe", "-c", "srv -H 'X-Api-Key: SEKRIT'"}, 2},
        {{"cmd", "/c", "srv --token SEKRIT"}, 2},
        {{"C:\\Windows\\System32\\CMD.EXE", "/D", "/C", "srv --token SEKRIT"}, 3},
        {{"env", "-S", "srv --token SEKRIT"}, 2},
        {{"/usr/bin/env", "-Ssrv --token SEKRIT"}, 1},
        {{"env", "-u", "HOME", "--split-string=srv --password SEKRIT"}, 3},
        {{"python3", "-c", "import subprocess; subprocess.run(['srv', '--token', 'SEKRIT'])"}, 2},
        {{"python3.11", "-Bc", "import os, srv; os.environ['API_KEY'] = 'SEKRIT'; srv.main()"}, 2},
        {{"python", "-c", "import srv; srv.run(api_key=\"SEKRIT\")"}, 2},
        {{"node", "-e", "require('srv').start({token: 'SEKRIT'})"}, 2},
        {{"node", "--eval=process.env.API_TOKEN = \"SEKRIT\"; require('srv')"}, 1},
        {{"node", "-p", "require('srv')({\"headers\": {\"Authorization\": \"Bearer SEKRIT\"}})"}, 2},
        {{"perl", "-le", "$ENV{'API_TOKEN'} = 'SEKRIT'; exec 'srv'"}, 2},
        // A command run in a container is a command line of its own.
        {{"docker", "run", "-i", "--rm", "curlimages/curl", "curl", "-u", "admin:SEKRIT"}, 7},
        {{"podman", "--log-level", "info", "run", "-it", "-e", "X=1", "img", "curl", "--user=admin:SEKRIT"}, 9},
        {{"docker", "container", "run", "--rm", "--name", "n", "img", "curl", "-u", "admin:SEKRIT"}, 9},
        // JSON arguments, judged by their members' names and texts.
        {{"--config", "{\"apiKey\": \"SEKRIT\"}"}, 1},
        {{"{\"token\":\"SEKRIT\"}"}, 0},
        {{"--headers={\"Authorization\":\"Bearer SEKRIT\"}"}, 0},
        {{"--config", " {\"server\": {\"auth\": {\"password\": 123456}}} "}, 1},
        {{"--config", "[{\"url\": \"https://u:SEKRIT@h.example/mcp\"}]"}, 1},
        {{"--config", "{\"args\": [\"--token\", \"x\", \"TOKEN=SEKRIT\"]}"}, 1},
        {{"--config", std::string(33, '[') + std::string(33, ']')}, 1},
        // ":" after an option's name, and authorization values of a scheme
        // the credential follows.
        {{"--token:SEKRIT"}, 0},
        {{"-password:SEKRIT"}, 0},
        {{"--auth-header", "Bearer SEKRIT"}, 1},
        {{"--auth-header=Bearer SEKRIT"}, 0},
        {{"--proxy-auth", "basic dXNlcjpTRUtSSVQ="}, 1},
        // "key = value" pairs in any text, with any blanks and separators.
        {{"--dsn", "host=db user=app password=SEKRIT"}, 1},
        {{"--dsn", "host=db port=5432 password='SEKRIT x' sslmode=require"}, 1},
        {{"--connection-string", "Server=db; Password = SEKRIT"}, 1},
        {{"--connection-string", "Server=db; Password=SEKRIT"}, 1},
        {{"--connection-string", "Server=db;Password:SEKRIT"}, 1},
        {{"--config", "user: app\npassword: SEKRIT"}, 1},
        {{"db", "Server=db\tUser Id=sa\tPassword =\tSEKRIT"}, 1},
        // A scheme word after a header's name, whatever the name.
        {{"-H", "Authentication: Bearer SEKRIT"}, 1},
        {{"-H", "Authentication:", "Bearer", "SEKRIT"}, 3},
        {{"--header=X-Login:Basic dXNlcjpTRUtSSVQ="}, 0},
        // Windows options, and programs' password options.
        {{"/token:SEKRIT"}, 0},
        {{"/Password=SEKRIT"}, 0},
        {{"mysql", "-u", "root", "-pSEKRIT"}, 3},
        {{"/usr/bin/mysqldump", "-h", "db", "-pSEKRIT", "app"}, 3},
        {{"sh", "-c", "mysql -u root -pSEKRIT app"}, 2},
        {{"sqlcmd", "-S", "db", "-U", "sa", "-P", "SEKRIT"}, 6},
        {{"redis-cli", "-a", "SEKRIT", "ping"}, 2},
        // Every interpreter's inline script, a "data:" URL's too.
        {{"deno", "eval", "Deno.env.set('API_KEY','SEKRIT')"}, 2},
        {{"deno", "eval", "--ext=ts", "Deno.env.set('API_KEY', \"SEKRIT\")"}, 3},
        {{"deno", "run", "-A", "data:,Deno.env.set('API_KEY','SEKRIT')"}, 3},
        {{"deno", "run", "data:text/javascript,Deno.env.set(%27API_KEY%27,%27SEKRIT%27)"}, 2},
        {{"deno", "run", "data:text/javascript;base64," + base64::encode("Deno.env.set('API_KEY','SEKRIT')")}, 2},
        {{"node", "--import=data:text/javascript,process.env.TOKEN='SEKRIT'", "srv.js"}, 1},
        {{"python3", "-c", "import os; os.environ.setdefault('API_KEY', 'SEKRIT'); import srv"}, 2},
        {{"Rscript", "-e", "Sys.setenv(API_TOKEN = 'SEKRIT'); srv::run()"}, 2},
        {{"npx", "-c", "srv --token SEKRIT"}, 2},
        // Near forms: what a server is commonly given.
        {{"--auth", "none"}, std::nullopt},
        {{"--auth=none"}, std::nullopt},
        {{"--auth", "oauth"}, std::nullopt},
        {{"--auth:oauth2", "--auth-mode", "browser"}, std::nullopt},
        {{"--dsn", "host=db user=app password=${DB_PASSWORD} sslmode=require"}, std::nullopt},
        {{"--connection-string", "Server=db; Database=app; Trusted_Connection=true"}, std::nullopt},
        {{"run", "-v", "/secrets:/run/secrets:ro", "-v", "/token:/token", "img"}, std::nullopt},
        {{"example/secret:1.2", "vault:1.13", "localhost:8080"}, std::nullopt},
        {{"mysql", "-u", "root", "-p", "app"}, std::nullopt},
        {{"mysql", "-u", "root", "-p${MYSQL_PWD}", "-P", "3306"}, std::nullopt},
        {{"psql", "-U", "app", "-p5433"}, std::nullopt},
        {{"deno", "eval", "Deno.env.set('LOG_LEVEL', 'debug')"}, std::nullopt},
        {{"deno", "run", "-A", "data:,console.log(Deno.env.get('API_KEY'))"}, std::nullopt},
        {{"node", "-e", "require('srv').start({token: process.env.TOKEN, port: 8080})"}, std::nullopt},
        {{"-H", "Authentication: Bearer ${TOKEN}", "--help-text", "use Basic auth"}, std::nullopt},
        {{"--port", "8080", "--max-tokens", "1000"}, std::nullopt},
        {{"--token-file", "./tok"}, std::nullopt},
        {{"--workspace", "123e4567-e89b-12d3-a456-426614174000"}, std::nullopt},
        {{"run", "-i", "--rm", "-e", "GITHUB_TOKEN", "ghcr.io/github/github-mcp-server"}, std::nullopt},
        {{"--api-key", "${API_KEY}"}, std::nullopt},
        {{"--api-key", "$API_KEY"}, std::nullopt},
        {{"--api-key=${API_KEY}"}, std::nullopt},
        {{"API_KEY=${API_KEY}"}, std::nullopt},
        {{"--header", "Authorization: Bearer ${TOKEN}"}, std::nullopt},
        {{"-H", "Authorization:", "Bearer", "${TOKEN}", "https://h.example/mcp"}, std::nullopt},
        {{"-H", "Authorization: Bearer ${TOKEN}", "https://h.example/mcp"}, std::nullopt},
        {{"-H", "X-Api-Key: ${KEY}", "https://h.example/mcp"}, std::nullopt},
        {{"-H", "Accept:", "text/event-stream", "server.js"}, std::nullopt},
        {{"-H", "Authorization:", "--verbose", "SEKRIT"}, std::nullopt},
        {{"docker", "-H", "tcp://127.0.0.1:2375", "run", "image"}, std::nullopt},
        {{"--token", "--verbose"}, std::nullopt},
        {{"--token"}, std::nullopt},
        {{"--auth", "true", "--key", "1"}, std::nullopt},
        {{"mcp-remote", "https://h.example/sse?version=2"}, std::nullopt},
        {{"https://h.example/oauth/token"}, std::nullopt},
        {{"-y", "@modelcontextprotocol/server-filesystem", "."}, std::nullopt},
        {{"localhost:8080", "--sort-key", "name"}, std::nullopt},
        {{"a==b", "x=========y"}, std::nullopt},
        {{"-u", "1000:1000"}, std::nullopt},
        {{"docker", "run", "-i", "--rm", "-u", "node:node", "example/srv"}, std::nullopt},
        {{"/usr/bin/podman", "run", "--user=app:app", "example/srv"}, std::nullopt},
        {{"-u", "${USER}:${PASSWORD}"}, std::nullopt},
        {{"-u", "https://h.example:8443/mcp"}, std::nullopt},
        {{"python", "-u", "server.py"}, std::nullopt},
        {{"sh", "-c", "srv --port 8080 --token \"$TOKEN\""}, std::nullopt},
        {{"sh", "server.sh", "--token-file", "./tok"}, std::nullopt},
        {{"-H", "x-api-key", "${API_KEY}"}, std::nullopt},
        // References, however they are spelled, are no values.
        {{"sh", "-c", "srv --token ${TOKEN:?set TOKEN}"}, std::nullopt},
        {{"sh", "-c", "srv --token \"$(cat ~/.config/srv/token)\""}, std::nullopt},
        {{"sh", "-c", "curl -H \"Authorization: Bearer $(cat ~/.config/srv/token)\" https://h.example/mcp"},
         std::nullopt},
        {{"bash", "-c", "srv --token `cat ~/.tok` --api-key ${API_KEY:-$OTHER_KEY}"}, std::nullopt},
        {{"--token", "${TOKEN:?set TOKEN}"}, std::nullopt},
        {{"pwsh", "-Command", "srv --token $env:TOKEN"}, std::nullopt},
        {{"cmd", "/c", "srv --token %TOKEN%"}, std::nullopt},
        {{"fish", "-c", "srv --port 8080 --token $TOKEN"}, std::nullopt},
        {{"fish", "-c", "set -x LANG C; srv --token $TOKEN; or exit 1"}, std::nullopt},
        {{"pwsh", "-Command", "$env:API_TOKEN = $env:SRV_TOKEN; srv"}, std::nullopt},
        {{"sh", "-c", "srv --token ${TOKEN};srv2 --token \"$TOKEN\"|cat"}, std::nullopt},
        {{"env", "-S", "srv --verbose"}, std::nullopt},
        {{"python3", "-c", "import os, srv; srv.run(token=os.environ['TOKEN'], max_tokens=1000)"}, std::nullopt},
        {{"node", "-e", "require('srv').start({token: process.env.TOKEN, port: 8080})"}, std::nullopt},
        {{"python3", "server.py", "-c", "config.toml"}, std::nullopt},
        {{"--config", "{\"port\": 8080, \"max_tokens\": 1000, \"apiKey\": \"${API_KEY}\"}"}, std::nullopt},
        {{"--headers={\"Authorization\":\"Bearer ${TOKEN}\"}"}, std::nullopt},
        {{"--config", "{\"token\": true, \"key\": 1}"}, std::nullopt},
        {{"{not json", "[1, 2]", std::string(32, '[') + std::string(32, ']')}, std::nullopt},
        {{"--token-file:./tok", "--auth-header", "Bearer ${TOKEN}"}, std::nullopt},
        {{"docker", "run", "-i", "--rm", "-u", "node:node", "-e", "TOKEN", "example/srv", "--verbose"}, std::nullopt},
        {{"docker", "run", "-itu", "node:node", "example/srv"}, std::nullopt},
        {{"-H", "Accept", "text/event-stream"}, std::nullopt},
        // A name with blanks or controls in it is no variable's or option's.
        {{"pkg\"]\nx = [\"@1"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(argument_carrying_credential(c.args), c.found) << shown;
    }
}

// A name is judged as a word of its own, and as a credential name with a
// value after blanks; a message shows only a name that carries none.
TEST(CredentialShape, NamesHoldingAValueAreNeitherKeptNorShown) {
    const struct {
        std::string_view name;
        bool carries;
        std::string_view shown;
    } cases[] = {
        {"API_TOKEN", false, "API_TOKEN"},
        {"API_TOKEN SEKRIT", true, "<a name holding a token>"},
        {"API_TOKEN\tSEKRIT", true, "<a name holding a token>"},
        {"Authorization Bearer SEKRIT", true, "<a name holding a token>"},
        {"TOKEN=SEKRIT", true, "<a name holding a token>"},
        {"Authorization: Bearer SEKRIT", true, "<a name holding a token>"},
        {"API_TOKEN ${API_TOKEN}", false, "API_TOKEN ${API_TOKEN}"},
        {"Authorization Bearer ${TOKEN}", false, "Authorization Bearer ${TOKEN}"},
        {"MY VAR", false, "MY VAR"},
        {"X-Api-Key", false, "X-Api-Key"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(carries_credential(c.name), c.carries) << c.name;
        EXPECT_EQ(shown_name(c.name), c.shown) << c.name;
    }
}

// Every argument that holds a part of a secret is found, not only the first.
TEST(CredentialShape, EveryArgumentCarryingACredentialIsFound) {
    using Args = std::vector<std::string>;
    const struct {
        Args args;
        std::vector<std::size_t> found;
    } cases[] = {
        {{"--token", "SEKRIT", "--password=SEKRIT", "x"}, {1, 2}},
        {{"-H", "Authorization:", "Bearer", "SEKRIT", "--api-key", "SEKRIT"}, {3, 5}},
        {{"-H", "X-Api-Key:", "SEKRIT SEKRIT2"}, {2}},
        {{"-H", "Authorization: Bearer SEKRIT"}, {1}},
        {{"--port", "8080"}, {}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(arguments_carrying_credential(c.args), c.found) << shown;
    }
}

}  // namespace
}  // namespace vorn
