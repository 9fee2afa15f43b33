// `vorn add` of a folder that already lies in a harness folder: tracked where
// it lies, never copied.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/inspect.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// The front matter declares no version, so the 0.1.0 that the tests expect in the lock record
// cannot have come from this text. The same goes for the recorded description, which differs from
// the one here.
const std::string kReview = "---\nname: review\ndescription: Reviews a change.\n---\n\n# Review\n";

// Lays down a two-file skill by hand, without going through vorn, so that `add` meets a folder
// that is already in place. `harness_dir` is relative to the project, for example ".claude" gives
// .claude/skills/review/SKILL.md.
void make_review(const Sandbox& sb, const std::string& harness_dir) {
    write_file(sb.project() / harness_dir / "skills/review/SKILL.md", kReview);
    write_file(sb.project() / harness_dir / "skills/review/checklist.md", "- tests\n");
}

TEST(Adopt, ClaudeSkillIsTrackedWhereItLies) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_review(sb, ".claude");
    write_file(sb.project() / ".claude/settings.json", "{\"hooks\": {}}\n");
    // Taken after settings.json is written, so the comparison below covers the whole harness
    // folder: neither the skill's files nor the neighbouring settings may change, and no extra
    // file may appear.
    const auto claude_before = files_below(sb.project() / ".claude");

    auto r = sb.vorn({"add", ".claude/skills/review", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "added review (skill, claude) -> .claude/skills/review\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files_below(sb.project() / ".claude"), claude_before);

    const auto record = lock_record(sb, "review", "claude");
    // Stops here if the record was not found, because the lookups below index a const JSON value
    // and need an object with those keys. The lock file's text is printed to show what was written
    // instead.
    ASSERT_TRUE(record.is_object()) << read_file(sb.project() / "vorn.lock");
    EXPECT_EQ(record["type"], "skill");
    EXPECT_EQ(record["version"], "0.1.0");
    EXPECT_EQ(record["version_scheme"], "declared");
    EXPECT_EQ(record["description"], "Added from existing agent assets.");
    EXPECT_EQ(record["installed_path"], ".claude/skills/review");
    // "imported" marks a folder that was tracked in place; a copy that vorn writes itself is
    // recorded as "generated", as AddingAgainOnlyAddsMissingTargets checks.
    EXPECT_EQ(record["ownership"], "imported");
    // For an adopted skill the source and the installed path are the same folder.
    EXPECT_EQ(record["source"], nlohmann::json({{"kind", "local"}, {"path", ".claude/skills/review"}}));
    EXPECT_FALSE(record.contains("managed_hooks"));

    // The baseline tree sits in the content cache under the recorded hash.
    const std::string hash = record["sha256"];
    // A SHA-256 digest is 64 hex characters. The length is asserted first because the cache path
    // below is cut from this string.
    ASSERT_EQ(hash.size(), 64u);
    // The cache is split by the first two characters of the hash: a hash starting "ab12" lies in
    // sha256/ab/ab12..., with the full hash as the folder name.
    const fs::path cached = sb.home() / ".cache/vorn/sha256" / hash.substr(0, 2) / hash;
    EXPECT_EQ(read_file(cached / "SKILL.md"), kReview);
    EXPECT_EQ(read_file(cached / "checklist.md"), "- tests\n");
}

TEST(Adopt, AgentsFolderAdoptsForOpenAgents) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_review(sb, ".agents");
    auto r = sb.vorn({"add", ".agents/skills/review", "-a", "open-agents"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "added review (skill, open-agents) -> .agents/skills/review\n");
    EXPECT_EQ(lock_record(sb, "review", "open-agents")["ownership"], "imported");
}

// With `-g` no `init` is run first. The argument is an absolute path, but the output and the
// record hold it relative to the home folder, and the record goes to the lock under .local/state
// instead of the project.
TEST(Adopt, GlobalScopeRecordsThePathBelowHome) {
    Sandbox sb;
    write_file(sb.home() / ".claude/skills/review/SKILL.md", kReview);
    auto r = sb.vorn({"add", "-g", (sb.home() / ".claude/skills/review").string(), "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "added review (skill, claude) -> .claude/skills/review\n");
    EXPECT_FALSE(fs::exists(sb.project() / "vorn.lock"));
    const auto records = nlohmann::json::parse(read_file(sb.home() / ".local/state/vorn/vorn.lock"))["capabilities"];
    // Must hold before records[0] is read, since indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(records.size(), 1u) << records.dump(2);
    EXPECT_EQ(records[0]["name"], "review");
    EXPECT_EQ(records[0]["target"], "claude");
    EXPECT_EQ(records[0]["installed_path"], ".claude/skills/review");
    EXPECT_EQ(records[0]["ownership"], "imported");
}

TEST(Adopt, RefusalsWriteNothing) {
    const struct {
        std::string label;
        // When false, the case gets a hand-written config but no vorn.lock, so the missing lock is
        // the only thing `add` can stumble on.
        bool init;
        std::string harness_dir;
        std::vector<std::string> harnesses;
        // Compared as a prefix of stderr. The "no vorn.lock" case gives only "error: " because the
        // rest of its message holds the sandbox path, known only at run time.
        std::string err;
    } cases[] = {
        {"another harness",
         true,
         ".claude",
         {"cursor"},
         "error: .claude/skills/review is already in the 'claude' agent layout; use -a claude\n"},
        {"the folder's harness and another",
         true,
         ".claude",
         {"claude", "cursor"},
         "error: .claude/skills/review is already in the 'claude' agent layout; use -a claude\n"},
        {"codex shares the .agents folder",
         true,
         ".agents",
         {"codex"},
         "error: .agents/skills/review is already in the 'open-agents' agent layout; use -a "
         "open-agents\n"},
        {"no vorn.lock", false, ".claude", {"claude"}, "error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh sandbox for each case keeps one case's files out of the next.
        Sandbox sb;
        if (c.init)
            ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        else
            write_file(sb.project() / "vorn.config.json",
                       "{\n  \"agents\": [\n    \"claude\"\n  ],\n  \"defaultAgent\": \"claude\"\n}\n");
        make_review(sb, c.harness_dir);
        std::vector<std::string> args = {"add", c.harness_dir + "/skills/review"};
        // Repeats the flag per harness: {"claude", "cursor"} becomes `-a claude -a cursor`.
        for (const std::string& h : c.harnesses) args.insert(args.end(), {"-a", h});
        // Taken once the setup is complete, so any difference afterwards comes from the refused
        // `add`.
        const auto before = snapshot(sb);
        auto r = sb.vorn(args);
        // A harness that does not fit the folder exits with 2, a missing lock with 1.
        EXPECT_EQ(r.exit_code, c.init ? 2 : 1) << r.err;
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(sb), before);
        if (!c.init) {
            EXPECT_NE(r.err.find((sb.project() / "vorn.lock").string() + " is missing\nhint: run 'vorn init' first\n"),
                      std::string::npos)
                << r.err;
        }
    }
}

TEST(Adopt, AddingAgainOnlyAddsMissingTargets) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_review(sb, ".claude");
    ASSERT_EQ(sb.vorn({"add", ".claude/skills/review", "-a", "claude"}).exit_code, 0);
    const auto adopted = lock_record(sb, "review", "claude");
    // A version declared later does not change what the record says.
    const std::string changed = "---\nname: review\ndescription: Changed.\nversion: 2.0.0\n---\n";
    write_file(sb.project() / ".claude/skills/review/SKILL.md", changed);
    // Taken after the edit, so the edit itself does not count as a change made by the refused
    // command.
    const auto before = snapshot(sb);

    auto r = sb.vorn({"add", ".claude/skills/review", "-a", "claude"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: capability 'review' is already tracked\nhint: use 'vorn update review' for "
              "tracked changes\n");
    EXPECT_EQ(snapshot(sb), before);

    // claude is already tracked and cursor is not, so naming both succeeds where claude alone was
    // refused, and only cursor is reported.
    r = sb.vorn({"add", ".claude/skills/review", "-a", "claude", "-a", "cursor"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "installed review (cursor) -> .cursor/skills/review/SKILL.md\n");
    // The new copy is made from the folder as it is now, not from the baseline cached at adoption.
    EXPECT_EQ(read_file(sb.project() / ".cursor/skills/review/SKILL.md"), changed);
    EXPECT_EQ(lock_record(sb, "review", "claude"), adopted);
    const auto added = lock_record(sb, "review", "cursor");
    ASSERT_TRUE(added.is_object());
    // These fields carry over from the existing record, so the version stays 0.1.0 although the
    // copied SKILL.md says 2.0.0. The installed path and ownership differ per target and are
    // checked on their own below.
    for (const char* field : {"type", "version", "version_scheme", "description", "source"})
        EXPECT_EQ(added[field], adopted[field]) << field;
    EXPECT_EQ(added["version"], "0.1.0");
    EXPECT_EQ(added["installed_path"], ".cursor/skills/review");
    EXPECT_EQ(added["ownership"], "generated");
}

// A skill adopted where it lies that holds a repository of its own: the
// ".git" folder is not a file of the skill, so an unchanged skill shows no
// difference and an edited one shows only its own files.
TEST(Adopt, ARepositoryFolderInsideIsLeftOutOfTheDiff) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_review(sb, ".claude");
    // Written before adoption, so the repository folder is already there when the skill is first
    // recorded.
    write_file(sb.project() / ".claude/skills/review/.git/HEAD", "ref: refs/heads/main\n");
    // Adopts without being given a path or harness; the skill is found in the project and recorded
    // for claude.
    auto r = sb.vorn({"scan", "--adopt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(lock_record(sb, "review", "claude").is_object()) << read_file(sb.project() / "vorn.lock");

    r = sb.vorn({"diff", "review"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    // Edits one of the skill's two files, so exactly one change is expected: neither SKILL.md nor
    // .git/HEAD may be listed.
    write_file(sb.project() / ".claude/skills/review/checklist.md", "- tests\n- docs\n");
    r = sb.vorn({"diff", "review", "--json"});
    // `diff` exits with 0 whether or not it finds differences, so the output has to be read to
    // tell the two apart.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto changes = nlohmann::json::parse(r.out)[0]["changes"];
    ASSERT_EQ(changes.size(), 1u) << r.out;
    EXPECT_EQ(changes[0]["path"], "checklist.md");
    EXPECT_EQ(changes[0]["status"], "modified");
}

}  // namespace
}  // namespace vorn::test
