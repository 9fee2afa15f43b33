/*
 * Runs the lockfile checks against real files in temporary folders, with HOME pointed at one of
 * them, and compares the JSON forms of an outcome with fixed text. The fixture puts the installed
 * files on disk first, records their hashes and harness entries as baselines in lockfile_, and
 * saves that as the project lockfile. A test then changes the files, or edits lockfile_ and writes
 * it again, and calls run_checks. The last two tests stand outside the fixture, since they need a
 * project without a lockfile or an outcome built by hand.
 */
#include "vorn-core/report/check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/json_writer.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace vorn {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The settings file and the recorded baseline both take this command from hook_fragment, so they
// agree until a test rewrites one of them.
constexpr const char* kHookCommand = "sh .claude/hooks/guard/run.sh";

// The timeout is the part a test varies: hook_fragment(60) differs from the recorded 10 and so
// counts as an edit. Json::array says outright that the one-element lists are arrays, instead of
// leaving it to how nested braces are read.
Json hook_fragment(int timeout = 10) {
    return Json{
        {"hooks",
         {{"PreToolUse",
           Json::array({{{"matcher", "Bash"},
                         {"hooks",
                          Json::array({{{"type", "command"}, {"command", kHookCommand}, {"timeout", timeout}}})}}})}}}};
}

// Used for both the .mcp.json entry and its baseline. The braces after "args" hold two plain
// strings, not key and value pairs, so nlohmann makes them an array.
Json mcp_entry() { return Json{{"command", "npx"}, {"args", {"-y", "@modelcontextprotocol/server-github"}}}; }

std::string pretty(const Json& value) { return json::to_pretty(value) + "\n"; }

// A small project as an install leaves it: a skill in two harnesses, a hook
// with its registration in .claude/settings.json, an MCP server entry in
// .mcp.json, and a policy with two native deny rules and one unenforced rule.
class ProjectChecks : public ::testing::Test {
protected:
    // The order matters: the trees must be on disk before `add` hashes them, and the lockfile is
    // written last, once the hooks, the MCP entry and the rules are filled in.
    ProjectChecks() {
        env_.set("HOME", home_.path().string());
        // Without this variable the global lockfile is looked for in .local/state under HOME, so a
        // value from the developer's own shell cannot lead the tests to a real one.
        env_.unset("XDG_STATE_HOME");

        project_.write(".claude/skills/review/SKILL.md", "# Review\n");
        project_.write(".agents/skills/review/SKILL.md", "# Review\n");
        project_.write(".claude/hooks/guard/run.sh", "#!/bin/sh\nexit 0\n");
        project_.write(".claude/mcp-servers/github/vorn.toml", "id = \"github\"\n");
        project_.write(".claude/policies/no-rm/vorn.toml", "id = \"no-rm\"\n");

        // guard and no-rm share this file, the registration beside the deny rules, so one write to
        // it can make both drift.
        Json settings = hook_fragment();
        settings["permissions"] = {{"deny", {"Bash(rm -rf:*)", "Bash(sudo:*)"}}};
        project_.write(".claude/settings.json", pretty(settings));
        project_.write(".mcp.json", pretty(Json{{"mcpServers", {{"github", mcp_entry()}}}}));

        // Records the tree as it is on disk now, so its hash is the clean baseline. A second call
        // with the same name reuses the capability and adds a target, which is how "review" gets
        // two. The returned pointer lets the caller add the harness entries to that target.
        auto add = [this](const std::string& name, CapabilityType type, const std::string& harness,
                          const std::string& installed) {
            CapabilityLockEntry& e = lockfile_.capabilities[name];
            e.type = type;
            e.source = LocalSource{"src/" + name};
            TargetLockEntry& t = e.targets[harness];
            t.installed_path = installed;
            t.sha256 = hash_tree(project_ / installed).value();
            return &t;
        };
        add("review", CapabilityType::skill, "claude", ".claude/skills/review");
        add("review", CapabilityType::skill, "open-agents", ".agents/skills/review");
        TargetLockEntry* hook = add("guard", CapabilityType::hook, "claude", ".claude/hooks/guard");
        hook->managed_hooks = managed_hooks_from_fragment(".claude/settings.json", hook_fragment()).value();
        TargetLockEntry* server = add("github", CapabilityType::mcp_server, "claude", ".claude/mcp-servers/github");
        // The baseline is computed from the JSON value, not from the text of .mcp.json, so the
        // layout of that file plays no part in it.
        server->managed_mcp_entry = ManagedMcpEntry{".mcp.json", managed_mcp_entry_baseline(mcp_entry()).value()};
        TargetLockEntry* policy = add("no-rm", CapabilityType::policy, "claude", ".claude/policies/no-rm");
        policy->managed_permissions = {{".claude/settings.json", "deny", "Bash(rm -rf:*)"},
                                       {".claude/settings.json", "deny", "Bash(sudo:*)"}};
        // Comes back as the one PolicyGap, with rule 3 and the same two texts.
        policy->unenforced_rules = {{3, "write .env", "this agent does not enforce this kind of rule"}};
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and
        // GoogleTest does not allow that in a constructor.
        EXPECT_TRUE(write_lockfile(project_.path(), lockfile_));
    }

