/*
 * Checks drift statuses against real files in temporary folders, then list collapsing and its JSON
 * on hand-made rows. The fixture writes a small project and records hashes and baselines from
 * those same files, so an untouched project is clean. A test then edits the disk or the lockfile
 * and compares the status with the expected word. The memo test saves tree hashes in a first run,
 * changes the folder, and expects the same answer without the memo, from the inventory and from
 * the status text.
 */
#include "vorn-core/report/inventory.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/json_writer.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace vorn {
namespace {

using test::TempDir;

// Gives {"hooks":{"PreToolUse":[{"hooks":[{"command":...}]}]}}. Both the settings file and the
// recorded registration are built from it, so they agree until a test rewrites one of them.
// Json::array is spelled out because nlohmann otherwise has to guess from the braces whether an
// object or an array is meant.
Json hook_fragment(const std::string& command) {
    return Json{{"hooks", {{"PreToolUse", Json::array({{{"hooks", Json::array({{{"command", command}}})}}})}}}};
}

// A project with one capability "cap" whose target "claude" records a tree,
// a hook registration in .claude/settings.json and an MCP entry in .mcp.json.
struct DriftProject {
    // The files come first and the lock entry second, since the tree hash below is taken from what
    // was just written.
    DriftProject() {
        dir_.write(".claude/skills/cap/SKILL.md", "# Cap\n");
        dir_.write(".claude/settings.json", json::to_pretty(hook_fragment("run.sh")));
        dir_.write(".mcp.json", json::to_pretty(Json{{"mcpServers", {{"cap", {{"command", "npx"}}}}}}));
        CapabilityLockEntry& e = lockfile_.capabilities["cap"];
        // Forty digits, so that the row test can see the cut to "0123456".
        e.version = "0123456789abcdef0123456789abcdef01234567";
        e.source = GitSource{"file:///r.git", "cap", e.version, {}, {}};
        TargetLockEntry& t = e.targets["claude"];
        t.installed_path = ".claude/skills/cap";
        t.sha256 = hash_tree(dir_ / ".claude/skills/cap").value();
        t.managed_hooks = managed_hooks_from_fragment(".claude/settings.json", hook_fragment("run.sh")).value();
        // The baseline covers the object below mcpServers.cap alone, not the whole .mcp.json.
        t.managed_mcp_entry =
            ManagedMcpEntry{".mcp.json", managed_mcp_entry_baseline(Json{{"command", "npx"}}).value()};
    }

    // Expects one row and returns its status. ASSERT_EQ cannot be used in a function that returns
    // a value, so the check is an EXPECT_EQ and an empty result gives "", which matches no
    // expected status and keeps the index in range.
    std::string status() {
        auto rows = collect_lockfile_inventory(dir_.path(), lockfile_, "project", std::nullopt, std::nullopt);
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? "" : rows[0].status;
    }

    TempDir dir_;
    Lockfile lockfile_;
};

// Test bodies are classes derived from this one, so the protected base still lets them use dir_,
// lockfile_ and status().
class Drift : public ::testing::Test, protected DriftProject {};

// The first harness entry that drifted decides the row: hooks before the MCP entry, and the tree
// last. The case with an added timeout and an emptied mcpServers proves the first step: it expects
// "modified" from the hook, where looking at the MCP entry first would give "missing".
TEST_F(Drift, HooksThenMcpEntryThenTree) {
    const struct {
        const char* label;
        bool edit_tree;
        const char* settings;  // null: unchanged
        const char* mcp;       // null: unchanged
        const char* expected;
    } cases[] = {
        {"untouched", false, nullptr, nullptr, "clean"},
        {"tree edited", true, nullptr, nullptr, "modified"},
        {"hook removed, tree unchanged", false, R"({"hooks":{}})", nullptr, "missing"},
        {"hook removed wins over an edited tree", true, R"({"hooks":{}})", nullptr, "missing"},
        {"hook edited wins over a removed MCP entry", false,
         R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"run.sh","timeout":5}]}]}})", R"({"mcpServers":{}})",
         "modified"},
        {"MCP entry removed, tree edited", true, nullptr, R"({"mcpServers":{}})", "missing"},
        {"MCP entry edited", false, nullptr, R"({"mcpServers":{"cap":{"command":"uvx"}}})", "modified"},
    };
    for (const auto& c : cases) {
        // A new project per case, so that the edits of one case do not add up with those of the
        // next.
        DriftProject fresh;
        if (c.edit_tree) fresh.dir_.write(".claude/skills/cap/SKILL.md", "# Cap, edited\n");
        if (c.settings) fresh.dir_.write(".claude/settings.json", c.settings);
        if (c.mcp) fresh.dir_.write(".mcp.json", c.mcp);
        EXPECT_EQ(fresh.status(), c.expected) << c.label;
    }
}

