/*
 * Checks the read side of the console store: projects, latest reports, report history and events,
 * with the JSON of the last two. Data comes in two ways: ingest sends a sample report through the
 * store as a real one would go, while sqlite3_shell writes rows directly where a test needs exact
 * ids, many events or values that ingest would not leave behind. Expected results lean on ids,
 * since both "latest" and "newest first" follow the id and not the time.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "vorn-console/store.h"
#include "vorn-console/store_test_support.h"

namespace vorn::console {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::sample_body;
using test::sqlite3_shell;

class Queries : public test::FileStoreTest {
protected:
    // Stores a report with one capability, lint at `version`, and commit "c" + version, so a test
    // can tell from the body which report it got. `at` serves as both generation and receive time.
    // The repository stays the same, so another `path` makes another project. A failed ASSERT
    // returns from this helper only; the calling test goes on.
    void ingest(const std::string& version, const std::string& at, const std::string& path = ".") {
        json body = sample_body({{"lint", "skill", version, {"claude"}}}, at, "c" + version, path);
        auto r = store_->ingest_at(test::record_of(body), body, at);
        ASSERT_TRUE(r.has_value()) << r.error().message;
    }
};

TEST_F(Queries, EmptyDatabase) {
    EXPECT_TRUE(store_->projects().value().empty());
    EXPECT_TRUE(store_->latest_reports().value().empty());
    // An unknown project id is an empty optional, not an error.
    EXPECT_FALSE(store_->project(1).value().has_value());
    EXPECT_TRUE(store_->report_history(1, 10).value().empty());
    EXPECT_TRUE(store_->events({}).value().empty());
}

TEST_F(Queries, ProjectsAndLatestBodyByGreatestId) {
    // Receive times out of order: the latest report is the greatest id.
    ingest("1.0.0", "2026-03-05T00:00:00Z");
    // The times run 5, 1, 3 March for ids 1, 2, 3. By time the first report would be the latest;
    // by id it is 3.0.0, so last_report_at below is 3 March although first_report_at is 5 March.
    ingest("2.0.0", "2026-03-01T00:00:00Z");
    ingest("3.0.0", "2026-03-03T00:00:00Z");
    ingest("1.0.0", "2026-03-02T00:00:00Z", "apps/web");
    // A project row without reports (never left by ingest) is listed with a count of 0.
    sqlite3_shell(db_, "INSERT INTO projects VALUES (9, 'r', 'p', 'empty', 't', 't');");

    auto projects = store_->projects().value();
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(projects[0],
              (ProjectRow{1, "github.com/acme/app", ".", "app", "2026-03-05T00:00:00Z", "2026-03-03T00:00:00Z", 3}));
    EXPECT_EQ(projects[1].report_count, 1);
    EXPECT_EQ(projects[2], (ProjectRow{9, "r", "p", "empty", "t", "t", 0}));

    auto one = store_->project(1).value();
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->project, projects[0]);
    EXPECT_EQ(one->body["project"]["commit"], "c3.0.0");

    // The query joins each project to the report with its greatest id, so a project without one
    // yields no row.
    auto latest = store_->latest_reports().value();
    ASSERT_EQ(latest.size(), 2u);  // the project without reports is skipped
    EXPECT_EQ(latest[0].project.id, 1);
    EXPECT_EQ(latest[0].body["lockfile"]["capabilities"][0]["version"], "3.0.0");
    EXPECT_EQ(latest[1].project.path, "apps/web");

    // project() of a row without reports is a database error.
    auto empty = store_->project(9);
    // The project row exists, so this is not the empty optional of an unknown id: the query for
    // its latest report then returns no row, and that is reported as an error.
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind, ErrorKind::source);
}

TEST_F(Queries, CorruptBodyIsCorrupt) {
    ingest("1.0.0", "2026-03-01T00:00:00Z");
    // The value is still text, so the column reads without trouble and the failure comes from
    // parsing the cut-off JSON.
    sqlite3_shell(db_, "UPDATE reports SET body = '[1,';");
    auto one = store_->project(1);
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().kind, ErrorKind::corrupt);
    // One unparsable body fails the whole call; no partial list is returned.
    auto all = store_->latest_reports();
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().kind, ErrorKind::corrupt);
}

TEST_F(Queries, ReportHistoryNewestFirst) {
    // Report i gets id i, version i.0.0 and day i of March, so id 5 is the newest.
    for (int i = 1; i <= 5; ++i) ingest(std::to_string(i) + ".0.0", "2026-03-0" + std::to_string(i) + "T00:00:00Z");
    auto two = store_->report_history(1, 2).value();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].id, 5);
    EXPECT_EQ(two[1].id, 4);
    EXPECT_EQ(two[0].commit, "c5.0.0");
    EXPECT_EQ(two[0].branch, "main");
    // A limit of 0 means no rows, not "no limit", and an unknown project has an empty history.
    EXPECT_TRUE(store_->report_history(1, 0).value().empty());
    EXPECT_TRUE(store_->report_history(42, 10).value().empty());
    EXPECT_EQ(store_->report_history(1, 100).value().size(), 5u);

    EXPECT_EQ(
        to_json(two[1]).dump(),
        R"({"branch":"main","commit":"c4.0.0","digest":")" + two[1].digest +
            R"(","generatedAt":"2026-03-04T00:00:00Z","id":4,"receivedAt":"2026-03-04T00:00:00Z","vornVersion":"0.14.0"})");
}

TEST_F(Queries, EventFilters) {
    // Twelve events over two projects, three kinds and four times.
    std::string inserts =
        "INSERT INTO projects VALUES (1, 'r', 'a', 'a', 't', 't'), (2, 'r', 'b', 'b', 't', 't');"
        "INSERT INTO reports VALUES (1, 1, 't', 't', NULL, NULL, 'v', 'd', '{}'),"
        " (2, 2, 't', 't', 'c2', NULL, 'v', 'd', '{}');";
    // Odd ids belong to project 1 and even ids to project 2; multiples of 3 are drift_detected,
    // multiples of 4 concern lint. Integer division puts three ids on each day: id 8 gives 1 + 7 /
    // 3 = 3, so 3 March. The report id equals the project id because each project has one report,
    // numbered like it.
    for (int id = 1; id <= 12; ++id) {
        int project = id % 2 == 0 ? 2 : 1;
        const char* kind = id % 3 == 0 ? "drift_detected" : "capability_added";
        std::string cap = id % 4 == 0 ? "lint" : "github";
        std::string time = "2026-03-0" + std::to_string(1 + (id - 1) / 3) + "T00:00:00Z";
        inserts += "INSERT INTO events VALUES (" + std::to_string(id) + ", " + std::to_string(project) + ", " +
                   std::to_string(project) + ", '" + kind + "', 'skill', '" + cap + "', 'claude', NULL, " +
                   (project == 2 ? "'c2'" : "NULL") + ", '" + time + "');";
    }
    sqlite3_shell(db_, inserts);

    // Reduces a result to its ids in the order returned, so each case checks the order as well as
    // the selection.
    auto ids = [&](const EventFilter& f) {
        std::vector<std::int64_t> out;
        auto rows = store_->events(f);
        EXPECT_TRUE(rows.has_value());
        for (const EventRow& e : *rows) out.push_back(e.id);
        return out;
    };
    struct Case {
        const char* what;
        EventFilter filter;
        std::vector<std::int64_t> expected;
    };
    // Filters combine with AND. In "all together", project 2 and drift_detected leave 12 and 6,
    // `since` keeps both, and `before` excludes its own value 12, leaving 6. With project 2 left
    // out and a limit of 2, the walk passes over 12, takes 11, passes over 10 and takes 9. The ids
    // in leave_out must be in ascending order, as events() looks them up by binary search.
    const Case cases[] = {
        {"none", {}, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"project", {.project = 2}, {12, 10, 8, 6, 4, 2}},
        {"unknown project", {.project = 7}, {}},
        {"capability", {.capability = "lint"}, {12, 8, 4}},
        {"kind", {.kind = "drift_detected"}, {12, 9, 6, 3}},
        {"kind never stored", {.kind = "policy_gap_added"}, {}},
        {"since includes equal times", {.since = "2026-03-03T00:00:00Z"}, {12, 11, 10, 9, 8, 7}},
        {"before", {.before = 10}, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"limit", {.limit = 3}, {12, 11, 10}},
        {"limit 0", {.limit = 0}, {}},
        {"all together", {.project = 2, .kind = "drift_detected", .since = "2026-03-02T00:00:00Z", .before = 12}, {6}},
        {"a value that looks like SQL is only a value", {.capability = "x' OR '1'='1"}, {}},
        {"a project left out", {.leave_out = {1}}, {12, 10, 8, 6, 4, 2}},
        // The limit counts the events kept, not those passed over.
        {"a project left out and a limit", {.limit = 2, .leave_out = {2}}, {11, 9}},
        {"the project asked for left out", {.project = 1, .leave_out = {1, 2}}, {}},
        {"a project that has no events left out", {.before = 4, .leave_out = {7}}, {3, 2, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(c.filter), c.expected) << c.what;

    // Compares every field of one row: `before` 3 starts the walk at id 2, an even id and so of
    // project 2 with commit c2.
    auto rows = store_->events({.before = 3, .limit = 1}).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (EventRow{2, 2, 2, "capability_added", "skill", "github", "claude", std::nullopt, "c2",
                                 "2026-03-01T00:00:00Z"}));
}

TEST_F(Queries, DefaultLimitIs500) {
    // The recursive query counts from 1 to 501, one more than the default limit. The events are
    // inserted without ids, so SQLite numbers them in turn, and the cut must drop the oldest, id
    // 1.
    std::string sql =
        "INSERT INTO projects VALUES (1, 'r', 'a', 'a', 't', 't');"
        "INSERT INTO reports VALUES (1, 1, 't', 't', NULL, NULL, 'v', 'd', '{}');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501)"
        " INSERT INTO events (project_id, report_id, kind, occurred_at) SELECT 1, 1, 'k', 't' FROM n;";
    sqlite3_shell(db_, sql);
    auto rows = store_->events({}).value();
    ASSERT_EQ(rows.size(), 500u);
    EXPECT_EQ(rows.front().id, 501);
    EXPECT_EQ(rows.back().id, 2);
}

TEST_F(Queries, FirstSeenEventJson) {
    ingest("1.0.0", "2026-03-01T00:00:00Z");
    // Clears the commit so that every optional field of this event prints as null rather than
    // being left out.
    sqlite3_shell(db_, "UPDATE events SET commit_sha = NULL;");
    auto rows = store_->events({.kind = "project_first_seen"}).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(
        to_json(rows[0]).dump(),
        R"({"capabilityId":null,"capabilityType":null,"commit":null,"detail":null,"id":1,"kind":"project_first_seen",)"
        R"("occurredAt":"2026-03-01T00:00:00Z","projectId":1,"reportId":1,"target":null})");
}

TEST_F(Queries, UnreadableColumnIsADatabaseError) {
    ingest("1.0.0", "2026-03-01T00:00:00Z");
    sqlite3_shell(db_, "UPDATE events SET occurred_at = 5;");  // TEXT affinity keeps it text
    ASSERT_TRUE(store_->events({}).has_value());
    // Text affinity does not convert a blob, so the column now really holds another type. events()
    // stops at the first such value and returns the error instead of skipping the row.
    sqlite3_shell(db_, "UPDATE events SET occurred_at = x'00';");
    auto rows = store_->events({});
    ASSERT_FALSE(rows.has_value());
    // What vorn stores is never of another type: such a row is corrupt.
    EXPECT_EQ(rows.error().kind, ErrorKind::corrupt);
    // The column number counts from 0 in the query's select list, where occurred_at is the tenth.
    EXPECT_EQ(rows.error().message, "console database: column 9 (occurred_at) holds a blob, expected text");
}

}  // namespace
}  // namespace vorn::console
