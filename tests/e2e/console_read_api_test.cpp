// The read API of the built `vorn console serve`, seen by curl: the sample
// data of --demo over HTTP/1.1 and HTTP/2, the query rules on the wire, the
// plain refusal of a bad path id, and the settings of a server whose data
// folder gets a key from `vorn console key create` while it runs.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include "tests/support/console_server.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

using nlohmann::json;

json parsed(const CurlAnswer& a) {
    EXPECT_EQ(a.header("content-type"), "application/json") << a.body;
    auto v = json::parse(a.body, nullptr, false);
    EXPECT_FALSE(v.is_discarded()) << a.body;
    return v;
}

std::vector<std::int64_t> ids(const json& page) {
    std::vector<std::int64_t> out;
    for (const json& e : page["events"]) out.push_back(e["id"]);
    return out;
}

TEST(ConsoleReadApi, DemoDataOverHttp) {
    Sandbox sb;
    ConsoleServer server(sb, {"--addr", "127.0.0.1:0", "--demo"});
    ASSERT_EQ(server.failure(), "");
    const std::string api = server.base_url() + "/api/v1";

    // 43 events, newest first; a page of 6 offers the next one before 38.
    for (const std::vector<std::string>& protocol : {std::vector<std::string>{}, {"--http2-prior-knowledge"}}) {
        CurlAnswer all = curl(sb, api + "/events", protocol);
        ASSERT_EQ(all.status, 200) << all.status_line << all.err;
        EXPECT_EQ(all.has("content-security-policy"), false);
        EXPECT_EQ(all.header("x-content-type-options"), "nosniff");
        const json page = parsed(all);
        std::vector<std::int64_t> expected;
        for (std::int64_t id = 43; id >= 1; --id) expected.push_back(id);
        EXPECT_EQ(ids(page), expected);
        EXPECT_TRUE(page["nextBefore"].is_null());
    }
    const json six = parsed(curl(sb, api + "/events?limit=6"));
    EXPECT_EQ(ids(six), (std::vector<std::int64_t>{43, 42, 41, 40, 39, 38}));
    EXPECT_EQ(six["nextBefore"], 38);

    // A raw "+" is a space; "%2B" is a plus sign.
    CurlAnswer plus = curl(sb, api + "/events?project=+5");
    EXPECT_EQ(plus.status, 400);
    EXPECT_EQ(parsed(plus)["error"]["message"], "project ' 5' is not a project id");
    const json five = parsed(curl(sb, api + "/events?project=%2B5"));
    ASSERT_FALSE(five["events"].empty());
    for (const json& e : five["events"]) EXPECT_EQ(e["projectName"], "platform-infra");

    // A bad path id is refused in plain text; an unknown one is a 404 envelope.
    CurlAnswer abc = curl(sb, api + "/projects/abc");
    EXPECT_EQ(abc.status, 400);
    EXPECT_EQ(abc.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(abc.body, "Invalid URL: cannot parse `abc` as a 64-bit signed integer");
    CurlAnswer missing = curl(sb, api + "/projects/99/reports");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(
        missing.body,
        R"({"error":{"hint":"GET /api/v1/projects lists the ids","kind":"not_found","message":"no project 99"}})");

    // The dashboard and the views of the six sample projects.
    const json dashboard = parsed(curl(sb, api + "/projects", {"--http2-prior-knowledge"}));
    EXPECT_EQ(dashboard["summary"]["projects"], 6);
    EXPECT_EQ(dashboard["summary"]["capabilities"], 13);
    EXPECT_EQ(parsed(curl(sb, api + "/projects/4/reports"))["reports"].size(), 1u);
    EXPECT_EQ(parsed(curl(sb, api + "/capabilities/skill/code-review"))["projectCount"], 4);
    EXPECT_EQ(parsed(curl(sb, api + "/capabilities?type=policy"))["capabilities"].size(), 1u);
    EXPECT_EQ(parsed(curl(sb, api + "/harnesses"))["harnesses"].size(), 5u);
    EXPECT_EQ(parsed(curl(sb, api + "/policies"))["policies"][0]["id"], "infra-guardrails");

    const json settings = parsed(curl(sb, api + "/settings"));
    EXPECT_EQ(settings["server"]["address"], server.address());
    EXPECT_EQ(settings["server"]["demo"], true);
    EXPECT_EQ(settings["server"]["loopback"], true);
    EXPECT_EQ(settings["server"]["publishRequiresAuth"], false);
}

TEST(ConsoleReadApi, AKeyCreatedWhileServingClosesPublishing) {
    Sandbox sb;
    const fs::path data = sb.root().path() / "console-data";
    ConsoleServer server(sb, {"--addr", "127.0.0.1:0", "--data", data.string()});
    ASSERT_EQ(server.failure(), "");
    const std::string settings_url = server.base_url() + "/api/v1/settings";

    json settings = parsed(curl(sb, settings_url));
    EXPECT_EQ(settings["server"]["publishRequiresAuth"], false);
    EXPECT_EQ(settings["server"]["audience"], nullptr);
    EXPECT_EQ(settings["trusts"], json::array());
    EXPECT_EQ(settings["keys"], json::array());

    CommandResult created =
        sb.vorn({"console", "key", "create", "ci", "--repository", "github.com/acme/app", "--data", data.string()});
    ASSERT_EQ(created.exit_code, 0) << created.err;

    settings = parsed(curl(sb, settings_url));
    EXPECT_EQ(settings["server"]["publishRequiresAuth"], true);
    ASSERT_EQ(settings["keys"].size(), 1u);
    const json& key = settings["keys"][0];
    EXPECT_EQ(key["name"], "ci");
    EXPECT_EQ(key["repository"], "github.com/acme/app");
    EXPECT_TRUE(key["lastUsedAt"].is_null());
    // Neither the key nor its digest is shown.
    EXPECT_EQ(key.size(), 4u);
    EXPECT_EQ(curl(sb, settings_url).body.find("vornc_"), std::string::npos);
}

TEST(ConsoleReadApi, ViewsComeFromTheLatestReportsKeptInMemory) {
    Sandbox sb;
    const fs::path data = sb.root().path() / "console-data";
    const std::vector<std::string> args = {"--addr", "127.0.0.1:0", "--data", data.string()};
    auto upload = [&](const ConsoleServer& server, const std::string& body) {
        const fs::path file = sb.root().path() / "upload.json";
        write_file(file, body);
        return curl(sb, server.base_url() + "/api/v1/reports",
                    {"-X", "POST", "-H", "content-type: application/json", "--data-binary", "@" + file.string()});
    };
    {
        // A report stored by an earlier run of the server.
        ConsoleServer first(sb, args);
        ASSERT_EQ(first.failure(), "");
        EXPECT_EQ(upload(first, console_report({{"lint", "skill", "ok"}}, "c1")).status, 201);
        first.signal(SIGTERM);
        ASSERT_EQ(first.wait_exit(), 0);
    }
    ConsoleServer server(sb, args);
    ASSERT_EQ(server.failure(), "");
    const std::string api = server.base_url() + "/api/v1";
    const std::vector<std::string> views = {"/projects", "/capabilities", "/capabilities/skill/lint", "/harnesses",
                                            "/policies"};
    // The list item without its two times, which the server's clock sets.
    auto item = [&]() {
        json project = parsed(curl(sb, api + "/projects"))["projects"][0];
        EXPECT_EQ(project["firstReportAt"].is_string() && project["lastReportAt"].is_string(), true) << project;
        project.erase("firstReportAt");
        project.erase("lastReportAt");
        return project;
    };
    json expected = {{"branch", "main"},
                     {"capabilityCount", 1},
                     {"commit", "c1"},
                     {"dirty", false},
                     {"driftCount", 0},
                     {"harnesses", {"claude"}},
                     {"id", 1},
                     {"name", "app"},
                     {"outdatedCount", 0},
                     {"path", "."},
                     {"policyGapCount", 0},
                     {"reportCount", 1},
                     {"repository", "github.com/acme/app"},
                     {"status", "ok"}};
    EXPECT_EQ(item(), expected);
    std::vector<std::string> before;
    for (const std::string& view : views) before.push_back(curl(sb, api + view).body);

    // Requests read no stored report: one spoiled behind the server's back
    // changes no answer.
    const fs::path db = data / "console.sqlite";
    ASSERT_EQ(sb.run("sqlite3", {db.string(), "UPDATE reports SET body = 'not json';"}).exit_code, 0);
    for (std::size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(views[i]);
        CurlAnswer a = curl(sb, api + views[i]);
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.body, before[i]);
    }

    // A newer report replaces the project's model.
    EXPECT_EQ(
        upload(server, console_report({{"lint", "skill", "ok"}, {"github", "mcp-server", "modified"}}, "c2")).status,
        201);
    expected["capabilityCount"] = 2;
    expected["commit"] = "c2";
    expected["driftCount"] = 1;
    expected["reportCount"] = 2;
    expected["status"] = "drift";
    EXPECT_EQ(item(), expected);
    // The same content from a later commit refreshes the latest report.
    CurlAnswer same =
        upload(server, console_report({{"lint", "skill", "ok"}, {"github", "mcp-server", "modified"}}, "c3"));
    EXPECT_EQ(same.body, R"({"projectId":1,"reportId":2,"deduplicated":true,"projectFirstSeen":false})");
    expected["commit"] = "c3";
    EXPECT_EQ(item(), expected);
    EXPECT_EQ(parsed(curl(sb, api + "/capabilities/mcp-server/github"))["usage"][0]["status"], "modified");
}

}  // namespace
}  // namespace vorn::test
