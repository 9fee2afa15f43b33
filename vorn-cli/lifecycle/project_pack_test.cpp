// Project packs: tracked capabilities rebuilt from their recorded sources
// into a temporary source pack, with the refusals for sources that cannot be
// rebuilt and for installed copies that carry unaccepted changes.
#include "vorn-cli/lifecycle/project_pack.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/project_pack_fixture.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

using ProjectPack = ProjectPackFixture;

// Without `hint` the error's hint is not compared at all, so leaving it out does not mean that
// there is none. A failed ASSERT here returns from this helper only; the calling test goes on.
void expect_error(const Result<PreparedProjectPack>& r, ErrorKind kind, const std::string& message,
                  const std::optional<std::string>& hint = std::nullopt) {
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().kind, kind) << r.error().message;
    EXPECT_EQ(r.error().message, message);
    if (hint) {
        EXPECT_EQ(r.error().hint, hint);
    }
}

TEST_F(ProjectPack, MembersInNameOrderAndNothingWrittenInTheProject) {
    skill_source("src/beta", "beta");
    skill_source("src/alpha", "alpha");
    add("src/beta", {"claude"});
    add("src/alpha", {"claude", "codex"});
    // Taken after the capabilities are added, so that any later difference must come from
    // preparing the pack.
    const auto before = snapshot();

    // Declared outside the block so that the path can still be tested once the result that owns
    // the folder has been destroyed.
    fs::path temp;
    {
        // "beta" is given twice and ahead of "alpha". Two members must come out, numbered by name:
        // alpha is member-0001 and beta member-0002.
        auto r = prepare_project_pack(project(), selecting({"beta", "alpha", "beta"}));
        ASSERT_TRUE(r) << r.error().message;
        temp = r->temp_dir.path();
        EXPECT_EQ(temp.parent_path(), tmp_.path());
        EXPECT_TRUE(temp.filename().string().starts_with("vorn-project-pack-"));
        ASSERT_EQ(r->pack.members.size(), 2u);
        EXPECT_EQ(r->pack.members[0].manifest.id, "alpha");
        EXPECT_EQ(r->pack.members[0].source_path, "capabilities/member-0001");
        EXPECT_EQ(r->pack.members[1].manifest.id, "beta");
        EXPECT_EQ(r->pack.members[1].source_path, "capabilities/member-0002");
        // The selection has been replaced by path members, which makes this an ordinary source
        // pack.
        EXPECT_FALSE(r->pack.manifest.project);
        // Reads the manifest back from disk, because the loaded pack in memory would not show what
        // was written.
        auto written = pack::load_manifest(temp);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->second.capabilities,
                  (std::vector<pack::PackMember>{{"capabilities/member-0001"}, {"capabilities/member-0002"}}));
        EXPECT_EQ(test::read_file(temp / "capabilities/member-0002/SKILL.md"), "---\nname: beta\n---\nbeta\n");
        EXPECT_EQ(r->lockfile, lockfile());
    }
    // Leaving the block dropped the result, and the folder must have gone with it.
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ProjectPack, RefusalsBeforeAnyMemberIsMade) {
    // A default manifest has no `project` value, which is a usage error rather than an empty
    // selection.
    auto r = prepare_project_pack(project(), pack::PackManifest{});
    expect_error(r, ErrorKind::usage, "project pack manifest is missing a [project] selection");
    // A name that vorn.lock does not hold is refused before there is any source to look up.
    r = prepare_project_pack(project(), selecting({"ghost"}));
    expect_error(r, ErrorKind::not_found, "capability 'ghost' is not tracked in this project",
                 "run 'vorn list --scope project' to see available capabilities");
    EXPECT_FALSE(pack_folder_left());
}

TEST_F(ProjectPack, SourceThatNoLongerMatchesItsLockEntry) {
    skill_source("src/review", "review");
    add("src/review", {"claude"});
    // Rewrites the source with another version while the lock entry keeps the accepted one. The
    // mismatch is found in the metadata, so preparation itself fails and rendering is not reached.
    skill_source("src/review", "review", "2.0.0");
    expect_error(prepare_project_pack(project(), selecting({"review"})), ErrorKind::drift,
                 "source for 'review' no longer matches its accepted vorn.lock metadata",
                 "run 'vorn update review' before building the pack");
    EXPECT_FALSE(pack_folder_left());
}

