// `vorn cache clear`, `vorn lock migrate` and `vorn check` run as a user
// would, in scratch projects.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

fs::path lockfile_fixture(std::string_view name) {
    return fs::path(VORN_SOURCE_DIR) / "vorn-core" / "lock" / "testdata" / "lockfile" / name;
}

// ---- cache clear ----------------------------------------------------------

TEST(CacheClear, RemovesOnlyTheVornFolderOfTheCache) {
    Sandbox sb;
    const fs::path cache = sb.home() / ".cache";
    write_file(cache / "vorn" / "sha256" / "ab" / "x" / "f", "data");
    write_file(cache / "other" / "keep", "keep");
    auto r = sb.vorn({"cache", "clear"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "cleared Vorn cache\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(cache / "vorn"));
    EXPECT_TRUE(fs::exists(cache / "other" / "keep"));

    // Nothing left to clear is no error.
    r = sb.vorn({"cache", "clear"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "cleared Vorn cache\n");
}

TEST(CacheClear, WithoutXdgCacheHomeUsesTheHomeFolder) {
    for (std::string xdg : {"unset", ""}) {
        SCOPED_TRACE("XDG_CACHE_HOME " + xdg);
        Sandbox sb;
        write_file(sb.home() / ".cache" / "vorn" / "f", "x");
        write_file(sb.project() / "vorn" / "f",
                   "project file");  // an empty variable never means the current folder
        std::vector<std::string> args = {"-u", "XDG_CACHE_HOME"};
        if (xdg != "unset") args.push_back("XDG_CACHE_HOME=" + xdg);
        args.insert(args.end(), {vorn_binary(), "cache", "clear"});
        sb.env().erase("XDG_CACHE_HOME");
        auto r = sb.run("env", args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(fs::exists(sb.home() / ".cache" / "vorn"));
        EXPECT_TRUE(fs::exists(sb.project() / "vorn" / "f"));
    }
}

TEST(CacheClear, NeedsHome) {
    Sandbox sb;
    write_file(sb.home() / ".cache" / "vorn" / "f", "x");
    auto r = sb.run("env", {"-u", "HOME", vorn_binary(), "cache", "clear"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: HOME environment variable not set\n");
    EXPECT_TRUE(fs::exists(sb.home() / ".cache" / "vorn" / "f"));
}

// An empty or relative HOME is no home: no command touches the current
// folder because of it.
TEST(HomeRule, EmptyOrRelativeHomeCountsAsUnset) {
    const std::vector<std::vector<std::string>> commands = {
        {"cache", "clear"}, {"init", "--global"}, {"add", "./skill", "-g", "-a", "claude"}};
    for (const char* home : {"", "rel"}) {
        for (const auto& args : commands) {
            Sandbox sb;
            sb.env().erase("XDG_CACHE_HOME");
            sb.env().erase("XDG_STATE_HOME");
            sb.env().erase("XDG_CONFIG_HOME");
            sb.env().erase("XDG_DATA_HOME");
            write_file(sb.project() / ".cache" / "vorn" / "f", "x");
            write_file(sb.project() / "rel" / ".cache" / "vorn" / "f", "x");
            write_file(sb.project() / "skill" / "SKILL.md", "---\nname: skill\n---\n");
            std::vector<std::string> argv = {std::string("HOME=") + home, vorn_binary()};
            argv.insert(argv.end(), args.begin(), args.end());
            auto r = sb.run("env", argv);
            const std::string shown = fmt::format("HOME='{}' vorn {}", home, fmt::join(args, " "));
            EXPECT_EQ(r.exit_code, 2) << shown << r.err;
            EXPECT_EQ(r.err, "error: HOME environment variable not set\n") << shown;
            EXPECT_TRUE(fs::exists(sb.project() / ".cache" / "vorn" / "f")) << shown;
            EXPECT_TRUE(fs::exists(sb.project() / "rel" / ".cache" / "vorn" / "f")) << shown;
            for (const char* made : {".local", ".config", ".claude", "rel/.local", "rel/.claude", "vorn.lock"})
                EXPECT_FALSE(fs::exists(sb.project() / made)) << shown << " wrote " << made;
        }
    }
}

TEST(CacheClear, AFileInPlaceOfTheCacheStays) {
    Sandbox sb;
    write_file(sb.home() / ".cache" / "vorn", "not a folder");
    auto r = sb.vorn({"cache", "clear"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: cannot clear the cache at " + (sb.home() / ".cache" / "vorn").string() + ": Not a directory\n");
    EXPECT_TRUE(fs::is_regular_file(sb.home() / ".cache" / "vorn"));
}

// A cache that cannot take the copy an install stores (cleared or changed
// by another command meanwhile) fails the install naming the folder and what
// was being done there.
TEST(CacheClear, AnInstallThatCannotStoreItsCopyNamesWhere) {
    Sandbox sb;
    write_file(sb.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
    write_file(sb.project() / "drafts/notes/vorn.toml",
               "id = \"notes\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = \"N.\"\nfiles = [\"SKILL.md\"]\n");
    write_file(sb.project() / "drafts/notes/SKILL.md", "---\nname: notes\n---\n\nNotes.\n");
    const fs::path shards = sb.home() / ".cache" / "vorn" / "sha256";
    write_file(shards, "not a folder");
    auto r = sb.vorn({"add", "drafts/notes", "--harness", "claude"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("error: cannot create the cache folder " + shards.string() + "/"));
    EXPECT_NE(r.err.find(": Not a directory\nhint: the cache may have been cleared ('vorn cache clear')"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(sb.project() / ".claude/skills/notes"));
}

TEST(CacheClear, LinksAreRemovedNotFollowed) {
    Sandbox sb;
    const fs::path cache = sb.home() / ".cache";
    write_file(sb.home() / "elsewhere" / "keep", "keep");
    fs::create_directories(cache);
    fs::create_directory_symlink(sb.home() / "elsewhere", cache / "vorn");
    auto r = sb.vorn({"cache", "clear"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "vorn")));
    EXPECT_TRUE(fs::exists(sb.home() / "elsewhere" / "keep"));

    // A link that points nowhere is left in place.
    fs::create_directory_symlink(sb.home() / "nowhere", cache / "vorn");
    r = sb.vorn({"cache", "clear"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "cleared Vorn cache\n");
    EXPECT_TRUE(fs::is_symlink(cache / "vorn"));
}

// ---- lock migrate ---------------------------------------------------------

TEST(LockMigrate, LegacySchemasAreRewrittenOnce) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        Sandbox sb;
        const std::string name = "v" + std::to_string(version);
        write_file(sb.project() / "vorn.lock", read_file(lockfile_fixture(name + ".lock")));
        const std::string path = (sb.project() / "vorn.lock").string();

        auto r = sb.vorn({"lock", "migrate"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "migrated " + path + " from schema version " + std::to_string(version) + " to 3\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(sb.project() / "vorn.lock"), read_file(lockfile_fixture(name + ".expected.lock")));

        r = sb.vorn({"lock", "migrate"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, path + " is already schema version 3\n");
    }
}

TEST(LockMigrate, SchemaThreeIsLeftByteForByte) {
    Sandbox sb;
    const std::string text = "{ \"version\": 3,   \"capabilities\": [] }";
    write_file(sb.project() / "vorn.lock", text);
    auto r = sb.vorn({"lock", "migrate"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, (sb.project() / "vorn.lock").string() + " is already schema version 3\n");
    EXPECT_EQ(read_file(sb.project() / "vorn.lock"), text);
}

TEST(LockMigrate, ErrorsLeaveEverythingAlone) {
    Sandbox sb;
    auto r = sb.vorn({"lock", "migrate"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + (sb.project() / "vorn.lock").string() + " is missing\nhint: run 'vorn init' first\n");
    EXPECT_FALSE(fs::exists(sb.project() / "vorn.lock"));

    // The global lockfile is never migrated by this command.
    write_file(sb.home() / ".local" / "state" / "vorn" / "vorn.lock", read_file(lockfile_fixture("v2.lock")));
    r = sb.vorn({"lock", "migrate"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(sb.home() / ".local" / "state" / "vorn" / "vorn.lock"), read_file(lockfile_fixture("v2.lock")));

    write_file(sb.project() / "vorn.lock", "version = 4\n");
    r = sb.vorn({"lock", "migrate"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_EQ(read_file(sb.project() / "vorn.lock"), "version = 4\n");
}

// ---- check ----------------------------------------------------------------

// A project with one skill installed for claude, recorded with the hash of
// its tree, and optionally one policy rule recorded as not enforced.
struct CheckProject {
    Sandbox sb;
    explicit CheckProject(bool with_gap = false, const std::string& id = "demo") {
        const fs::path skill = sb.project() / ".claude" / "skills" / id;
        write_file(skill / "SKILL.md", "# demo\n");
        auto hash = hash_tree(skill);
        EXPECT_TRUE(hash);
        std::string gap = with_gap ? ", \"unenforced_rules\": [{\"rule\": 2, \"description\": \"deny command rm\", "
                                     "\"reason\": \"no native rule\"}]"
                                   : "";
        write_file(sb.project() / "vorn.lock",
                   "{\"version\": 3, \"capabilities\": [{\"name\": \"" + id +
                       "\", \"type\": \"skill\", \"target\": \"claude\", \"installed_path\": "
                       "\".claude/skills/" +
                       id + "\", \"sha256\": \"" + hash.value_or("") +
                       "\", \"source\": {\"kind\": \"local\", \"path\": \"\"}" + gap + "}]}\n");
    }
    void drift(const std::string& id = "demo") {
        write_file(sb.project() / ".claude" / "skills" / id / "SKILL.md", "# changed\n");
    }
};

TEST(Check, RecordedIdsWithControlCharactersAreShownEscaped) {
    // The id is written as JSON escapes, so the lockfile holds ESC and a
    // line feed; the check still reads it and never prints them raw.
    CheckProject p(false, "x");
    std::string lock = read_file(p.sb.project() / "vorn.lock");
    for (std::size_t at; (at = lock.find("\"x\"")) != std::string::npos;) lock.replace(at, 3, "\"x\\u001b[2J\\ny\"");
    for (std::size_t at; (at = lock.find("skills/x\"")) != std::string::npos;)
        lock.replace(at, 9, "skills/x\\u001b[2J\\ny\"");
    write_file(p.sb.project() / "vorn.lock", lock);
    fs::rename(p.sb.project() / ".claude" / "skills" / "x", p.sb.project() / ".claude" / "skills" / "x\x1b[2J\ny");
    auto r = p.sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "✓ x\\u{1b}[2J\\ny            skill      claude       ok\n");
}

TEST(Check, CleanProjectText) {
    CheckProject p;
    auto r = p.sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "✓ demo                     skill      claude       ok\n");
    EXPECT_EQ(r.err, "");
}

// A repository the user keeps in an installed folder (".git" at any depth:
// a folder, or the file of a linked work tree) is no change of it; a file
// beside it still is.
TEST(Check, ARepositoryInAnInstalledFolderIsNoChange) {
    CheckProject p;
    const fs::path skill = p.sb.project() / ".claude/skills/demo";
    write_file(skill / ".git/HEAD", "ref: refs/heads/main\n");
    write_file(skill / "notes/.git", "gitdir: ../../elsewhere\n");
    auto r = p.sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "✓ demo                     skill      claude       ok\n");
    write_file(skill / "notes/todo.md", "mine\n");
    r = p.sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "✗ demo                     skill      claude       modified (.claude/skills/demo)\n");
}

// A baseline recorded when the tree hash still took in the files of a ".git"
// in the folder keeps matching the tree it was taken of (a ".git" changed
// since cannot be told from the skill's files by such a hash).
TEST(Check, ABaselineRecordedWithARepositoryInsideStillMatches) {
    CheckProject p;
    const fs::path skill = p.sb.project() / ".claude/skills/demo";
    write_file(skill / ".git/HEAD", "ref: refs/heads/main\n");
    // That hash: each file in component order, framed by the lengths.
    Sha256 digest;
    for (const auto& [path, text] : {std::pair<std::string, std::string>{".git/HEAD", "ref: refs/heads/main\n"},
                                     std::pair<std::string, std::string>{"SKILL.md", "# demo\n"}}) {
        digest.update_u64_be(path.size());
        digest.update(path);
        digest.update_u64_be(text.size());
        digest.update(text);
    }
    const std::string recorded = digest.finish_hex();
    std::string lock = read_file(p.sb.project() / "vorn.lock");
    const std::size_t at = lock.find("\"sha256\": \"") + 11;
    lock.replace(at, 64, recorded);
    write_file(p.sb.project() / "vorn.lock", lock);

    auto r = p.sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    p.drift();
    r = p.sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "✗ demo                     skill      claude       modified (.claude/skills/demo)\n");
}

TEST(Check, DriftedProjectFailsUnlessIgnored) {
    CheckProject p;
    p.drift();
    auto r = p.sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "✗ demo                     skill      claude       modified (.claude/skills/demo)\n");
    EXPECT_EQ(r.err, "");

    auto ignored = p.sb.vorn({"check", "--ignore-failures"});
    EXPECT_EQ(ignored.exit_code, 0);
    EXPECT_EQ(ignored.out, r.out);
}

TEST(Check, JsonForm) {
    CheckProject p;
    auto r = p.sb.vorn({"check", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n"
              "  \"valid\": true,\n"
              "  \"results\": [\n"
              "    {\n"
              "      \"id\": \"demo\",\n"
              "      \"type\": \"skill\",\n"
              "      \"target\": \"claude\",\n"
              "      \"status\": \"ok\"\n"
              "    }\n"
              "  ],\n"
              "  \"gaps\": []\n"
              "}\n");
    p.drift();
    r = p.sb.vorn({"check", "--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("\"valid\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"files\": [\n        \".claude/skills/demo\"\n      ]"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(Check, GapsAndStrict) {
    CheckProject p(true);
    const std::string ok_line = "✓ demo                     skill      claude       ok\n";
    const std::string gap_line =
        "! demo                     policy claude       rule 2 (deny command rm) is not enforced: "
        "no native rule\n";
    auto r = p.sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, ok_line + gap_line);

    r = p.sb.vorn({"check", "--strict"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, ok_line + gap_line);
    EXPECT_EQ(r.err, "error: 1 policy rule(s) are recorded as not enforced, and --strict fails on them\n");

    r = p.sb.vorn({"check", "--strict", "--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.starts_with("{\n  \"valid\": true,")) << r.out;
    EXPECT_NE(r.out.find("\"rule\": 2"), std::string::npos);
    EXPECT_EQ(r.err, "error: 1 policy rule(s) are recorded as not enforced, and --strict fails on them\n");

    r = p.sb.vorn({"check", "--strict", "--ignore-failures"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Check, LongIdsAreNotCut) {
    CheckProject p(false, "a-capability-id-longer-than-24");
    auto r = p.sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "✓ a-capability-id-longer-than-24 skill      claude       ok\n");
}

// A run that finds no lockfile says that it checked nothing, so a job run
// from the wrong folder is seen; --strict makes it fail.
TEST(Check, WithoutALockfileSaysNothingWasChecked) {
    Sandbox empty;
    const std::string project_note = "note: no vorn.lock in " + empty.project().string() + "; nothing was checked\n";
    const std::string global_note =
        "note: no vorn.lock in " + (empty.home() / ".local/state/vorn").string() + "; nothing was checked\n";
    const std::string empty_json = "{\n  \"valid\": true,\n  \"results\": [],\n  \"gaps\": []\n}\n";
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"check"}, 0, "", project_note},
        {{"check", "--strict"}, 1, "", project_note},
        {{"check", "--strict", "--ignore-failures"}, 0, "", project_note},
        {{"check", "--json", "--strict"}, 1, empty_json, project_note},
        {{"check", "--global"}, 0, "", global_note},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto r = empty.vorn(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(fs::exists(empty.project() / "vorn.lock"));

    // The global lockfile alone is a lockfile that was checked.
    write_file(empty.home() / ".local/state/vorn/vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
    const auto r = empty.vorn({"check", "--strict"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Check, GlobalOnlyAndUnreadableLockfiles) {
    CheckProject p;
    p.drift();
    auto r = p.sb.vorn({"check", "--global"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");

    write_file(p.sb.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": [}");
    r = p.sb.vorn({"check", "--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("{\"error\":{")) << r.err;
    EXPECT_NE(r.err.find("\"kind\":\"corrupt\""), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vorn::test
