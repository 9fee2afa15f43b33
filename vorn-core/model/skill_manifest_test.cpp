/*
 * Exercises manifest building, front matter parsing and the choice between vorn.toml and SKILL.md.
 * The folder tests write real trees into a temporary directory, since links, odd file names and
 * file types matter to the walk. The front matter tests are tables of input and expected result,
 * run straight on text without files. Within one folder test the steps build on each other, so
 * their order matters.
 */
#include "vorn-core/model/skill_manifest.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(SyntheticManifest, ListsEveryFileSorted) {
    test::TempDir dir;
    dir.write("SKILL.md", "---\nversion: 1\n---\n");
    dir.write("scripts/run.sh", "");
    // Sorts before "scripts/run.sh" because '.' (0x2E) is one below '/' (0x2F); a sort by folder
    // could give another order.
    dir.write("scripts.md", "");
    dir.write(".hidden", "");
    dir.write(".git/HEAD", "");
    // Here ".git" is a file that points elsewhere, as in a submodule, so the entry has to be
    // skipped by name and not by being a folder.
    dir.write("sub/.git", "gitdir: ../.git/modules/sub");
    dir.write("sub/inner/.git/config", "");
    // This text is not valid TOML, so success also shows that the manifest is built without
    // parsing it.
    dir.write("vorn.toml", "not read");
    dir.write("sub/vorn.toml", "");
    auto m = synthetic_manifest(dir.path(), "my-skill", "abc123");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->id, "my-skill");
    EXPECT_EQ(m->version, "abc123");
    EXPECT_EQ(m->type, CapabilityType::skill);
    EXPECT_EQ(m->description, "Installed from git source.");
    // A repository's ".git", file or folder, at any depth, is left out.
    EXPECT_EQ(m->files,
              (std::vector<std::string>{".hidden", "SKILL.md", "scripts.md", "scripts/run.sh", "sub/vorn.toml"}));
    EXPECT_TRUE(m->targets.empty());
    EXPECT_EQ(m->root, dir.path());
}

TEST(SyntheticManifest, Refusals) {
    test::TempDir dir;
    dir.write("README.md", "");
    // The folder is missing as well, so `refused` instead of `not_found` proves that the id is
    // checked first.
    auto bad_id = synthetic_manifest(dir / "missing-folder", "../x", "1");
    ASSERT_FALSE(bad_id);
    EXPECT_EQ(bad_id.error().kind, ErrorKind::refused);

    auto no_skill = synthetic_manifest(dir.path(), "x", "1");
    ASSERT_FALSE(no_skill);
    EXPECT_EQ(no_skill.error().kind, ErrorKind::not_found);
    EXPECT_EQ(no_skill.error().message, "skill entrypoint not found: " + (dir / "SKILL.md").string());

    // With the entrypoint in place the call now gets past the `not_found` check and reaches the
    // walk.
    dir.write("SKILL.md", "");
    dir.write("deep/inner.md", "");
    // The target exists beside the link, so the refusal is for being a link and not for dangling.
    // It lies one level down, which also shows that an error inside a subfolder ends the whole
    // walk.
    fs::create_symlink("inner.md", dir / "deep" / "link.md");
    auto link = synthetic_manifest(dir.path(), "x", "1");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().kind, ErrorKind::refused);
    EXPECT_EQ(link.error().message,
              "symbolic links are not allowed in capability sources: " + (dir / "deep" / "link.md").string());

    // The link has to go first: entries come in no fixed order, and it could otherwise be met
    // before the badly named file.
    fs::remove(dir / "deep" / "link.md");
    // The byte 0xE9 starts a three-byte UTF-8 sequence, but '.' follows, so the name is invalid.
    // The message must show it as the four characters \xe9, keeping the error text itself
    // printable.
    dir.write("deep/caf\xe9.md", "");
    auto not_utf8 = synthetic_manifest(dir.path(), "x", "1");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().kind, ErrorKind::refused);
    EXPECT_EQ(not_utf8.error().message, "file names that are not UTF-8 are not allowed in capability sources: " +
                                            (dir / "deep").string() + "/caf\\xe9.md");
}

TEST(SyntheticManifest, LinkedFolderLoopIsRefusedNotWalked) {
    test::TempDir dir;
    dir.write("SKILL.md", "");
    // Following this link would lead through loop/loop/loop without end, so the test also guards
    // against a walk that does not return.
    fs::create_directory_symlink(dir.path(), dir / "loop");
    auto m = synthetic_manifest(dir.path(), "x", "1");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, ErrorKind::refused);
}

TEST(FrontMatter, Scalar) {
    // The rows pair near misses: "1#2" is kept while "1.2 # note" is rejected for its spaces, and
    // a lone quote is kept while an empty quoted pair gives none. The last row holds a no-break
    // space, which a check for ASCII blanks would let through.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {" 1.2.0 ", "1.2.0"},
        {"\"1.2.0\"", "1.2.0"},
        {"'1.2.0'", "1.2.0"},
        {"\" 1.2 \"", "1.2"},
        {"1.2 # note", std::nullopt},
        {"", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"", "\""},
        {"1#2", "1#2"},
        {"\"a'", "\"a'"},
        {"a\u00a0b", std::nullopt},
    };
    for (const auto& [raw, want] : cases) EXPECT_EQ(frontmatter_scalar(raw), want) << raw;
}

