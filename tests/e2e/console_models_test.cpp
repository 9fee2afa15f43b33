// The views over all projects of the built `vorn console serve` when the
// data folder is not the server's alone: a stored report that does not read,
// a second server on the same folder, the sqlite3 shell writing beside it,
// and servers started together on a new folder.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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

// The endpoints that answer from every project's latest report, and the
// event list, which leaves out the projects they leave out.
const std::vector<std::string> kAllProjectViews = {
    "/projects", "/capabilities", "/capabilities?type=skill", "/capabilities/skill/lint", "/harnesses",
    "/policies", "/events"};

// Makes the projects table one whose columns take a value of any type, NULL
// included, as another writer of the file may have left it.
const std::string kLooseProjects =
    "CREATE TABLE loose (id INTEGER PRIMARY KEY, repository, path, name, first_report_at, last_report_at, "
    "UNIQUE (repository, path));"
    "INSERT INTO loose SELECT * FROM projects;"
    "DROP TABLE projects;"
    "ALTER TABLE loose RENAME TO projects;";

json parsed(const CurlAnswer& a) {
    auto v = json::parse(a.body, nullptr, false);
    EXPECT_FALSE(v.is_discarded()) << a.status_line << " " << a.body << a.err;
    return v;
}

class ConsoleModels : public ::testing::Test {
protected:
    fs::path data() const { return sb_.root().path() / "console-data"; }
    fs::path db() const { return data() / "console.sqlite"; }
    std::vector<std::string> args() const { return {"--addr", "127.0.0.1:0", "--data", data().string()}; }

    CurlAnswer upload(const ConsoleServer& server, const std::string& body) const {
        const fs::path file = sb_.root().path() / "upload.json";
        write_file(file, body);
        return curl(sb_, server.base_url() + "/api/v1/reports",
                    {"-X", "POST", "-H", "content-type: application/json", "--data-binary", "@" + file.string()});
    }

    CurlAnswer get(const ConsoleServer& server, const std::string& view) const {
        return curl(sb_, server.base_url() + "/api/v1" + view);
    }

    // The ids of the projects of the dashboard.
    std::vector<std::int64_t> project_ids(const ConsoleServer& server) const {
        const json dashboard = parsed(get(server, "/projects"));
        std::vector<std::int64_t> ids;
        for (const json& p : dashboard["projects"]) ids.push_back(p["id"]);
        return ids;
    }

    // The ids of the projects whose events the event list `view` holds.
    std::set<std::int64_t> event_projects(const ConsoleServer& server, const std::string& view) const {
        const CurlAnswer a = get(server, view);
        EXPECT_EQ(a.status, 200) << a.body;
        const json list = parsed(a);
        std::set<std::int64_t> ids;
        for (const json& e : list.value("events", json::array())) ids.insert(e["projectId"].get<std::int64_t>());
        return ids;
    }

    // Every view over all projects answers the same on both servers.
    void expect_same_views(const ConsoleServer& a, const ConsoleServer& b) const {
        for (const std::string& view : kAllProjectViews) {
            SCOPED_TRACE(view);
            const CurlAnswer from_a = get(a, view);
            const CurlAnswer from_b = get(b, view);
            EXPECT_EQ(from_b.status, from_a.status);
            EXPECT_EQ(from_b.body, from_a.body);
        }
    }

    // Stores one report of each of two projects ("." and "svc") through a
    // server, then stops it.
    void store_two_projects() const {
        ConsoleServer first(sb_, args());
        ASSERT_EQ(first.failure(), "");
        ASSERT_EQ(upload(first, console_report({{"lint", "skill", "ok"}}, "c1", ".")).status, 201);
        ASSERT_EQ(upload(first, console_report({{"fmt", "skill", "ok"}}, "c1", "svc")).status, 201);
        first.signal(SIGTERM);
        ASSERT_EQ(first.wait_exit(), 0);
    }

    std::string sql(const std::string& statement) const {
        CommandResult r = sb_.run("sqlite3", {db().string(), statement});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }

    Sandbox sb_;
};

