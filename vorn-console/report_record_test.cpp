#include "vorn-console/report_record.h"

#include <gtest/gtest.h>

#include "vorn-core/util/json_reader.h"

namespace vorn::console {
namespace {

TEST(NormalizeRemote, Cases) {
    struct Case {
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        {"https://GitHub.COM/Acme/Web.git", "github.com/Acme/Web"},
        {"git@GitHub.com:acme/web.git", "github.com/acme/web"},
        {"ssh://git@host.example:2222/acme/web/", "host.example/acme/web"},
        {"https://user:secret@host.example/acme/web", "host.example/acme/web"},
        {"/srv/git/web.git/", "/srv/git/web"},
        {"./relative/Path", "./relative/Path"},
        {"Host", "Host"},
        {"  https://Host.example/  ", "host.example"},
        {"github.com/acme/web", "github.com/acme/web"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_remote(c.given), c.expected) << c.given;
}

Result<Report> read(const char* text) {
    auto node = json::parse(text);
    EXPECT_TRUE(node.has_value());
    return read_report(*node);
}

constexpr const char* kProject =
    R"("project":{"repository":"github.com/acme/web","path":".","name":"web","commit":null,"dirty":false})";

TEST(ReadReport, FieldsAndRefusals) {
    auto ok =
        read((std::string(R"({"extra":1,"check":{},"lockfile":[],"generatedAt":"t","vornVersion":"v","schema":1,)") +
              kProject + "}")
                 .c_str());
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    EXPECT_EQ(ok->project.repository, "github.com/acme/web");
    EXPECT_FALSE(ok->project.commit.has_value());
    EXPECT_FALSE(ok->project.branch.has_value());
    EXPECT_FALSE(ok->outdated.has_value());

    struct Case {
        std::string text;
        const char* message_start;
    };
    const Case cases[] = {
        {std::string(R"({"schema":-1,"vornVersion":"v","generatedAt":"t","lockfile":{},"check":{},)") + kProject + "}",
         "invalid value"},
        {std::string(R"({"schema":"1","vornVersion":"v","generatedAt":"t","lockfile":{},"check":{},)") + kProject + "}",
         "invalid type"},
        {std::string(R"({"schema":1,"vornVersion":"v","lockfile":{},"check":{},)") + kProject + "}",
         "missing field `generatedAt`"},
        {std::string(R"({"schema":1,"schema":1,"vornVersion":"v","generatedAt":"t","lockfile":{},"check":{},)") +
             kProject + "}",
         "duplicate field `schema`"},
        {R"({"schema":1,"vornVersion":"v","generatedAt":"t","lockfile":{},"check":{},"project":{"repository":"r","path":".","name":"n"}})",
         "missing field `dirty`"},
    };
    for (const Case& c : cases) {
        auto r = read(c.text.c_str());
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
        EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << r.error().message;
    }
}

}  // namespace
}  // namespace vorn::console
