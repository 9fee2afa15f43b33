// `vorn console publish` against loopback stubs of a console and of the CI
// job's token service, in a git repository with an origin remote.
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/console_server.h"
#include "tests/support/http_stub.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

const std::string kEmptyLock = "{\"version\": 3, \"capabilities\": []}\n";
const std::string kRefusedHint = "hint: the reason is listed above for each refused project\n";

class Publish : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(sb_.project() / "vorn.lock", kEmptyLock);
        git({"init", "-q", "."});
        git({"remote", "add", "origin", "git@github.com:acme/mono.git"});
    }

    void git(const std::vector<std::string>& args) {
        auto r = sb_.run("git", args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    CommandResult publish(std::vector<std::string> args) const {
        args.insert(args.begin(), {"console", "publish"});
        return sb_.vorn(args);
    }

    Sandbox sb_;
};

TEST_F(Publish, AnswersOfTheConsole) {
    struct Case {
        const char* name;
        StubResponse answer;
        std::string line;
        int exit_code;
    };
    const std::string envelope = R"({"error":{"hint":"create one","kind":"unauthorized","message":"bad key"}})";
    const std::vector<Case> cases = {
        {"unchanged", StubResponse::json(200, "{}"), "  unchanged  github.com/acme/mono .", 0},
        {"stored", StubResponse::json(201, R"({"projectId":1,"reportId":12})"),
         "  stored     github.com/acme/mono . (report 12)", 0},
        {"stored without an id", StubResponse{201, "Created", {}, "<p>ok</p>"}, "  stored     github.com/acme/mono .",
         0},
        {"refused with a hint", StubResponse::json(401, envelope),
         "  refused    github.com/acme/mono .: HTTP 401, bad key (create one)", 1},
        {"refused with a blank body", StubResponse{500, "Internal Server Error", {}, "  \n"},
         "  refused    github.com/acme/mono .: HTTP 500, no explanation", 1},
        {"refused with a long page", StubResponse{502, "Bad Gateway", {}, "\n<html>" + std::string(400, 'x')},
         "  refused    github.com/acme/mono .: HTTP 502, <html>" + std::string(194, 'x'), 1},
        {"no content is refused", StubResponse{204, "No Content", {}, ""},
         "  refused    github.com/acme/mono .: HTTP 204, no explanation", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpStub console(c.answer);
        auto r = publish({"--server", console.base_url()});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        const std::string head = "Publishing 1 project to " + console.base_url() + " without credentials.\n";
        if (c.exit_code == 0) {
            const bool stored = c.line.starts_with("  stored");
            EXPECT_EQ(r.out, head + c.line + "\n" + (stored ? "1 stored, 0 unchanged.\n" : "0 stored, 1 unchanged.\n"));
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, head + c.line + "\n");
            EXPECT_EQ(r.err, "error: the console refused 1 of 1 project\n" + kRefusedHint);
        }
        // One upload: the compact report, no credential and no extra headers.
        auto requests = console.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/api/v1/reports");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        EXPECT_FALSE(requests[0].header("Authorization").has_value());
        EXPECT_FALSE(requests[0].header("User-Agent").has_value());
        EXPECT_FALSE(requests[0].header("Expect").has_value());
        EXPECT_EQ(requests[0].body.find('\n'), std::string::npos);
        auto body = nlohmann::json::parse(requests[0].body);
        EXPECT_EQ(body["project"]["repository"], "github.com/acme/mono");
        EXPECT_EQ(body["schema"], 1);
    }
}

TEST_F(Publish, ABusyConsoleIsAskedAgain) {
    const std::string busy = R"({"error":{"kind":"source","message":"console database: database is locked"}})";
    struct Case {
        const char* name;
        int busy_answers;         // 503s before the report is stored
        const char* retry_after;  // the 503's Retry-After, if any
        std::size_t requests;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"busy once", 1, "0", 2, 0},
        {"busy four times", 4, "0", 5, 0},
        {"busy twice without Retry-After", 2, nullptr, 3, 0},
        {"busy for good", 1000, "0", 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> seen = 0;
        HttpStub console([&](const StubRequest&) {
            if (seen++ < c.busy_answers) {
                StubResponse s = StubResponse::json(503, busy);
                if (c.retry_after != nullptr) s.headers.emplace_back("Retry-After", c.retry_after);
                return s;
            }
            return StubResponse::json(201, R"({"projectId":1,"reportId":7})");
        });
        auto r = publish({"--server", console.base_url()});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(console.requests().size(), c.requests);
        const std::string head = "Publishing 1 project to " + console.base_url() + " without credentials.\n";
        if (c.exit_code == 0) {
            EXPECT_EQ(r.out, head + "  stored     github.com/acme/mono . (report 7)\n1 stored, 0 unchanged.\n");
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, head +
                                 "  refused    github.com/acme/mono .: HTTP 503, console database: database is "
                                 "locked\n");
            EXPECT_EQ(r.err, "error: the console refused 1 of 1 project\n" + kRefusedHint);
        }
        // Every try sends the same report.
        for (const StubRequest& request : console.requests()) EXPECT_EQ(request.body, console.requests()[0].body);
    }
}