TEST_F(ConsoleModels, AnUnreadableReportLeavesOnlyItsProjectOut) {
    ASSERT_NO_FATAL_FAILURE(store_two_projects());
    sql("UPDATE reports SET body = 'not json' WHERE project_id = 1;");

    ConsoleServer server(sb_, args());
    ASSERT_EQ(server.failure(), "");
    EXPECT_EQ(project_ids(server), (std::vector<std::int64_t>{2}));
    for (const std::string& view : kAllProjectViews) {
        SCOPED_TRACE(view);
        const CurlAnswer a = get(server, view);
        if (view == "/capabilities/skill/lint") {
            // Only the unreadable project uses it.
            EXPECT_EQ(a.status, 404) << a.body;
        } else {
            EXPECT_EQ(a.status, 200) << a.body;
        }
    }
    EXPECT_EQ(parsed(get(server, "/capabilities/skill/fmt"))["projectCount"], 1);
    EXPECT_EQ(parsed(get(server, "/projects"))["summary"]["projects"], 1);
    EXPECT_EQ(event_projects(server, "/events"), std::set<std::int64_t>{2});

    // The project's own endpoints answer the store's error.
    const std::string corrupt = R"({"error":{"kind":"corrupt","message":"expected ident at line 1 column 2"}})";
    for (const std::string own : {"/projects/1", "/projects/1/reports"}) {
        SCOPED_TRACE(own);
        const CurlAnswer a = get(server, own);
        EXPECT_EQ(a.status, 500);
        EXPECT_EQ(a.body, corrupt);
    }
    EXPECT_EQ(get(server, "/projects/2").status, 200);

    // Said once, however often the views are asked for.
    const std::string said =
        "warning: the latest report of project 1 (github.com/acme/app, path .) cannot be read, so the views over "
        "all projects leave it out: expected ident at line 1 column 2\n";
    EXPECT_EQ(server.err(), said);

    // A readable report brings the project back.
    EXPECT_EQ(upload(server, console_report({{"lint", "skill", "modified"}}, "c2", ".")).status, 201);
    EXPECT_EQ(project_ids(server), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(parsed(get(server, "/capabilities/skill/lint"))["usage"][0]["status"], "modified");
    EXPECT_EQ(event_projects(server, "/events"), (std::set<std::int64_t>{1, 2}));
    EXPECT_EQ(server.err(), said);
}

TEST_F(ConsoleModels, AnUploadToOneServerShowsInEveryViewOfTheOther) {
    ConsoleServer a(sb_, args());
    ASSERT_EQ(a.failure(), "");
    ConsoleServer b(sb_, args());
    ASSERT_EQ(b.failure(), "");
    // B has made its views of the empty folder before A stores anything.
    expect_same_views(a, b);
    EXPECT_EQ(project_ids(b), std::vector<std::int64_t>{});

    struct Step {
        const char* name;
        std::string body;
        int status;
        const char* commit;
        int report_count;
        const char* lint_status;
    };
    const std::vector<Step> steps = {
        {"a first report", console_report({{"lint", "skill", "ok"}}, "c1", "."), 201, "c1", 1, "ok"},
        {"a newer report", console_report({{"lint", "skill", "modified"}}, "c2", "."), 201, "c2", 2, "modified"},
        // The same content from another commit rewrites the latest report in
        // place: its id stays.
        {"a refreshed report", console_report({{"lint", "skill", "modified"}}, "c3", ".", "2026-01-02T00:00:00Z"), 200,
         "c3", 2, "modified"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(upload(a, s.body).status, s.status);
        const json projects = parsed(get(b, "/projects"))["projects"];
        ASSERT_EQ(projects.size(), 1u) << projects;
        EXPECT_EQ(projects[0]["commit"], s.commit);
        EXPECT_EQ(projects[0]["reportCount"], s.report_count);
        EXPECT_EQ(parsed(get(b, "/capabilities/skill/lint"))["usage"][0]["status"], s.lint_status);
        expect_same_views(a, b);
    }

    // A project stored by B shows in A as well.
    ASSERT_EQ(upload(b, console_report({{"fmt", "skill", "ok"}}, "c1", "svc")).status, 201);
    EXPECT_EQ(project_ids(a), (std::vector<std::int64_t>{1, 2}));
    expect_same_views(a, b);
}

TEST_F(ConsoleModels, ReportsWrittenBesideTheServerAreSeen) {
    ConsoleServer server(sb_, args());
    ASSERT_EQ(server.failure(), "");
    ASSERT_EQ(upload(server, console_report({{"lint", "skill", "ok"}}, "c1", ".")).status, 201);
    ASSERT_EQ(upload(server, console_report({{"fmt", "skill", "ok"}}, "c1", "svc")).status, 201);
    EXPECT_EQ(project_ids(server), (std::vector<std::int64_t>{1, 2}));

    // The shell stores a newer report of project 2 whose body does not read:
    // the project leaves the views, with one line on standard error.
    sql("INSERT INTO reports (project_id, received_at, generated_at, vorn_version, digest, body) "
        "VALUES (2, '2026-05-01T00:00:00Z', '2026-05-01T00:00:00Z', '0.14.0', 'x', '[1,');"
        "UPDATE projects SET last_report_at = '2026-05-01T00:00:00Z' WHERE id = 2;");
    EXPECT_EQ(project_ids(server), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(get(server, "/capabilities/skill/fmt").status, 404);
    EXPECT_EQ(event_projects(server, "/events"), std::set<std::int64_t>{1});
    const std::string said =
        "warning: the latest report of project 2 (github.com/acme/app, path svc) cannot be read, so the views over "
        "all projects leave it out: EOF while parsing a value at line 1 column 3\n";
    EXPECT_EQ(server.err(), said);

    // The shell removes that report again: the one before it is the latest.
    sql("DELETE FROM reports WHERE id = 3;");
    EXPECT_EQ(project_ids(server), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(parsed(get(server, "/capabilities/skill/fmt"))["projectCount"], 1);
    EXPECT_EQ(event_projects(server, "/events"), (std::set<std::int64_t>{1, 2}));
    EXPECT_EQ(server.err(), said);
}

TEST_F(ConsoleModels, ServersStartedTogetherOnANewFolderAllServe) {
    // The servers race on making the schema; every one must start.
    constexpr int kRounds = 4;
    constexpr int kServers = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const fs::path folder = sb_.root().path() / ("new-" + std::to_string(round));
        std::vector<std::unique_ptr<ConsoleServer>> servers(kServers);
        std::vector<std::thread> starts;
        for (auto& s : servers) {
            starts.emplace_back([&] {
                s = std::make_unique<ConsoleServer>(
                    sb_, std::vector<std::string>{"--addr", "127.0.0.1:0", "--data", folder.string()});
            });
        }
        for (auto& t : starts) t.join();
        for (const auto& s : servers) {
            ASSERT_EQ(s->failure(), "");
            EXPECT_EQ(curl(sb_, s->base_url() + "/api/v1/projects").status, 200);
        }
        CommandResult version = sb_.run("sqlite3", {(folder / "console.sqlite").string(), "PRAGMA user_version;"});
        EXPECT_EQ(version.out, "2\n") << version.err;
    }
}

TEST_F(ConsoleModels, AValueOfAnotherTypeLeavesOnlyItsProjectOut) {
    ASSERT_NO_FATAL_FAILURE(store_two_projects());
    sql("UPDATE reports SET branch = 'main';");
    const fs::path stored = sb_.root().path() / "stored.sqlite";
    fs::copy_file(db(), stored);

    // Every column that start-up reads as text, holding a blob in project
    // 1's row: the repository keeps its bytes, so the warning can name it.
    struct Case {
        std::string column;  // as the error names it
        std::string sql;
    };
    const std::vector<Case> cases = {
        {"1 (repository)", "UPDATE projects SET repository = CAST(repository AS BLOB) WHERE id = 1"},
        {"2 (path)", "UPDATE projects SET path = CAST(path AS BLOB) WHERE id = 1"},
        {"3 (name)", "UPDATE projects SET name = x'78' WHERE id = 1"},
        {"4 (first_report_at)", "UPDATE projects SET first_report_at = x'78' WHERE id = 1"},
        {"5 (last_report_at)", "UPDATE projects SET last_report_at = x'78' WHERE id = 1"},
        {"8 (generated_at)", "UPDATE reports SET generated_at = x'78' WHERE project_id = 1"},
        {"9 (commit_sha)", "UPDATE reports SET commit_sha = x'78' WHERE project_id = 1"},
        {"10 (branch)", "UPDATE reports SET branch = x'78' WHERE project_id = 1"},
        {"11 (body)", "UPDATE reports SET body = x'78' WHERE project_id = 1"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.column);
        const fs::path folder = sb_.root().path() / ("case-" + std::to_string(i));
        fs::create_directories(folder);
        fs::copy_file(stored, folder / "console.sqlite");
        const auto shell = [&](const std::string& statement) {
            CommandResult r = sb_.run("sqlite3", {(folder / "console.sqlite").string(), statement});
            EXPECT_EQ(r.exit_code, 0) << r.err;
        };
        shell(c.sql);

        ConsoleServer server(sb_, {"--addr", "127.0.0.1:0", "--data", folder.string()});
        ASSERT_EQ(server.failure(), "");
        EXPECT_EQ(project_ids(server), (std::vector<std::int64_t>{2}));
        for (const std::string& view : kAllProjectViews) {
            SCOPED_TRACE(view);
            EXPECT_EQ(get(server, view).status, view == "/capabilities/skill/lint" ? 404 : 200);
        }
        EXPECT_EQ(event_projects(server, "/events"), std::set<std::int64_t>{2});
        EXPECT_EQ(event_projects(server, "/events?project=2"), std::set<std::int64_t>{2});
        EXPECT_EQ(event_projects(server, "/events?project=1"), std::set<std::int64_t>{});
        // The project's own pages answer what could not be read.
        const std::string error = "console database: column " + c.column + " holds a blob, expected text";
        const json envelope = {{"error", {{"kind", "corrupt"}, {"message", error}}}};
        for (const std::string own : {"/projects/1", "/projects/1/reports"}) {
            SCOPED_TRACE(own);
            const CurlAnswer a = get(server, own);
            EXPECT_EQ(a.status, 500);
            EXPECT_EQ(parsed(a), envelope);
        }
        EXPECT_EQ(get(server, "/projects/2").status, 200);
        const std::string said =
            "warning: the latest report of project 1 (github.com/acme/app, path .) cannot be read, so the views "
            "over all projects leave it out: " +
            error + "\n";
        EXPECT_EQ(server.err(), said);

        // Another writer changes project 2: the views read the stored rows
        // again and still leave out only project 1, without saying so twice.
        shell("UPDATE projects SET last_report_at = '2026-06-01T00:00:00Z' WHERE id = 2");
        EXPECT_EQ(project_ids(server), (std::vector<std::int64_t>{2}));
        EXPECT_EQ(parsed(get(server, "/projects"))["projects"][0]["lastReportAt"], "2026-06-01T00:00:00Z");
        EXPECT_EQ(get(server, "/capabilities").status, 200);
        EXPECT_EQ(server.err(), said);
    }
}

TEST_F(ConsoleModels, TwoServersOnOneFolderStoreEveryUpload) {
    CommandResult made = sb_.vorn({"console", "key", "create", "ci", "--data", data().string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::size_t at = made.out.find("vornc_");
    ASSERT_NE(at, std::string::npos) << made.out;
    const std::string key = made.out.substr(at, made.out.find('\n', at) - at);

    ConsoleServer a(sb_, args());
    ASSERT_EQ(a.failure(), "");
    ConsoleServer b(sb_, args());
    ASSERT_EQ(b.failure(), "");

    // Four uploaders on each server, 25 new reports each.
    constexpr int kUploaders = 4;
    constexpr int kReports = 25;
    std::mutex mutex;
    std::map<int, int> statuses;
    std::vector<std::string> refused;
    std::vector<std::thread> uploaders;
    for (const ConsoleServer* server : {&a, &b}) {
        for (int u = 0; u < kUploaders; ++u) {
            const std::string path = (server == &a ? "a-" : "b-") + std::to_string(u);
            uploaders.emplace_back([&, server, path] {
                for (int i = 0; i < kReports; ++i) {
                    const std::string n = std::to_string(i);
                    const CurlAnswer answer = curl(
                        sb_, server->base_url() + "/api/v1/reports",
                        {"-X", "POST", "-H", "content-type: application/json", "-H", "Authorization: Bearer " + key,
                         "--data-binary", console_report({{"cap-" + n, "skill", "ok"}}, "c" + n, path)});
                    std::lock_guard lock(mutex);
                    ++statuses[answer.status];
                    if (answer.status != 201 && refused.size() < 5) {
                        refused.push_back(std::to_string(answer.status) + " " + answer.body + answer.err);
                    }
                }
            });
        }
    }
    for (auto& t : uploaders) t.join();
    EXPECT_EQ(statuses, (std::map<int, int>{{201, 2 * kUploaders * kReports}}));
    EXPECT_EQ(refused, std::vector<std::string>{});
    EXPECT_EQ(sql("SELECT COUNT(*) FROM reports;"), std::to_string(2 * kUploaders * kReports) + "\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM projects;"), std::to_string(2 * kUploaders) + "\n");
    EXPECT_EQ(a.err(), "");
    EXPECT_EQ(b.err(), "");
}

TEST_F(ConsoleModels, AProjectValueOfAnyOtherTypeLeavesOnlyItsProjectOut) {
    ASSERT_NO_FATAL_FAILURE(store_two_projects());
    sql(kLooseProjects);
    const fs::path stored = sb_.root().path() / "stored.sqlite";
    fs::copy_file(db(), stored);

    int round = 0;
    for (const std::string column : {"repository", "path", "name", "first_report_at", "last_report_at"}) {
        for (const std::string value : {"x'78'", "7", "1.5", "NULL"}) {
            SCOPED_TRACE(column + " = " + value);
            const fs::path folder = sb_.root().path() / ("case-" + std::to_string(round++));
            fs::create_directories(folder);
            fs::copy_file(stored, folder / "console.sqlite");
            CommandResult r = sb_.run("sqlite3", {(folder / "console.sqlite").string(),
                                                  "UPDATE projects SET " + column + " = " + value + " WHERE id = 1"});
            ASSERT_EQ(r.exit_code, 0) << r.err;

            ConsoleServer server(sb_, {"--addr", "127.0.0.1:0", "--data", folder.string()});
            ASSERT_EQ(server.failure(), "");
            EXPECT_EQ(project_ids(server), (std::vector<std::int64_t>{2}));
            for (const std::string& view : kAllProjectViews) {
                SCOPED_TRACE(view);
                const CurlAnswer a = get(server, view);
                EXPECT_EQ(a.status, view == "/capabilities/skill/lint" ? 404 : 200) << a.body;
            }
            EXPECT_EQ(event_projects(server, "/events"), std::set<std::int64_t>{2});
            EXPECT_EQ(event_projects(server, "/events?project=2"), std::set<std::int64_t>{2});
            EXPECT_EQ(event_projects(server, "/events?project=1"), std::set<std::int64_t>{});
            EXPECT_EQ(get(server, "/projects/1").status, 500);
            EXPECT_EQ(get(server, "/projects/2").status, 200);
        }
    }
}

TEST_F(ConsoleModels, AnUploadIsStoredWhenItsProjectsStoredRowsDoNotRead) {
    ASSERT_NO_FATAL_FAILURE(store_two_projects());
    sql(kLooseProjects);
    const std::string first_report_at = sql("SELECT first_report_at FROM projects WHERE id = 1;");
    ASSERT_FALSE(first_report_at.empty());
    const fs::path stored = sb_.root().path() / "stored.sqlite";
    fs::copy_file(db(), stored);

    // A report of project 1 ("." of github.com/acme/app, named "app") with
    // other content, and one equal to the stored one but for its commit.
    const std::string newer = console_report({{"lint", "skill", "modified"}}, "c2", ".");
    const std::string same = console_report({{"lint", "skill", "ok"}}, "c2", ".");
    struct Case {
        std::string sql;
        const std::string* report;
        int status;
        // The first event derived for the upload, if any.
        std::string first_event;
    };
    const std::vector<Case> cases = {
        {"UPDATE projects SET name = x'78' WHERE id = 1", &newer, 201, "drift_detected"},
        {"UPDATE projects SET name = x'78' WHERE id = 1", &same, 200, ""},
        {"UPDATE projects SET name = 7 WHERE id = 1", &same, 200, ""},
        {"UPDATE projects SET name = NULL WHERE id = 1", &newer, 201, "drift_detected"},
        {"UPDATE projects SET first_report_at = x'78' WHERE id = 1", &newer, 201, "drift_detected"},
        {"UPDATE projects SET first_report_at = 1.5 WHERE id = 1", &newer, 201, "drift_detected"},
        {"UPDATE projects SET first_report_at = NULL WHERE id = 1", &newer, 201, "drift_detected"},
        {"UPDATE projects SET last_report_at = 7 WHERE id = 1", &same, 200, ""},
        // The same bytes stored as a blob are the same project.
        {"UPDATE projects SET repository = CAST(repository AS BLOB) WHERE id = 1", &newer, 201, "drift_detected"},
        {"UPDATE projects SET path = CAST(path AS BLOB) WHERE id = 1", &same, 200, ""},
        {"UPDATE projects SET repository = CAST(repository AS BLOB), path = CAST(path AS BLOB) WHERE id = 1", &newer,
         201, "drift_detected"},
        // A previous digest that does not read matches nothing: the report is new.
        {"UPDATE reports SET digest = x'78' WHERE project_id = 1", &same, 201, ""},
        // A previous body that does not read counts as no previous report.
        {"UPDATE reports SET body = x'78' WHERE project_id = 1", &newer, 201, "project_first_seen"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.sql + (c.report == &same ? " (same content)" : ""));
        const fs::path folder = sb_.root().path() / ("case-" + std::to_string(i));
        fs::create_directories(folder);
        fs::copy_file(stored, folder / "console.sqlite");
        CommandResult r = sb_.run("sqlite3", {(folder / "console.sqlite").string(), c.sql});
        ASSERT_EQ(r.exit_code, 0) << r.err;

        ConsoleServer server(sb_, {"--addr", "127.0.0.1:0", "--data", folder.string()});
        ASSERT_EQ(server.failure(), "");
        const CurlAnswer answer = upload(server, *c.report);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (answer.status != c.status) continue;
        const json outcome = parsed(answer);
        EXPECT_EQ(outcome["projectId"], 1);
        // Reports 1 and 2 are the first ones of projects 1 and 2.
        EXPECT_EQ(outcome["reportId"], c.status == 201 ? 3 : 1);

        // Still two projects, and project 1 reads again, as the report says.
        EXPECT_EQ(project_ids(server), (std::vector<std::int64_t>{1, 2}));
        const CurlAnswer own = get(server, "/projects/1");
        EXPECT_EQ(own.status, 200) << own.body;
        if (own.status != 200) continue;
        const json project = parsed(own)["project"];
        EXPECT_EQ(project["name"], "app");
        EXPECT_EQ(project["repository"], "github.com/acme/app");
        EXPECT_EQ(project["path"], ".");
        EXPECT_EQ(project["firstReportAt"].get<std::string>() + "\n", first_report_at);
        EXPECT_EQ(project["reportCount"], c.status == 201 ? 2 : 1);
        EXPECT_EQ(event_projects(server, "/events"), (std::set<std::int64_t>{1, 2}));

        // The events of the upload, newest first: the last is the first
        // derived. A repeated report adds none.
        const json list = parsed(get(server, "/events?project=1"));
        std::vector<std::string> kinds;
        for (const json& e : list.value("events", json::array())) {
            if (e["reportId"] != 1) kinds.push_back(e["kind"]);
        }
        EXPECT_EQ(kinds.empty() ? "" : kinds.back(), c.first_event);
    }
}

}  // namespace
}  // namespace vorn::test