    // The error text is streamed only when the expectation fails, so error() is not called on a
    // success. On failure the test is marked failed and goes on with an empty outcome.
    CheckOutcome run(CheckSelection selection = CheckSelection::both) {
        auto outcome = run_checks(project_.path(), selection);
        EXPECT_TRUE(outcome) << outcome.error().message;
        return outcome ? *outcome : CheckOutcome{};
    }

    // The files of the result for `id` in `target`.
    static std::vector<std::string> files_of(const CheckOutcome& outcome, std::string_view id,
                                             std::string_view target) {
        for (const CheckResult& r : outcome.results) {
            if (r.id == id && r.target == target) return r.files;
        }
        // Tells a missing result apart from a result without files; both would otherwise give an
        // empty list.
        ADD_FAILURE() << "no result for " << id << " in " << target;
        return {};
    }

    // Members are destroyed in reverse order, so both folders go before env_ does.
    ScopedEnv env_;
    TempDir project_;
    TempDir home_;
    Lockfile lockfile_;
};

TEST_F(ProjectChecks, CleanProjectIsValidWithItsGaps) {
    const CheckOutcome outcome = run();
    EXPECT_TRUE(outcome.valid);
    // One result per target, not per capability: four names, with "review" counted twice.
    ASSERT_EQ(outcome.results.size(), 5u);
    std::vector<std::string> order;
    for (const CheckResult& r : outcome.results) {
        order.push_back(r.id + "@" + r.target);
        EXPECT_EQ(r.status, "ok") << r.id;
        EXPECT_TRUE(r.files.empty()) << r.id;
    }
    // Names sort first, then harness ids, so "claude" comes before "open-agents" within "review".
    EXPECT_EQ(order, (std::vector<std::string>{"github@claude", "guard@claude", "no-rm@claude", "review@claude",
                                               "review@open-agents"}));
    ASSERT_EQ(outcome.gaps.size(), 1u);
    EXPECT_EQ(outcome.gaps[0],
              (PolicyGap{"no-rm", "claude", 3, "write .env", "this agent does not enforce this kind of rule"}));
}

TEST_F(ProjectChecks, ReformattedHarnessFilesStayClean) {
    // Layout and member order of a shared file never count: only the entries.
    Json settings = Json::parse(project_.read(".claude/settings.json"));
    // dump() without an indent puts the whole file on one line, while the parsed values stay the
    // same.
    project_.write(".claude/settings.json", settings.dump());
    // The extra "other" member belongs to no recorded entry and must not count as an edit either.
    project_.write(".mcp.json",
                   "{\"mcpServers\":{\"github\":{\"args\":[\"-y\",\"@modelcontextprotocol/server-github\"],"
                   "\n\n      \"command\":\"npx\"}}, \"other\": 1}");
    const CheckOutcome outcome = run();
    EXPECT_TRUE(outcome.valid);
    for (const CheckResult& r : outcome.results) EXPECT_EQ(r.status, "ok") << r.id;
}

TEST_F(ProjectChecks, EditedAndRemovedFilesAreDrift) {
    project_.write(".claude/skills/review/SKILL.md", "# Review, edited\n");
    // A tree that is gone cannot be hashed; it must show up as drift and not as an error of the
    // run.
    fs::remove_all(project_ / ".agents/skills/review");
    project_.write(".claude/settings.json",
                   pretty(hook_fragment(60)));  // hook edited, both rules gone
    project_.write(".mcp.json", pretty(Json{{"mcpServers", {{"github", {{"command", "uvx"}}}}}}));

    const CheckOutcome outcome = run();
    EXPECT_FALSE(outcome.valid);
    // A result knows only "ok" and "modified", so the deleted tree reads "modified" as well.
    for (const CheckResult& r : outcome.results) EXPECT_EQ(r.status, "modified") << r.id;
    EXPECT_EQ(files_of(outcome, "review", "claude"), std::vector<std::string>{".claude/skills/review"});
    EXPECT_EQ(files_of(outcome, "review", "open-agents"), std::vector<std::string>{".agents/skills/review"});
    // The guard tree is untouched, so only the registration is listed, as the file, "#" and the
    // event name.
    EXPECT_EQ(files_of(outcome, "guard", "claude"), std::vector<std::string>{".claude/settings.json#PreToolUse"});
    // Two drifted rules of one list are listed once.
    EXPECT_EQ(files_of(outcome, "no-rm", "claude"), std::vector<std::string>{".claude/settings.json#permissions.deny"});
    EXPECT_EQ(files_of(outcome, "github", "claude"), std::vector<std::string>{".mcp.json#github"});
    // Gaps are not drift and are still reported.
    EXPECT_EQ(outcome.gaps.size(), 1u);
}

