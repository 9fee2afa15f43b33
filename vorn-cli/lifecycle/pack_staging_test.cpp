// The staging project of a pack install: the target list, the copies of the
// project's shared files, the checks of staged members against the artifact,
// the mutations a staged result becomes, and batched staging leaving exactly
// the files that member-by-member staging leaves.
#include "vorn-cli/lifecycle/pack_staging.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/inspect.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-cli/lifecycle/artifact_render.h"
#include "vorn-core/pack/extract.h"
#include "vorn-core/pack/pack_manifest.h"
#include "vorn-core/pack/source_pack.h"

namespace fs = std::filesystem;

namespace vorn::cli {
namespace {

using test::TempDir;
using test::write_file;

const std::string kConfig = "{\n  \"agents\": [\n    \"claude\"\n  ],\n  \"defaultAgent\": \"claude\"\n}\n";

class StagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("TMPDIR", tmp_.path().string());
        env_.set("HOME", home_.path().string());
        env_.set("XDG_CACHE_HOME", (home_ / ".cache").string());
        write_file(pack_ / "review/vorn.toml",
                   "id = \"review\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = \"Reviews.\"\n"
                   "files = [\"SKILL.md\"]\n");
        write_file(pack_ / "review/SKILL.md", "---\nname: review\n---\nbody\n");
        write_file(pack_ / "alpha/vorn.toml",
                   "id = \"alpha\"\nversion = \"0.2.0\"\ntype = \"hook\"\ndescription = \"A hook.\"\n\n[hook]\n"
                   "event = \"pre_tool_use\"\ncommand = \"echo alpha\"\n");
        write_file(pack_ / "docs/vorn.toml",
                   "id = \"docs\"\nversion = \"0.3.0\"\ntype = \"mcp-server\"\ndescription = \"Docs.\"\n\n[server]\n"
                   "transport = \"stdio\"\ncommand = \"node\"\nargs = [\"docs.js\"]\n");
        pack::PackManifest manifest;
        manifest.name = "team/tools";
        manifest.version = "1.2.0";
        manifest.description = "Tools.";
        manifest.build.targets = {"claude", "codex"};
        manifest.capabilities = {{"review"}, {"alpha"}, {"docs"}};
        ASSERT_TRUE(pack::write_manifest(pack_ / "vorn-pack.toml", manifest));
        auto loaded = pack::load_pack(pack_.path());
        ASSERT_TRUE(loaded) << loaded.error().message;
        auto rendered = render_artifact(*loaded);
        ASSERT_TRUE(rendered) << rendered.error().message;
        const fs::path file = home_ / "tools.vornpack";
        ASSERT_TRUE(pack::write_artifact(file, rendered->metadata, rendered->contents));
        auto read = pack::read_artifact(file);
        ASSERT_TRUE(read) << read.error().message;
        artifact_ = std::move(*read);
    }

    // A staging project holding an empty lockfile and a configuration that
    // registers claude, with every member installed for `targets`.
    Result<Lockfile> stage(const fs::path& root, std::vector<std::string> targets, StagedInstalls mode) {
        VORN_TRY(write_lockfile_at(root / "vorn.lock", Lockfile{}));
        write_file(root / "vorn.config.json", kConfig);
        VORN_TRY(pack::extract_prefix(artifact_, "sources", root / "sources"));
        VORN_TRY(install_staged_members(root, artifact_.metadata, targets, mode));
        return read_lockfile_at(root / "vorn.lock");
    }

    test::ScopedEnv env_;
    TempDir tmp_;
    TempDir home_;
    TempDir pack_;
    pack::PackArtifact artifact_;
};

TEST_F(StagingTest, BatchedStagingLeavesTheFilesOfMemberByMemberStaging) {
    TempDir batched;
    TempDir one_by_one;
    ASSERT_TRUE(stage(batched.path(), {"claude", "codex"}, StagedInstalls::batched));
    ASSERT_TRUE(stage(one_by_one.path(), {"claude", "codex"}, StagedInstalls::one_by_one));
    const auto files = test::relative_files(batched.path());
    EXPECT_EQ(files, test::relative_files(one_by_one.path()));
    // The index and the members' registrations are among them.
    EXPECT_TRUE(files.contains(".claude/skills/vorn-capabilities/SKILL.md"));
    EXPECT_TRUE(files.contains(".codex/config.toml"));
    EXPECT_TRUE(files.contains(".claude/settings.json"));
}

