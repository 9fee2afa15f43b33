// The views over the demonstration data, compared byte for byte with the
// files under testdata/views (times shown relative to the population time).
// VORN_UPDATE_GOLDEN=1 rewrites the files instead of comparing.
#include "vorn-console/views.h"

#include <cstdlib>
#include <ctime>
#include <regex>

#include <gtest/gtest.h>

#include "vorn-console/demo.h"
#include "vorn-console/store.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utc_time.h"

namespace vorn::console::views {
namespace {

using nlohmann::json;

const std::filesystem::path kGoldenDir = std::filesystem::path(VORN_SOURCE_DIR) / "vorn-console/testdata/views";

std::time_t seconds_of(const std::string& text) {
    std::tm tm{};
    EXPECT_EQ(std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                          &tm.tm_min, &tm.tm_sec),
              6)
        << text;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return timegm(&tm);
}

class DemoViews : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = Store::open_in_memory();
        ASSERT_TRUE(store.has_value()) << store.error().message;
        auto done = demo::populate(*store);
        ASSERT_TRUE(done.has_value()) << done.error().message;
        after_ = seconds_of(utc_now_text());
        auto reports = store->latest_reports();
        ASSERT_TRUE(reports.has_value()) << reports.error().message;
        for (ProjectReport& r : *reports) {
            bodies_.push_back(r.body);
            models_.emplace_back(std::move(r.project), r.body);
        }
    }

    // Every time as "<now-Nm>": N whole minutes before the population, which
    // took its one clock reading before `after_`.
    std::string masked(const json& view) const {
        const std::string text = vorn::json::to_compact(view);
        static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
        std::string out;
        auto last = text.cbegin();
        for (std::sregex_iterator it(text.begin(), text.end(), kTime), end; it != end; ++it) {
            out.append(last, text.cbegin() + it->position());
            out += "<now-" + std::to_string((after_ - seconds_of(it->str())) / 60) + "m>";
            last = text.cbegin() + it->position() + it->length();
        }
        out.append(last, text.cend());
        return out;
    }

    void expect_golden(const std::string& name, const json& view) const {
        const std::filesystem::path file = kGoldenDir / (name + ".json");
        const std::string actual = masked(view);
        if (const char* update = std::getenv("VORN_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
            ASSERT_TRUE(write_file_atomically(file, actual).has_value()) << file;
            return;
        }
        auto expected = read_regular_file(file, 1 << 20);
        ASSERT_TRUE(expected.has_value()) << expected.error().message;
        EXPECT_EQ(actual, *expected) << name;
    }

    std::time_t after_ = 0;
    std::vector<ProjectModel> models_;
    std::vector<json> bodies_;
};

TEST_F(DemoViews, Dashboard) {
    const json view = projects(models_);
    expect_golden("projects", view);
    EXPECT_EQ(view["summary"]["projects"], 6);
    EXPECT_EQ(view["summary"]["repositories"], 5);
    EXPECT_EQ(view["summary"]["capabilities"], 13);
    EXPECT_EQ(view["summary"]["harnesses"], 5);
    EXPECT_EQ(view["summary"]["driftCount"], 2);
    EXPECT_EQ(view["summary"]["outdatedCount"], 4);
    EXPECT_EQ(view["summary"]["policyGapCount"], 2);
    std::vector<std::string> statuses;
    for (const json& item : view["projects"]) statuses.push_back(item["status"]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"gap", "drift", "drift", "outdated", "ok", "gap"}));
}

TEST_F(DemoViews, ProjectDetails) {
    ASSERT_EQ(models_.size(), 6u);
    for (std::size_t i = 0; i < models_.size(); ++i) {
        EXPECT_EQ(models_[i].row().id, static_cast<std::int64_t>(i + 1));
        const json view = project(models_[i], bodies_[i]);
        expect_golden("project-" + std::to_string(i + 1), view);
        EXPECT_EQ(view["latestReport"], bodies_[i]);
    }
}

TEST_F(DemoViews, Capabilities) {
    const json all = capabilities(models_, std::nullopt);
    expect_golden("capabilities", all);
    ASSERT_GE(all["capabilities"].size(), 3u);
    std::vector<std::string> leaders;
    for (std::size_t i = 0; i < 3; ++i) {
        const json& e = all["capabilities"][i];
        EXPECT_EQ(e["projectCount"], 4);
        leaders.push_back(e["type"].get<std::string>() + "/" + e["id"].get<std::string>());
    }
    EXPECT_EQ(leaders, (std::vector<std::string>{"mcp-server/github", "policy/infra-guardrails", "skill/code-review"}));
    EXPECT_EQ(all["capabilities"].size(), 13u);

    const json skills = capabilities(models_, "skill");
    expect_golden("capabilities-skill", skills);
    EXPECT_EQ(skills["capabilities"].size(), 5u);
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
    EXPECT_EQ(vorn::json::to_compact(guardrails["versions"]),
              R"([{"projects":3,"version":"1.2.0"},{"projects":1,"version":"1.1.0"}])");
    std::vector<std::string> without;
    for (const json& e : p["projectsWithoutPolicy"]) without.push_back(e["name"]);
    EXPECT_EQ(without, (std::vector<std::string>{"data-pipeline", "admin"}));
}

}  // namespace
}  // namespace vorn::console::views
