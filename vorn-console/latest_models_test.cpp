/*
 * Holds the followers of a store to what the database itself contains. The models receive ingests
 * of their own `Store` directly, and writes of other connections only once `refresh_latest` is
 * called, so the tests change the database both ways and then compare the list with one rebuilt
 * from the stored rows and bodies. Held lists, kept texts, rolled back ingests and bodies that do
 * not parse are covered as well. A second follower that throws on demand shows that a report it
 * did not take is delivered again.
 */
#include "vorn-console/latest_models.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn-console/store_test_support.h"
#include "vorn-console/views.h"

namespace vorn::console::views {
namespace {

using nlohmann::json;
using test::sample_body;
using test::SampleCap;

// The two inventories differ in content, which decides how an ingest counts: going from one to the
// other adds a report, while sending the same one again with a new commit only refreshes the
// latest.
const std::vector<SampleCap> kLint = {{"lint", "skill", "1.0.0", {"claude", "codex"}}};
const std::vector<SampleCap> kLintAndGithub = {{"lint", "skill", "1.1.0", {"claude"}},
                                               {"github", "mcp-server", "0.6.0", {"claude"}, "modified"}};

// The store lies in a file because several tests reach the same database from outside `store_`,
// through the sqlite3 shell or a second `Store`.
class Latest : public test::FileStoreTest {
protected:
    // `at` is the time the store is given for the ingest, separate from the time inside the body.
    // It comes back as the row's `last_report_at`.
    Result<IngestOutcome> ingest(const json& body, const char* at) {
        return store_->ingest_at(test::record_of(body), body, at);
    }

