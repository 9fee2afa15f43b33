// `vorn scan` over one fixture project (a skill, a blocked tool, a pair that
// shares an id, a tracked folder and a file lying directly in a type folder),
// as a table, as JSON and with `--adopt`.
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

// The hash is 64 letters "a" and not computed from the fixture's file, yet the table test expects
// kept to show as tracked, so that status must not depend on matching content. The recorded path
// also ends in a slash, while the scan prints the folder without one.
const std::string kTrackedLock =
    R"({"version":3,"capabilities":[{"name":"kept","type":"skill","version":"1.0.0","version_scheme":"declared",)"
    R"("target":"open-agents","installed_path":".agents/skills/kept/","sha256":")" +
    std::string(64, 'a') +
    R"(","ownership":"imported","source":{"kind":"local","path":".agents/skills/kept"}}]})"
    "\n";

// Lays out six candidates. With the lock they split into one tracked (kept), two in conflict (both
// dup folders), one blocked (lint) and two untracked (notes and .cursor/skills). The row counts,
// summary texts and adoption counts in the tests below follow from this split, so a folder added
// here changes them too.
void write_fixture(const Sandbox& sb, bool with_lock) {
    const fs::path p = sb.project();
    write_file(p / ".claude/skills/notes/SKILL.md",
               "---\nname: notes\ndescription: Takes notes.\nversion: 1.2.0\n---\n");
    // The manifest has [parameters] but no [implementation] section, which is what makes lint
    // blocked.
    write_file(p / ".claude/tools/lint/vorn.toml",
               "id = \"lint\"\nversion = \"0.3.0\"\ntype = \"tool\"\ndescription = \"Lints\"\n\n"
               "[parameters]\ntype = \"object\"\n");
    // Neither dup file declares an id, so the shared folder name under two harnesses is what makes
    // the two collide.
    write_file(p / ".claude/skills/dup/SKILL.md", "# dup\n");
    write_file(p / ".agents/skills/dup/SKILL.md", "# dup again\n");
    write_file(p / ".agents/skills/kept/SKILL.md", "# kept\n");
    // This file lies directly in the type folder, so the candidate is .cursor/skills itself, with
    // the id "skills".
    write_file(p / ".cursor/skills/README.md", "notes about skills\n");
    // Without the lock, kept becomes one more untracked folder and the project counts as not
    // initialised.
    if (with_lock) write_file(p / "vorn.lock", kTrackedLock);
}

