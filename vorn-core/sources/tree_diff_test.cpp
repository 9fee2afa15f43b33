#include "vorn-core/sources/tree_diff.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/util/sha256.h"

namespace vorn {

void PrintTo(const FileChange& c, std::ostream* os) {
    *os << c.path << " " << c.status << " " << c.old_hash.value_or("-") << " " << c.new_hash.value_or("-");
}

namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each comparison runs with TMPDIR pointed at a folder of its own, so the
// tests can see that nothing is left behind.
class TreeDiffTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "tmp");
        env_.set("TMPDIR", (dir_ / "tmp").string());
    }
    void TearDown() override { EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "a temporary folder was left behind"; }

    TreeComparison compare_ok(const char* a = "old", const char* b = "new") {
        auto r = compare(dir_ / a, dir_ / b);
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r.value_or(TreeComparison{});
    }

    TempDir dir_;
    test::ScopedEnv env_;
};

TEST_F(TreeDiffTest, IdenticalTreesGiveNothing) {
    for (const char* side : {"old", "new"}) {
        dir_.write(std::string(side) + "/SKILL.md", "# s\n");
        dir_.write(std::string(side) + "/lib/x.py", "print(1)\n");
    }
    fs::create_directories(dir_ / "new" / "empty" / "folder");
    auto r = compare_ok();
    EXPECT_EQ(r.patch, "");
    EXPECT_TRUE(r.changes.empty());
}

TEST_F(TreeDiffTest, PatchAndChangesOfTwoSmallTrees) {
    dir_.write("old/keep.txt", "same\n");
    dir_.write("old/edit.txt", "one\ntwo\nthree\n");
    dir_.write("old/gone.txt", "bye\n");
    dir_.write("new/keep.txt", "same\n");
    dir_.write("new/edit.txt", "one\n2\nthree\n");
    dir_.write("new/sub/added.txt", "hello");
    auto r = compare_ok();

    EXPECT_EQ(r.changes, (std::vector<FileChange>{
                             {"edit.txt", "modified", sha256_hex("one\ntwo\nthree\n"), sha256_hex("one\n2\nthree\n")},
                             {"gone.txt", "removed", sha256_hex("bye\n"), std::nullopt},
                             {"sub/added.txt", "added", std::nullopt, sha256_hex("hello")},
                         }));

    // git's patch format, with the blob ids git itself gives these contents.
    EXPECT_EQ(r.patch,
              "diff --git a/edit.txt b/edit.txt\n"
              "index 4cb29ea..f04eb26 100644\n"
              "--- a/edit.txt\n"
              "+++ b/edit.txt\n"
              "@@ -1,3 +1,3 @@\n"
              " one\n"
              "-two\n"
              "+2\n"
              " three\n"
              "diff --git a/gone.txt b/gone.txt\n"
              "deleted file mode 100644\n"
              "index b023018..0000000\n"
              "--- a/gone.txt\n"
              "+++ /dev/null\n"
              "@@ -1 +0,0 @@\n"
              "-bye\n"
              "diff --git a/sub/added.txt b/sub/added.txt\n"
              "new file mode 100644\n"
              "index 0000000..b6fc4c6\n"
              "--- /dev/null\n"
              "+++ b/sub/added.txt\n"
              "@@ -0,0 +1 @@\n"
              "+hello\n"
              "\\ No newline at end of file\n");
}

TEST_F(TreeDiffTest, UserGitConfigurationDoesNotChangeThePatch) {
    dir_.write("home/.gitconfig", "[core]\n\tabbrev = 12\n[diff]\n\tcontext = 0\n");
    dir_.write("xdg/git/config", "[core]\n\tabbrev = 12\n");
    env_.set("HOME", (dir_ / "home").string());
    env_.set("XDG_CONFIG_HOME", (dir_ / "xdg").string());
    dir_.write("old/edit.txt", "one\ntwo\nthree\n");
    dir_.write("new/edit.txt", "one\n2\nthree\n");
    auto r = compare_ok();
    EXPECT_NE(r.patch.find("index 4cb29ea..f04eb26 100644\n"), std::string::npos) << r.patch;
    EXPECT_NE(r.patch.find(" one\n-two\n+2\n three\n"), std::string::npos) << r.patch;
}

TEST_F(TreeDiffTest, ModeOnlyChangeIsNoFileChange) {
    dir_.write("old/run.sh", "echo\n");
    dir_.write("new/run.sh", "echo\n");
    fs::permissions(dir_ / "new" / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    auto r = compare_ok();
    EXPECT_TRUE(r.changes.empty());
    EXPECT_NE(r.patch.find("old mode 100644\nnew mode 100755\n"), std::string::npos) << r.patch;
}

TEST_F(TreeDiffTest, BinaryChangeIsModifiedWithTheBinaryNotice) {
    dir_.write("old/blob.bin", std::string("\0\1\2", 3));
    dir_.write("new/blob.bin", std::string("\0\1\3", 3));
    auto r = compare_ok();
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].status, "modified");
    EXPECT_TRUE(r.changes[0].old_hash && r.changes[0].new_hash);
    EXPECT_NE(r.patch.find("Binary files a/blob.bin and b/blob.bin differ\n"), std::string::npos) << r.patch;
}