// A folder that is gone cannot be hashed and so counts as "modified"; "missing" is kept for
// harness entries.
TEST_F(Drift, RemovedFolderIsModifiedAndEmptyPathIsError) {
    fs::remove_all(dir_ / ".claude/skills/cap");
    EXPECT_EQ(status(), "modified");
    // The hook and the MCP entry still match here, so the "error" can come from the tree check
    // alone.
    lockfile_.capabilities["cap"].targets["claude"].installed_path = "";
    EXPECT_EQ(status(), "error");
}

TEST_F(Drift, PathOutsideTheScopeIsNotHashed) {
    // The recorded path climbs out of the project to a tree with the same hash.
    TempDir outside;
    // The bytes equal those of the recorded tree, so its hash would match; the place is the one
    // thing wrong with it.
    outside.write("cap/SKILL.md", "# Cap\n");
    // Gives ../<other folder>/cap, which leads to the copy when both temporary folders share a
    // parent.
    lockfile_.capabilities["cap"].targets["claude"].installed_path =
        (fs::path("..") / outside.path().filename() / "cap").string();
    EXPECT_EQ(status(), "modified");
}

TEST_F(Drift, RowFieldsAndPrefix) {
    // A description of blanks must come out empty, as a git source has no local manifest to take
    // one from.
    lockfile_.capabilities["cap"].description = "  ";
    auto rows = collect_lockfile_inventory(dir_.path(), lockfile_, "global", "~/", std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    // Shows the cut version, the caller's label used as it is, and "~/" put before the recorded
    // path.
    EXPECT_EQ(rows[0], (InventoryRow{"cap", "0123456", "global", "claude", "clean", "~/.claude/skills/cap", "", "git",
                                     VersionScheme::declared, CapabilityType::skill}));
    // The one capability is a skill, so a filter for hooks leaves no row.
    EXPECT_TRUE(
        collect_lockfile_inventory(dir_.path(), lockfile_, "project", std::nullopt, CapabilityType::hook).empty());
}

TEST_F(Drift, BlankDescriptionOfLocalSourceComesFromItsManifest) {
    CapabilityLockEntry& e = lockfile_.capabilities["cap"];
    e.description = " \n";
    e.source = LocalSource{"src/cap"};
    // The recorded source path is relative to the project, so the manifest is looked for at
    // src/cap/vorn.toml below its root.
    dir_.write("src/cap/vorn.toml",
               "id = \"cap\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = \"From the manifest.\"\n"
               "files = [\"SKILL.md\"]\n");
    auto rows = collect_lockfile_inventory(dir_.path(), lockfile_, "project", std::nullopt, std::nullopt);
    EXPECT_EQ(rows.at(0).description, "From the manifest.");
    // Without the manifest the description falls back to empty and the row is still made.
    fs::remove(dir_ / "src/cap/vorn.toml");
    rows = collect_lockfile_inventory(dir_.path(), lockfile_, "project", std::nullopt, std::nullopt);
    EXPECT_EQ(rows.at(0).description, "");
}

// The status text differs from the inventory status in two ways: the tree comes before the harness
// entries, and each drifted part adds a word instead of the first one deciding.
TEST_F(Drift, StatusTextFollowsTargetsTreeBeforeHooks) {
    CapabilityLockEntry& e = lockfile_.capabilities["cap"];
    // Leaves the claude target with a tree and a hook, so its part of the text has at most two
    // words.
    e.targets["claude"].managed_mcp_entry.reset();
    dir_.write(".cursor/skills/cap/SKILL.md", "# Cap\n");
    TargetLockEntry& cursor = e.targets["cursor"];
    cursor.installed_path = ".cursor/skills/cap";
    cursor.sha256 = hash_tree(dir_ / ".cursor/skills/cap").value();
    // A new cache is taken after each round of edits, so that nothing read before an edit can
    // answer for the file after it.
    HarnessFileCache cache;
    EXPECT_EQ(capability_status_text(dir_.path(), "cap", e, cache), "clean");

    dir_.write(".claude/settings.json", R"({"hooks":{}})");
    dir_.write(".claude/skills/cap/SKILL.md", "edited\n");
    dir_.write(".cursor/skills/cap/SKILL.md", "edited\n");
    HarnessFileCache fresh;
    // In harness-id order: the claude tree is "modified", its hook is "missing", then the cursor
    // tree is "modified".
    EXPECT_EQ(capability_status_text(dir_.path(), "cap", e, fresh), "modified,missing,modified");

    // An empty path is not looked at; an MCP entry that is gone is named as
    // `vorn check` names it.
    e.targets.erase("cursor");
    e.targets["claude"].installed_path = "";
    // Puts the hook back. The claude tree is still the edited one, and the text is "clean" just
    // because its path is now empty.
    dir_.write(".claude/settings.json", json::to_pretty(hook_fragment("run.sh")));
    HarnessFileCache third;
    EXPECT_EQ(capability_status_text(dir_.path(), "cap", e, third), "clean");
    // The recorded baseline plays no part in the result: with no entry left in .mcp.json there is
    // nothing to compare it with.
    e.targets["claude"].managed_mcp_entry = ManagedMcpEntry{".mcp.json", "sha256:0"};
    dir_.write(".mcp.json", "{}");
    HarnessFileCache fourth;
    EXPECT_EQ(capability_status_text(dir_.path(), "cap", e, fourth), "missing");
}

// With the tree-hash memo, whose unchanged trees are checked ahead on
// several threads, every status is the one a run without it finds: a
// remembered tree vouches for its folder only while that folder is itself,
// not a link, and the folders above it are still resolved.
TEST(DriftWithMemo, RemembersNothingThatARunWithoutItWouldNotFind) {
    // Each change gets the project folder and a second folder outside it, and runs after the memo
    // has been saved.
    const struct {
        const char* label;
        std::function<void(const fs::path& project, const fs::path& outside)> change;
        const char* expected;
    } cases[] = {
        {"untouched", [](const fs::path&, const fs::path&) {}, "clean"},
        {"file edited",
         [](const fs::path& p, const fs::path&) { test::write_file(p / ".claude/skills/cap/SKILL.md", "edited\n"); },
         "modified"},
        {"folder replaced by a link to a copy outside",
         [](const fs::path& p, const fs::path& outside) {
             // Copying without options takes the files directly in the folder, which is enough for
             // one SKILL.md. The content behind the link stays the same, so a hash alone would say
             // "clean".
             fs::copy(p / ".claude/skills/cap", outside / "cap");
             fs::remove_all(p / ".claude/skills/cap");
             fs::create_directory_symlink(outside / "cap", p / ".claude/skills/cap");
         },
         "modified"},
        {"folder replaced by a link to a copy inside",
         [](const fs::path& p, const fs::path&) {
             // The same swap, but the link now leads to a folder inside the project, so the tree
             // is accepted and its hash still matches.
             fs::copy(p / ".claude/skills/cap", p / "kept");
             fs::remove_all(p / ".claude/skills/cap");
             fs::create_directory_symlink(p / "kept", p / ".claude/skills/cap");
         },
         "clean"},
        {"folder above moved outside and linked back",
         [](const fs::path& p, const fs::path& outside) {
             // The tree itself keeps its identity and times: only the
             // resolved folders above it show that it now lies outside.
             fs::rename(p / ".claude/skills", outside / "skills");
             fs::create_directory_symlink(outside / "skills", p / ".claude/skills");
         },
         "modified"},
        {"folder removed", [](const fs::path& p, const fs::path&) { fs::remove_all(p / ".claude/skills/cap"); },
         "modified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DriftProject project;
        // Without the hook and the MCP entry the status depends on the tree alone, which is what
        // the memo remembers.
        project.lockfile_.capabilities["cap"].targets["claude"].managed_hooks.clear();
        project.lockfile_.capabilities["cap"].targets["claude"].managed_mcp_entry.reset();
        TempDir home;
        TempDir outside;
        // 50 ms in nanoseconds. The sleep below lasts 120 ms, so the files just written are older
        // than this window when the first run hashes them.
        constexpr std::int64_t kWindowNs = 50'000'000;
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        {
            // The first run fills the memo below `home` and saves it. The block ends the life of
            // this cache, so later runs share with it only what was saved.
            HarnessFileCache cache;
            cache.remember_tree_hashes(home.path(), kWindowNs);
            auto rows = collect_lockfile_inventory(project.dir_.path(), project.lockfile_, "project", std::nullopt,
                                                   std::nullopt, cache);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].status, "clean");
            // A failed save must stop the test, because the later runs would then have nothing
            // remembered to be tested against.
            ASSERT_TRUE(cache.save_tree_hashes());
        }
        c.change(project.dir_.path(), outside.path());
        // Checks the expected word itself first; the two runs below must then agree with a run
        // that remembers nothing.
        EXPECT_EQ(project.status(), c.expected) << "without the memo";

        HarnessFileCache cache;
        cache.remember_tree_hashes(home.path(), kWindowNs);
        auto rows = collect_lockfile_inventory(project.dir_.path(), project.lockfile_, "project", std::nullopt,
                                               std::nullopt, cache);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].status, c.expected) << "list with the memo";

        HarnessFileCache status_cache;
        status_cache.remember_tree_hashes(home.path(), kWindowNs);
        // Has to run before the status text and through the same cache, which carries its results
        // over.
        check_installed_trees_ahead(project.dir_.path(), project.lockfile_, status_cache);
        EXPECT_EQ(
            capability_status_text(project.dir_.path(), "cap", project.lockfile_.capabilities["cap"], status_cache),
            std::string_view(c.expected) == "clean" ? "clean" : "modified")
            << "status with the memo";
    }
}