TEST_F(Publish, EveryDescriptionIsPublished) {
    ConsoleServer server(sb_, {"--addr", "127.0.0.1:0", "--data", (sb_.root().path() / "console-data").string()});
    ASSERT_EQ(server.failure(), "");
    std::string two_byte_characters;
    for (int i = 0; i < 40'000; ++i) two_byte_characters += "\u00e9";
    struct Case {
        std::string id;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"five-thousand", std::string(5000, 'd')},
        // 80,000 bytes: cut, between two characters and never inside one.
        {"past-64k", two_byte_characters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const fs::path folder = sb_.project() / "caps" / c.id;
        write_file(folder / "vorn.toml", "id = \"" + c.id +
                                             "\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = \"" +
                                             c.description + "\"\nfiles = [\"SKILL.md\"]\n");
        write_file(folder / "SKILL.md", "# " + c.id + "\n");
        auto added = sb_.vorn({"add", "caps/" + c.id, "-a", "claude"});
        ASSERT_EQ(added.exit_code, 0) << added.err;

        auto r = publish({"--server", server.base_url()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("  stored     github.com/acme/mono ."), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }

    // The latest stored report holds both descriptions: the shorter whole,
    // the longer as its first characters and a mark counting the rest.
    CommandResult stored = sb_.run("sqlite3", {(sb_.root().path() / "console-data/console.sqlite").string(),
                                               "SELECT body FROM reports ORDER BY id DESC LIMIT 1"});
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    const nlohmann::json body = nlohmann::json::parse(stored.out);
    std::map<std::string, std::string> descriptions;
    for (const auto& record : body["lockfile"]["capabilities"]) descriptions[record["name"]] = record["description"];
    EXPECT_EQ(descriptions["five-thousand"], cases[0].description);
    const std::string& cut = descriptions["past-64k"];
    EXPECT_LE(cut.size(), 65536u);
    const std::size_t mark = cut.find("… [cut: ");
    ASSERT_NE(mark, std::string::npos);
    EXPECT_GT(mark, 65000u);
    EXPECT_EQ(mark % 2, 0u) << "a character was split";
    EXPECT_EQ(cut.substr(0, mark), two_byte_characters.substr(0, mark));
    EXPECT_EQ(cut.substr(mark), "… [cut: " + std::to_string(two_byte_characters.size() - mark) + " more bytes]");

    // What a dry run prints is what is sent: the same cut.
    auto dry = publish({"--dry-run"});
    ASSERT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_NE(dry.out.find(cut), std::string::npos);
}

TEST_F(Publish, AReportTheConsoleWouldRefuseIsNotBuilt) {
    // A version is a short text: past 4096 bytes the console refuses it, so
    // the report is not built, and nothing is sent.
    const fs::path folder = sb_.project() / "caps/long-version";
    write_file(folder / "vorn.toml", "id = \"long-version\"\nversion = \"" + std::string(5000, '1') +
                                         "\"\ntype = \"skill\"\ndescription = \"d\"\nfiles = [\"SKILL.md\"]\n");
    write_file(folder / "SKILL.md", "# skill\n");
    auto added = sb_.vorn({"add", "caps/long-version", "-a", "claude"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    HttpStub console(StubResponse::json(201, R"({"reportId":1})"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--server", console.base_url()}, std::vector<std::string>{"--dry-run"}}) {
        auto r = publish(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "error: the report's lockfile.capabilities[0].version is longer than 4096 bytes\n"
                  "hint: names, paths, ids and versions in a report are at most 4096 bytes, descriptions and other "
                  "free texts are cut at 65536 bytes, and no text holds a NUL\n");
    }
    EXPECT_TRUE(console.requests().empty());
}

TEST_F(Publish, KeyAddressAndWarning) {
    HttpStub console(StubResponse::json(201, R"({"reportId":3})"));
    const std::string port = std::to_string(console.port());
    // Blanks and trailing slashes go; a loopback address gets no warning.
    auto r = publish({"--server", "  http://127.0.0.1:" + port + "///  ", "--key", "vornc_secret"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Publishing 1 project to http://127.0.0.1:" + port +
                         " with an API key.\n  stored     github.com/acme/mono . (report 3)\n1 stored, 0 unchanged.\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(console.requests().size(), 1u);
    EXPECT_EQ(console.requests()[0].target, "/api/v1/reports");
    EXPECT_EQ(console.requests()[0].header("Authorization"), "Bearer vornc_secret");

    // The key from the environment; a host that is not the loopback's name is warned about.
    sb_.env()["VORN_CONSOLE_KEY"] = "vornc_fromenv";
    sb_.env()["VORN_CONSOLE_URL"] = "http://0.0.0.0:" + port;
    r = publish({});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "warning: http://0.0.0.0:" + port +
                         " is plain HTTP, so the credential can be read on the network. Use an https:// address.\n");
    EXPECT_EQ(console.requests().back().header("Authorization"), "Bearer vornc_fromenv");
    EXPECT_EQ((r.out + r.err).find("vornc_"), std::string::npos);

    // An empty key is no key: no credential, no warning.
    sb_.env()["VORN_CONSOLE_KEY"] = "";
    r = publish({});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" without credentials.\n"), std::string::npos) << r.out;
    EXPECT_FALSE(console.requests().back().header("Authorization").has_value());
}

TEST_F(Publish, ActionsToken) {
    HttpStub console(StubResponse::json(200, "{}"));
    const std::string server = console.base_url();
    HttpStub tokens([&](const StubRequest& request) {
        const std::string expected =
            "/token?api-version=2.0&audience=http%3A%2F%2F127.0.0.1%3A" + std::to_string(console.port());
        if (request.method != "GET" || request.target != expected ||
            request.header("Authorization") != "Bearer request-token") {
            return StubResponse::json(400, R"({"message":"unexpected request"})");
        }
        return StubResponse::json(200, R"({"count":1,"value":"oidc.jwt.token"})");
    });
    sb_.env()["ACTIONS_ID_TOKEN_REQUEST_URL"] = tokens.base_url() + "/token?api-version=2.0";

    // Only one of the two variables: no credential, nothing said about it.
    auto r = publish({"--server", server + "/"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" without credentials.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(tokens.requests().empty());

    // Both: the token for the normalised address, even with an empty key given.
    sb_.env()["ACTIONS_ID_TOKEN_REQUEST_TOKEN"] = "request-token";
    sb_.env()["VORN_CONSOLE_KEY"] = "";
    r = publish({"--server", server + "/"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Publishing 1 project to " + server +
                         " with the GitHub Actions OIDC token.\n  unchanged  github.com/acme/mono .\n"
                         "0 stored, 1 unchanged.\n");
    ASSERT_EQ(tokens.requests().size(), 1u);
    EXPECT_EQ(console.requests().back().header("Authorization"), "Bearer oidc.jwt.token");
    EXPECT_EQ(r.out.find("oidc.jwt.token"), std::string::npos);

    // A key wins over the job's token.
    r = publish({"--server", server, "--key", "vornc_k"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tokens.requests().size(), 1u);
    EXPECT_EQ(console.requests().back().header("Authorization"), "Bearer vornc_k");
}

TEST_F(Publish, ActionsTokenFailures) {
    HttpStub console(StubResponse::json(200, "{}"));
    struct Case {
        const char* name;
        StubResponse answer;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"forbidden", StubResponse::json(403, R"({"message":"no"})"), "HTTP 403 Forbidden"},
        {"no value", StubResponse::json(200, R"({"token":"x"})"), "unexpected response: missing field `value`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpStub tokens(c.answer);
        sb_.env()["ACTIONS_ID_TOKEN_REQUEST_URL"] = tokens.base_url() + "/token";
        sb_.env()["ACTIONS_ID_TOKEN_REQUEST_TOKEN"] = "request-token";
        auto r = publish({"--server", console.base_url()});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: cannot get an OIDC token from the GitHub Actions runner: " + c.detail +
                             "\nhint: the job needs 'permissions: id-token: write', or pass --key\n");
        EXPECT_EQ(tokens.requests().size(), 1u);
    }
    // An address that is no URL at all.
    sb_.env()["ACTIONS_ID_TOKEN_REQUEST_URL"] = "runner token service";
    auto r = publish({"--server", console.base_url()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(
        r.err.starts_with("error: cannot get an OIDC token from the GitHub Actions runner: "
                          "ACTIONS_ID_TOKEN_REQUEST_URL is not a URL: "))
        << r.err;
    EXPECT_TRUE(console.requests().empty());
}

TEST_F(Publish, AllProjects) {
    write_file(sb_.project() / "apps/web/vorn.lock", kEmptyLock);
    write_file(sb_.project() / "apps/api/vorn.lock", kEmptyLock);
    int n = 0;
    HttpStub console([&](const StubRequest&) {
        ++n;
        if (n == 2) return StubResponse::json(500, R"({"error":{"kind":"internal","message":"disk full"}})");
        return StubResponse::json(201, R"({"reportId":)" + std::to_string(n) + "}");
    });
    auto r = publish({"--all", "--server", console.base_url()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Publishing 3 projects to " + console.base_url() +
                         " without credentials.\n"
                         "  stored     github.com/acme/mono . (report 1)\n"
                         "  refused    github.com/acme/mono apps/api: HTTP 500, disk full\n"
                         "  stored     github.com/acme/mono apps/web (report 3)\n");
    EXPECT_EQ(r.err, "error: the console refused 1 of 3 projects\n" + kRefusedHint);
    EXPECT_EQ(console.requests().size(), 3u);
}

TEST_F(Publish, UnreachableConsoleStopsTheRun) {
    write_file(sb_.project() / "apps/web/vorn.lock", kEmptyLock);
    write_file(sb_.project() / "apps/x/vorn.lock", kEmptyLock);
    int n = 0;
    HttpStub console([&](const StubRequest&) {
        ++n;
        StubResponse answer = StubResponse::json(200, "{}");
        if (n == 2) answer.raw = "";  // the connection closes without an answer
        return answer;
    });
    auto r = publish({"--all", "--server", console.base_url()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Publishing 3 projects to " + console.base_url() +
                         " without credentials.\n  unchanged  github.com/acme/mono .\n");
    EXPECT_TRUE(r.err.starts_with("error: cannot reach " + console.base_url() + ": ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(
        "\nhint: start a console with 'vorn console serve', or pass --server or set VORN_CONSOLE_URL\n"))
        << r.err;
    EXPECT_EQ(console.requests().size(), 2u);

    // Nothing listens there at all.
    r = publish({"--server", "http://127.0.0.1:" + std::to_string(closed_port())});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("error: cannot reach http://127.0.0.1:")) << r.err;
}

TEST_F(Publish, DryRunsSendNothing) {
    sb_.env()["ACTIONS_ID_TOKEN_REQUEST_URL"] = "http://127.0.0.1:" + std::to_string(closed_port()) + "/token";
    sb_.env()["ACTIONS_ID_TOKEN_REQUEST_TOKEN"] = "request-token";
    // One report as an object, whatever the server address.
    auto r = publish({"--dry-run", "--server", "not a url", "--key", "vornc_k"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.starts_with("{\n  \"schema\": 1,\n")) << r.out;
    auto one = nlohmann::json::parse(r.out);
    EXPECT_EQ(one["project"]["repository"], "github.com/acme/mono");
    EXPECT_EQ(r.out.find("vornc_k"), std::string::npos);

    // With --all, an array even for one project.
    r = publish({"--dry-run", "--all"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(r.out.starts_with("[\n")) << r.out;
    auto all = nlohmann::json::parse(r.out);
    ASSERT_TRUE(all.is_array());
    EXPECT_EQ(all.size(), 1u);

    // With --outdated the rows are in the report (none for an empty lockfile).
    r = publish({"--dry-run", "--outdated"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["outdated"], nlohmann::json::array());
    EXPECT_EQ(one["outdated"], nullptr);
}

TEST_F(Publish, RefusedBeforeSending) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    const std::string address_hint = "hint: pass --server with the console's address, such as http://127.0.0.1:7474\n";
    const std::vector<Case> cases = {
        {{"--server", "http://"}, 2, "error: 'http://' is not an http(s) URL\n" + address_hint},
        {{"--server", "HTTP://127.0.0.1:7474"},
         2,
         "error: 'HTTP://127.0.0.1:7474' is not an http(s) URL\n" + address_hint},
        {{"--server", "ftp://127.0.0.1"}, 2, "error: 'ftp://127.0.0.1' is not an http(s) URL\n" + address_hint},
    };
    for (const Case& c : cases) {
        auto r = publish(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }

    // --all without any vorn.lock below the folder.
    fs::remove(sb_.project() / "vorn.lock");
    auto r = publish({"--all", "--server", "http://127.0.0.1:1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: no vorn.lock under " + sb_.project().string() +
                         "\nhint: run 'vorn init' in each project folder first\n");

    // A second project with no repository to name: nothing is sent.
    HttpStub console(StubResponse::json(201, "{}"));
    write_file(sb_.project() / "vorn.lock", kEmptyLock);
    const fs::path outside = sb_.root().path() / "outside";
    write_file(outside / "a/vorn.lock", kEmptyLock);
    write_file(outside / "b/vorn.lock", kEmptyLock);
    git({"-C", (outside / "a").string(), "init", "-q", "."});
    git({"-C", (outside / "a").string(), "remote", "add", "origin", "https://github.com/acme/a.git"});
    r = sb_.vorn({"console", "publish", "--all", "--server", console.base_url()}, "", outside);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("is not in a git repository with an 'origin' remote"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(console.requests().empty());
}

TEST_F(Publish, ABlankProjectIsRefusedBeforeTheReport) {
    HttpStub console(StubResponse::json(201, R"({"reportId":1})"));
    for (const std::string project : {"", "  ", "\t \n", "\xe3\x80\x80"}) {
        for (const bool dry_run : {false, true}) {
            SCOPED_TRACE("'" + project + (dry_run ? "' dry run" : "'"));
            std::vector<std::string> args = {"--project", project, "--server", console.base_url()};
            if (dry_run) args.push_back("--dry-run");
            auto r = publish(args);
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "error: --project must not be blank\n");
        }
    }
    // Also where no report could be built at all.
    fs::remove(sb_.project() / "vorn.lock");
    auto r = publish({"--project", " ", "--server", console.base_url()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: --project must not be blank\n");
    EXPECT_TRUE(console.requests().empty());
}

TEST_F(Publish, HelpNamesTheServerVariable) {
    const std::string line =
        "      --server <URL>       The console's URL [env: VORN_CONSOLE_URL{}] [default: http://127.0.0.1:7474]";
    struct Case {
        std::optional<std::string> value;
        std::string shown;
    };
    for (const Case& c :
         {Case{std::nullopt, ""}, Case{"http://console.example:7474", "=http://console.example:7474"}, Case{"", "="}}) {
        SCOPED_TRACE(c.value.value_or("unset"));
        if (c.value) {
            sb_.env()["VORN_CONSOLE_URL"] = *c.value;
        } else {
            sb_.env().erase("VORN_CONSOLE_URL");
        }
        auto r = publish({"--help"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string expected = line;
        expected.replace(expected.find("{}"), 2, c.shown);
        const std::size_t at = r.out.find("      --server ");
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(at, r.out.find('\n', at) - at), expected);
        // The key's value is never shown.
        EXPECT_NE(r.out.find("[env: VORN_CONSOLE_KEY]\n"), std::string::npos) << r.out;
    }
}

TEST_F(Publish, DirtyCountsUntrackedFilesAtAnyDepthUnderTheProject) {
    const fs::path web = sb_.project() / "apps/web";
    write_file(web / "vorn.lock", kEmptyLock);
    write_file(sb_.project() / ".gitignore", "*.log\n");
    // The identity of apps/web as a dry run prints it.
    auto identity = [&]() {
        auto r = sb_.vorn({"console", "publish", "--dry-run"}, "", web);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return nlohmann::json::parse(r.out)["project"];
    };
    const nlohmann::json unborn = {{"repository", "github.com/acme/mono"},
                                   {"path", "apps/web"},
                                   {"name", "web"},
                                   {"commit", nullptr},
                                   {"branch", nullptr},
                                   {"dirty", true}};
    // Never committed: the project folder lies inside the untracked folder apps.
    EXPECT_EQ(identity(), unborn);

    sb_.git({"add", "."});
    sb_.git({"commit", "-q", "-m", "first"});
    const std::string head = sb_.git({"rev-parse", "HEAD"});
    const std::string branch = sb_.git({"rev-parse", "--abbrev-ref", "HEAD"});
    nlohmann::json clean = unborn;
    clean["commit"] = head;
    clean["branch"] = branch;
    clean["dirty"] = false;
    EXPECT_EQ(identity(), clean);

    const struct {
        const char* file;
        bool dirty;
    } cases[] = {
        {"apps/api/new/deep/x.txt", false},   // a sibling's untracked folder
        {"apps/web/logs/deep/a.log", false},  // ignored
        {"apps/web/src/new/deep/y.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_file(sb_.project() / c.file, "x\n");
        nlohmann::json expected = clean;
        expected["dirty"] = c.dirty;
        EXPECT_EQ(identity(), expected);
    }
}

TEST_F(Publish, TheQueryOfTheServerIsNeverPrinted) {
    HttpStub console(StubResponse::json(200, "{}"));
    const std::string port = std::to_string(console.port());
    auto r = publish({"--server", "http://127.0.0.1:" + port + "/?token=s3cr3t"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Publishing 1 project to http://127.0.0.1:" + port +
                         "/?*** without credentials.\n  unchanged  github.com/acme/mono .\n0 stored, 1 unchanged.\n");
    EXPECT_EQ(r.err, "");

    const std::string closed = std::to_string(closed_port());
    r = publish({"--server", "http://me:hunter2@127.0.0.1:" + closed + "/?access_token=s3cr3t"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Publishing 1 project to http://***@127.0.0.1:" + closed + "/?*** without credentials.\n");
    EXPECT_TRUE(r.err.starts_with("error: cannot reach http://***@127.0.0.1:" + closed + "/?***: ")) << r.err;
    EXPECT_EQ((r.out + r.err).find("s3cr3t"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("hunter2"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vorn::test