TEST(FrontMatter, Version) {
    // The two rows with a gap after "metadata:" differ only in the gap: an empty line closes the
    // block and loses the version, a line of three spaces does not. Two others put a top-level
    // version after a nested one, where the top-level line wins even with no value. The row
    // starting with a byte order mark expects none, since the first line is then not exactly
    // "---".
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"---\nname: x\nversion: \"1.0.0\"\n---\n", "1.0.0"},
        {"---\nversion: 1.0.0 # pinned\n---\n", std::nullopt},
        {"---\nmetadata:\n  author: me\n  version: 2.0.0\n---\n", "2.0.0"},
        {"---\nmetadata:  \n\tversion: '2.1'\n---\n", "2.1"},
        {"---\nmetadata:\n\n  version: 2.0.0\n---\n", std::nullopt},
        {"---\nmetadata:\n   \n  version: 2.0.0\n---\n", "2.0.0"},
        {"---\nmetadata:\n  version: 2.0.0\nversion: 3.0.0\n---\n", "3.0.0"},
        {"---\nmetadata:\n  version: 2.0.0\nversion:\n---\n", std::nullopt},
        {"---\nmetadata:\n  version:\n  version: 4\n---\n", "4"},
        {"---\nother:\n  version: 2.0.0\n---\n", std::nullopt},
        {"---\r\nversion: 5\r\n---\r\n", "5"},
        {"  ---  \nversion: 6\n", "6"},
        {"---\n  ---\nversion: 7\n", std::nullopt},
        {"\xef\xbb\xbf---\nversion: 1\n---\n", std::nullopt},
        {"# Title\n---\nversion: 1\n---\n", std::nullopt},
        {"---\nVersion: 1\n---\n", std::nullopt},
        {"---\n---\nversion: 1\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(frontmatter_version(text), want) << text;
}

TEST(FrontMatter, Description) {
    // Inner spaces are fine here, unlike in a version. The row with two "description:" lines
    // expects none, because the first one decides although it is empty.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"---\ndescription: Checks a release, step by step\n---\n", "Checks a release, step by step"},
        {"---\ndescription: \"Quoted words\"\n---\n", "Quoted words"},
        {"---\ndescription: |\n  block\n---\n", std::nullopt},
        {"---\ndescription: >-\n  folded\n---\n", std::nullopt},
        {"---\ndescription:\ndescription: second\n---\n", std::nullopt},
        {"---\nmetadata:\n  description: nested\n---\n", std::nullopt},
        {"---\nname: x\n\ndescription: later\n---\n", "later"},
        {"description: x\n", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(frontmatter_description(text), want) << text;
}

TEST(Declared, ManifestFirstThenSkillFile) {
    test::TempDir dir;
    dir.write("plain/SKILL.md", "---\nversion: 1.1.0\ndescription: From front matter\n---\n");
    EXPECT_EQ(declared_version(dir / "plain"), "1.1.0");
    EXPECT_EQ(declared_description(dir / "plain"), "From front matter");

    dir.write("managed/SKILL.md", "---\nversion: 1.1.0\n---\n");
    dir.write(
        "managed/vorn.toml",
        "id = \"m\"\nversion = \"9.0.0\"\ntype = \"skill\"\ndescription = \"From manifest\"\nfiles = [\"SKILL.md\"]\n");
    EXPECT_EQ(declared_version(dir / "managed"), "9.0.0");
    EXPECT_EQ(declared_description(dir / "managed"), "From manifest");

    dir.write("broken/SKILL.md", "---\nversion: 1.1.0\n---\n");
    // The manifest lacks required fields while SKILL.md has a good version, so none shows that
    // there is no fallback.
    dir.write("broken/vorn.toml", "id = \"m\"\n");
    EXPECT_EQ(declared_version(dir / "broken"), std::nullopt);

    dir.write("folder-manifest/SKILL.md", "---\nversion: 1.1.0\n---\n");
    // A directory in the manifest's place does not count as one, so the version comes from
    // SKILL.md.
    fs::create_directory(dir / "folder-manifest" / "vorn.toml");
    EXPECT_EQ(declared_version(dir / "folder-manifest"), "1.1.0");

    // The byte 0xFF never occurs in UTF-8; the call has to give none and not a version with a
    // stray byte.
    dir.write("bad-utf8/SKILL.md", "---\nversion: 1\xff\n---\n");
    EXPECT_EQ(declared_version(dir / "bad-utf8"), std::nullopt);
    EXPECT_EQ(declared_version(dir / "nothing"), std::nullopt);
}

}  // namespace
}  // namespace vorn