    // The dashboard of the models as the store holds them now, each built
    // from its stored row and body.
    json from_store() {
        auto reports = store_->latest_reports();
        EXPECT_TRUE(reports.has_value());
        std::vector<ProjectModel> models;
        for (ProjectReport& r : *reports) models.emplace_back(std::move(r.project), r.body);
        return projects(models);
    }
};

// Project "b" is ingested before "a", so id order and name order differ and a list sorted by name
// would not pass unnoticed.
TEST_F(Latest, FollowsEveryCommittedIngestInProjectIdOrder) {
    ASSERT_TRUE(ingest(sample_body(kLint, "2026-03-01T09:00:00Z", "c1", "b"), "2026-03-01T09:00:01Z"));
    ASSERT_TRUE(ingest(sample_body(kLint, "2026-03-01T09:00:00Z", "c1", "a"), "2026-03-01T09:00:02Z"));
    auto models = LatestModels::follow(*store_);
    ASSERT_TRUE(models.has_value()) << models.error().message;
    // Held until the end of the test on purpose: while this pointer lives, the list has a second
    // owner, so the first change has to go into a copy.
    const std::shared_ptr<const LatestModels::List> first = (*models)->list();
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ(projects(*first), from_store());

    struct Step {
        const char* name;
        json body;
        const char* at;
        std::vector<std::int64_t> ids;
        std::int64_t report_count;  // of the project the step reports
        const char* commit;
    };
    // The steps build on each other and must run in this order. The second one expects a count of
    // 2 again, because a refresh replaces the latest report instead of adding one.
    const std::vector<Step> steps = {
        {"a newer report replaces the model",
         sample_body(kLintAndGithub, "2026-03-02T09:00:00Z", "c2", "b"),
         "2026-03-02T09:00:01Z",
         {1, 2},
         2,
         "c2"},
        {"a refreshed report (same content, new commit) too",
         sample_body(kLintAndGithub, "2026-03-03T09:00:00Z", "c3", "b"),
         "2026-03-03T09:00:01Z",
         {1, 2},
         2,
         "c3"},
        {"a new project is added in id order",
         sample_body(kLint, "2026-03-04T09:00:00Z", "c4", "c"),
         "2026-03-04T09:00:01Z",
         {1, 2, 3},
         1,
         "c4"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        auto outcome = ingest(s.body, s.at);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
        const auto list = (*models)->list();
        std::vector<std::int64_t> ids;
        for (const ProjectModel& m : *list) ids.push_back(m.row().id);
        EXPECT_EQ(ids, s.ids);
        // Ids are handed out from 1 without gaps here, so the model of project 3 is at index 2.
        const ProjectModel& changed = (*list)[static_cast<std::size_t>(outcome->project_id - 1)];
        EXPECT_EQ(changed.row().report_count, s.report_count);
        EXPECT_EQ(changed.row().last_report_at, s.at);
        EXPECT_EQ(changed.commit(), s.commit);
        EXPECT_EQ(projects(*list), from_store());
    }
    // A list taken earlier is left as it was.
    EXPECT_EQ(first->size(), 2u);
    // Index 0 is project "b", which by now has two reports and commit "c3" in the current list.
    // The held list must still show one report and "c1".
    EXPECT_EQ((*first)[0].row().report_count, 1);
    EXPECT_EQ((*first)[0].commit(), "c1");
}

// The follower may learn of a report only if its transaction commits; otherwise the models would
// show something the database does not have.
TEST_F(Latest, AFailedIngestChangesNothing) {
    ASSERT_TRUE(ingest(sample_body(kLint, "2026-03-01T09:00:00Z", "c1"), "2026-03-01T09:00:01Z"));
    auto models = LatestModels::follow(*store_);
    ASSERT_TRUE(models.has_value()) << models.error().message;
    const json before = projects(*(*models)->list());

    // Another connection makes the next inventory write fail inside the
    // ingest's transaction.
    test::sqlite3_shell(db_,
                        "CREATE TRIGGER refuse BEFORE INSERT ON inventory BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto failed = ingest(sample_body(kLintAndGithub, "2026-03-02T09:00:00Z", "c2"), "2026-03-02T09:00:01Z");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(projects(*(*models)->list()), before);
    EXPECT_EQ(before, from_store());

    // The trigger is part of the database, not of the shell's connection, so it would refuse the
    // retry too if it stayed.
    test::sqlite3_shell(db_, "DROP TRIGGER refuse;");
    // The very report that was refused is sent again. It counts as the second, not the third,
    // which shows that the failed attempt left no row behind.
    ASSERT_TRUE(ingest(sample_body(kLintAndGithub, "2026-03-02T09:00:00Z", "c2"), "2026-03-02T09:00:01Z"));
    const json after = projects(*(*models)->list());
    EXPECT_EQ(after, from_store());
    EXPECT_EQ(after["projects"][0]["reportCount"], 2);
    EXPECT_EQ(after["projects"][0]["status"], "drift");
}

TEST_F(Latest, ARenderedViewIsKeptUntilTheNextIngest) {
    ASSERT_TRUE(ingest(sample_body(kLint, "2026-03-01T09:00:00Z", "c1"), "2026-03-01T09:00:01Z"));
    auto models = LatestModels::follow(*store_);
    ASSERT_TRUE(models.has_value()) << models.error().message;
    int renders = 0;
    // The counter is the only way to tell a kept text from one made again, since both read the
    // same.
    auto render = [&renders](const LatestModels::List& list) {
        ++renders;
        return projects(list)["projects"][0]["commit"].get<std::string>();
    };
    EXPECT_EQ(*(*models)->rendered("commit", render), "c1");
    EXPECT_EQ(*(*models)->rendered("commit", render), "c1");
    EXPECT_EQ(renders, 1);
    // The ingest ends in `put`, which drops every kept text. The next call therefore renders once
    // more, and the one after it is served from the kept text: two renders for four calls.
    ASSERT_TRUE(ingest(sample_body(kLint, "2026-03-02T09:00:00Z", "c2"), "2026-03-02T09:00:01Z"));
    EXPECT_EQ(*(*models)->rendered("commit", render), "c2");
    EXPECT_EQ(*(*models)->rendered("commit", render), "c2");
    EXPECT_EQ(renders, 2);
}

// Each step writes behind the back of `store_`, and the models must not catch up until
// `refresh_latest` is called.
TEST_F(Latest, RefreshFollowsWhatAnotherConnectionStores) {
    std::vector<std::string> unreadable;
    auto models = LatestModels::follow(*store_, [&unreadable](const ProjectRow& p, const VornError& e) {
        unreadable.push_back(p.name + ": " + e.message);
    });
    ASSERT_TRUE(models.has_value()) << models.error().message;
    // A second store on the same directory. The models follow only `store_`, so what `other`
    // ingests does not reach them by itself.
    auto other = Store::open(tmp_.path());
    ASSERT_TRUE(other.has_value()) << other.error().message;
    auto by_other = [&other](const json& body, const char* at) {
        auto stored = other->ingest_at(test::record_of(body), body, at);
        EXPECT_TRUE(stored.has_value()) << stored.error().message;
    };
    // Cuts the newest report's body down to a lone opening brace, while the row and its other
    // columns stay as they were.
    const std::string not_json = "UPDATE reports SET body = '{' WHERE id = (SELECT MAX(id) FROM reports);";

    struct Step {
        const char* name;
        // Run just before the refresh. The writes are cumulative, so a step's expected commits
        // hold only after all the steps above it.
        std::function<void()> write;
        bool changed;                      // what refresh_latest answers
        std::vector<std::string> commits;  // of the models, in project id order
        bool readable = true;              // every stored latest body parses
    };
    const std::vector<Step> steps = {
        {"nothing stored yet", [] {}, false, {}},
        {"a new project",
         [&] { by_other(sample_body(kLint, "2026-03-01T09:00:00Z", "c1", "a", "a"), "2026-03-01T09:00:01Z"); },
         true,
         {"c1"}},
        {"a newer report",
         [&] { by_other(sample_body(kLintAndGithub, "2026-03-02T09:00:00Z", "c2", "a", "a"), "2026-03-02T09:00:01Z"); },
         true,
         {"c2"}},
        // Same content, same second: only the commit tells it apart.
        {"a refreshed report",
         [&] { by_other(sample_body(kLintAndGithub, "2026-03-02T09:00:00Z", "c3", "a", "a"), "2026-03-02T09:00:01Z"); },
         true,
         {"c3"}},
        {"a key, which no view shows",
         [&] { ASSERT_TRUE(other->create_key("ci", std::nullopt).has_value()); },
         false,
         {"c3"}},
        {"a second project",
         [&] { by_other(sample_body(kLint, "2026-03-03T09:00:00Z", "c4", "b", "b"), "2026-03-03T09:00:01Z"); },
         true,
         {"c3", "c4"}},
        {"a second project's report that does not parse",
         [&] {
             // The report is stored whole and spoiled before `store_` looks again, so "c5" never
             // becomes a model. The project leaves the list instead of falling back to "c4", which
             // returns only when the broken report is deleted.
             by_other(sample_body(kLintAndGithub, "2026-03-04T09:00:00Z", "c5", "b", "b"), "2026-03-04T09:00:01Z");
             test::sqlite3_shell(db_, not_json);
         },
         true,
         {"c3"},
         false},
        {"that report removed",
         [&] { test::sqlite3_shell(db_, "DELETE FROM reports WHERE id = (SELECT MAX(id) FROM reports);"); },
         true,
         {"c3", "c4"}},
        {"the first project removed",
         [&] {
             // Deletes the reports before the project they belong to. The refresh then finds the
             // project missing, and its model has to go while "c4" of the second project stays.
             test::sqlite3_shell(db_, "DELETE FROM reports WHERE project_id = 1; DELETE FROM projects WHERE id = 1;");
         },
         true,
         {"c4"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.write();
        auto refreshed = store_->refresh_latest();
        ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message;
        EXPECT_EQ(*refreshed, s.changed);
        const auto list = (*models)->list();
        std::vector<std::string> commits;
        // A model without a commit is listed as an empty text, so it fails the comparison below
        // instead of being passed over.
        for (const ProjectModel& m : *list) commits.push_back(m.commit().value_or(""));
        EXPECT_EQ(commits, s.commits);
        // The store's own reading fails on a body that does not parse.
        if (s.readable) {
            EXPECT_EQ(projects(*list), from_store());
        }
        // Asked again with nothing new, nothing changes.
        refreshed = store_->refresh_latest();
        ASSERT_TRUE(refreshed.has_value());
        EXPECT_FALSE(*refreshed);
    }
    // One note for the whole run, although the broken body was still there at the second refresh
    // of its step: an unchanged report is not told twice.
    EXPECT_EQ(unreadable, std::vector<std::string>{"b: EOF while parsing an object at line 1 column 1"});
}

// A follower whose next `put` throws once it is armed.
class ThrowingFollower : public LatestFollower {
public:
    // Disarms itself before throwing, so exactly one delivery fails and the next one succeeds
    // without help from the test. The failed id is not recorded, which keeps `put_ids` a list of
    // completed deliveries.
    void put(const ProjectRow& project, const nlohmann::json&) override {
        if (armed) {
            armed = false;
            throw std::runtime_error("out of memory");
        }
        put_ids.push_back(project.id);
    }
    void unreadable(const ProjectRow&, const VornError&) override {}
    // Not affected by `armed`: only `put` can fail.
    void gone(std::int64_t project_id) override { gone_ids.push_back(project_id); }

    bool armed = false;
    std::vector<std::int64_t> put_ids;
    std::vector<std::int64_t> gone_ids;
};

// The store has to remember which deliveries failed, or the follower would stay behind until the
// project's next report.
TEST_F(Latest, AReportAFollowerFailedToTakeIsToldAtTheNextRefresh) {
    auto follower = std::make_shared<ThrowingFollower>();
    // Followed while the store is empty and before arming, so the throw is spent on the ingest
    // below and not on the first reading.
    ASSERT_TRUE(store_->follow_latest(follower).has_value());
    follower->armed = true;
    // The report is stored whatever the follower did with it.
    auto stored = ingest(sample_body(kLint, "2026-03-01T09:00:00Z", "c1"), "2026-03-01T09:00:01Z");
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_TRUE(follower->put_ids.empty());

    auto refreshed = store_->refresh_latest();
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message;
    EXPECT_TRUE(*refreshed);
    // The refresh counts as a change even though no one else wrote: it delivers the report that
    // was missed. The second refresh must not deliver it again.
    EXPECT_EQ(follower->put_ids, std::vector<std::int64_t>{1});
    refreshed = store_->refresh_latest();
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_FALSE(*refreshed);
    EXPECT_EQ(follower->put_ids, std::vector<std::int64_t>{1});

    // A newer report the follower fails to take, then the project removed
    // by another writer: the follower is told it is gone.
    follower->armed = true;
    ASSERT_TRUE(ingest(sample_body(kLintAndGithub, "2026-03-02T09:00:00Z", "c2"), "2026-03-02T09:00:01Z"));
    // Empties the tables that hang on a project before the projects themselves. The missed second
    // report is gone too, so there is nothing left to put.
    test::sqlite3_shell(db_, "DELETE FROM events; DELETE FROM inventory; DELETE FROM reports; DELETE FROM projects;");
    refreshed = store_->refresh_latest();
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message;
    EXPECT_TRUE(*refreshed);
    EXPECT_EQ(follower->put_ids, std::vector<std::int64_t>{1});
    // `put_ids` keeps its single entry from the first part, and the removal is told once, although
    // the last `put` for this project had failed.
    EXPECT_EQ(follower->gone_ids, std::vector<std::int64_t>{1});
}

// Following an empty store succeeds, and `list` gives an empty list rather than a null pointer.
TEST_F(Latest, AnEmptyStoreHasNoModels) {
    auto models = LatestModels::follow(*store_);
    ASSERT_TRUE(models.has_value()) << models.error().message;
    EXPECT_TRUE((*models)->list()->empty());
}

}  // namespace
}  // namespace vorn::console::views