TEST_F(ProjectPack, SourcesWithoutManifestOnlyForSkills) {
    skill_source("src/review", "review");
    test::write_file(project() / "src/t1/vorn.toml",
                     "id = \"t1\"\nversion = \"1.0.0\"\ntype = \"tool\"\ndescription = \"T.\"\n\n[parameters]\ntype = "
                     "\"object\"\n[parameters.properties.p]\ntype = \"string\"\n\n[implementation]\nlanguage = "
                     "\"python3\"\nentrypoint = \"main.py\"\n");
    test::write_file(project() / "src/t1/main.py", "print(1)\n");
    add("src/review", {"claude"});
    add("src/t1", {"claude"});
    // Both manifests are removed only after installation, so the lock entries still point at
    // source folders that no longer describe themselves.
    fs::remove(project() / "src/review/vorn.toml");
    fs::remove(project() / "src/t1/vorn.toml");

    // A tool's parameters and implementation were declared in its vorn.toml, so without that file
    // the tool is refused.
    expect_error(prepare_project_pack(project(), selecting({"t1"})), ErrorKind::unsupported,
                 "cannot reconstruct portable source for tool capability 't1'",
                 "reinstall it from a manifest-backed local source, or select a different capability");
    // The skill is packed from its installed copy, under its recorded metadata.
    auto r = prepare_project_pack(project(), selecting({"review"}));
    ASSERT_TRUE(r) << r.error().message;
    // The version and description can no longer come from the source folder, whose vorn.toml is
    // gone, yet they must equal what was accepted at installation.
    const CapabilityManifest& m = r->pack.members[0].manifest;
    EXPECT_EQ(m.version, "1.0.0");
    EXPECT_EQ(m.description, "Skill review.");
    // `m.root` lies in the temporary folder, so it can be read only while `r` is alive.
    EXPECT_EQ(test::read_file(m.root / "SKILL.md"), "---\nname: review\n---\nreview\n");
}

TEST_F(ProjectPack, PackAndCatalogSources) {
    skill_source("src/review", "review");
    test::write_file(project() / "src/docs/vorn.toml",
                     "id = \"docs\"\nversion = \"1.0.0\"\ntype = \"mcp-server\"\ndescription = \"D.\"\n\n[server]\n"
                     "transport = \"stdio\"\ncommand = \"node\"\nargs = [\"d.js\"]\n");
    add("src/review", {"claude", "codex"});
    add("src/docs", {"claude"});
    Lockfile lock = lockfile();
    const PackProvenance from_pack{"team/base", "1.2.0", std::string(64, 'a'), std::nullopt, "m"};
    // Overwrites the local sources with pack provenance. The installed files stay as they were, so
    // only the recorded origin decides the outcome.
    lock.capabilities.at("review").source = from_pack;
    lock.capabilities.at("docs").source = from_pack;
    save(lock);

    // A skill can be rebuilt from its installed folder, whereas the MCP server is refused with an
    // error that names the pack it came from.
    ASSERT_TRUE(prepare_project_pack(project(), selecting({"review"})));
    expect_error(prepare_project_pack(project(), selecting({"docs"})), ErrorKind::unsupported,
                 "cannot reconstruct portable source for mcp-server capability 'docs' from pack team/base 1.2.0");

    // The first installed folder decides, even when a later one exists.
    fs::remove_all(project() / ".claude/skills/review");
    expect_error(prepare_project_pack(project(), selecting({"review"})), ErrorKind::not_found,
                 "cannot package 'review': installed capability directory is missing at " +
                     (project() / ".claude/skills/review").string(),
                 "run 'vorn update review', or reinstall it");

    lock.capabilities.at("review").source = CatalogSource{"review", "1.0.0", std::nullopt};
    // With each installed path cleared there is no folder to look for, so the kind is
    // `unsupported` and not `not_found`. The source is now a catalog entry, so the message names
    // no pack.
    for (auto& [harness, target] : lock.capabilities.at("review").targets) target.installed_path.clear();
    save(lock);
    expect_error(prepare_project_pack(project(), selecting({"review"})), ErrorKind::unsupported,
                 "cannot reconstruct portable source for skill capability 'review'");
}