TEST(Scan, TableShowsEveryCandidateAndTheSummary) {
    Sandbox sb;
    write_fixture(sb, true);
    CommandResult result = sb.vorn({"scan"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string& out = result.out;
    // Rows in byte order of their paths.
    const std::vector<std::string> order = {".agents/skills/dup",   ".agents/skills/kept", ".claude/skills/dup",
                                            ".claude/skills/notes", ".claude/tools/lint",  ".cursor/skills "};
    // Each search starts at the previous hit, so a row printed too early is not found and the test
    // fails. The trailing blank in ".cursor/skills " makes the match end with the path.
    std::size_t at = 0;
    for (const std::string& path : order) {
        // The cell border in front of the path ties the match to the start of a cell, so the same
        // path inside the summary, as with lint, does not count.
        const std::size_t found = out.find("│ " + path, at);
        ASSERT_NE(found, std::string::npos) << path << "\n" << out;
        at = found;
    }
    EXPECT_EQ(out.find("elsewhere"), std::string::npos);
    EXPECT_NE(out.find("1.2.0"), std::string::npos);
    EXPECT_NE(out.find("! conflict"), std::string::npos);
    EXPECT_NE(out.find("✓ tracked"), std::string::npos);
    EXPECT_NE(out.find("· blocked"), std::string::npos);
    // The counts add up to the fixture's six: 1 tracked, 2 in conflict, 1 blocked with its reason
    // spelled out, 2 untracked.
    const std::string summary =
        "1 already tracked\n"
        "2 share an id with another directory; adopt one explicitly with 'vorn add <path> --name <name>'\n"
        ".claude/tools/lint is missing the [implementation] section in vorn.toml\n"
        "2 untracked; track them with 'vorn scan --adopt'\n";
    // The sizes are unsigned: with output shorter than the summary, the subtraction below would
    // wrap round and substr would throw instead of reporting a plain failure.
    ASSERT_GE(out.size(), summary.size());
    EXPECT_EQ(out.substr(out.size() - summary.size()), summary) << out;
}

TEST(Scan, JsonHasSortedKeysAndTellsWhetherTheProjectIsInitialised) {
    Sandbox sb;
    write_fixture(sb, false);
    CommandResult result = sb.vorn({"scan", "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const nlohmann::json rows = nlohmann::json::parse(result.out);
    ASSERT_EQ(rows.size(), 6u) << result.out;
    // These 26 characters fix the two-space indent, "agent" as the first key, and a row of
    // open-agents coming first, since .agents sorts before .claude.
    EXPECT_EQ(result.out.substr(0, 26), "[\n  {\n    \"agent\": \"open-a");
    const std::vector<std::string> keys = {"agent",  "description", "id",   "initialized", "path",
                                           "reason", "status",      "type", "version"};
    std::size_t at = 0;
    for (const std::string& key : keys) {
        // The quotes and the colon keep a key from being mistaken for the same word inside a
        // value.
        const std::size_t found = result.out.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    // Indexing by path frees the checks from row order. A path the scan left out yields a null
    // row, whose status equals none of the expected strings.
    std::map<std::string, nlohmann::json> by_path;
    for (const auto& row : rows) by_path[row["path"]] = row;
    EXPECT_EQ(by_path[".claude/skills/notes"]["status"], "untracked");
    EXPECT_EQ(by_path[".claude/skills/notes"]["description"], "Takes notes.");
    EXPECT_EQ(by_path[".claude/skills/notes"]["agent"], "claude");
    EXPECT_EQ(by_path[".claude/skills/notes"]["initialized"], false);
    EXPECT_EQ(by_path[".claude/tools/lint"]["status"], "blocked");
    EXPECT_EQ(by_path[".claude/tools/lint"]["type"], "tool");
    // A vorn.toml that does not load declares no version.
    EXPECT_TRUE(by_path[".claude/tools/lint"]["version"].is_null());
    EXPECT_EQ(by_path[".claude/tools/lint"]["reason"], "is missing the [implementation] section in vorn.toml");
    // Both sides of a shared id are marked; neither one wins over the other.
    EXPECT_EQ(by_path[".agents/skills/dup"]["status"], "conflict");
    EXPECT_EQ(by_path[".claude/skills/dup"]["status"], "conflict");
    // Without a lockfile nothing is tracked.
    EXPECT_EQ(by_path[".agents/skills/kept"]["status"], "untracked");
    // The id comes from the folder's name, as the README in it declares nothing.
    EXPECT_EQ(by_path[".cursor/skills"]["id"], "skills");
    EXPECT_EQ(by_path[".cursor/skills"]["agent"], "cursor");
    EXPECT_TRUE(by_path[".cursor/skills"]["version"].is_null());
    EXPECT_TRUE(by_path[".cursor/skills"]["reason"].is_null());
}

TEST(Scan, ALinkIsNotAFolderAndCandidatesStopAtDepthThree) {
    Sandbox sb;
    const fs::path p = sb.project();
    write_file(sb.root().path() / "elsewhere/skill/SKILL.md", "# elsewhere\n");
    fs::create_directories(p / ".claude/skills/group");
    // The folder group holds nothing but this link. The skill behind it must not appear, but group
    // itself is still reported, as the link counts as an entry and not as a folder to descend
    // into.
    fs::create_directory_symlink(sb.root().path() / "elsewhere", p / ".claude/skills/group/linked");
    // The candidate is the nested folder that holds SKILL.md; its parent team is not listed.
    write_file(p / ".claude/skills/team/review/SKILL.md", "# review\n");
    // The folder b is the third level below skills, which is already too deep, and neither it nor
    // its parents deep and a are reported.
    write_file(p / ".claude/skills/deep/a/b/SKILL.md", "# too deep\n");
    // A folder holding nothing but an empty folder gives no candidate, unlike group above.
    fs::create_directories(p / ".claude/skills/empty/inner");
    CommandResult result = sb.vorn({"scan", "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> paths;
    for (const auto& row : nlohmann::json::parse(result.out)) paths.push_back(row["path"]);
    // Comparing the whole list also proves what is absent: linked, deep and empty.
    EXPECT_EQ(paths, (std::vector<std::string>{".claude/skills/group", ".claude/skills/team/review"}));
}

TEST(Scan, ProjectsWithoutCapabilities) {
    Sandbox sb;
    EXPECT_EQ(sb.vorn({"scan", "--json"}).out, "[]\n");
    EXPECT_EQ(sb.vorn({"scan"}).out, "no capabilities found in this project (no harness folder found)\n");
    // This one file is enough to change the message: .agents now counts as present, though the
    // test creates no such folder.
    write_file(sb.project() / "AGENTS.md", "# agents\n");
    EXPECT_EQ(sb.vorn({"scan"}).out, "no capabilities found in .agents\n");

    // Paths without --adopt are a usage error with exit code 2, while the missing lockfile further
    // down gives exit code 1.
    CommandResult paths = sb.vorn({"scan", ".claude/skills/notes"});
    EXPECT_EQ(paths.exit_code, 2);
    EXPECT_EQ(paths.err,
              "error: paths select what to adopt, so they need --adopt\n"
              "hint: run 'vorn scan' with no arguments to see what is there\n");

    write_fixture(sb, false);
    // The snapshot is taken after the fixture is written, so any difference would come from the
    // refused adoption, which must neither create vorn.lock nor touch a file.
    const auto before = snapshot(sb);
    CommandResult adopt = sb.vorn({"scan", "--adopt"});
    EXPECT_EQ(adopt.exit_code, 1);
    EXPECT_EQ(adopt.err,
              "error: vorn.lock is missing\nhint: run 'vorn init' first; 'vorn scan' alone needs no project\n");
    EXPECT_EQ(snapshot(sb), before);
}

TEST(Scan, AdoptWithPathsChecksEveryPathFirst) {
    struct Case {
        std::string path;
        std::string message;
    };
    // One path for each reason to refuse: already tracked, in conflict, blocked, and not found by
    // the scan.
    const std::vector<Case> refusals = {
        {".agents/skills/kept", "'.agents/skills/kept' is already tracked"},
        {".claude/skills/dup", "'.claude/skills/dup' shares the id 'dup' with another directory"},
        {".claude/tools/lint",
         "'.claude/tools/lint' cannot be tracked as it stands: it is missing the [implementation] section in "
         "vorn.toml"},
        {"nowhere/x", "'nowhere/x' is not a capability directory this scan found"},
    };
    for (const Case& c : refusals) {
        // A fresh sandbox for each case keeps one refusal from influencing the next.
        Sandbox sb;
        write_fixture(sb, true);
        const auto before = snapshot(sb);
        // The good path comes first: nothing is adopted when a later one fails.
        CommandResult result = sb.vorn({"scan", "--adopt", ".claude/skills/notes", c.path});
        EXPECT_EQ(result.exit_code, 1) << c.path;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(snapshot(sb), before) << c.path;
    }

    Sandbox sb;
    write_fixture(sb, true);
    // The scan does not descend into links, but a link given as an argument is resolved: the
    // record below must hold the real folder's path and not "notes-link".
    fs::create_directory_symlink(sb.project() / ".claude/skills/notes", sb.project() / "notes-link");
    CommandResult result = sb.vorn({"scan", "--adopt", "notes-link"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("adopted 1 capability\n"
                              "these have no upstream source, so 'vorn outdated' cannot check them for updates\n"),
              std::string::npos)
        << result.out;
    const nlohmann::json record = lock_record(sb, "notes", "claude");
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["installed_path"], ".claude/skills/notes");
    EXPECT_EQ(record["ownership"], "imported");
    // With paths given, nothing else is adopted along the way.
    EXPECT_TRUE(lock_record(sb, "dup", "claude").is_null());
}

TEST(Scan, AdoptWithoutPathsTakesTheUntrackedOnes) {
    Sandbox sb;
    write_fixture(sb, true);
    CommandResult result = sb.vorn({"scan", "--adopt"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The two are notes and .cursor/skills. Both dup folders and lint are passed over without
    // making the command fail, unlike when they are named as paths.
    EXPECT_NE(result.out.find("adopted 2 capabilities\n"), std::string::npos) << result.out;
    EXPECT_FALSE(lock_record(sb, "notes", "claude").is_null());
    EXPECT_FALSE(lock_record(sb, "skills", "cursor").is_null());
    EXPECT_TRUE(lock_record(sb, "dup", "claude").is_null());
    EXPECT_TRUE(lock_record(sb, "dup", "open-agents").is_null());
    EXPECT_TRUE(lock_record(sb, "lint", "claude").is_null());

    const nlohmann::json rows = nlohmann::json::parse(sb.vorn({"scan", "--json"}).out);
    for (const auto& row : rows)
        if (row["path"] == ".claude/skills/notes") {
            EXPECT_EQ(row["status"], "tracked");
        }

    // What is left is tracked, in conflict or blocked, so a second run has nothing to do and still
    // succeeds.
    CommandResult again = sb.vorn({"scan", "--adopt"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "nothing to adopt\n");
}

}  // namespace
}  // namespace vorn::test
