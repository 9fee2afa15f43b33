#include "vorn-console/latest_models.h"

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

const std::vector<SampleCap> kLint = {{"lint", "skill", "1.0.0", {"claude", "codex"}}};
const std::vector<SampleCap> kLintAndGithub = {{"lint", "skill", "1.1.0", {"claude"}},
                                               {"github", "mcp-server", "0.6.0", {"claude"}, "modified"}};

class Latest : public test::FileStoreTest {
protected:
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

TEST_F(Latest, FollowsEveryCommittedIngestInProjectIdOrder) {
    ASSERT_TRUE(ingest(sample_body(kLint, "2026-03-01T09:00:00Z", "c1", "b"), "2026-03-01T09:00:01Z"));
    ASSERT_TRUE(ingest(sample_body(kLint, "2026-03-01T09:00:00Z", "c1", "a"), "2026-03-01T09:00:02Z"));
    auto models = LatestModels::follow(*store_);
    ASSERT_TRUE(models.has_value()) << models.error().message;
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
        const ProjectModel& changed = (*list)[static_cast<std::size_t>(outcome->project_id - 1)];
        EXPECT_EQ(changed.row().report_count, s.report_count);
        EXPECT_EQ(changed.row().last_report_at, s.at);
        EXPECT_EQ(changed.commit(), s.commit);
        EXPECT_EQ(projects(*list), from_store());
    }
    // A list taken earlier is left as it was.
    EXPECT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].row().report_count, 1);
    EXPECT_EQ((*first)[0].commit(), "c1");
}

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

    test::sqlite3_shell(db_, "DROP TRIGGER refuse;");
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
    auto render = [&renders](const LatestModels::List& list) {
        ++renders;
        return projects(list)["projects"][0]["commit"].get<std::string>();
    };
    EXPECT_EQ(*(*models)->rendered("commit", render), "c1");
    EXPECT_EQ(*(*models)->rendered("commit", render), "c1");
    EXPECT_EQ(renders, 1);
    ASSERT_TRUE(ingest(sample_body(kLint, "2026-03-02T09:00:00Z", "c2"), "2026-03-02T09:00:01Z"));
    EXPECT_EQ(*(*models)->rendered("commit", render), "c2");
    EXPECT_EQ(*(*models)->rendered("commit", render), "c2");
    EXPECT_EQ(renders, 2);
}

TEST_F(Latest, AnEmptyStoreHasNoModels) {
    auto models = LatestModels::follow(*store_);
    ASSERT_TRUE(models.has_value()) << models.error().message;
    EXPECT_TRUE((*models)->list()->empty());
}

}  // namespace
}  // namespace vorn::console::views