TEST_F(StagingTest, MutationsInPathOrderWithTheIndexReplacedOnlyWhenTracked) {
    TempDir staging;
    TempDir project;
    auto staged = stage(staging.path(), {"claude"}, StagedInstalls::batched);
    ASSERT_TRUE(staged) << staged.error().message;
    ASSERT_TRUE(write_lockfile_at(project / "vorn.lock", Lockfile{}));

    auto listed = [&]() {
        auto mutations = collect_install_mutations(project.path(), staging.path(), artifact_.metadata.capabilities,
                                                   staged->capabilities, std::vector<std::string>{"claude"});
        EXPECT_TRUE(mutations) << mutations.error().message;
        std::vector<std::pair<std::string, bool>> out;
        for (const FileMutation& m : *mutations) {
            out.emplace_back(m.path.lexically_relative(project.path()).string(), m.create_only);
            EXPECT_EQ(m.contents, FileContents::of_file(staging / out.back().first));
            const bool shared = m.path.parent_path() == project.path() || m.path.filename() == "settings.json";
            EXPECT_EQ(m.owned_folder, shared ? fs::path() : m.path.parent_path()) << out.back().first;
        }
        return out;
    };
    std::vector<std::pair<std::string, bool>> want = {
        {".claude/hooks/alpha/run.sh", true},
        {".claude/mcp-servers/docs/server.toml", true},
        {".claude/settings.json", false},
        {".claude/skills/review/SKILL.md", true},
        {".claude/skills/vorn-capabilities/SKILL.md", true},
        {".mcp.json", false},
        {"vorn.lock", false},
    };
    EXPECT_EQ(listed(), want);

    // A project that tracks the claude index has its index replaced.
    Lockfile tracked;
    tracked.capabilities["vorn-capabilities"] = staged->capabilities.at("vorn-capabilities");
    ASSERT_TRUE(write_lockfile_at(project / "vorn.lock", tracked));
    want[4].second = false;
    EXPECT_EQ(listed(), want);

    // A member missing from the staged lockfile.
    auto without = staged->capabilities;
    without.erase("docs");
    auto r = collect_install_mutations(project.path(), staging.path(), artifact_.metadata.capabilities, without,
                                       std::vector<std::string>{"claude"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::internal);
    EXPECT_EQ(r.error().message, "staged lockfile is missing 'docs' for target 'claude'");
}

TEST_F(StagingTest, StagedTreesMustMatchTheArtifact) {
    TempDir staging;
    ASSERT_TRUE(stage(staging.path(), {"claude"}, StagedInstalls::batched));
    const std::vector<std::string> claude = {"claude"};
    ASSERT_TRUE(validate_staged_target_hashes(staging.path(), artifact_.metadata, claude));

    auto r = validate_staged_target_hashes(staging.path(), artifact_.metadata, std::vector<std::string>{"cursor"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::usage);
    EXPECT_EQ(r.error().message, "pack 'team/tools' has no target 'cursor'");

    write_file(staging / ".claude/skills/review/extra.md", "added\n");
    r = validate_staged_target_hashes(staging.path(), artifact_.metadata, claude);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
    EXPECT_EQ(r.error().message, "rendered target hash mismatch for 'review' on 'claude'");

    // A link in a staged tree never reaches the commit.
    fs::remove(staging / ".claude/skills/review/extra.md");
    fs::create_symlink("SKILL.md", staging / ".claude/skills/review/link.md");
    MutationMap map;
    r = collect_mutation_tree(staging.path(), staging / ".claude/skills/review", map);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::refused);
    EXPECT_EQ(r.error().message, "symbolic links are not allowed in staged pack output: " +
                                     (staging / ".claude/skills/review/link.md").string());
}

TEST_F(StagingTest, MemberManifestMustMatchTheMetadata) {
    const pack::PackArtifactCapability& review = artifact_.metadata.capabilities.at(2);
    ASSERT_EQ(review.id, "review");
    CapabilityManifest manifest;
    manifest.id = "review";
    manifest.version = "1.0.0";
    manifest.type = CapabilityType::skill;
    manifest.description = "Described otherwise.";
    EXPECT_TRUE(validate_artifact_member(review, manifest));
    for (auto change :
         {+[](CapabilityManifest& m) { m.id = "other"; }, +[](CapabilityManifest& m) { m.version = "1.0.1"; },
          +[](CapabilityManifest& m) { m.type = CapabilityType::tool; }}) {
        CapabilityManifest changed = manifest;
        change(changed);
        auto r = validate_artifact_member(review, changed);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
        EXPECT_EQ(r.error().message, "artifact source metadata does not match capability 'review'");
    }
}

TEST(CanonicalTargetIds, SortedCanonicalAndOnce) {
    auto r = canonical_target_ids(std::vector<std::string>{"claude-code", "codex", "claude"});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<std::string>{"claude", "codex"}));
    r = canonical_target_ids(std::vector<std::string>{"opencode", "open-agents", "cursor"});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<std::string>{"cursor", "open-agents", "opencode"}));
    r = canonical_target_ids(std::vector<std::string>{"codex", "Claude"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::usage);
    EXPECT_EQ(r.error().message, "unknown harness 'Claude'");
    EXPECT_FALSE(r.error().hint);
}

TEST(CopySharedConfiguration, RegularFilesOfTheTargetsOnly) {
    TempDir project;
    TempDir staging;
    TempDir outside;
    // Nothing to copy: nothing copied.
    ASSERT_TRUE(copy_shared_configuration(project.path(), staging.path(), std::vector<std::string>{"claude"}));
    EXPECT_TRUE(fs::is_empty(staging.path()));

    fs::create_directories(project / "vorn.config.json");  // a folder is skipped
    project.write(".claude/settings.json", "{\"hooks\":{}}");
    project.write(".codex/config.toml", "[mcp_servers]\n");  // not a target
    project.write("real.json", "{}");
    fs::create_symlink("real.json", project / ".mcp.json");
    ASSERT_TRUE(copy_shared_configuration(project.path(), staging.path(), std::vector<std::string>{"claude"}));
    EXPECT_EQ(test::relative_files(staging.path()),
              (std::map<std::string, std::string>{{".claude/settings.json", "{\"hooks\":{}}"}, {".mcp.json", "{}"}}));

    // A shared file that leads out of the project is refused.
    outside.write("mcp.json", "{}");
    fs::remove(project / ".mcp.json");
    fs::create_symlink(outside / "mcp.json", project / ".mcp.json");
    TempDir again;
    auto r = copy_shared_configuration(project.path(), again.path(), std::vector<std::string>{"claude"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::refused);
}

}  // namespace
}  // namespace vorn::cli
