// The version and the manifest of a capability folder cloned from git.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "vorn-cli/commands/add.h"

namespace vorn::cli {
namespace {

using test::TempDir;
using test::write_file;

// Forty hex digits, the length of a full SHA-1 commit id. The functions under test treat it as
// plain text, so no repository is needed.
constexpr std::string_view kCommit = "0123456789abcdef0123456789abcdef01234567";

// Only id and version vary. Both are pasted between quotes without escaping, so they must not
// contain a quote or backslash.
std::string manifest_text(std::string_view id, std::string_view version) {
    return "id = \"" + std::string(id) + "\"\nversion = \"" + std::string(version) +
           "\"\ntype = \"skill\"\ndescription = \"Reviews.\"\nfiles = [\"SKILL.md\"]\n";
}

// Tag and version are passed separately and nothing checks that they agree. `version` must parse,
// since `value()` is taken without a test.
ReleaseTag release(std::string_view tag, std::string_view version) {
    return ReleaseTag{std::string(tag), semver::parse_version(version).value(), true};
}

TEST(GitInstalledVersion, ReleaseThenDeclaredThenCommit) {
    TempDir d;
    // This folder declares 0.0.1 here and 5.0.0 in SKILL.md; the expected 0.0.1 shows that
    // vorn.toml comes first.
    write_file(d / "toml/vorn.toml", manifest_text("review", "0.0.1"));
    write_file(d / "toml/SKILL.md", "---\nversion: 5.0.0\n---\n");
    write_file(d / "front/SKILL.md", "---\nname: x\nversion: 2.1.0\n---\n");
    // No version is declared here, so without a release the result falls back to the commit id.
    write_file(d / "plain/SKILL.md", "---\nname: x\n---\n");
    // The first two rows carry a release, which must win even over the 0.0.1 that "toml" declares.
    // The other three have none and step down through the declared versions to the commit.
    const struct {
        std::string folder;
        std::optional<ReleaseTag> release;
        std::string version;
    } cases[] = {
        {"toml", release("review/v1.3.0", "1.3.0"), "1.3.0"},
        {"plain", release("v2.0.0-rc.1", "2.0.0-rc.1"), "2.0.0-rc.1"},
        {"toml", std::nullopt, "0.0.1"},
        {"front", std::nullopt, "2.1.0"},
        {"plain", std::nullopt, std::string(kCommit)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " " + c.version);
        EXPECT_EQ(git_installed_version(d / c.folder, c.release, kCommit), c.version);
    }
}

TEST(GitManifest, VornTomlTakesTheNameAndTheGivenVersion) {
    TempDir d;
    write_file(d / "vorn.toml", manifest_text("review", "0.0.1"));
    write_file(d / "SKILL.md", "---\nname: review\n---\n");

    // Without a name the id from vorn.toml stays, but the version passed in replaces the declared
    // 0.0.1.
    auto own = git_manifest(d.path(), std::nullopt, "1.3.0");
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_EQ(own->id, "review");
    EXPECT_EQ(own->version, "1.3.0");
    EXPECT_EQ(own->description, "Reviews.");
    EXPECT_EQ(own->root, d.path());

    // An id may have several parts, and a commit id is accepted as the version although it is not
    // a semantic version.
    auto renamed = git_manifest(d.path(), std::string("team/review"), std::string(kCommit));
    ASSERT_TRUE(renamed) << renamed.error().message;
    EXPECT_EQ(renamed->id, "team/review");
    EXPECT_EQ(renamed->version, kCommit);

    // The manifest itself loads; the refusal comes from checking the name, before it can replace
    // the id.
    auto refused = git_manifest(d.path(), std::string("../review"), "1.0.0");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::refused);
    EXPECT_EQ(refused.error().message, "capability id must be a relative path of plain names: '../review'");
}

TEST(GitManifest, FolderWithoutVornTomlNeedsANameAndASkill) {
    TempDir d;
    // The 9.0.0 declared here must not show up below: the version passed in, 1.0.0, is the one
    // kept.
    write_file(d / "lint/SKILL.md", "---\nname: lint\nversion: 9.0.0\n---\n");
    write_file(d / "lint/notes/a.md", "a\n");
    write_file(d / "empty/README.md", "no skill here\n");

    auto made = git_manifest(d / "lint", std::string("lint"), "1.0.0");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->id, "lint");
    EXPECT_EQ(made->version, "1.0.0");
    EXPECT_EQ(made->type, CapabilityType::skill);
    EXPECT_EQ(made->description, "Installed from git source.");
    // Files in subfolders are listed relative to the capability folder, and the comparison depends
    // on their order.
    EXPECT_EQ(made->files, (std::vector<std::string>{"SKILL.md", "notes/a.md"}));

    // Nothing else could supply the id here: the name in the SKILL.md front matter is not used in
    // its place.
    auto unnamed = git_manifest(d / "lint", std::nullopt, "1.0.0");
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().kind, ErrorKind::usage);
    EXPECT_EQ(unnamed.error().message, "--name is required when the git source has no vorn.toml");

    // A name alone is not enough, as the made-up manifest is for a skill and needs SKILL.md in the
    // folder.
    auto no_skill = git_manifest(d / "empty", std::string("empty"), "1.0.0");
    ASSERT_FALSE(no_skill);
    EXPECT_EQ(no_skill.error().kind, ErrorKind::not_found);
    EXPECT_EQ(no_skill.error().message, "skill entrypoint not found: " + (d / "empty/SKILL.md").string());
}

}  // namespace
}  // namespace vorn::cli
