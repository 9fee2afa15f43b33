/*
 * Checks the harnesses and policies views on models built in memory by the shared test helpers.
 * Most expectations compare the compact JSON text as a whole, so key order, array order and null
 * values are all pinned down along with the numbers. The smaller tests read single fields to
 * isolate one rule, such as when a policy counts as mixed or which row supplies the latest
 * version.
 */
#include <gtest/gtest.h>

#include "vorn-console/views.h"
#include "vorn-console/views_test_support.h"

namespace vorn::console::views {
namespace {

using namespace views::test;

// With no models the collections must still appear as empty arrays and an empty object, not as
// null.
TEST(HarnessView, NoProjects) {
    EXPECT_EQ(compact(harnesses({})), R"({"harnesses":[],"projects":[],"totals":{}})");
    EXPECT_EQ(compact(policies({})), R"({"gaps":[],"policies":[],"projectsWithoutPolicy":[]})");
}

// Covers two orders at once. Object keys sort by bytes, so "open-agents" precedes "opencode"
// because "-" is below "c", while the arrays list opencode first. Project 1 has two opencode rows
// but adds 1 to the totals, and project 2 has no rows yet still gets an entry with empty counts.
TEST(HarnessView, ArraysInHarnessOrderObjectsInByteOrder) {
    std::vector<ProjectModel> models;
    models.push_back(model(
        1, {{"a", "skill", "1.0.0", {"opencode", "open-agents", "claude"}}, {"b", "skill", "1.0.0", {"opencode"}}}));
    models.push_back(model(2, {}));
    models.push_back(model(3, {{"a", "skill", "1.0.0", {"zed", "\xc3\xa9t\xc3\xa9", "open-agents"}}}));
    // The pieces with \x escapes are ordinary literals, because a raw string would keep the
    // backslashes as text.
    EXPECT_EQ(compact(harnesses(models)),
              "{\"harnesses\":[\"claude\",\"opencode\",\"open-agents\",\"zed\",\"\xc3\xa9t\xc3\xa9\"],"
              R"("projects":[)"
              R"({"counts":{"claude":1,"open-agents":1,"opencode":2},"id":1,"name":"p1","path":".",)"
              R"("repository":"github.com/acme/app"},)"
              R"({"counts":{},"id":2,"name":"p2","path":".","repository":"github.com/acme/app"},)"
              "{\"counts\":{\"open-agents\":1,\"zed\":1,\"\xc3\xa9t\xc3\xa9\":1},"
              R"("id":3,"name":"p3","path":".","repository":"github.com/acme/app"}],)"
              "\"totals\":{\"claude\":1,\"open-agents\":2,\"opencode\":1,\"zed\":1,\"\xc3\xa9t\xc3\xa9\":1}}");
}

TEST(PolicyView, OnePolicyAcrossProjects) {
    std::vector<ProjectModel> models;
    // Three harnesses at one version; two gaps of this policy and one of another.
    json first = body_of({{"guard", "policy", "1.0.0", {"opencode", "claude", "open-agents"}},
                          {"audit", "policy", "2.0.0", {"claude"}}});
    // Gaps go into the body before the model is built from it below, so that its snapshot includes
    // them.
    add_gap(first, "guard", "claude", 1);
    add_gap(first, "guard", "opencode", 2);
    models.emplace_back(project_row(1, "one"), first);
    // Versions differ between its harnesses; outdated on its second target only.
    models.push_back(model(2, {{"guard", "policy", "1.1.0", {"claude"}}, {"guard", "policy", "1.0.0", {"codex"}}},
                           json::array({outdated_row("policy", "guard", "codex", "1.2.0")})));
    const json view = policies(models);
    // Stops on a wrong size, as the following checks index both policies.
    ASSERT_EQ(view["policies"].size(), 2u);
    // audit comes first although the body lists guard first, because policies are sorted by id.
    // Its gapCount is 0 since both gaps name guard.
    EXPECT_EQ(compact(view["policies"][0]),
              R"({"id":"audit","mixed":false,"projectCount":1,"usage":[{"gapCount":0,"id":1,"latest":null,)"
              R"("name":"one","outdated":false,"path":".","repository":"github.com/acme/app","targets":["claude"],)"
              R"("version":"2.0.0"}],"versions":[{"projects":1,"version":"2.0.0"}]})");
    // For project 2 the version is 1.1.0, from the claude row that sorts first, while latest is
    // 1.2.0, from the outdated codex row. Version 1.0.0 counts 2 projects: the three harnesses of
    // project 1 count once, and project 2 adds its codex row.
    EXPECT_EQ(compact(view["policies"][1]),
              R"({"id":"guard","mixed":true,"projectCount":2,"usage":[)"
              R"({"gapCount":2,"id":1,"latest":null,"name":"one","outdated":false,"path":".",)"
              R"("repository":"github.com/acme/app","targets":["claude","opencode","open-agents"],"version":"1.0.0"},)"
              R"({"gapCount":0,"id":2,"latest":"1.2.0","name":"p2","outdated":true,"path":".",)"
              R"("repository":"github.com/acme/app","targets":["claude","codex"],"version":"1.1.0"}],)"
              R"("versions":[{"projects":2,"version":"1.0.0"},{"projects":1,"version":"1.1.0"}]})");
    EXPECT_EQ(view["gaps"].size(), 2u);
    EXPECT_EQ(compact(view["projectsWithoutPolicy"]), "[]");
}

// Each project has a single version here, so mixed can only come from a difference between
// projects.
TEST(PolicyView, MixedOnlyWithTwoVersions) {
    struct Case {
        std::string second_version;
        bool mixed;
    };
    for (const Case& c : std::vector<Case>{{"1.0.0", false}, {"1.1.0", true}}) {
        std::vector<ProjectModel> models;
        models.push_back(model(1, {{"guard", "policy", "1.0.0", {"claude"}}}));
        models.push_back(model(2, {{"guard", "policy", c.second_version, {"claude"}}}));
        EXPECT_EQ(policies(models)["policies"][0]["mixed"], c.mixed) << c.second_version;
    }
}

TEST(PolicyView, FirstOutdatedRowWithoutLatest) {
    std::vector<ProjectModel> models;
    // claude precedes codex and is outdated without a latest version, so the expected latest is
    // null and not the 1.2.0 of codex.
    models.push_back(model(1, {{"guard", "policy", "1.0.0", {"claude", "codex"}}},
                           json::array({outdated_row("policy", "guard", "claude", nullptr),
                                        outdated_row("policy", "guard", "codex", "1.2.0")})));
    // Held by value: policies returns a temporary, and a reference into it would dangle after this
    // statement.
    const json usage = policies(models)["policies"][0]["usage"][0];
    EXPECT_EQ(usage["outdated"], true);
    EXPECT_EQ(usage["latest"], nullptr);
}

TEST(PolicyView, ProjectsWithoutPolicy) {
    std::vector<ProjectModel> models;
    // A project with nothing installed is also listed as lacking a policy, with an empty harness
    // array.
    models.push_back(model(1, {}));
    // Gaps of a capability that is not of type "policy": no policy row, gaps still listed.
    json body = body_of({{"guard", "skill", "1.0.0", {"opencode", "open-agents"}}});
    add_gap(body, "guard", "open-agents", 3);
    models.emplace_back(project_row(2, "two"), body);
    // Has a policy row, so it must be missing from projectsWithoutPolicy, and it supplies the one
    // entry in "policies" read at the end.
    models.push_back(model(3, {{"guard", "policy", "1.0.0", {"claude"}}}));
    const json view = policies(models);
    EXPECT_EQ(compact(view["projectsWithoutPolicy"]),
              R"([{"harnesses":[],"id":1,"name":"p1","path":".","repository":"github.com/acme/app"},)"
              R"({"harnesses":["opencode","open-agents"],"id":2,"name":"two","path":".",)"
              R"("repository":"github.com/acme/app"}])");
    EXPECT_EQ(compact(view["gaps"]),
              R"([{"description":"rule 3","name":"two","path":".","policy":"guard","projectId":2,)"
              R"("reason":"no form","repository":"github.com/acme/app","rule":3,"target":"open-agents"}])");
    // The policy of project 3 does not count project 2's gap of the same name.
    EXPECT_EQ(view["policies"][0]["usage"][0]["gapCount"], 0);
}

}  // namespace
}  // namespace vorn::console::views