TEST_F(ProjectPack, RecordedPathsOutsideTheProjectAreRefused) {
    skill_source("src/review", "review");
    add("src/review", {"claude"});
    test::TempDir outside;
    test::write_file(outside / "SKILL.md", "secret\n");

    Lockfile lock = lockfile();
    // A catalog source makes the recorded installed path the place to read from, which is what
    // this test needs to reach the path check.
    lock.capabilities.at("review").source = CatalogSource{"review", "1.0.0", std::nullopt};
    // The ".." component leads out of the project by the text of the path alone.
    lock.capabilities.at("review").targets.at("claude").installed_path = "../" + outside.path().filename().string();
    save(lock);
    auto r = prepare_project_pack(project(), selecting({"review"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::refused) << r.error().message;

    // A link inside the project that leads out is refused just the same.
    fs::create_directories(project() / "links");
    fs::create_directory_symlink(outside.path(), project() / "links/review");
    // This path looks as if it stays inside the project; only resolving the link shows that it
    // leaves.
    lock.capabilities.at("review").targets.at("claude").installed_path = "links/review";
    save(lock);
    r = prepare_project_pack(project(), selecting({"review"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::refused) << r.error().message;
    // A refusal must remove the temporary folder too, not just report the error.
    EXPECT_FALSE(pack_folder_left());
}

TEST_F(ProjectPack, UnacceptedChangesListedTogether) {
    skill_source("src/review", "review");
    test::write_file(project() / "src/guard/vorn.toml",
                     "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"G.\"\n\n[hook]\nevent = "
                     "\"pre_tool_use\"\ncommand = \"echo guard\"\n");
    add("src/review", {"claude", "codex"});
    add("src/guard", {"claude"});
    // Edits the claude copy and leaves the codex copy alone, so only claude may be listed for
    // 'review'.
    test::write_file(project() / ".claude/skills/review/SKILL.md", "edited\n");
    std::string settings = test::read_file(project() / ".claude/settings.json");
    const std::string command = "sh .claude/hooks/guard/run.sh";
    // Changes the hook's registration in the settings file and not the hook's own files. If
    // `command` were not found, `find` would give npos and `replace` would throw, so the test
    // cannot pass without making the edit.
    settings.replace(settings.find(command), command.size(), "sh other.sh");
    test::write_file(project() / ".claude/settings.json", settings);

    // Both changes arrive in one error instead of stopping at the first. They are in name order,
    // guard before review, although the selection names review first, and the hint gives each
    // capability its own source folder and update command.
    expect_error(prepare_project_pack(project(), selecting({"review", "guard"})), ErrorKind::drift,
                 "selected capabilities have unaccepted changes:\n  - guard (claude): .claude/settings.json#PreToolUse"
                 "\n  - review (claude): .claude/skills/review",
                 "to keep the edits, carry those of 'guard' into its source folder src/guard and run 'vorn update "
                 "guard --force'; carry those of 'review' into its source folder src/review and run 'vorn update "
                 "review --force'; then build again");
    EXPECT_FALSE(pack_folder_left());
}

TEST(CopyManifestSource, RegularFilesBelowTheFolderOnly) {
    test::TempDir src, out;
    test::write_file(src / "SKILL.md", "x\n");
    test::write_file(src / "docs/a.md", "a\n");
    CapabilityManifest m;
    m.id = "review";
    m.version = "1.0.0";
    m.description = "R.";
    m.files = {"SKILL.md", "docs/a.md"};
    m.root = src.path();
    // The target folder does not exist yet; the copy has to create it, along with "docs" below it.
    ASSERT_TRUE(copy_manifest_source(m, out / "member-0001"));
    EXPECT_EQ(test::read_file(out / "member-0001/docs/a.md"), "a\n");
    // Loading the copy proves that the vorn.toml written there is valid and that the same file
    // list is found again.
    auto reloaded = load_manifest(out / "member-0001");
    ASSERT_TRUE(reloaded) << reloaded.error().message;
    EXPECT_EQ(reloaded->files, m.files);

    // The link points to a regular file within the same folder, so its location is fine; it is
    // refused because the entry itself is not a regular file.
    fs::create_symlink(src / "SKILL.md", src / "link.md");
    m.files = {"link.md"};
    auto r = copy_manifest_source(m, out / "member-0002");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::refused);
}

}  // namespace
}  // namespace vorn::cli