// A file that is binary (a NUL among its first 8000 bytes) or larger than
// 1 MiB on either side gets no patch: git's header and mode lines, each
// side's size and digest, and git's binary line. Text files around it keep
// their patches, in path order.
TEST_F(TreeDiffTest, LargeAndBinaryFilesAreReportedWithoutAPatch) {
    const std::string big(std::size_t{1} << 20, 'x');
    const std::string late_nul = std::string(8000, 'y') + std::string(1, '\0') + "\n";
    const auto side = [](const std::string& name, const std::string& bytes) {
        return fmt::format("{}: {} bytes, sha256:{}\n", name, bytes.size(), sha256_hex(bytes));
    };
    struct Case {
        std::string name;
        std::optional<std::string> old_bytes;
        std::optional<std::string> new_bytes;
        bool executable = false;  // the new side's
        std::string patch;        // "{}" for the text patch the library gives
    };
    const std::vector<Case> cases = {
        {"binary, changed", std::string("\0\1\2", 3), std::string("\0\1\3", 3), false,
         "diff --git a/f b/f\n" + side("a/f", std::string("\0\1\2", 3)) + side("b/f", std::string("\0\1\3", 3)) +
             "Binary files a/f and b/f differ\n"},
        {"text that turned binary", "text\n", std::string("te\0t\n", 5), false,
         "diff --git a/f b/f\n" + side("a/f", "text\n") + side("b/f", std::string("te\0t\n", 5)) +
             "Binary files a/f and b/f differ\n"},
        {"large text, changed", big + "a", big + "b", false,
         "diff --git a/f b/f\n" + side("a/f", big + "a") + side("b/f", big + "b") +
             "Binary files a/f and b/f differ\n"},
        {"large, added and executable", std::nullopt, big + "b", true,
         "diff --git a/f b/f\nnew file mode 100755\n" + side("b/f", big + "b") +
             "Binary files /dev/null and b/f differ\n"},
        {"large, removed", big + "a", std::nullopt, false,
         "diff --git a/f b/f\ndeleted file mode 100644\n" + side("a/f", big + "a") +
             "Binary files a/f and /dev/null differ\n"},
        {"large, changed and made executable", big + "a", big + "b", true,
         "diff --git a/f b/f\nold mode 100644\nnew mode 100755\n" + side("a/f", big + "a") + side("b/f", big + "b") +
             "Binary files a/f and b/f differ\n"},
        {"large, only made executable", big + "a", big + "a", true,
         "diff --git a/f b/f\nold mode 100644\nnew mode 100755\n"},
        {"large, unchanged", big + "a", big + "a", false, ""},
        // At the bounds: 1 MiB of text, and a NUL past the first 8000 bytes.
        {"text of 1 MiB", big, big.substr(1) + "z", false, "{}"},
        {"a NUL late in a text", late_nul, late_nul + "z\n", false, "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "old");
        fs::remove_all(dir_ / "new");
        // Text files on both sides of f in path order, one changed.
        for (const char* tree : {"old", "new"}) {
            dir_.write(std::string(tree) + "/e.txt", "same\n");
            dir_.write(std::string(tree) + "/g.txt", std::string(tree) + "\n");
        }
        fs::create_directories(dir_ / "old");
        if (c.old_bytes) dir_.write("old/f", *c.old_bytes);
        if (c.new_bytes) dir_.write("new/f", *c.new_bytes);
        if (c.executable) fs::permissions(dir_ / "new/f", fs::perms::owner_exec, fs::perm_options::add);
        auto r = compare_ok();
        const std::string g =
            "diff --git a/g.txt b/g.txt\nindex 3367afd..3e75765 100644\n--- a/g.txt\n+++ b/g.txt\n"
            "@@ -1 +1 @@\n-old\n+new\n";
        if (c.patch == "{}") {
            EXPECT_TRUE(r.patch.starts_with("diff --git a/f b/f\nindex ")) << r.patch.substr(0, 200);
            EXPECT_EQ(r.patch.find("Binary"), std::string::npos);
            EXPECT_TRUE(r.patch.ends_with(g));
        } else {
            EXPECT_EQ(r.patch, c.patch + g);
        }
        // The list of changes is the same for every file.
        std::vector<FileChange> changes;
        const auto hash = [](const std::optional<std::string>& bytes) -> std::optional<std::string> {
            if (!bytes) return std::nullopt;
            return sha256_hex(*bytes);
        };
        if (c.old_bytes != c.new_bytes) {
            const char* status = !c.old_bytes ? "added" : !c.new_bytes ? "removed" : "modified";
            changes.push_back({"f", status, hash(c.old_bytes), hash(c.new_bytes)});
        }
        changes.push_back({"g.txt", "modified", sha256_hex("old\n"), sha256_hex("new\n")});
        EXPECT_EQ(r.changes, changes);
    }
}

// A name git quotes in its patch is quoted alike in the lines of a file
// reported without one.
TEST_F(TreeDiffTest, ReportedNamesAreQuotedAsGitQuotesThem) {
    fs::create_directories(dir_ / "old");
    dir_.write(std::string("new/n\xfe \"q\".bin"), std::string("\0", 1));
    auto r = compare_ok();
    const std::string name = "\"b/n\\376 \\\"q\\\".bin\"";
    EXPECT_EQ(r.patch, "diff --git \"a/n\\376 \\\"q\\\".bin\" " + name + "\nnew file mode 100644\n" + name +
                           ": 1 bytes, sha256:" + sha256_hex(std::string("\0", 1)) + "\nBinary files /dev/null and " +
                           name + " differ\n");
}

TEST_F(TreeDiffTest, ChangesAreOrderedByWholePathBytes) {
    dir_.write("new/a/b", "1");
    dir_.write("new/a-b", "2");
    dir_.write("new/a.txt", "3");
    fs::create_directories(dir_ / "old");
    auto r = compare_ok();
    std::vector<std::string> paths;
    for (const auto& c : r.changes) paths.push_back(c.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"a-b", "a.txt", "a/b"}));
}