TEST_F(ProjectChecks, RemovedHookRegistrationAndMcpFile) {
    Json settings = Json::parse(project_.read(".claude/settings.json"));
    // Only the "hooks" member goes. The deny rules stay in the file, which is why no-rm is
    // expected clean below.
    settings.erase("hooks");
    project_.write(".claude/settings.json", pretty(settings));
    fs::remove(project_ / ".mcp.json");
    const CheckOutcome outcome = run();
    EXPECT_FALSE(outcome.valid);
    // The names match those for edited entries: `files` says where the drift is, not whether the
    // entry was changed or removed.
    EXPECT_EQ(files_of(outcome, "guard", "claude"), std::vector<std::string>{".claude/settings.json#PreToolUse"});
    EXPECT_EQ(files_of(outcome, "github", "claude"), std::vector<std::string>{".mcp.json#github"});
    EXPECT_TRUE(files_of(outcome, "no-rm", "claude").empty());
}

// With no path to name, the result lists the capability's own name, so the drift is still visible.
TEST_F(ProjectChecks, EmptyInstalledPathNamesTheCapability) {
    lockfile_.capabilities["review"].targets["claude"].installed_path.clear();
    ASSERT_TRUE(write_lockfile(project_.path(), lockfile_));
    EXPECT_EQ(files_of(run(), "review", "claude"), std::vector<std::string>{"review"});
}

TEST_F(ProjectChecks, RecordedPathsOutsideTheRootAreDriftNotFollowed) {
    // A tree outside the project that hashes exactly to the recorded value:
    // a recorded path that leaves the root is still not read.
    TempDir outside;
    outside.write("review/SKILL.md", "# Review\n");
    // The folder is not below the project, so the helper gives back an absolute path; the
    // assertion makes sure the loop really tries one.
    const std::string escaping = relative_or_absolute_fs(outside / "review", project_.path());
    ASSERT_TRUE(escaping.starts_with("/"));
    // The second spelling climbs out with "..": for a project at /tmp/p and a tree at
    // /tmp/o/review it is "../o/review".
    for (const std::string& recorded :
         {escaping, "../" + (outside / "review").lexically_relative(project_.path().parent_path()).string()}) {
        SCOPED_TRACE(recorded);
        lockfile_.capabilities["review"].targets["claude"].installed_path = recorded;
        ASSERT_TRUE(write_lockfile(project_.path(), lockfile_));
        // The path is listed exactly as recorded, neither resolved nor shortened.
        EXPECT_EQ(files_of(run(), "review", "claude"), std::vector<std::string>{recorded});
    }
    // An absolute path inside the root is fine.
    lockfile_.capabilities["review"].targets["claude"].installed_path = (project_ / ".claude/skills/review").string();
    ASSERT_TRUE(write_lockfile(project_.path(), lockfile_));
    EXPECT_TRUE(files_of(run(), "review", "claude").empty());
}

TEST_F(ProjectChecks, GlobalInstallsResolveAgainstHomeAfterTheProject) {
    home_.write(".claude/skills/notes/SKILL.md", "notes\n");
    Lockfile global;
    CapabilityLockEntry& e = global.capabilities["notes"];
    e.source = LocalSource{"/src/notes"};
    e.targets["claude"].installed_path = ".claude/skills/notes";
    e.targets["claude"].sha256 = hash_tree(home_ / ".claude/skills/notes").value();
    global.capabilities["aaa-first-by-name"] = e;
    // The copy was taken before this change, so both names point at the same tree but only this
    // one has a hash that does not match it.
    global.capabilities["aaa-first-by-name"].targets["claude"].sha256 = std::string(64, '0');
    ASSERT_TRUE(write_scoped_lockfile(home_.path(), Scope::global, global));

    const CheckOutcome both = run();
    ASSERT_EQ(both.results.size(), 7u);
    // "aaa-first-by-name" sorts before "github", yet it stands at index 5, after the five project
    // results: the two lockfiles are checked one after the other, not merged by name.
    EXPECT_EQ(both.results[5].id, "aaa-first-by-name");  // project results first
    EXPECT_EQ(both.results[5].status, "modified");
    EXPECT_EQ(both.results[6].id, "notes");
    EXPECT_EQ(both.results[6].status, "ok");
    // One modified global result is enough to make the joint outcome invalid, although the project
    // alone is valid, as project_only shows below.
    EXPECT_FALSE(both.valid);
    EXPECT_EQ(both.lockfiles_read, 2u);

    const CheckOutcome global_only = run(CheckSelection::global_only);
    EXPECT_EQ(global_only.results.size(), 2u);
    EXPECT_TRUE(global_only.gaps.empty());
    EXPECT_EQ(global_only.lockfiles_read, 1u);
    const CheckOutcome project_only = run(CheckSelection::project_only);
    EXPECT_EQ(project_only.results.size(), 5u);
    EXPECT_TRUE(project_only.valid);
    EXPECT_EQ(project_only.lockfiles_read, 1u);

    // Without HOME there is no global scope to resolve, so `both` falls back to the five project
    // results instead of failing.
    env_.unset("HOME");
    EXPECT_EQ(run().results.size(), 5u);
}

