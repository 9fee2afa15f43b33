#include "vorn-core/model/credential_shape.h"

#include <gtest/gtest.h>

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
    };
    for (const auto& c : cases) EXPECT_EQ(url_carries_credential(c.url), c.carries) << c.url;
}

TEST(CredentialShape, HeaderFormatsHoldNoLiteralSecret) {
    const std::string refused[] = {"{} S3CRETVALUE",
                                   "{}S3CRETVALUE",
                                   "{} x",
                                   "{}:1",
                                   "Bearer {} s3cr3t",
                                   "{} \xC3\xA9",
                                   "Bearer ghp_" + run(20) + " {}",
                                   "token=glpat-" + run(20) + ";{}",
                                   "AKIAIOSFODNN7EXAMPLE:{}",
                                   "{{}} eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln"};
    for (const std::string& format : refused) EXPECT_TRUE(format_carries_credential(format)) << format;

    const std::string kept[] = {
        "Bearer {}", "{}",     "{{}}", "Basic {}", "Token {}",          "token {}",      "Bot {}",     "ApiKey {}",
        "{} ",       "\"{}\"", "{};",  "Key={}",   "sk_live_9f8e7d {}", "tenant={};v=1", "{}, realm=x"};
    for (const std::string& format : kept) EXPECT_FALSE(format_carries_credential(format)) << format;
}

}  // namespace
}  // namespace vorn
