#include "vorn-core/pack/extract.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pack_fixture.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/util/fs_walk.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

pack::PackArtifact sample() {
    auto read = pack::read_artifact_bytes(test::sample_pack_image());
    EXPECT_TRUE(read) << read.error().message;
    return *read;
}

std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PackExtract, PrefixEndsAtAFolderBoundary) {
    const pack::PackArtifact artifact = sample();
    for (std::string prefix : {"targets/claude", "targets/claude/", "targets/claude//"}) {
        test::TempDir dir;
        auto n = pack::extract_prefix(artifact, prefix, dir / "out/claude");
        ASSERT_TRUE(n) << n.error().message;
        EXPECT_EQ(*n, 3u);
        EXPECT_EQ(
            tree(dir / "out/claude"),
            (std::vector<std::string>{".claude/", ".claude/skills/", ".claude/skills/lint/",
                                      ".claude/skills/lint/SKILL.md", ".claude/skills/lint/notes.txt", ".mcp.json"}))
            << prefix;
        EXPECT_EQ(test::read_file(dir / "out/claude/.mcp.json"),
                  "{\"mcpServers\":{\"docs\":{\"command\":\"docs\"}}}\n");
        EXPECT_EQ(fs::file_size(dir / "out/claude/.claude/skills/lint/notes.txt"), 0u);
        EXPECT_EQ(tree(dir / "out"),
                  (std::vector<std::string>{"claude/", "claude/.claude/", "claude/.claude/skills/",
                                            "claude/.claude/skills/lint/", "claude/.claude/skills/lint/SKILL.md",
                                            "claude/.claude/skills/lint/notes.txt", "claude/.mcp.json"}));
    }
}

TEST(PackExtract, SourcesGiveOneFolderPerMember) {
    test::TempDir dir;
    fs::create_directories(dir / "empty");
    auto n = pack::extract_prefix(sample(), "sources", dir / "empty");
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(tree(dir / "empty"),
              (std::vector<std::string>{"docs/", "docs/vorn.toml", "lint/", "lint/SKILL.md", "lint/vorn.toml"}));
    EXPECT_EQ(tree(dir.path()).size(), 6u);  // no staging folder is left beside it
}

TEST(PackExtract, RefusalsChangeNothing) {
    test::TempDir dir;
    test::write_file(dir / "file", "keep");
    test::write_file(dir / "hidden/.keep", "");
    const auto before = tree(dir.path());
    const struct {
        std::string prefix;
        std::string output;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"targets/cla", "hidden", ErrorKind::not_found, "pack artifact contains no files under targets/cla/"},
        {"targets/claude", "file", ErrorKind::refused,
         "pack extraction output must be missing or empty: " + (dir / "file").string()},
        {"targets/claude", "hidden", ErrorKind::refused,
         "pack extraction output must be missing or empty: " + (dir / "hidden").string()},
    };
    for (const auto& c : cases) {
        auto r = pack::extract_prefix(sample(), c.prefix, dir / c.output);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().kind, c.kind);
    }
    EXPECT_EQ(tree(dir.path()), before);
}

TEST(PackExtract, AnUnsafePathWritesNothingAnywhere) {
    // Built by hand: the reader would refuse these paths before extraction.
    pack::PackArtifact artifact;
    artifact.contents = {{"targets/x/a.md", "a"}, {"targets/x/../../escaped", "b"}};
    test::TempDir dir;
    auto r = pack::extract_prefix(artifact, "targets/x", dir / "work/out");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::refused);
    EXPECT_EQ(r.error().message, "path traversal is not allowed: ../../escaped");
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"work/"}));  // the parent stays, nothing else
}

}  // namespace
}  // namespace vorn
