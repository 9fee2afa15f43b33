/*
 * Reports are fed into a store on a database file, and the rows they leave in projects, reports,
 * events and inventory are compared as exact text. Ingest tests build a body with sample_body,
 * hand it to the fixture's ingest with a fixed receive time, then query the tables through sql.
 * They cover the first report, a repeat with the same digest, changed content and a failure
 * halfway through the transaction. The ReportDigest tests need no store: they check report_digest
 * against a second implementation in Python and against hand-written canonical texts.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "vorn-console/store.h"
#include "vorn-console/store_test_support.h"
#include "vorn-core/util/ordered_json.h"
#include "vorn-core/util/process.h"

namespace vorn::console {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::sample_body;
using test::SampleCap;
using test::sqlite3_shell;

// Two capabilities but three capability and target pairs, as lint has two targets. A first report
// of these gives three events (the project plus one per capability) and three inventory rows;
// several expected counts and ids below rest on that.
const std::vector<SampleCap> kCaps = {{"lint", "skill", "1.0.0", {"claude", "codex"}},
                                      {"github", "mcp-server", "0.6.0", {"claude"}}};

// The digests as python computes them: each body (one compact text a line)
// without the volatile members, as sorted compact JSON with raw UTF-8, SHA-256.
std::vector<std::string> python_digests(const std::vector<std::string>& bodies) {
    // The script drops the same members as report_digest, so a change to that set has to be made
    // in both places, or the comparisons fail.
    ProcessSpec spec;
    spec.program = "python3";
    spec.args = {"-c",
                 "import sys, json, hashlib\n"
                 "for line in sys.stdin.read().splitlines():\n"
                 "    b = json.loads(line)\n"
                 "    b.pop('generatedAt', None)\n"
                 "    p = b.get('project')\n"
                 "    if isinstance(p, dict):\n"
                 "        for k in ('commit', 'branch', 'dirty'): p.pop(k, None)\n"
                 "    t = json.dumps(b, sort_keys=True, separators=(',', ':'), ensure_ascii=False)\n"
                 "    print(hashlib.sha256(t.encode('utf-8')).hexdigest())\n"};
    // One body must stay one line, since the script splits its input with splitlines. Compact JSON
    // escapes newlines inside strings, which keeps this true for a body that contains them.
    for (const std::string& body : bodies) spec.stdin_data += body + "\n";
    auto r = run_process(spec);
    EXPECT_TRUE(r.has_value() && r->exit_code == 0) << (r ? r->err : r.error().message);
    std::vector<std::string> out;
    // EXPECT_TRUE records a failure but does not leave the function, so a process that gave no
    // result must be caught here before its output is read.
    if (!r) return out;
    // A SHA-256 in hex is 64 characters and print adds a newline, hence the stride of 65. Two
    // bodies give 130 characters, read at 0 and 65; at 130 the bound fails and the loop ends.
    for (std::size_t at = 0; at + 64 <= r->out.size(); at += 65) out.push_back(r->out.substr(at, 64));
    return out;
}

// Fixture for tests that need a store. Writes go through store_, while checks and deliberate
// damage go through SQL on db_, so expectations do not depend on the store's own read methods.
class Ingest : public test::FileStoreTest {
protected:
    // The report record is derived from the same body that is stored, so columns and body text
    // agree. The receive time is passed in rather than taken from a clock, which lets tests
    // compare whole rows.
    Result<IngestOutcome> ingest(const json& body, const char* at) {
        return store_->ingest_at(test::record_of(body), body, at);
    }
    std::string sql(const std::string& q) { return sqlite3_shell(db_, q); }
};

// Pins the full row of each of the four tables after one ingest, including the ids that later
// tests build on.
TEST_F(Ingest, FirstReportWritesProjectReportEventsAndInventory) {
    json body = sample_body(kCaps, "2026-03-01T09:00:00Z");
    auto outcome = ingest(body, "2026-03-01T09:00:05Z");
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(*outcome, (IngestOutcome{1, 1, false, true}));
    EXPECT_EQ(outcome_json(*outcome), R"({"projectId":1,"reportId":1,"deduplicated":false,"projectFirstSeen":true})");

    EXPECT_EQ(sql("SELECT * FROM projects;"),
              "1|github.com/acme/app|.|app|2026-03-01T09:00:05Z|2026-03-01T09:00:05Z\n");
    // The body is compared inside the query and shows up as the final 1, which keeps the long JSON
    // out of the expected text. It sits in a single-quoted SQL literal, so sample data with an
    // apostrophe would break the query.
    EXPECT_EQ(sql("SELECT id, project_id, received_at, generated_at, commit_sha, branch, vorn_version, digest, "
                  "body = '" +
                  vorn::json::to_compact(body) + "' FROM reports;"),
              "1|1|2026-03-01T09:00:05Z|2026-03-01T09:00:00Z|c0ffee|main|0.14.0|" + report_digest(body) + "|1\n");
    // Events group a capability's targets into one row (claude, codex), and mcp-server comes
    // before skill although kCaps lists lint first.
    EXPECT_EQ(sql("SELECT * FROM events ORDER BY id;"),
              "1|1|1|project_first_seen|NULL|NULL|NULL|NULL|c0ffee|2026-03-01T09:00:05Z\n"
              "2|1|1|capability_added|mcp-server|github|claude|0.6.0|c0ffee|2026-03-01T09:00:05Z\n"
              "3|1|1|capability_added|skill|lint|claude, codex|1.0.0|c0ffee|2026-03-01T09:00:05Z\n");
    // Unlike events, inventory holds one row per target, so lint takes two rows here.
    EXPECT_EQ(sql("SELECT * FROM inventory ORDER BY rowid;"),
              "1|mcp-server|github|claude|0.6.0|local:caps/github|ok\n"
              "1|skill|lint|claude|1.0.0|local:caps/lint|ok\n"
              "1|skill|lint|codex|1.0.0|local:caps/lint|ok\n");
}

// Covers the branch where the previous digest equals the new one: the report row is updated in
// place and no events are derived.
TEST_F(Ingest, SameContentRefreshesTheLatestReportOnly) {
    json first = sample_body(kCaps, "2026-03-01T09:00:00Z");
    ASSERT_TRUE(ingest(first, "2026-03-01T09:00:05Z").has_value());
    json again = first;
    // These four edits touch just the members that report_digest skips, so the digest stays equal
    // while the stored columns and body must still change.
    again["generatedAt"] = "2026-03-02T10:00:00Z";
    again["project"]["commit"] = "beef";
    again["project"]["branch"] = nullptr;
    again["project"]["dirty"] = true;
    EXPECT_EQ(report_digest(again), report_digest(first));

    auto outcome = ingest(again, "2026-03-02T10:00:09Z");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, (IngestOutcome{1, 1, true, false}));
    EXPECT_EQ(sql("SELECT id, received_at, generated_at, commit_sha, branch, vorn_version, body = '" +
                  vorn::json::to_compact(again) + "' FROM reports;"),
              "1|2026-03-02T10:00:09Z|2026-03-02T10:00:00Z|beef|NULL|0.14.0|1\n");
    // Only the last report time moves; the first one keeps the time of the insert.
    EXPECT_EQ(sql("SELECT first_report_at, last_report_at FROM projects;"),
              "2026-03-01T09:00:05Z|2026-03-02T10:00:09Z\n");
    // Still the three events of the first report, with its time, so the repeat neither added nor
    // restamped any.
    EXPECT_EQ(sql("SELECT count(*), max(occurred_at) FROM events;"), "3|2026-03-01T09:00:05Z\n");
}

// Covers a second report with another digest: lint moves from 1.0.0 to 1.1.0, github disappears
// and the project gets a new name.
TEST_F(Ingest, ChangedContentIsANewReportWithEventsAndNewInventory) {
    ASSERT_TRUE(ingest(sample_body(kCaps, "2026-03-01T09:00:00Z"), "2026-03-01T09:00:05Z").has_value());
    json next =
        sample_body({{"lint", "skill", "1.1.0", {"claude", "codex"}}}, "2026-03-02T09:00:00Z", "d00d", ".", "renamed");
    auto outcome = ingest(next, "2026-03-02T09:00:05Z");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, (IngestOutcome{1, 2, false, false}));
    EXPECT_EQ(sql("SELECT name, last_report_at FROM projects;"), "renamed|2026-03-02T09:00:05Z\n");
    // Events 1 to 3 belong to the first report, so the filter leaves what the comparison of both
    // bodies produced. The rename updates the project row but yields no event.
    EXPECT_EQ(sql("SELECT id, report_id, kind, capability_id, target, detail, commit_sha FROM events WHERE id > 3;"),
              "4|2|version_changed|lint|claude, codex|1.0.0 to 1.1.0|d00d\n"
              "5|2|capability_removed|github|claude|0.6.0|d00d\n");
    // The github row is gone because the inventory is cleared before the new rows are inserted;
    // inserting alone would have left it behind.
    EXPECT_EQ(sql("SELECT capability_id, target, version FROM inventory;"), "lint|claude|1.1.0\nlint|codex|1.1.0\n");
}

// The second body differs from the first just in its path, which is enough for a new project.
// Report ids run across projects, so its first report gets id 2.
TEST_F(Ingest, RepositoryAndPathIdentifyTheProject) {
    ASSERT_TRUE(ingest(sample_body(kCaps, "2026-03-01T09:00:00Z"), "2026-03-01T09:00:05Z").has_value());
    auto other = ingest(sample_body(kCaps, "2026-03-01T09:00:00Z", "c0ffee", "apps/web"), "2026-03-01T09:01:00Z");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(*other, (IngestOutcome{2, 2, false, true}));
}

// A null commit and a missing branch member both end as SQL NULL. Events copy the commit of their
// report, so theirs is NULL too.
TEST_F(Ingest, NoCommitOrBranchIsNull) {
    json body = sample_body(kCaps, "2026-03-01T09:00:00Z");
    body["project"]["commit"] = nullptr;
    body["project"].erase("branch");
    ASSERT_TRUE(ingest(body, "2026-03-01T09:00:05Z").has_value());
    EXPECT_EQ(sql("SELECT commit_sha, branch FROM reports;"), "NULL|NULL\n");
    EXPECT_EQ(sql("SELECT DISTINCT commit_sha FROM events;"), "NULL\n");
}

TEST_F(Ingest, EmptyVersionAndSourceAreStoredAsEmptyText) {
    json body = sample_body(kCaps, "2026-03-01T09:00:00Z");
    for (json& entry : body["lockfile"]["capabilities"]) {
        entry.erase("version");
        entry.erase("source");
    }
    ASSERT_TRUE(ingest(body, "2026-03-01T09:00:05Z").has_value());
    // In SQL a comparison with NULL is not true, so a NULL version or source would drop out of
    // this count. All three rows counted means that each holds an empty text.
    EXPECT_EQ(sql("SELECT count(*) FROM inventory WHERE version = '' AND source = '';"), "3\n");
}

TEST_F(Ingest, UnparsablePreviousBodyCountsAsNoPreviousReport) {
    ASSERT_TRUE(ingest(sample_body(kCaps, "2026-03-01T09:00:00Z"), "2026-03-01T09:00:05Z").has_value());
    // Only the body is damaged; the stored digest stays. The next report has other content, so it
    // takes the insert path, where the old body is parsed for the comparison.
    sql("UPDATE reports SET body = '{not json';");
    json next = sample_body({{"lint", "skill", "1.1.0", {"claude"}}}, "2026-03-02T09:00:00Z");
    ASSERT_TRUE(ingest(next, "2026-03-02T09:00:05Z").has_value());
    // With nothing to compare against, the events are those of a first report, project_first_seen
    // included, although the project row already existed.
    EXPECT_EQ(sql("SELECT kind, capability_id FROM events WHERE report_id = 2;"),
              "project_first_seen|NULL\ncapability_added|lint\n");
}

// Inventory rows are inserted after the project, report and event rows, so aborting there shows
// that the transaction takes all of those back.
TEST_F(Ingest, FailureAfterTheReportRowLeavesNothing) {
    sql("CREATE TRIGGER no_inventory BEFORE INSERT ON inventory BEGIN SELECT RAISE(ABORT, 'injected'); END;");
    auto outcome = ingest(sample_body(kCaps, "2026-03-01T09:00:00Z"), "2026-03-01T09:00:05Z");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, ErrorKind::source);
    EXPECT_EQ(outcome.error().message, "console database: injected");
    EXPECT_EQ(sql("SELECT (SELECT count(*) FROM projects), (SELECT count(*) FROM reports), "
                  "(SELECT count(*) FROM events), (SELECT count(*) FROM inventory);"),
              "0|0|0|0\n");
    // The store goes on working once the cause is gone.
    sql("DROP TRIGGER no_inventory;");
    auto retry = ingest(sample_body(kCaps, "2026-03-01T09:00:00Z"), "2026-03-01T09:00:05Z");
    ASSERT_TRUE(retry.has_value()) << retry.error().message;
    // Ids start at 1 again and the project counts as first seen, as the failed attempt left no row
    // behind.
    EXPECT_EQ(*retry, (IngestOutcome{1, 1, false, true}));
}

// The new name, the new report and the deletion of the old inventory all happen before the trigger
// fires, so equal dumps show that updates and deletes are undone as well as inserts.
TEST_F(Ingest, FailureOnALaterReportKeepsTheEarlierState) {
    ASSERT_TRUE(ingest(sample_body(kCaps, "2026-03-01T09:00:00Z"), "2026-03-01T09:00:05Z").has_value());
    std::string before =
        sql("SELECT * FROM projects; SELECT * FROM reports; SELECT * FROM events; SELECT * FROM inventory;");
    sql("CREATE TRIGGER no_inventory BEFORE INSERT ON inventory BEGIN SELECT RAISE(ABORT, 'injected'); END;");
    json next = sample_body({{"lint", "skill", "2.0.0", {"claude"}}}, "2026-03-02T09:00:00Z", "d00d", ".", "renamed");
    ASSERT_FALSE(ingest(next, "2026-03-02T09:00:05Z").has_value());
    EXPECT_EQ(sql("SELECT * FROM projects; SELECT * FROM reports; SELECT * FROM events; SELECT * FROM inventory;"),
              before);
}

TEST(ReportDigest, MatchesPythonAndIgnoresKeyOrder) {
    // Two texts of one body with members in different orders, non-ASCII
    // text, escapes, numbers and an extra member a publisher added.
    const std::string a =
        R"({"schema":1,"vornVersion":"0.14.0","generatedAt":"2026-03-01T09:00:00Z",)"
        R"("project":{"repository":"github.com/acme/app","path":".","name":"caf\u00e9 ☕","commit":"c","branch":"b","dirty":false},)"
        R"("lockfile":{"version":3,"capabilities":[{"name":"x","type":"skill","target":"claude","version":"1.0.0","note":"tab\there \"q\" \\ \u0001"}]},)"
        R"("check":{"valid":true,"results":[]},"outdated":null,"extra":{"z":[1,-2,0.5,1.0,true,null],"a":"ä"}})";
    // Same content as the first text apart from skipped members: generatedAt and dirty differ,
    // while commit and branch are missing altogether. Absent and present must therefore hash
    // alike.
    const std::string b =
        R"({"extra":{"a":"ä","z":[1,-2,0.5,1.0,true,null]},"outdated":null,"check":{"results":[],"valid":true},)"
        R"("lockfile":{"capabilities":[{"version":"1.0.0","target":"claude","type":"skill","note":"tab\there \"q\" \\ \u0001","name":"x"}],"version":3},)"
        R"("project":{"dirty":true,"name":"caf\u00e9 ☕","path":".","repository":"github.com/acme/app"},)"
        R"("generatedAt":"2027-01-01T00:00:00Z","vornVersion":"0.14.0","schema":1})";
    auto ja = parse_plain_json(a);
    auto jb = parse_plain_json(b);
    ASSERT_TRUE(ja.has_value() && jb.has_value());
    // Comparing with Python as well as with each other catches a mistake that would change both
    // digests in the same way, such as different escaping or number formatting.
    auto oracle = python_digests({a, b});
    ASSERT_EQ(oracle.size(), 2u);
    EXPECT_EQ(report_digest(*ja), oracle[0]);
    EXPECT_EQ(report_digest(*jb), oracle[1]);
    EXPECT_EQ(report_digest(*ja), report_digest(*jb));

    // The extra member takes part in the digest.
    json without = *ja;
    without.erase("extra");
    EXPECT_NE(report_digest(without), report_digest(*ja));
}

TEST(ReportDigest, CanonicalTextAndNonObjects) {
    std::string out = "x";
    // The starting "x" shows that the text is appended to what the string already holds.
    write_canonical(nlohmann::json::parse(R"({"b":{"d":1,"c":[2,{"f":null,"e":"\n"}]},"a":"é"})"), out);
    EXPECT_EQ(out, R"(x{"a":"é","b":{"c":[2,{"e":"\n","f":null}],"d":1}})");
    // Not an object: digested as it is.
    EXPECT_EQ(report_digest(json::array({1, 2})), sha256_hex("[1,2]"));
    // A bare string equal to a skipped member's name is still hashed whole, since skipping applies
    // to object members.
    EXPECT_EQ(report_digest(json("generatedAt")), sha256_hex("\"generatedAt\""));
    // A project that is not an object keeps its value.
    EXPECT_EQ(report_digest(json{{"project", "p"}, {"generatedAt", "t"}}), sha256_hex(R"({"project":"p"})"));
}

// A member that the schema of the samples does not have is stored with the body and counts towards
// the digest, so removing it makes a new report.
TEST_F(Ingest, ExtraMemberIsKeptInTheStoredBody) {
    json body = sample_body(kCaps, "2026-03-01T09:00:00Z");
    body["extra"] = {{"b", 1}, {"a", "é"}};
    ASSERT_TRUE(ingest(body, "2026-03-01T09:00:05Z").has_value());
    EXPECT_EQ(sql("SELECT json_extract(body, '$.extra.a'), digest FROM reports;"),
              "é|" + python_digests({vorn::json::to_compact(body)}).at(0) + "\n");
    json plain = body;
    plain.erase("extra");
    auto outcome = ingest(plain, "2026-03-01T09:00:09Z");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->deduplicated);
}

}  // namespace
}  // namespace vorn::console
