/*
 * Fills a store with a fixed set of sample projects and their past reports. The table holds ages
 * in minutes; populate turns them into times relative to one reading of the clock, orders the
 * reports of all projects by age and ingests them one by one. Each report is built as JSON,
 * written out and parsed again into a record, and the store receives both the record and the body.
 * Hashes derive from names and versions, so apart from the times the reports are the same on every
 * run.
 */
#include "vorn-console/demo.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "vorn-core/report/report_record.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/sha256.h"
#include "vorn-core/util/utc_time.h"

namespace vorn::console::demo {

namespace {

using nlohmann::json;

constexpr std::string_view kHost = "github.com";
constexpr std::string_view kSourceUrl = "https://git.example.com/acme/agent-capabilities.git";

// A status other than the default "ok" makes the whole report containing this capability invalid
// in report().
Cap cap(std::string name, std::string type, std::string version, std::vector<std::string> targets,
        std::string status = "ok") {
    return Cap{std::move(name), std::move(type), std::move(version), std::move(targets), std::move(status)};
}

// Takes the age and commit first and the optional values last, then fills Step by position. If the
// fields of Step change order, the braces here must follow.
Step step(std::int64_t minutes_ago, std::string commit, std::vector<Cap> caps, std::vector<Gap> gaps = {},
          std::vector<Newer> newer = {}, bool dirty = false) {
    return Step{std::move(caps), std::move(gaps), std::move(newer), std::move(commit), minutes_ago, dirty};
}

// The host goes in front without a scheme: "acme/web" becomes "github.com/acme/web". Two specs
// with the same repo_path are separate projects of one repository, told apart by path and name.
Spec spec(std::string_view repo_path, std::string path, std::string name, std::vector<Step> steps) {
    return Spec{std::string(kHost) + "/" + std::string(repo_path), std::move(path), std::move(name), std::move(steps)};
}

}  // namespace

std::vector<Spec> specs() {
    const std::vector<std::string> cx = {"claude", "codex"};
    const std::vector<std::string> cc = {"claude", "cursor"};
    const std::vector<std::string> c = {"claude"};
    const std::vector<std::string> xo = {"codex", "open-agents"};
    // The order of targets carries through to the report's entries, so in mobile each cursor entry
    // precedes the claude one.
    const std::vector<std::string> kc = {"cursor", "claude"};

    // A gap reaches a report only if the step installs a capability of this policy name on this
    // target; otherwise report() drops it silently.
    const Gap payments_gap{"infra-guardrails", "codex", "deny mcp \"github:delete_*\"",
                           "Codex names MCP tools exactly, so a pattern with '*' has no Codex form", 4};
    const Gap infra_gap{"infra-guardrails", "codex", "ask bash \"terraform apply*\"",
                        "Codex has no per-command approval rule for this pattern", 2};
    const Gap mobile_gap{"infra-guardrails", "cursor", "deny edit \"secrets/**\"",
                         "Cursor's preToolUse input does not document the path of a file write", 3};
    // report() matches name and type and does not compare versions, so a step should be given this
    // only while its installed version is older, here 1.3.0 against 1.4.2.
    const Newer postgres_newer{"postgres", "mcp-server", "1.4.2"};

    std::vector<Spec> out;
    // Ages are in minutes: 12960 is 9 days and 4320 is 3 days. Over the three reports
    // release-notes is added, pre-commit-lint loses codex, and code-review rises from 2.2.0 to
    // 2.3.0.
    out.push_back(
        spec("acme/payments-api", ".", "payments-api",
             {
                 step(12960, "1a9e0b3",
                      {cap("code-review", "skill", "2.2.0", cx), cap("github", "mcp-server", "0.6.0", cx),
                       cap("postgres", "mcp-server", "1.3.0", cx), cap("pre-commit-lint", "hook", "0.9.0", cx),
                       cap("infra-guardrails", "policy", "1.2.0", cx)},
                      {payments_gap}, {postgres_newer}),
                 step(4320, "7c31d44",
                      {cap("code-review", "skill", "2.2.0", cx), cap("release-notes", "skill", "1.1.0", cx),
                       cap("github", "mcp-server", "0.6.0", cx), cap("postgres", "mcp-server", "1.3.0", cx),
                       cap("pre-commit-lint", "hook", "0.9.0", c), cap("infra-guardrails", "policy", "1.2.0", cx)},
                      {payments_gap}, {postgres_newer}),
                 step(4, "4f2a91c",
                      {cap("code-review", "skill", "2.3.0", cx), cap("release-notes", "skill", "1.1.0", cx),
                       cap("github", "mcp-server", "0.6.0", cx), cap("postgres", "mcp-server", "1.3.0", cx),
                       cap("pre-commit-lint", "hook", "0.9.0", c), cap("infra-guardrails", "policy", "1.2.0", cx)},
                      {payments_gap}, {postgres_newer}),
             }));
    // The second report adds figma and has format-on-save modified, so its check is invalid
    // although its other capabilities are ok.
    out.push_back(
        spec("acme/web", "apps/checkout", "checkout",
             {
                 step(8640, "55c0a1e",
                      {cap("code-review", "skill", "2.3.0", cc), cap("frontend-design", "skill", "1.0.4", cc),
                       cap("infra-guardrails", "policy", "1.2.0", cc), cap("format-on-save", "hook", "1.0.0", c)}),
                 step(38, "b81d0e7",
                      {cap("code-review", "skill", "2.3.0", cc), cap("frontend-design", "skill", "1.0.4", cc),
                       cap("figma", "mcp-server", "0.3.1", cc), cap("infra-guardrails", "policy", "1.2.0", cc),
                       cap("format-on-save", "hook", "1.0.0", c, "modified")}),
             }));
    // Shared by both admin reports, which therefore differ only in time and commit.
    const std::vector<Cap> admin_caps = {cap("code-review", "skill", "2.1.0", c),
                                         cap("frontend-design", "skill", "1.0.4", c),
                                         cap("github", "mcp-server", "0.6.0", c)};
    const Newer admin_newer{"code-review", "skill", "2.3.0"};
    // Repository, ages and commits equal those of checkout, so the reports of the two projects tie
    // in populate and checkout's go in first.
    out.push_back(spec("acme/web", "apps/admin", "admin",
                       {
                           step(8640, "55c0a1e", admin_caps, {}, {admin_newer}),
                           step(38, "b81d0e7", admin_caps, {}, {admin_newer}),
                       }));
    const std::vector<std::string> cxo = {"claude", "codex", "opencode"};
    // Only what changes over the history is a parameter. The lambda captures cx by reference, so
    // it must not outlive this function.
    auto infra_caps = [&](const std::vector<std::string>& guard_targets, const std::string& aws_status) {
        return std::vector<Cap>{cap("terraform-plan-review", "skill", "0.8.0", cx),
                                cap("infra-guardrails", "policy", "1.2.0", guard_targets),
                                cap("aws-docs", "mcp-server", "2.0.0", cx, aws_status),
                                cap("github", "mcp-server", "0.6.0", cx)};
    };
    // aws-docs goes from modified back to ok, and the guard gains opencode. The newest step passes
    // no gap, so its codex entry has no unenforced rules although the guard is still installed
    // there.
    out.push_back(spec("acme/platform-infra", ".", "platform-infra",
                       {
                           step(7200, "2f7d8c0", infra_caps(cx, "modified"), {infra_gap}),
                           step(1440, "3be19d4", infra_caps(cxo, "ok"), {infra_gap}),
                           step(120, "9c0e3aa", infra_caps(cxo, "ok")),
                       }));
    auto pipeline_caps = [&](const std::string& dbt_status) {
        return std::vector<Cap>{cap("sql-style", "skill", "1.3.0", xo), cap("postgres", "mcp-server", "1.3.0", xo),
                                cap("dbt-docs", "tool", "0.2.0", {"codex"}, dbt_status)};
    };
    // The newer report is the only one in the table marked dirty. Its check is invalid because
    // dbt-docs is modified, not because of the dirty flag.
    out.push_back(spec("acme/data-pipeline", ".", "data-pipeline",
                       {
                           step(11520, "c8a1b77", pipeline_caps("ok"), {}, {postgres_newer}),
                           step(1560, "e57b212", pipeline_caps("modified"), {}, {postgres_newer}, true),
                       }));
    // Version 1.1.0 is installed on two targets, so each mobile report gets two outdated rows with
    // 1.2.0 as the latest.
    const Newer mobile_newer{"infra-guardrails", "policy", "1.2.0"};
    // The newest report here is 2880 minutes old, so this project's last report lies two days
    // back. It also no longer has pre-commit-lint.
    out.push_back(
        spec("acme/mobile", ".", "mobile",
             {
                 step(4320, "71aa0fd",
                      {cap("code-review", "skill", "2.3.0", kc), cap("infra-guardrails", "policy", "1.1.0", kc),
                       cap("github", "mcp-server", "0.6.0", kc), cap("pre-commit-lint", "hook", "0.9.0", c)},
                      {mobile_gap}, {mobile_newer}),
                 step(2880, "0d4c8e1",
                      {cap("code-review", "skill", "2.3.0", kc), cap("infra-guardrails", "policy", "1.1.0", kc),
                       cap("github", "mcp-server", "0.6.0", kc)},
                      {mobile_gap}, {mobile_newer}),
             }));
    return out;
}

std::string digest(std::string_view text) { return sha256_hex(text); }

json report(const Spec& spec, const Step& step, std::string_view generated_at) {
    json entries = json::array();
    json results = json::array();
    // Covers the whole report: one status other than "ok" clears it, and a step without
    // capabilities stays valid.
    bool valid = true;
    for (const Cap& cap : step.capabilities) {
        for (const std::string& target : cap.targets) {
            std::string at_version = cap.name + "@" + cap.version;
            // For code-review 2.3.0 on claude the installed path is ".claude/skill/code-review"
            // and the tag is "code-review-v2.3.0". The ref is cut to 40 hex digits, the length of
            // a Git SHA-1 id, and its "ref " prefix makes it differ from the sha256 field. Both
            // hashes ignore the target, so one version has the same values in every project.
            json entry = {
                {"name", cap.name},
                {"type", cap.type},
                {"version", cap.version},
                {"version_scheme", "semver"},
                {"description", ""},
                {"target", target},
                {"installed_path", "." + target + "/" + cap.type + "/" + cap.name},
                {"sha256", digest(at_version)},
                {"ownership", "generated"},
                {"source",
                 {{"kind", "git"},
                  {"url", kSourceUrl},
                  {"path", cap.type + "/" + cap.name},
                  {"ref", digest("ref " + at_version).substr(0, 40)},
                  {"tag", cap.name + "-v" + cap.version}}},
            };
            json rules = json::array();
            for (const Gap& gap : step.gaps) {
                if (gap.policy != cap.name || gap.target != target) continue;
                rules.push_back({{"rule", gap.rule}, {"description", gap.description}, {"reason", gap.reason}});
            }
            // The key is left out when no rule applies. It has to be set before the entry is moved
            // into the list below.
            if (!rules.empty()) entry["unenforced_rules"] = std::move(rules);
            entries.push_back(std::move(entry));
            // One result per lockfile entry, in the same order, so the two lists pair up by id,
            // type and target.
            results.push_back({{"id", cap.name}, {"type", cap.type}, {"target", target}, {"status", cap.status}});
            if (cap.status != "ok") valid = false;
        }
    }
    json outdated = json::array();
    // In payments-api postgres sits on claude and codex, which gives two rows with current 1.3.0
    // and latest 1.4.2. A release that matches no installed capability adds no row.
    for (const Newer& newer : step.newer) {
        for (const Cap& cap : step.capabilities) {
            if (cap.name != newer.name || cap.type != newer.type) continue;
            for (const std::string& target : cap.targets) {
                outdated.push_back({{"id", cap.name},
                                    {"type", cap.type},
                                    {"target", target},
                                    {"version_scheme", "semver"},
                                    {"current", cap.version},
                                    {"latest", newer.latest},
                                    {"status", "outdated"}});
            }
        }
    }
    return json{
        {"schema", 1},
        {"vornVersion", "0.14.0"},
        {"generatedAt", generated_at},
        {"project",
         {{"repository", spec.repository},
          {"path", spec.path},
          {"name", spec.name},
          {"commit", step.commit},
          {"branch", "main"},
          {"dirty", step.dirty}}},
        {"lockfile", {{"version", 3}, {"capabilities", std::move(entries)}}},
        {"check", {{"valid", valid}, {"results", std::move(results)}}},
        {"outdated", std::move(outdated)},
    };
}

Status populate(Store& store) {
    const std::vector<Spec> all = specs();
    // Holds indexes into `all`, so the sort moves small entries and not whole specs. `all` must
    // stay unchanged while they are in use.
    struct Entry {
        std::int64_t minutes_ago;
        std::size_t project;
        std::size_t step;
    };
    std::vector<Entry> order;
    for (std::size_t p = 0; p < all.size(); ++p) {
        for (std::size_t s = 0; s < all[p].steps.size(); ++s) order.push_back({all[p].steps[s].minutes_ago, p, s});
    }
    // Older reports first; equal times in project order.
    std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
        return std::tie(b.minutes_ago, a.project) < std::tie(a.minutes_ago, b.project);
    });

    // Read once, so reports of equal age get exactly the same time text.
    const auto now = std::chrono::system_clock::now();
    for (const Entry& e : order) {
        const Spec& spec = all[e.project];
        // Serves both as the generatedAt of the body and as the time of ingest.
        std::string received = utc_seconds_text(now - std::chrono::minutes(e.minutes_ago));
        // `json` means nlohmann's type here because of the using-declaration, so the parser and
        // writer called next are spelled vorn::json in full.
        json body = report(spec, spec.steps[e.step], received);
        // Read back through the record reader, as an upload would be.
        doc::Node node = VORN_TRY(vorn::json::parse(vorn::json::to_compact(body)));
        Report record = VORN_TRY(read_report(doc::Cursor(node, doc::Format::json)));
        // The record comes from the text of this same body, so the two arguments describe one
        // report and must be kept in step.
        VORN_TRY(store.ingest_at(record, body, received));
    }
    return {};
}

}  // namespace vorn::console::demo
