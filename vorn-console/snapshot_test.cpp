#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn-console/events.h"

namespace vorn::console::events {
namespace {

using nlohmann::json;

json body_with(json capabilities, json results) {
    return {{"lockfile", {{"capabilities", std::move(capabilities)}}}, {"check", {{"results", std::move(results)}}}};
}

json record(const char* type, const char* name, const char* target, json extra = json::object()) {
    json r = {{"type", type}, {"name", name}, {"target", target}, {"version", "1.0.0"}};
    r.update(extra);
    return r;
}

json result(const char* type, const char* id, const char* target, json status) {
    json r = {{"type", type}, {"id", id}, {"target", target}};
    if (!status.is_null()) r["status"] = std::move(status);
    return r;
}

TEST(Snapshot, BodiesWithoutCapabilitiesGiveNothing) {
    const json cases[] = {
        json::object(), json::array(), "text", {{"lockfile", {{"capabilities", json::object()}}}}, {{"lockfile", "x"}},
    };
    for (const json& body : cases) {
        Snapshot s = Snapshot::from_report(body);
        EXPECT_TRUE(s.rows.empty()) << body;
        EXPECT_TRUE(s.gaps.empty()) << body;
    }
}

TEST(Snapshot, StatusComesFromTheChecksLaterResultWinning) {
    json caps = {record("skill", "a", "claude"), record("skill", "a", "codex"), record("skill", "a", "cursor"),
                 record("skill", "a", "opencode")};
    json results = {
        result("skill", "a", "claude", "modified"),
        result("skill", "a", "claude", "ok"),              // the later result wins
        result("skill", "a", "codex", nullptr),            // a result without status: empty status
        result("skill", "a", "cursor", 7),                 // not a string: empty status
        result("mcp-server", "a", "opencode", "missing"),  // another type: no result for the row
    };
    Snapshot s = Snapshot::from_report(body_with(caps, results));
    ASSERT_EQ(s.rows.size(), 4u);
    EXPECT_EQ(s.rows[0].status, "ok");
    EXPECT_EQ(s.rows[1].status, "");
    EXPECT_EQ(s.rows[2].status, "");
    EXPECT_EQ(s.rows[3].status, "unknown");
}

TEST(Snapshot, NoCheckMeansUnknown) {
    json body = {{"lockfile", {{"capabilities", {record("skill", "a", "claude")}}}}};
    Snapshot s = Snapshot::from_report(body);
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].status, "unknown");
}

TEST(Snapshot, SourceTexts) {
    struct Case {
        json source;
        const char* expected;
    };
    const Case cases[] = {
        {{{"kind", "git"}, {"url", "https://h/r.git"}, {"ref", "abc"}}, "git:https://h/r.git@abc"},
        {{{"kind", "git"}, {"url", "https://h/r.git"}}, "git:https://h/r.git@"},
        {{{"kind", "pack"}, {"name", "p"}, {"version", "2.0.0"}}, "pack:p@2.0.0"},
        {{{"kind", "local"}, {"path", "./caps/a"}}, "local:./caps/a"},
        {{{"kind", "catalog"}, {"id", "c"}, {"version", 3}}, "catalog:c@"},
        {{{"kind", "oci"}, {"image", "x"}}, "oci"},
        {{{"url", "https://h/r.git"}}, ""},
        {"git", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        json rec = record("skill", "a", "claude");
        if (!c.source.is_null()) rec["source"] = c.source;
        Snapshot s = Snapshot::from_report(body_with({rec}, json::array()));
        ASSERT_EQ(s.rows.size(), 1u);
        EXPECT_EQ(s.rows[0].source, c.expected) << c.source;
    }
}

TEST(Snapshot, EmptyNameDropsTheRowAndItsGaps) {
    json rules = {{"unenforced_rules", {{{"rule", 1}, {"description", "d"}, {"reason", "r"}}}}};
    json caps = {record("policy", "", "codex", rules),
                 json{{"type", "policy"}, {"target", "codex"}, {"unenforced_rules", rules["unenforced_rules"]}},
                 "not an object"};
    Snapshot s = Snapshot::from_report(body_with(caps, json::array()));
    EXPECT_TRUE(s.rows.empty());
    EXPECT_TRUE(s.gaps.empty());
}

TEST(Snapshot, GapRuleNumbers) {
    json entries = json::array();
    const json rules[] = {5, -1, 1.0, "3", nullptr, 18446744073709551615ull};
    for (const json& r : rules) entries.push_back({{"rule", r}, {"description", "d"}, {"reason", "r"}});
    entries.push_back({{"description", "no rule"}});
    json caps = {record("skill", "guard", "codex", {{"unenforced_rules", entries}})};
    Snapshot s = Snapshot::from_report(body_with(caps, json::array()));
    std::vector<std::uint64_t> got;
    for (const Gap& g : s.gaps) got.push_back(g.rule);
    // Sorted by rule, then description: -1, 1.0, "3", null and a missing rule all give 0.
    EXPECT_EQ(got, (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 5, 18446744073709551615ull}));
    EXPECT_EQ(s.gaps[4].description, "no rule");
    EXPECT_EQ(s.gaps[4].reason, "");
    EXPECT_EQ(s.gaps.front().policy, "guard");
    EXPECT_EQ(s.gaps.front().target, "codex");
}

TEST(Snapshot, IdenticalGapsOfOneRecordAreBothKept) {
    json rule = {{"rule", 2}, {"description", "d"}, {"reason", "r"}};
    json caps = {record("policy", "guard", "codex", {{"unenforced_rules", {rule, rule}}})};
    Snapshot s = Snapshot::from_report(body_with(caps, json::array()));
    ASSERT_EQ(s.gaps.size(), 2u);
    EXPECT_EQ(s.gaps[0], s.gaps[1]);
}

TEST(Snapshot, RowsSortedByTypeIdTargetKeepingDuplicatesInOrder) {
    json caps = {
        record("skill", "b", "codex"),
        record("mcp-server", "z", "claude"),
        record("skill", "a", "codex", {{"version", "first"}}),
        record("skill", "a", "claude"),
        record("skill", "a", "codex", {{"version", "second"}}),
    };
    Snapshot s = Snapshot::from_report(body_with(caps, json::array()));
    std::vector<std::string> got;
    for (const InventoryRow& r : s.rows) {
        got.push_back(r.capability_type + "/" + r.capability_id + "/" + r.target + "/" + r.version);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"mcp-server/z/claude/1.0.0", "skill/a/claude/1.0.0", "skill/a/codex/first",
                                             "skill/a/codex/second", "skill/b/codex/1.0.0"}));
    auto grouped = s.by_capability();
    ASSERT_EQ(grouped.size(), 3u);
    auto it = grouped.begin();
    EXPECT_EQ(it->first.first, "mcp-server");
    ++it;
    EXPECT_EQ(it->first.second, "a");
    EXPECT_EQ(it->second.size(), 3u);
}

TEST(Snapshot, MissingTextsAreEmpty) {
    json caps = {{{"name", "a"}, {"type", 3}}};
    Snapshot s = Snapshot::from_report(body_with(caps, json::array()));
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0], (InventoryRow{"", "a", "", "", "", "unknown"}));
}

}  // namespace
}  // namespace vorn::console::events
