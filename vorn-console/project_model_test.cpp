/*
 * The tests build report bodies with the shared helpers, make a `ProjectModel` from each and
 * compare what it derives with tables of expected values. Much of the input is deliberately
 * malformed, since the model must turn a bad body into defaults and not fail. Statuses and counts
 * are mostly read through `list_item`, so the JSON that the dashboard gets is covered along with
 * the methods behind it. The last test covers harness ordering alone and needs no model.
 */
#include "vorn-console/project_model.h"

#include <gtest/gtest.h>

#include "vorn-console/views_test_support.h"

namespace vorn::console::views {
namespace {

using namespace views::test;

// `count` and `status` describe the whole project, while the last two fields describe one row. The
// two can differ: an entry for another target makes the project outdated and leaves this row
// current.
struct OutdatedCase {
    const char* name;
    json body_outdated;  // the body's "outdated" member; discarded means no member at all
    std::size_t count;
    std::string_view status;
    bool row_outdated;  // for the row (skill, a, claude)
    json row_latest;
};

TEST(ProjectModel, OutdatedVariants) {
    // Null is itself one of the inputs, so "no member" needs a different marker.
    const json none = json(json::value_t::discarded);
    // The count is of distinct type and id pairs: skill "a" on claude and codex gives 1, while
    // skill "a" and hook "a" give 2. An entry that matches no installed row still counts and still
    // makes the status "outdated".
    const std::vector<OutdatedCase> cases = {
        {"no member", none, 0, "ok", false, nullptr},
        {"null", nullptr, 0, "ok", false, nullptr},
        {"an object", json::object({{"skill", "a"}}), 0, "ok", false, nullptr},
        {"other status",
         json::array({{{"type", "skill"}, {"id", "a"}, {"target", "claude"}, {"latest", "2.0.0"}, {"status", "ok"}}}),
         0, "ok", false, nullptr},
        {"status in other case",
         json::array(
             {{{"type", "skill"}, {"id", "a"}, {"target", "claude"}, {"latest", "2.0.0"}, {"status", "Outdated"}}}),
         0, "ok", false, nullptr},
        {"no status", json::array({{{"type", "skill"}, {"id", "a"}, {"target", "claude"}, {"latest", "2.0.0"}}}), 0,
         "ok", false, nullptr},
        {"not an object", json::array({"skill/a", 3, nullptr}), 0, "ok", false, nullptr},
        {"latest version", json::array({outdated_row("skill", "a", "claude", "2.0.0")}), 1, "outdated", true, "2.0.0"},
        {"latest null", json::array({outdated_row("skill", "a", "claude", nullptr)}), 1, "outdated", true, nullptr},
        {"latest a number", json::array({outdated_row("skill", "a", "claude", 2)}), 1, "outdated", true, nullptr},
        {"later row wins",
         json::array({outdated_row("skill", "a", "claude", "2.0.0"), outdated_row("skill", "a", "claude", "3.0.0")}), 1,
         "outdated", true, "3.0.0"},
        {"later row without latest wins",
         json::array({outdated_row("skill", "a", "claude", "2.0.0"), outdated_row("skill", "a", "claude", nullptr)}), 1,
         "outdated", true, nullptr},
        {"other target only", json::array({outdated_row("skill", "a", "codex", "2.0.0")}), 1, "outdated", false,
         nullptr},
        {"two targets count once",
         json::array({outdated_row("skill", "a", "claude", "2.0.0"), outdated_row("skill", "a", "codex", "2.0.0")}), 1,
         "outdated", true, "2.0.0"},
        {"no type: counts, matches no row",
         json::array({{{"id", "a"}, {"target", "claude"}, {"latest", "2.0.0"}, {"status", "outdated"}}}), 1, "outdated",
         false, nullptr},
        {"capability not installed", json::array({outdated_row("skill", "zzz", "claude", "9.0.0")}), 1, "outdated",
         false, nullptr},
        {"two capabilities",
         json::array({outdated_row("skill", "a", "claude", "2.0.0"), outdated_row("hook", "a", "claude", "2.0.0")}), 2,
         "outdated", true, "2.0.0"},
    };
    for (const OutdatedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One capability on two targets gives two rows, which lets an entry for codex be tested
        // against the claude row.
        json body = body_of({{"a", "skill", "1.0.0", {"claude", "codex"}}});
        // Assigning the discarded marker would not make the member absent, so the member is
        // erased.
        if (c.body_outdated.is_discarded()) {
            body.erase("outdated");
        } else {
            body["outdated"] = c.body_outdated;
        }
        ProjectModel m(project_row(1, "app"), body);
        EXPECT_EQ(m.outdated_count(), c.count);
        const json item = m.list_item();
        EXPECT_EQ(item["outdatedCount"], c.count);
        EXPECT_EQ(item["status"], c.status);
        ASSERT_FALSE(m.capabilities().empty());
        const CapabilityRow row = m.capabilities().front();
        // The expectations below hold for the claude row; this stops the case if the order of the
        // rows ever changes.
        ASSERT_EQ(row.target, "claude");
        EXPECT_EQ(row.outdated, c.row_outdated);
        // Compared as JSON, so a missing version must appear as null and not as an empty string.
        EXPECT_EQ(to_json(row)["latest"], c.row_latest);
    }
}

// Each problem is tried alone and together with those ranked below it. "unknown" does not count as
// drift, so the outdated entry shows through it, whereas an empty status does count.
TEST(ProjectModel, StatusPrecedence) {
    struct Case {
        const char* name;
        std::string status;  // check status of the one capability
        bool gap;
        bool outdated;
        std::string_view expected;
    };
    const std::vector<Case> cases = {
        {"drift, gap and outdated", "modified", true, true, "drift"},
        {"drift alone", "missing", false, false, "drift"},
        {"empty status is drift", "", false, false, "drift"},
        {"gap and outdated", "ok", true, true, "gap"},
        {"gap alone", "ok", true, false, "gap"},
        {"outdated alone", "ok", false, true, "outdated"},
        {"clean", "ok", false, false, "ok"},
        {"unknown with outdated", "unknown", false, true, "outdated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without an outdated entry the argument is a null value, which the model reads as no
        // entries.
        json body = body_of({{"guard", "policy", "1.0.0", {"claude"}, c.status}},
                            c.outdated ? json::array({outdated_row("policy", "guard", "claude", "2.0.0")}) : json());
        if (c.gap) add_gap(body, "guard", "claude", 1);
        EXPECT_EQ(ProjectModel(project_row(1, "app"), body).list_item()["status"], c.expected);
    }
}

TEST(ProjectModel, RowsNotCoveredByTheChecksAreClean) {
    json body = body_of({{"a", "skill", "1.0.0", {"claude", "codex"}}, {"b", "hook", "1.0.0", {"claude"}}});
    // With the results emptied, the installed rows remain but no check speaks for them. They must
    // show "unknown" and must not be counted as drift.
    body["check"]["results"] = json::array();
    ProjectModel m(project_row(1, "app"), body);
    for (const CapabilityRow& row : m.capabilities()) EXPECT_EQ(row.status, "unknown");
    EXPECT_EQ(m.list_item()["status"], "ok");
    EXPECT_EQ(m.list_item()["driftCount"], 0);
}

TEST(ProjectModel, WorkingTreeFacts) {
    struct Case {
        const char* name;
        json project;  // the body's "project" member
        json commit;
        json branch;
        bool dirty;
    };
    // Values of the wrong type are dropped, not converted: commit 12 becomes null, and "true" or 1
    // leaves `dirty` false. An empty commit text is a string, so it stays "" and does not become
    // null.
    const std::vector<Case> cases = {
        {"strings and true", {{"commit", "abc"}, {"branch", "main"}, {"dirty", true}}, "abc", "main", true},
        {"nulls", {{"commit", nullptr}, {"branch", nullptr}, {"dirty", false}}, nullptr, nullptr, false},
        {"numbers and a text flag", {{"commit", 12}, {"branch", false}, {"dirty", "true"}}, nullptr, nullptr, false},
        {"flag as a number", {{"commit", ""}, {"dirty", 1}}, "", nullptr, false},
        {"missing members", json::object(), nullptr, nullptr, false},
        {"project not an object", json::array({"abc"}), nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json body = body_of({});
        // Replaces the whole member, so nothing that the helper put there can fill in for a value
        // that the case leaves out.
        body["project"] = c.project;
        ProjectModel m(project_row(1, "app"), body);
        const json item = m.list_item();
        EXPECT_EQ(item["commit"], c.commit);
        EXPECT_EQ(item["branch"], c.branch);
        EXPECT_EQ(item["dirty"], c.dirty);
    }
    // A body that is not even an object gives a model with defaults.
    ProjectModel bare(project_row(1, "app"), json("not a report"));
    // The comparison is of text, and it works because this JSON type keeps object keys sorted. The
    // name, path, repository, report times and report count come from the stored row, so they
    // survive an unusable body.
    EXPECT_EQ(compact(bare.list_item()),
              R"({"branch":null,"capabilityCount":0,"commit":null,"dirty":false,"driftCount":0,)"
              R"("firstReportAt":"2026-03-01T09:00:00Z","harnesses":[],"id":1,"lastReportAt":"2026-03-01T10:00:00Z",)"
              R"("name":"app","outdatedCount":0,"path":".","policyGapCount":0,"reportCount":1,)"
              R"("repository":"github.com/acme/app","status":"ok"})");
}

TEST(ProjectModel, CountsAreOfDistinctCapabilities) {
    // Four capabilities make seven rows: 3 for "wide", 2 for "shaky" and 1 for each "same-id". The
    // two that share an id differ in type, so they are counted apart.
    json body = body_of({{"wide", "skill", "1.0.0", {"claude", "codex", "cursor"}},
                         {"shaky", "hook", "1.0.0", {"claude", "codex"}, "modified"},
                         {"same-id", "mcp-server", "1.0.0", {"claude"}},
                         {"same-id", "skill", "1.0.0", {"claude"}}});
    // Both gaps are on the same capability and target, yet `policyGapCount` must be 2, since gaps
    // are not merged as capabilities are.
    add_gap(body, "wide", "codex", 1);
    add_gap(body, "wide", "codex", 2);
    ProjectModel m(project_row(1, "app"), body);
    EXPECT_EQ(m.distinct_capabilities().size(), 4u);
    // "shaky" drifted on two targets and appears once. The pair holds the type first and the id
    // second, the reverse of the order in the body above.
    EXPECT_EQ(m.drifted(), (std::set<CapabilityPair>{{"hook", "shaky"}}));
    EXPECT_EQ(m.harnesses(), (std::set<std::string_view>{"claude", "codex", "cursor"}));
    const json item = m.list_item();
    EXPECT_EQ(item["capabilityCount"], 4);
    EXPECT_EQ(item["driftCount"], 1);
    EXPECT_EQ(item["policyGapCount"], 2);
    EXPECT_EQ(compact(item["harnesses"]), R"(["claude","codex","cursor"])");
}

TEST(ProjectModel, NoCapabilities) {
    ProjectModel m = model(1, {});
    EXPECT_EQ(m.list_item()["capabilityCount"], 0);
    EXPECT_EQ(compact(m.list_item()["harnesses"]), "[]");
    EXPECT_EQ(m.list_item()["status"], "ok");
    EXPECT_TRUE(m.capabilities().empty());

    // Nothing is installed, but the report still names an outdated capability, and that alone
    // decides the status.
    ProjectModel outdated = model(2, {}, json::array({outdated_row("skill", "gone", "claude", "2.0.0")}));
    EXPECT_EQ(outdated.list_item()["status"], "outdated");
}

TEST(ProjectModel, CapabilityRowJson) {
    ProjectModel m =
        model(1, {{"a", "skill", "1.0.0", {"claude"}}}, json::array({outdated_row("skill", "a", "claude", "1.2.0")}));
    ASSERT_EQ(m.capabilities().size(), 1u);
    // Pins the complete object, so a renamed, added or dropped key fails here. `latest` comes from
    // the outdated entry and `version` from the installed row.
    EXPECT_EQ(compact(to_json(m.capabilities()[0])),
              R"({"id":"a","latest":"1.2.0","outdated":true,"source":"local:caps/a","status":"ok",)"
              R"("target":"claude","type":"skill","version":"1.0.0"})");
    EXPECT_EQ(compact(m.identity()), R"({"id":1,"name":"p1","path":".","repository":"github.com/acme/app"})");
}

// Known names match exactly, so "claude-code" and "Claude" go among the other names. Those sort by
// unsigned bytes: "Zed" (0x5A) comes before "aider" (0x61), and a name starting with byte 0xC3
// comes after "zed" (0x7A). Repeated names collapse to one, whether known or not.
TEST(OrderHarnesses, Cases) {
    struct Case {
        std::vector<std::string_view> in;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"claude-code", "opencode", "claude", "open-agents", "claude"},
         {"claude", "opencode", "open-agents", "claude-code"}},
        {{"open-agents", "opencode", "cursor", "codex", "claude"},
         {"claude", "codex", "cursor", "opencode", "open-agents"}},
        {{"zed", "Zed", "aider", "codex", "aider"}, {"codex", "Zed", "aider", "zed"}},
        {{"\xc3\xa9t\xc3\xa9", "zed", "Claude"}, {"Claude", "zed", "\xc3\xa9t\xc3\xa9"}},
    };
    for (const Case& c : cases) EXPECT_EQ(order_harnesses(c.in), c.out);
}

}  // namespace
}  // namespace vorn::console::views