TEST(Collapse, GroupsSortAndShowOnePath) {
    // Takes the scope first, while InventoryRow begins with the id.
    auto row = [](std::string scope, std::string id, std::string target, std::string status, std::string path) {
        return InventoryRow{
            id, "1.0.0", scope, target, status, path, "", "local", VersionScheme::declared, CapabilityType::skill};
    };
    // Out of order on purpose, so that grouping and sorting both have work to do. Capability "a"
    // has three rows for one target and "c" has two.
    const std::vector<InventoryRow> rows = {
        row("project", "b", "claude", "clean", "p/b"),
        row("project", "a", "claude", "error", "p/a/z"),
        row("project", "a", "claude", "modified", "p/a/SKILL.md"),
        row("project", "a", "claude", "clean", "p/a/b"),
        row("global", "z", "cursor", "error", "~/g/z"),
        row("project", "c", "codex", "missing", "p/c"),
        row("project", "c", "codex", "modified", "p/c2"),
    };
    const std::vector<ListRow> list = collapse_inventory_for_list(rows);
    std::vector<std::string> seen;
    for (const ListRow& r : list) seen.push_back(r.scope + " " + r.id + " " + r.status + " " + r.path);
    // For "a", "modified" beats "error" and "clean", and the SKILL.md path is shown with two more
    // rows. For "c", "missing" beats "modified", and with no SKILL.md the first path p/c is shown.
    // A lone "error" row, as in "z", collapses to "clean".
    EXPECT_EQ(seen, (std::vector<std::string>{"global z clean ~/g/z", "project a modified p/a/SKILL.md (+2 files)",
                                              "project b clean p/b", "project c missing p/c (+1 files)"}));
}

TEST(Collapse, JsonKeysInRowOrder) {
    const std::vector<ListRow> rows = {{"a|b", "1.0", "git", "project", "claude", "clean", ".claude/skills/a",
                                        VersionScheme::declared, CapabilityType::mcp_server}};
    // Compared as text, which also pins the key order and the indent. The row's source "git" is
    // not part of the output.
    EXPECT_EQ(list_rows_json(rows),
              "[\n  {\n    \"id\": \"a|b\",\n    \"type\": \"mcp-server\",\n    \"version\": \"1.0\",\n"
              "    \"version_scheme\": \"declared\",\n    \"scope\": \"project\",\n    \"target\": \"claude\",\n"
              "    \"status\": \"clean\",\n    \"path\": \".claude/skills/a\"\n  }\n]");
    EXPECT_EQ(list_rows_json({}), "[]");
}

}  // namespace
}  // namespace vorn
