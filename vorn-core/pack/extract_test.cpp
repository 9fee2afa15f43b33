/*
 * Runs the two ways of extracting a prefix against the sample pack image and checks the resulting
 * folder tree, the file count and the exact error. Outputs go into a temporary folder made by each
 * test, and `tree` turns a folder into a sorted list that can be compared whole, including what
 * lies beside the output. The failure cases combine several faults at once, so they also fix which
 * error is reported first.
 */
#include "vorn-core/pack/extract.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pack_fixture.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

// Decodes the image through the pack reader and returns a copy, so a test can use its artifact
// without affecting another.
pack::PackArtifact sample() {
    auto read = pack::read_artifact_bytes(test::sample_pack_image());
    EXPECT_TRUE(read) << read.error().message;
    return *read;
}

// Paths are relative to `root`, and folders end in "/" to tell them from files. A missing root
// gives the same empty list as an empty folder. Sorting is needed because directory iteration has
// no fixed order.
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
    // The three spellings reduce to the one match "targets/claude/", since trailing slashes are
    // stripped before one is added.
    for (std::string prefix : {"targets/claude", "targets/claude/", "targets/claude//"}) {
        test::TempDir dir;
        auto n = pack::extract_prefix(artifact, prefix, dir / "out/claude");
        ASSERT_TRUE(n) << n.error().message;
        // Folders are not counted: the tree below has six entries, of which three are files.
        EXPECT_EQ(*n, 3u);
        EXPECT_EQ(
            tree(dir / "out/claude"),
            (std::vector<std::string>{".claude/", ".claude/skills/", ".claude/skills/lint/",
                                      ".claude/skills/lint/SKILL.md", ".claude/skills/lint/notes.txt", ".mcp.json"}))
            << prefix;
        EXPECT_EQ(test::read_file(dir / "out/claude/.mcp.json"),
                  "{\"mcpServers\":{\"docs\":{\"command\":\"docs\"}}}\n");
        // An empty body must still produce a file.
        EXPECT_EQ(fs::file_size(dir / "out/claude/.claude/skills/lint/notes.txt"), 0u);
        // Listing the parent as well would show a staging folder left beside the output.
        EXPECT_EQ(tree(dir / "out"),
                  (std::vector<std::string>{"claude/", "claude/.claude/", "claude/.claude/skills/",
                                            "claude/.claude/skills/lint/", "claude/.claude/skills/lint/SKILL.md",
                                            "claude/.claude/skills/lint/notes.txt", "claude/.mcp.json"}));
    }
}

TEST(PackExtract, SourcesGiveOneFolderPerMember) {
    test::TempDir dir;
    // An empty folder already at the output is accepted: it is removed just before the staging
    // folder is renamed to its place.
    fs::create_directories(dir / "empty");
    auto n = pack::extract_prefix(sample(), "sources", dir / "empty");
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(tree(dir / "empty"),
              (std::vector<std::string>{"docs/", "docs/vorn.toml", "lint/", "lint/SKILL.md", "lint/vorn.toml"}));
    // Six is "empty/" itself plus the five entries above.
    EXPECT_EQ(tree(dir.path()).size(), 6u);  // no staging folder is left beside it
}

TEST(PackExtract, RefusalsChangeNothing) {
    test::TempDir dir;
    test::write_file(dir / "file", "keep");
    test::write_file(dir / "hidden/.keep", "");
    // Holds names, not contents, so it shows entries added or removed by a refused extraction.
    const auto before = tree(dir.path());
    // In the first case "targets/cla" becomes "targets/cla/", which does not match
    // "targets/claude/..."; its output is also non-empty, so the missing prefix must be reported
    // first. In the last case a dot file is enough to make the folder count as occupied.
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
    // The good file comes first, so it is already staged when the second path is refused and must
    // disappear with the staging folder. From a staging folder inside "work", "../../escaped"
    // would land directly in the test folder, where the listing below would show it.
    artifact.contents = {{"targets/x/a.md", "a"}, {"targets/x/../../escaped", "b"}};
    test::TempDir dir;
    auto r = pack::extract_prefix(artifact, "targets/x", dir / "work/out");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::refused);
    EXPECT_EQ(r.error().message, "path traversal is not allowed: ../../escaped");
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"work/"}));  // the parent stays, nothing else
}

// The file reader writes what `extract_prefix` writes; a damaged artifact is
// reported as such before any refusal of the output or of the metadata
// check, and leaves nothing beside the output.
TEST(PackExtract, FromTheFileOnceVerified) {
    test::TempDir dir;
    const std::string image = test::sample_pack_image();
    test::write_file(dir / "good.vornpack", image);
    // Flipping the lowest bit of the last byte keeps the length and damages just the body at the
    // end of the image, which is why the mismatch names the codex file and not one under the
    // extracted prefix.
    test::write_file(dir / "bad.vornpack", image.substr(0, image.size() - 1) + static_cast<char>(image.back() ^ 1));
    auto from_file = pack::extract_artifact(dir / "good.vornpack", "targets/claude", dir / "a/out");
    ASSERT_TRUE(from_file) << from_file.error().message;
    EXPECT_EQ(from_file->files, 3u);
    EXPECT_EQ(from_file->sha256, sha256_hex(image));
    ASSERT_TRUE(pack::extract_prefix(sample(), "targets/claude", dir / "b/out"));
    // Comparing the parents, not the outputs, also covers whatever lies beside "out".
    EXPECT_EQ(tree(dir / "a"), tree(dir / "b"));
    for (const std::string file : {".mcp.json", ".claude/skills/lint/SKILL.md"})
        EXPECT_EQ(test::read_file(dir / "a/out" / file), test::read_file(dir / "b/out" / file));

    // Putting the name into the message proves that the check received the parsed metadata.
    const pack::MetadataCheck refuse = [](const pack::PackArtifactMetadata& m) -> Status {
        return fail(VornError::usage("refused " + m.name));
    };
    test::write_file(dir / "busy/file", "mine");
    // The first case has a damaged artifact, an occupied output and a refusing check together, and
    // the damage wins. The second has a free output, so files may already be staged when the
    // damage is found. The last two use the good artifact, where the kept refusal surfaces.
    const struct {
        std::string artifact;
        std::string output;
        bool check;
        std::string message;
    } cases[] = {
        {"bad.vornpack", "busy", true, "pack artifact hash mismatch for targets/codex/.codex/config.toml"},
        {"bad.vornpack", "c/out", false, "pack artifact hash mismatch for targets/codex/.codex/config.toml"},
        {"good.vornpack", "c/out", true, "refused team/tools"},
        {"good.vornpack", "busy", false, "pack extraction output must be missing or empty: " + (dir / "busy").string()},
    };
    for (const auto& c : cases) {
        // An empty `MetadataCheck` is skipped, leaving extraction's own checks.
        auto r = pack::extract_artifact(dir / c.artifact, "targets/claude", dir / c.output,
                                        c.check ? refuse : pack::MetadataCheck());
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(tree(dir / "c"), std::vector<std::string>{});  // the parent made for the output stays empty
        EXPECT_EQ(tree(dir / "busy"), std::vector<std::string>{"file"});
    }
    // No staging folder is left behind anywhere.
    std::vector<std::string> top;
    // Not recursive: the contents of "c" and "busy" were compared after each case.
    for (const auto& e : fs::directory_iterator(dir.path())) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"a", "b", "bad.vornpack", "busy", "c", "good.vornpack"}));
}

}  // namespace
}  // namespace vorn
