/*
 * Checks the sample data that populate writes into a store and the body that report builds from a
 * spec. Three tests fill fresh in-memory stores, so they share no state, and read projects,
 * histories, events and latest bodies back through the store. Another skips the store and builds
 * one body from specs() with a fixed time. The last one compares two separately filled stores
 * after blanking the time in each body.
 */
#include "vorn-console/demo.h"

#include <regex>

#include <gtest/gtest.h>

#include "vorn-console/store.h"

namespace vorn::console::demo {
namespace {

using nlohmann::json;

// Uses EXPECT and not ASSERT because a gtest ASSERT returns without a value, which a function
// returning a Store cannot do.
Store populated() {
    auto store = Store::open_in_memory();
    EXPECT_TRUE(store.has_value());
    auto done = populate(*store);
    // error() is read only when the result holds an error; a success contributes an empty message.
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message);
    return std::move(*store);
}

// The bodies of every stored report, in report order, with all times blanked.
std::vector<std::string> bodies_without_times(Store& store) {
    std::vector<std::string> out;
    const auto projects = store.projects().value();
    for (const ProjectRow& p : projects) {
        // Every report through the history's digests, and the latest body.
        const auto history = store.report_history(p.id, 10).value();
        // Digests go in unmasked, so the comparison of two runs also demands that they do not vary
        // with the clock.
        for (const ReportSummary& r : history) out.push_back(r.digest);
        auto latest = store.project(p.id).value();
        json body = latest->body;
        // The body's own timestamp differs from run to run and would spoil the comparison.
        body["generatedAt"] = "";
        out.push_back(body.dump());
    }
    return out;
}

TEST(Demo, ProjectsReportsAndEvents) {
    Store store = populated();
    auto projects = store.projects().value();
    std::vector<std::string> names;
    std::vector<std::int64_t> counts;
    for (const ProjectRow& p : projects) {
        names.push_back(p.name);
        counts.push_back(p.report_count);
    }
    // List positions run one behind the ids used below: admin is projects[3] here and id 4 in
    // report_history.
    EXPECT_EQ(names, (std::vector<std::string>{"payments-api", "data-pipeline", "checkout", "admin", "platform-infra",
                                               "mobile"}));
    EXPECT_EQ(counts, (std::vector<std::int64_t>{3, 2, 2, 1, 3, 2}));
    EXPECT_EQ(projects[2].repository, projects[3].repository);
    EXPECT_EQ(projects[2].repository, "github.com/acme/web");
    EXPECT_EQ(projects[2].path, "apps/checkout");
    EXPECT_EQ(projects[3].path, "apps/admin");
    // The limit is far above 43, so the size is the full number of events and not a cut-off page.
    EXPECT_EQ(store.events({.limit = 1000}).value().size(), 43u);

    // admin's second report was deduplicated into its first.
    auto admin = store.report_history(4, 10).value();
    ASSERT_EQ(admin.size(), 1u);
    EXPECT_EQ(admin[0].commit, "b81d0e7");
    // The one remaining row carries the time of the later, deduplicated report, while
    // first_report_at keeps the earlier one.
    EXPECT_EQ(admin[0].received_at, projects[3].last_report_at);
    EXPECT_LT(projects[3].first_report_at, projects[3].last_report_at);
}

TEST(Demo, TimesAndBodies) {
    Store store = populated();
    const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    const auto projects = store.projects().value();
    for (const ProjectRow& p : projects) {
        const auto history = store.report_history(p.id, 10).value();
        for (const ReportSummary& r : history) {
            // regex_match must cover the whole text, so fractional seconds or a numeric offset
            // would fail.
            EXPECT_TRUE(std::regex_match(r.received_at, time)) << r.received_at;
            EXPECT_EQ(r.generated_at, r.received_at);
        }
    }
    auto pipeline = store.project(2).value();
    ASSERT_TRUE(pipeline.has_value());
    EXPECT_EQ(pipeline->body["project"]["dirty"], true);
    EXPECT_EQ(pipeline->body["check"]["valid"], false);
    // Stays false when no dbt-docs result exists, so a missing entry fails the test just as a
    // wrong status does.
    bool dbt_modified = false;
    for (const json& r : pipeline->body["check"]["results"]) {
        if (r["id"] == "dbt-docs") dbt_modified = r["status"] == "modified";
    }
    EXPECT_TRUE(dbt_modified);

    auto infra = store.project(5).value();
    ASSERT_TRUE(infra.has_value());
    for (const json& entry : infra->body["lockfile"]["capabilities"]) EXPECT_FALSE(entry.contains("unenforced_rules"));
}

TEST(Demo, LockEntryShape) {
    auto all = specs();
    json body = report(all[0], all[0].steps[0], "2026-01-01T00:00:00Z");
    // A reference into body, which therefore has to outlive it.
    const json& entry = body["lockfile"]["capabilities"][0];
    EXPECT_EQ(entry["name"], "code-review");
    EXPECT_EQ(entry["target"], "claude");
    EXPECT_EQ(entry["installed_path"], ".claude/skill/code-review");
    EXPECT_EQ(entry["source"]["path"], "skill/code-review");
    EXPECT_EQ(entry["source"]["tag"], "code-review-v2.2.0");
    EXPECT_EQ(entry["sha256"], digest("code-review@2.2.0"));
    // The ref hashes the same name@version text behind a "ref " prefix and keeps 40 characters, so
    // it is not simply a shortened sha256.
    EXPECT_EQ(entry["source"]["ref"], digest("ref code-review@2.2.0").substr(0, 40));
    EXPECT_EQ(body["outdated"].size(), 2u);  // postgres on claude and codex
    EXPECT_EQ(body["outdated"][0]["current"], "1.3.0");
    EXPECT_EQ(body["check"]["valid"], true);
    // The gap sits on the policy's codex entry only.
    int with_rules = 0;
    for (const json& e : body["lockfile"]["capabilities"]) {
        if (e.contains("unenforced_rules")) {
            ++with_rules;
            EXPECT_EQ(e["name"], "infra-guardrails");
            EXPECT_EQ(e["target"], "codex");
            EXPECT_EQ(e["unenforced_rules"][0]["rule"], 4);
        }
    }
    // Without this count the loop would also pass if no entry had the key.
    EXPECT_EQ(with_rules, 1);
}

TEST(Demo, TwoRunsDifferOnlyInTimes) {
    Store a = populated();
    Store b = populated();
    EXPECT_EQ(bodies_without_times(a), bodies_without_times(b));
}

}  // namespace
}  // namespace vorn::console::demo