TEST_F(ProjectChecks, UnreadableLockfilesFailTheRun) {
    home_.write(".local/state/vorn/vorn.lock", "{\"version\": 7}");
    // The project lockfile is fine here, but the run gives an error and no partial outcome.
    auto broken_global = run_checks(project_.path(), CheckSelection::both);
    ASSERT_FALSE(broken_global);
    EXPECT_EQ(broken_global.error().kind, ErrorKind::unsupported);
    // The broken global file is not read for this selection, so it cannot fail the run.
    EXPECT_TRUE(run_checks(project_.path(), CheckSelection::project_only));

    // A folder in place of the project lockfile never passes as "no lockfile".
    fs::remove(project_ / "vorn.lock");
    // The file has to be removed first, since a folder cannot be created under a name already
    // taken.
    fs::create_directory(project_ / "vorn.lock");
    auto folder = run_checks(project_.path(), CheckSelection::project_only);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ErrorKind::io);

    // fs::remove also deletes an empty folder, which frees the name for the damaged file.
    fs::remove(project_ / "vorn.lock");
    project_.write("vorn.lock", "{ not json");
    // Text that does not parse is `corrupt`, while the parsable file with version 7 above is
    // `unsupported`.
    EXPECT_EQ(run_checks(project_.path(), CheckSelection::project_only).error().kind, ErrorKind::corrupt);
}

TEST(CheckOutcomeJson, NoLockfilesGivesThreeKeys) {
    TempDir project;
    TempDir home;
    ScopedEnv env;
    env.set("HOME", home.path().string());
    auto outcome = run_checks(project.path(), CheckSelection::both);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->valid);
    // `valid` is true here just because nothing was checked; this count lets a caller tell that
    // from a clean project.
    EXPECT_EQ(outcome->lockfiles_read, 0u);
    json::Writer w(json::Writer::Style::pretty);
    write_check_outcome(w, *outcome);
    EXPECT_EQ(w.text(), "{\n  \"valid\": true,\n  \"results\": [],\n  \"gaps\": []\n}");
    EXPECT_EQ(check_outcome_json(*outcome), Json::parse(R"({"valid": true, "results": [], "gaps": []})"));

    env.unset("HOME");
    // An unset HOME passes over the only selected lockfile, which is still a success.
    EXPECT_TRUE(run_checks(project.path(), CheckSelection::global_only));
}

// The outcome is filled by hand, so `valid` is set to match the results; this test covers the two
// output forms alone.
TEST(CheckOutcomeJson, FilesKeptWhenNotEmpty) {
    CheckOutcome outcome;
    outcome.valid = false;
    outcome.results = {{"a", CapabilityType::mcp_server, "claude", "modified", {".mcp.json#a", "p"}},
                       {"b", CapabilityType::skill, "codex", "ok", {}}};
    outcome.gaps = {{"pol", "cursor", 2, "d", "r"}};
    json::Writer w(json::Writer::Style::pretty);
    write_check_outcome(w, outcome);
    // "b" has no files, so its object ends at "status" instead of carrying an empty list.
    EXPECT_EQ(w.text(), R"({
  "valid": false,
  "results": [
    {
      "id": "a",
      "type": "mcp-server",
      "target": "claude",
      "status": "modified",
      "files": [
        ".mcp.json#a",
        "p"
      ]
    },
    {
      "id": "b",
      "type": "skill",
      "target": "codex",
      "status": "ok"
    }
  ],
  "gaps": [
    {
      "id": "pol",
      "target": "cursor",
      "rule": 2,
      "description": "d",
      "reason": "r"
    }
  ]
})");
    const Json value = check_outcome_json(outcome);
    // nlohmann::json sorts members by key, so "gaps" comes first and "valid" last, unlike the
    // field order of the writer.
    EXPECT_EQ(value.dump(),
              R"({"gaps":[{"description":"d","id":"pol","reason":"r","rule":2,"target":"cursor"}],"results":[)"
              R"({"files":[".mcp.json#a","p"],"id":"a","status":"modified","target":"claude","type":"mcp-server"},)"
              R"({"id":"b","status":"ok","target":"codex","type":"skill"}],"valid":false})");
}

}  // namespace
}  // namespace vorn