TEST_F(TreeDiffTest, LinksAreComparedThroughTheirTargets) {
    dir_.write("target.txt", "linked\n");
    dir_.write("old/f.txt", "linked\n");
    dir_.write("old/ghost.txt", "was here\n");
    fs::create_directories(dir_ / "new");
    fs::create_symlink(dir_ / "target.txt", dir_ / "new" / "f.txt");
    fs::create_symlink(dir_ / "missing", dir_ / "new" / "ghost.txt");
    auto r = compare_ok();
    EXPECT_EQ(r.changes, (std::vector<FileChange>{{"ghost.txt", "removed", sha256_hex("was here\n"), std::nullopt}}));
}

TEST_F(TreeDiffTest, InvalidUtf8NamesAreReplaced) {
    fs::create_directories(dir_ / "old");
    dir_.write(std::string("new/n\xfe.txt"), "x");
    auto r = compare_ok();
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].path, "n\xef\xbf\xbd.txt");
    // The library quotes such a name in the patch.
    EXPECT_NE(r.patch.find("+++ \"b/n\\376.txt\"\n"), std::string::npos) << r.patch;
}

TEST_F(TreeDiffTest, MissingFolderIsAnIoError) {
    dir_.write("old/a", "1");
    auto r = compare(dir_ / "old", dir_ / "absent");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::io);
    EXPECT_EQ(r.error().message, "No such file or directory");
}

// A repository's own ".git" (a folder, or the file of a linked work tree),
// at the top or deeper, is no file of the tree: what differs there is not
// reported, and the rest compares as usual.
TEST_F(TreeDiffTest, RepositoryFilesAreLeftOut) {
    dir_.write("old/a", "1\n");
    dir_.write("old/.git/HEAD", "ref: refs/heads/main\n");
    dir_.write("new/a", "2\n");
    dir_.write("new/.git/config", "[core]\n\tbare = true\n");
    dir_.write("new/sub/.git", "gitdir: ../.git/modules/sub\n");
    dir_.write("new/sub/inner/.git/HEAD", "x\n");
    dir_.write("new/sub/.github/ci.yml", "on: push\n");
    auto r = compare(dir_ / "old", dir_ / "new");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->changes.size(), 2u) << r->patch;
    EXPECT_EQ(r->changes[0].path, "a");
    EXPECT_EQ(r->changes[0].status, "modified");
    EXPECT_EQ(r->changes[1].path, "sub/.github/ci.yml");
    EXPECT_EQ(r->changes[1].status, "added");
    EXPECT_EQ(r->patch.find(".git/"), std::string::npos) << r->patch;
}

// One text against another in git's patch form; an absent side is
// /dev/null, and the same text on both sides gives nothing.
TEST(CompareTexts, PatchOfOneNamedText) {
    struct Case {
        std::optional<std::string> before;
        std::optional<std::string> after;
        std::string patch;
    };
    const std::string head = "diff --git a/f.json#x b/f.json#x\n";
    const std::vector<Case> cases = {
        {"a\nb\n", "a\nb\n", ""},
        {std::nullopt, std::nullopt, ""},
        {"a\nb\n", "a\nc\n", head + "--- a/f.json#x\n+++ b/f.json#x\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n"},
        {"a\n", std::nullopt, head + "--- a/f.json#x\n+++ /dev/null\n@@ -1 +0,0 @@\n-a\n"},
        {std::nullopt, "a\n", head + "--- /dev/null\n+++ b/f.json#x\n@@ -0,0 +1 @@\n+a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        const Result<std::string> patch = compare_texts("f.json#x", c.before, c.after);
        ASSERT_TRUE(patch) << patch.error().message;
        EXPECT_EQ(*patch, c.patch);
    }
}

TEST(FileChangeJson, KeysInOrderAndNullForAbsentHashes) {
    FileChange added{"x/y", "added", std::nullopt, "abc"};
    EXPECT_EQ(to_json(std::vector<FileChange>{added}).dump(),
              R"([{"path":"x/y","status":"added","old_hash":null,"new_hash":"abc"}])");
}

}  // namespace
}  // namespace vorn
