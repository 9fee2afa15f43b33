// The views over the demonstration data, compared byte for byte with the
// files under testdata/views (times shown relative to the population time).
// VORN_UPDATE_GOLDEN=1 rewrites the files instead of comparing.
#include "vorn-console/views.h"

#include <gtest/gtest.h>

#include "vorn-console/demo_golden_test_support.h"
#include "vorn-console/store.h"
#include "vorn-core/util/json_writer.h"

namespace vorn::console::views {
namespace {

using nlohmann::json;

// Fills an in-memory store with the demonstration data and builds one model per latest report, in
// the order the store returns them. Each test then passes the models to a view and compares the
// result.
class DemoViews : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = Store::open_in_memory();
        ASSERT_TRUE(store.has_value()) << store.error().message;
        golden_.populate(*store);
        auto reports = store->latest_reports();
        ASSERT_TRUE(reports.has_value()) << reports.error().message;
        for (ProjectReport& r : *reports) {
            // Kept at the same index as its model, because the project view takes the stored body
            // as a separate argument.
            bodies_.push_back(r.body);
            models_.emplace_back(std::move(r.project), r.body);
        }
    }

    void expect_golden(const std::string& name, const json& view) const {
        // The qualified name is needed: a bare json here is the nlohmann alias.
        golden_.expect(name, vorn::json::to_compact(view));
    }

    console::test::DemoGolden golden_{"views"};
    std::vector<ProjectModel> models_;
    std::vector<json> bodies_;
};

TEST_F(DemoViews, Dashboard) {
    const json view = projects(models_);
    expect_golden("projects", view);
    // These figures are checked apart from the golden file, so they still hold after the files are
    // rewritten. Five repositories for six projects means that two projects share one.
    EXPECT_EQ(view["summary"]["projects"], 6);
    EXPECT_EQ(view["summary"]["repositories"], 5);
    EXPECT_EQ(view["summary"]["capabilities"], 13);
    EXPECT_EQ(view["summary"]["harnesses"], 5);
    EXPECT_EQ(view["summary"]["driftCount"], 2);
    EXPECT_EQ(view["summary"]["outdatedCount"], 4);
    EXPECT_EQ(view["summary"]["policyGapCount"], 2);
    std::vector<std::string> statuses;
    for (const json& item : view["projects"]) statuses.push_back(item["status"]);
    // A project shows one status, while the summary adds up counts: a single project reads
    // "outdated" although outdatedCount is 4.
    EXPECT_EQ(statuses, (std::vector<std::string>{"gap", "drift", "drift", "outdated", "ok", "gap"}));
}

TEST_F(DemoViews, ProjectDetails) {
    ASSERT_EQ(models_.size(), 6u);
    for (std::size_t i = 0; i < models_.size(); ++i) {
        // Ids in the fresh store start at 1 and follow the model order, so index 0 is project 1
        // and its golden file is project-1.
        EXPECT_EQ(models_[i].row().id, static_cast<std::int64_t>(i + 1));
        const json view = project(models_[i], bodies_[i]);
        expect_golden("project-" + std::to_string(i + 1), view);
        EXPECT_EQ(view["latestReport"], bodies_[i]);
    }
}

TEST_F(DemoViews, Capabilities) {
    const json all = capabilities(models_, std::nullopt);
    expect_golden("capabilities", all);
    // Guards the indexing below, as reading past the end of a const JSON array is undefined.
    ASSERT_GE(all["capabilities"].size(), 3u);
    std::vector<std::string> leaders;
    for (std::size_t i = 0; i < 3; ++i) {
        const json& e = all["capabilities"][i];
        EXPECT_EQ(e["projectCount"], 4);
        leaders.push_back(e["type"].get<std::string>() + "/" + e["id"].get<std::string>());
    }
    // All three are used by 4 projects, so this pins the order among equals: by type, with
    // mcp-server before policy before skill.
    EXPECT_EQ(leaders, (std::vector<std::string>{"mcp-server/github", "policy/infra-guardrails", "skill/code-review"}));
    EXPECT_EQ(all["capabilities"].size(), 13u);

    const json skills = capabilities(models_, "skill");
    expect_golden("capabilities-skill", skills);
    EXPECT_EQ(skills["capabilities"].size(), 5u);
    // The filter is case-sensitive: "Skill" matches no row, yet the list of types stays complete.
    const json upper = capabilities(models_, "Skill");
    expect_golden("capabilities-Skill", upper);
    EXPECT_TRUE(upper["capabilities"].empty());
    EXPECT_EQ(upper["types"], all["types"]);
}

TEST_F(DemoViews, CapabilityDetails) {
    auto review = capability(models_, "skill", "code-review");
    ASSERT_TRUE(review.has_value());
    expect_golden("capability-skill-code-review", *review);
    auto github = capability(models_, "mcp-server", "github");
    ASSERT_TRUE(github.has_value());
    expect_golden("capability-mcp-server-github", *github);
    // "mcp" is only the beginning of the type "mcp-server", and a partial match finds nothing.
    EXPECT_FALSE(capability(models_, "mcp", "github").has_value());
}

TEST_F(DemoViews, HarnessesAndPolicies) {
    const json h = harnesses(models_);
    expect_golden("harnesses", h);
    EXPECT_EQ(vorn::json::to_compact(h["totals"]), R"({"claude":5,"codex":3,"cursor":2,"open-agents":1,"opencode":1})");

    const json p = policies(models_);
    expect_golden("policies", p);
    ASSERT_EQ(p["policies"].size(), 1u);
    const json& guardrails = p["policies"][0];
    EXPECT_EQ(guardrails["id"], "infra-guardrails");
    EXPECT_EQ(guardrails["mixed"], true);
    // The version with more projects leads; by version text alone 1.1.0 would come first. The 3 +
    // 1 projects here and the two without a policy below make up all six.
    EXPECT_EQ(vorn::json::to_compact(guardrails["versions"]),
              R"([{"projects":3,"version":"1.2.0"},{"projects":1,"version":"1.1.0"}])");
    std::vector<std::string> without;
    for (const json& e : p["projectsWithoutPolicy"]) without.push_back(e["name"]);
    // Not alphabetical: data-pipeline comes before admin, so the list is not sorted by name.
    EXPECT_EQ(without, (std::vector<std::string>{"data-pipeline", "admin"}));
}

}  // namespace
}  // namespace vorn::console::views
