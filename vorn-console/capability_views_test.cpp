/*
 * Checks how installed capabilities are grouped and counted across projects. The tests begin with
 * version counting on bare pairs, then feed in-memory project models to the list view and to the
 * view of a single capability. Several tests share one three-project sample, so a change to it
 * shifts expected values in more than one place. Views are mostly compared as compact JSON text,
 * which also pins array order and null values.
 */
#include <gtest/gtest.h>

#include "vorn-console/views.h"
#include "vorn-console/views_test_support.h"

namespace vorn::console::views {
namespace {

using namespace views::test;

// Expects distinct projects to be counted per version, sorted by that count downwards, with ties
// broken by the bytes of the version text. More than one distinct version makes the result mixed.
TEST(VersionCounts, Order) {
    struct Case {
        const char* name;
        std::vector<VersionPair> pairs;
        std::string versions;
        bool mixed;
    };
    // In the fourth case projects 2 and 3 hold 1.9.0 and the repeated row of project 3 adds
    // nothing, so 1.9.0 counts 2 and precedes 1.10.0 with 1. At equal counts 1.10.0 comes first,
    // because '1' sorts before '9'.
    const std::vector<Case> cases = {
        {"none", {}, "[]", false},
        {"one project, many rows",
         {{1, "1.0.0"}, {1, "1.0.0"}, {1, "1.0.0"}},
         R"([{"projects":1,"version":"1.0.0"}])",
         false},
        {"texts, not semantic versions",
         {{1, "1.9.0"}, {2, "1.10.0"}},
         R"([{"projects":1,"version":"1.10.0"},{"projects":1,"version":"1.9.0"}])",
         true},
        {"more projects first",
         {{1, "1.10.0"}, {2, "1.9.0"}, {3, "1.9.0"}, {3, "1.9.0"}},
         R"([{"projects":2,"version":"1.9.0"},{"projects":1,"version":"1.10.0"}])",
         true},
        {"the empty text is a version",
         {{1, ""}, {2, "v1"}, {1, "v1"}},
         R"([{"projects":2,"version":"v1"},{"projects":1,"version":""}])",
         true},
        {"one project at two versions",
         {{4, "1.1.0"}, {4, "1.0.0"}},
         R"([{"projects":1,"version":"1.0.0"},{"projects":1,"version":"1.1.0"}])",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionCounts counts = version_counts(c.pairs);
        EXPECT_EQ(compact(counts.versions), c.versions);
        EXPECT_EQ(counts.mixed, c.mixed);
    }
}

// Without models the list is still a complete object with two empty arrays, while the lookup of
// one capability gives no value at all.
TEST(CapabilitiesView, NoModels) {
    EXPECT_EQ(compact(capabilities({}, std::nullopt)), R"({"capabilities":[],"types":[]})");
    EXPECT_EQ(compact(capabilities({}, "skill")), R"({"capabilities":[],"types":[]})");
    EXPECT_FALSE(capability({}, "skill", "a").has_value());
}

// The rows are meant to collide: review is at 1.9.0 in projects 1 and 2 and also at 1.10.0 in
// project 2, and the type Skill differs from skill only in case.
std::vector<ProjectModel> sample_models() {
    std::vector<ProjectModel> v;
    v.push_back(model(1, {{"review", "skill", "1.9.0", {"codex", "claude"}},
                          {"github", "mcp-server", "0.6.0", {"claude"}},
                          {"lint", "hook", "1.0.0", {"claude"}}}));
    // Only the opencode row of review has an outdated entry, so the usage test can tell it from
    // the open-agents row of the same project.
    v.push_back(model(2,
                      {{"review", "skill", "1.10.0", {"opencode"}},
                       {"review", "skill", "1.9.0", {"open-agents"}},
                       {"github", "mcp-server", "0.6.0", {"cursor"}},
                       {"Upper", "Skill", "1.0.0", {"claude"}}},
                      json::array({outdated_row("skill", "review", "opencode", "2.0.0")})));
    v.push_back(model(3, {{"lint", "hook", "1.0.0", {"claude"}}, {"zz", "tool", "1.0.0", {"claude"}}}));
    return v;
}

TEST(CapabilitiesView, EntriesOrderedByProjectsThenTypeThenId) {
    const json view = capabilities(sample_models(), std::nullopt);
    std::vector<std::string> order;
    for (const json& e : view["capabilities"]) {
        order.push_back(e["type"].get<std::string>() + "/" + e["id"].get<std::string>() + "=" +
                        std::to_string(e["projectCount"].get<int>()));
    }
    // The project count outranks the type: Skill/Upper has one project and so follows
    // skill/review, although its type sorts first.
    EXPECT_EQ(order, (std::vector<std::string>{"hook/lint=2", "mcp-server/github=2", "skill/review=2", "Skill/Upper=1",
                                               "tool/zz=1"}));
    // Capital letters sort before small ones in byte order, which puts Skill ahead of hook.
    EXPECT_EQ(compact(view["types"]), R"(["Skill","hook","mcp-server","skill","tool"])");
    // skill/review: a project listed once however many rows, targets in harness order.
    EXPECT_EQ(compact(view["capabilities"][2]),
              R"({"id":"review","mixed":true,"projectCount":2,"projects":[)"
              R"({"id":1,"name":"p1","path":".","repository":"github.com/acme/app"},)"
              R"({"id":2,"name":"p2","path":".","repository":"github.com/acme/app"}],)"
              R"("targets":["claude","codex","opencode","open-agents"],"type":"skill",)"
              R"("versions":[{"projects":2,"version":"1.9.0"},{"projects":1,"version":"1.10.0"}]})");
}

TEST(CapabilitiesView, TypeFilterIsExact) {
    const std::vector<ProjectModel> models = sample_models();
    // The type list must stay complete under a filter, so one expected text serves every case,
    // including those that match no entry.
    const std::string all_types = R"(["Skill","hook","mcp-server","skill","tool"])";
    struct Case {
        std::optional<std::string> filter;
        std::vector<std::string> ids;
    };
    // The filter compares the whole text with its case: SKILL and mcp find nothing, and policy, a
    // type no sample row has, gives an empty list and not an error.
    const std::vector<Case> cases = {
        {"skill", {"review"}},      {"Skill", {"Upper"}}, {"SKILL", {}}, {"mcp", {}},
        {"mcp-server", {"github"}}, {"policy", {}},       {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.filter);
        const json view = capabilities(models, c.filter);
        std::vector<std::string> ids;
        for (const json& e : view["capabilities"]) ids.push_back(e["id"]);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(compact(view["types"]), all_types);
    }
}

TEST(CapabilityView, UsageAcrossProjects) {
    const std::vector<ProjectModel> models = sample_models();
    auto review = capability(models, "skill", "review");
    ASSERT_TRUE(review.has_value());
    EXPECT_EQ((*review)["projectCount"], 2);
    EXPECT_EQ((*review)["mixed"], true);
    EXPECT_EQ(compact((*review)["versions"]),
              R"([{"projects":2,"version":"1.9.0"},{"projects":1,"version":"1.10.0"}])");
    // Two rows from project 1 and two from project 2 make four, while projectCount stays 2. The
    // size is asserted because indexes 2 and 3 are read below.
    ASSERT_EQ((*review)["usage"].size(), 4u);
    // Models in order, each model's rows in snapshot order.
    std::vector<std::string> places;
    for (const json& u : (*review)["usage"]) {
        places.push_back(std::to_string(u["projectId"].get<int>()) + ":" + u["target"].get<std::string>());
    }
    // open-agents precedes opencode because '-' sorts before 'c', although the sample lists
    // opencode first.
    EXPECT_EQ(places, (std::vector<std::string>{"1:claude", "1:codex", "2:open-agents", "2:opencode"}));
    EXPECT_EQ(compact((*review)["usage"][3]),
              R"({"latest":"2.0.0","name":"p2","outdated":true,"path":".","projectId":2,)"
              R"("repository":"github.com/acme/app","source":"local:caps/review","status":"ok",)"
              R"("target":"opencode","version":"1.10.0"})");
    // This row belongs to the same project and capability as the outdated one, so the outdated
    // mark must not spread to the other targets.
    EXPECT_EQ((*review)["usage"][2]["outdated"], false);
    EXPECT_EQ((*review)["usage"][2]["latest"], nullptr);
}

// Versions count projects and usage counts rows: two targets at one version give one version entry
// but two usage rows.
TEST(CapabilityView, OneProjectTwoTargets) {
    std::vector<ProjectModel> same;
    same.push_back(model(1, {{"a", "skill", "1.0.0", {"claude", "codex"}}}));
    auto view = capability(same, "skill", "a");
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(compact((*view)["versions"]), R"([{"projects":1,"version":"1.0.0"}])");
    EXPECT_EQ((*view)["mixed"], false);
    EXPECT_EQ((*view)["projectCount"], 1);
    EXPECT_EQ((*view)["usage"].size(), 2u);

    // Two versions inside one project are enough to be mixed. The project counts under both, so
    // the version counts add up to 2 while projectCount stays 1.
    std::vector<ProjectModel> split;
    split.push_back(model(1, {{"a", "skill", "1.0.0", {"claude"}}, {"a", "skill", "1.1.0", {"codex"}}}));
    view = capability(split, "skill", "a");
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ((*view)["mixed"], true);
    EXPECT_EQ((*view)["projectCount"], 1);
    EXPECT_EQ(compact((*view)["versions"]), R"([{"projects":1,"version":"1.0.0"},{"projects":1,"version":"1.1.0"}])");
}

TEST(CapabilityView, NoneForUnknownNames) {
    const std::vector<ProjectModel> models = sample_models();
    // Each pair misses a sample entry by one detail: a shortened type, an id found only under
    // another type, a different case in the type or the id, or a shortened id.
    for (const auto& [type, id] : std::vector<std::pair<std::string, std::string>>{
             {"mcp", "github"}, {"skill", "github"}, {"Skill", "review"}, {"skill", "Review"}, {"skill", "revie"}}) {
        EXPECT_FALSE(capability(models, type, id).has_value()) << type << "/" << id;
    }
}

}  // namespace
}  // namespace vorn::console::views
