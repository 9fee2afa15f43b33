#include "vorn-cli/commands/console_publish.h"

#include <gtest/gtest.h>

namespace vorn::cli {
namespace {

using Kind = PublishOutcome::Kind;

TEST(PublishInterpret, Answers) {
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        PublishOutcome expected;
    };
    const std::string long_body = " \n<html>" + std::string(300, 'x') + "</html>";
    const std::string wide = std::string(199, 'a') + "\xc3\xa9\xc3\xa9";  // two-byte characters at the cut
    const std::vector<Case> cases = {
        {"unchanged, body not read", 200, "{not json", {Kind::unchanged}},
        {"stored with its id", 201, R"({"reportId":12,"projectId":3})", {Kind::stored, 12}},
        {"stored, empty body", 201, "", {Kind::stored, 0}},
        {"stored, not JSON", 201, "<html>", {Kind::stored, 0}},
        {"stored, id not an integer", 201, R"({"reportId":"12"})", {Kind::stored, 0}},
        {"stored, id zero", 201, R"({"reportId":0})", {Kind::stored, 0}},
        {"stored, negative id", 201, R"({"reportId":-4})", {Kind::stored, -4}},
        {"envelope with hint",
         401,
         R"({"error":{"hint":"create one","kind":"unauthorized","message":"bad key"}})",
         {Kind::refused, 0, 401, "bad key (create one)"}},
        {"envelope without hint",
         403,
         R"({"error":{"message":"wrong repository"}})",
         {Kind::refused, 0, 403, "wrong repository"}},
        {"envelope with null hint", 400, R"({"error":{"message":"bad","hint":null}})", {Kind::refused, 0, 400, "bad"}},
        {"envelope without message is text",
         400,
         R"({"error":{"hint":"h"}})",
         {Kind::refused, 0, 400, R"({"error":{"hint":"h"}})"}},
        {"blank body", 500, " \n\t ", {Kind::refused, 0, 500, "no explanation"}},
        {"empty body", 500, "", {Kind::refused, 0, 500, "no explanation"}},
        {"long body cut after trimming",
         502,
         long_body,
         {Kind::refused, 0, 502, ("<html>" + std::string(300, 'x')).substr(0, 200)}},
        {"cut counts characters", 502, wide, {Kind::refused, 0, 502, std::string(199, 'a') + "\xc3\xa9"}},
        {"204 is refused", 204, "", {Kind::refused, 0, 204, "no explanation"}},
        {"a redirect is refused", 302, "moved", {Kind::refused, 0, 302, "moved"}},
    };
    for (const Case& c : cases) EXPECT_EQ(interpret(c.status, c.body), c.expected) << c.name;
}

TEST(PublishRender, Lines) {
    Report report;
    report.project.repository = "github.com/acme/web";
    report.project.path = "apps/checkout";
    struct Case {
        PublishOutcome outcome;
        std::string line;
    };
    // Each outcome is built whole: GCC 12 at -O3 takes the members a brace
    // list leaves out for uninitialised.
    const auto outcome = [](Kind kind, std::int64_t report_id = 0, std::uint16_t status = 0, std::string message = {}) {
        PublishOutcome o;
        o.kind = kind;
        o.report_id = report_id;
        o.status = status;
        o.message = std::move(message);
        return o;
    };
    const std::vector<Case> cases = {
        {outcome(Kind::stored, 12), "  stored     github.com/acme/web apps/checkout (report 12)"},
        {outcome(Kind::stored, 0), "  stored     github.com/acme/web apps/checkout"},
        {outcome(Kind::stored, -1), "  stored     github.com/acme/web apps/checkout"},
        {outcome(Kind::unchanged), "  unchanged  github.com/acme/web apps/checkout"},
        {outcome(Kind::refused, 0, 401, "bad key (create one)"),
         "  refused    github.com/acme/web apps/checkout: HTTP 401, bad key (create one)"},
    };
    for (const Case& c : cases) EXPECT_EQ(render_outcome(report, c.outcome), c.line);
}

TEST(PublishWarning, PlainHttpHosts) {
    const Credential key{Credential::Kind::api_key, "vornc_secret"};
    const Credential token{Credential::Kind::oidc_token, "tok"};
    struct Case {
        std::string server;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"http://localhost:7474", false},
        {"http://localhost", false},
        {"http://127.0.0.1:7474", false},
        {"http://127.9.9.9/console", false},
        {"http://[::1]:7474", false},
        {"https://console.example.com", false},
        {"http://console.example.com", true},
        {"http://LOCALHOST:7474", true},
        {"http://[::2]:7474", true},
        {"http://", true},
        {"http://:7474", true},
        {"http://10.0.0.8:7474", true},
    };
    for (const Case& c : cases) {
        auto warning = plain_http_warning(c.server, key);
        EXPECT_EQ(warning.has_value(), c.warns) << c.server;
        if (warning) {
            EXPECT_EQ(*warning, "warning: " + c.server +
                                    " is plain HTTP, so the credential can be read on the network. Use an "
                                    "https:// address.");
        }
        EXPECT_EQ(plain_http_warning(c.server, token).has_value(), c.warns) << c.server;
        EXPECT_FALSE(plain_http_warning(c.server, Credential{}).has_value()) << c.server;
    }
    // A password in the address is not repeated.
    auto warning = plain_http_warning("http://ci:hunter2@console.example.com", key);
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(warning->find("hunter2"), std::string::npos) << *warning;
}

TEST(PublishServer, Normalisation) {
    struct Case {
        std::string given;
        std::optional<std::string> normalised;
    };
    const std::vector<Case> cases = {
        {"  http://127.0.0.1:7474///  ", "http://127.0.0.1:7474"},
        {"https://console.example.com/base/", "https://console.example.com/base"},
        {"http://", std::nullopt},
        {"HTTP://127.0.0.1:7474", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"127.0.0.1:7474", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto r = normalize_server(c.given);
        if (c.normalised) {
            ASSERT_TRUE(r.has_value()) << c.given;
            EXPECT_EQ(*r, *c.normalised);
        } else {
            ASSERT_FALSE(r.has_value()) << c.given;
            EXPECT_EQ(r.error().kind, ErrorKind::usage);
            EXPECT_EQ(r.error().message, "'" + c.given + "' is not an http(s) URL");
            EXPECT_EQ(r.error().hint, "pass --server with the console's address, such as http://127.0.0.1:7474");
        }
    }
}

}  // namespace
}  // namespace vorn::cli
