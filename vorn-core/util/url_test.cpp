#include "vorn-core/util/url.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ParseUrl, NormalisesHostAndPath) {
    auto u = parse_url("  HTTPS://User:Pw@Example.COM:443/a/./b/../c%2f/d e?q=1#frag ");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->username, "User");
    EXPECT_EQ(u->password, "Pw");
    EXPECT_EQ(u->host, "example.com");
    EXPECT_FALSE(u->port);  // the default port is dropped
    EXPECT_EQ(u->path, "/a/c%2f/d%20e");
    EXPECT_EQ(u->query, "q=1");
    EXPECT_EQ(u->fragment, "frag");

    auto slashes = parse_url("https:\\\\github.com\\o\\r");
    ASSERT_TRUE(slashes);
    EXPECT_EQ(slashes->host, "github.com");
    EXPECT_EQ(slashes->path, "/o/r");

    auto port = parse_url("http://h:8080");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->port, 8080);
    EXPECT_EQ(port->path, "/");

    auto file = parse_url("file:///srv/repo");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->host, "");
    EXPECT_EQ(file->path, "/srv/repo");

    auto opaque = parse_url("ssh://git@Host/o/r.git");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->host, "Host");  // an opaque host keeps its case
}

TEST(ParseUrl, RefusesWhatIsNoAbsoluteUrl) {
    for (const char* text : {"git@github.com:o/r.git", "./x", "/srv/repo", "", "1http://x", "http://",
                             "http://h:99999/", "http://h:port/", "http://a b/", "https://bücher.example/x"}) {
        EXPECT_FALSE(parse_url(text)) << text;
    }
}

TEST(FormUrlencode, Cases) {
    EXPECT_EQ(form_urlencode("http://127.0.0.1:7474/base path"), "http%3A%2F%2F127.0.0.1%3A7474%2Fbase+path");
    EXPECT_EQ(form_urlencode("aZ09*-._~+&=%"), "aZ09*-._%7E%2B%26%3D%25");
    EXPECT_EQ(form_urlencode("\xc3\xa9"), "%C3%A9");
    EXPECT_EQ(form_urlencode(""), "");
}

TEST(PercentDecode, DecodesOnlyWholeEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a%20b", "a b"}, {"%2B5", "+5"},       {"+5", "+5"},   {"%41%6a", "Aj"}, {"100%", "100%"},
        {"%4", "%4"},     {"%zz%4g", "%zz%4g"}, {"%%41", "%A"}, {"%ff", "\xff"},  {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode(input), expected) << input;
}

TEST(FormUrldecode, SplitsPairsAndReadsPlusAsSpace) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(form_urldecode("project=+5&limit=%2B5"), (Pairs{{"project", " 5"}, {"limit", "+5"}}));
    EXPECT_EQ(form_urldecode("a=1&&a=2&b&=c&d="), (Pairs{{"a", "1"}, {"a", "2"}, {"b", ""}, {"", "c"}, {"d", ""}}));
    EXPECT_EQ(form_urldecode("k%3Dx=v%26w=z"), (Pairs{{"k=x", "v&w=z"}}));
    EXPECT_EQ(form_urldecode("since=2025-03-01T12%3A00%3A00Z"), (Pairs{{"since", "2025-03-01T12:00:00Z"}}));
    EXPECT_EQ(form_urldecode(""), Pairs{});
    EXPECT_EQ(form_urldecode("&&"), Pairs{});
    // Encoding and decoding give the text back.
    const std::string text = "a b+c&d=e%f\xc3\xa9";
    EXPECT_EQ(form_urldecode("x=" + form_urlencode(text)), (Pairs{{"x", text}}));
}

TEST(RedactUrl, HidesCredentials) {
    EXPECT_EQ(redact_url("https://user:tok@host/x"), "https://***@host/x");
    EXPECT_EQ(redact_url("https://tok@host/x@y"), "https://***@host/x@y");
    EXPECT_EQ(redact_url("https://host/x@y"), "https://host/x@y");
    EXPECT_EQ(redact_url("git@host:o/r"), "git@host:o/r");
    EXPECT_EQ(url_userinfo("https://user:tok@host/x"), "user:tok");
}

TEST(RedactUrl, HidesTheQueryToo) {
    EXPECT_EQ(redact_url_and_query("http://u:p@host:1/?token=abc&x=1"), "http://***@host:1/?***");
    EXPECT_EQ(redact_url_and_query("https://host/api?key=k#frag"), "https://host/api?***");
    EXPECT_EQ(redact_url_and_query("https://host/api"), "https://host/api");
    EXPECT_EQ(redact_url_and_query("not a url?"), "not a url?***");
}

TEST(UrlWithoutCredentials, KeepsNoSecretForStorage) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:tok@host/o/r.git", "https://host/o/r.git"},
        {"HTTPS://tok@host/o/r", "HTTPS://host/o/r"},
        {"http://u:p@host:8080/r", "http://host:8080/r"},
        {"ssh://git:secret@host/o/r", "ssh://git@host/o/r"},
        {"ssh://git@host/o/r", "ssh://git@host/o/r"},
        {"https://host/o/r@v1", "https://host/o/r@v1"},
        {"git@host:o/r.git", "git@host:o/r.git"},
        {"file:///srv/repo.git", "file:///srv/repo.git"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(url_without_credentials(input), expected) << input;
}

}  // namespace
}  // namespace vorn
