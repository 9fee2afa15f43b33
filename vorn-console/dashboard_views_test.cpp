/*
 * Checks the dashboard summary, the project list and the detail of one project. Models are made
 * directly from hand-written bodies, except in the last test, which ingests two reports into an
 * in-memory store and builds the models from what it reads back. The expected summaries keep
 * numbers that count distinct values (capabilities, harnesses, repositories) apart from those
 * added up over projects (drift, outdated, gaps).
 */
#include <gtest/gtest.h>

#include "vorn-console/views.h"
#include "vorn-console/views_test_support.h"

namespace vorn::console::views {
namespace {

using namespace views::test;

// Zero models must still give the full set of summary keys, with null for the time because there
// is no report to take it from.
TEST(DashboardView, NoProjects) {
    EXPECT_EQ(compact(projects({})),
              R"({"projects":[],"summary":{"capabilities":0,"driftCount":0,"harnesses":0,"lastReportAt":null,)"
              R"("outdatedCount":0,"policyGapCount":0,"projects":0,"repositories":0}})");
}

TEST(DashboardView, DistinctAndSummedCounts) {
    struct Case {
        const char* name;
        std::vector<ProjectModel> models;
        std::string summary;
    };
    // Cases are moved in one at a time; a braced list would have to copy every model.
    std::vector<Case> cases;
    // One capability on two targets gives 1 capability and 2 harnesses, since a capability is told
    // apart by type and id, not by target.
    cases.push_back({"one capability on two harnesses",
                     [] {
                         std::vector<ProjectModel> v;
                         v.push_back(model(1, {{"a", "skill", "1.0.0", {"claude", "codex"}}}));
                         return v;
                     }(),
                     R"({"capabilities":1,"driftCount":0,"harnesses":2,"lastReportAt":"2026-03-01T10:00:00Z",)"
                     R"("outdatedCount":0,"policyGapCount":0,"projects":1,"repositories":1})"});
    // Three rows are modified, two in project 1 and one in project 2, yet driftCount is 2: a
    // capability counts once per project, however many targets it has there. outdatedCount behaves
    // the same way. The second project also gets an outdated row for codex, where it has nothing
    // installed, and still adds only 1.
    cases.push_back({"one capability drifted and outdated in two projects of one repository",
                     [] {
                         std::vector<ProjectModel> v;
                         const json stale = json::array({outdated_row("skill", "a", "claude", "2.0.0"),
                                                         outdated_row("skill", "a", "codex", "2.0.0")});
                         v.emplace_back(project_row(1, "web", "github.com/acme/web", "apps/web"),
                                        body_of({{"a", "skill", "1.0.0", {"claude", "codex"}, "modified"}}, stale));
                         v.emplace_back(project_row(2, "admin", "github.com/acme/web", "apps/admin"),
                                        body_of({{"a", "skill", "1.0.0", {"claude"}, "modified"}}, stale));
                         return v;
                     }(),
                     R"({"capabilities":1,"driftCount":2,"harnesses":2,"lastReportAt":"2026-03-01T10:00:00Z",)"
                     R"("outdatedCount":2,"policyGapCount":0,"projects":2,"repositories":1})"});
    // guard as a policy and guard as a skill are two capabilities. The gaps add up to 2 + 1 = 3,
    // and claude, codex and cursor make 3 harnesses.
    cases.push_back({"gaps add up, capabilities of one id and two types stay two",
                     [] {
                         std::vector<ProjectModel> v;
                         json first = body_of({{"guard", "policy", "1.0.0", {"claude", "codex"}}});
                         add_gap(first, "guard", "codex", 1);
                         add_gap(first, "guard", "codex", 2);
                         json second = body_of({{"guard", "skill", "1.0.0", {"cursor"}}});
                         add_gap(second, "guard", "cursor", 1);
                         v.emplace_back(project_row(1, "one", "github.com/acme/one"), first);
                         v.emplace_back(project_row(2, "two", "github.com/acme/two"), second);
                         return v;
                     }(),
                     R"({"capabilities":2,"driftCount":0,"harnesses":3,"lastReportAt":"2026-03-01T10:00:00Z",)"
                     R"("outdatedCount":0,"policyGapCount":3,"projects":2,"repositories":2})"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json view = projects(c.models);
        EXPECT_EQ(compact(view["summary"]), c.summary);
        // A wrong length must end the test here, because the loop below indexes the view by the
        // number of models.
        ASSERT_EQ(view["projects"].size(), c.models.size());
        for (std::size_t i = 0; i < c.models.size(); ++i) EXPECT_EQ(view["projects"][i], c.models[i].list_item());
    }
}

TEST(DashboardView, KeepsOrderAndTakesTheGreatestTime) {
    // The greatest time sits in the middle, so taking the first or the last model's time would
    // fail. The ids run 3, 1, 2 and the names c, a, b, so a list sorted by id, name or time would
    // be noticed too.
    std::vector<ProjectModel> models;
    models.emplace_back(project_row(3, "c", "r", ".", "2026-03-01T10:00:00Z"), body_of({}));
    models.emplace_back(project_row(1, "a", "r", ".", "2026-03-02T08:00:00Z"), body_of({}));
    models.emplace_back(project_row(2, "b", "r", ".", "2026-02-28T23:59:59Z"), body_of({}));
    const json view = projects(models);
    EXPECT_EQ(view["summary"]["lastReportAt"], "2026-03-02T08:00:00Z");
    std::vector<std::string> names;
    for (const json& p : view["projects"]) names.push_back(p["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b"}));
}

TEST(ProjectView, DetailWithGaps) {
    json body = body_of({{"guard", "policy", "1.0.0", {"claude", "codex"}}, {"a", "skill", "1.0.0", {"claude"}}});
    // The codex gap is added first but expected last, so the view must not simply echo the order
    // of insertion.
    add_gap(body, "guard", "codex", 7);
    add_gap(body, "guard", "claude", 2);
    // A key with nested values, a null and escaped characters would be lost or altered if the
    // report were rebuilt from the model instead of passed through.
    body["extra"] = {{"z", 1}, {"a", {{"y", nullptr}, {"b", "text \"quoted\"\n"}}}};
    ProjectModel m(project_row(9, "svc", "github.com/acme/mono", "services/svc"), body);
    const json view = project(m, body);
    EXPECT_EQ(view["project"], m.list_item());
    // guard is installed on two targets and a on one, which makes three rows and puts a at index
    // 2.
    ASSERT_EQ(view["capabilities"].size(), 3u);
    EXPECT_EQ(view["capabilities"][0]["id"], "guard");
    EXPECT_EQ(view["capabilities"][2]["id"], "a");
    EXPECT_EQ(compact(view["policyGaps"]),
              R"([{"description":"rule 2","name":"svc","path":"services/svc","policy":"guard","projectId":9,)"
              R"("reason":"no form","repository":"github.com/acme/mono","rule":2,"target":"claude"},)"
              R"({"description":"rule 7","name":"svc","path":"services/svc","policy":"guard","projectId":9,)"
              R"("reason":"no form","repository":"github.com/acme/mono","rule":7,"target":"codex"}])");
    // The stored body whole, every key kept and written in byte order.
    EXPECT_EQ(view["latestReport"], body);
    // Comparing JSON values cannot show the order of keys, so the text is searched as well.
    // nlohmann's default object sorts its keys, hence a comes before z although z is written first
    // above.
    const std::string text = compact(view);
    EXPECT_NE(text.find(R"("extra":{"a":{"b":"text \"quoted\"\n","y":null},"z":1})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("generatedAt":"2026-03-01T10:00:00Z")"), std::string::npos);
}

TEST(ProjectView, DetailWithoutGaps) {
    ProjectModel m = model(1, {{"a", "skill", "1.0.0", {"claude"}}});
    // The report given here is empty while the model has a capability, which proves that the
    // capability rows come from the model and not from the second argument.
    const json view = project(m, json::object());
    EXPECT_EQ(compact(view["policyGaps"]), "[]");
    EXPECT_EQ(compact(view["latestReport"]), "{}");
    EXPECT_EQ(view["capabilities"][0], to_json(m.capabilities()[0]));
}

// The models as the read API builds them: hand-written bodies ingested and
// read back as every project's latest report.
TEST(DashboardView, FromStoredReports) {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store.has_value());
    json first = console::test::sample_body({{"a", "skill", "1.0.0", {"claude"}}}, "2026-03-01T10:00:00Z");
    // Same capability at another version in another project: the version is not part of what makes
    // a capability distinct, so the summary still counts 1. Only this body is modified and
    // outdated, so those two counts are 1 as well.
    json second = console::test::sample_body({{"a", "skill", "1.1.0", {"claude"}, "modified"}}, "2026-03-01T11:00:00Z",
                                             "beef", "sub", "sub");
    second["outdated"] = json::array({outdated_row("skill", "a", "claude", "2.0.0")});
    // The receive time of each ingest equals the time inside its body, so lastReportAt is 11:00 by
    // either.
    for (const auto& [body, at] : {std::pair{first, "2026-03-01T10:00:00Z"}, {second, "2026-03-01T11:00:00Z"}}) {
        ASSERT_TRUE(store->ingest_at(console::test::record_of(body), body, at).has_value());
    }
    auto reports = store->latest_reports();
    ASSERT_TRUE(reports.has_value());
    std::vector<ProjectModel> models;
    // The reference is not const, so that the project row can be moved out of the report. The
    // reports must not be used after this loop.
    for (ProjectReport& r : *reports) models.emplace_back(std::move(r.project), r.body);
    EXPECT_EQ(compact(projects(models)["summary"]),
              R"({"capabilities":1,"driftCount":1,"harnesses":1,"lastReportAt":"2026-03-01T11:00:00Z",)"
              R"("outdatedCount":1,"policyGapCount":0,"projects":2,"repositories":1})");
}

}  // namespace
}  // namespace vorn::console::views
