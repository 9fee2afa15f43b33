#include "vorn-core/sources/tree_hash_memo.h"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"
#include "vorn-core/sources/cache.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Short enough for tests, far longer than a timestamp tick.
constexpr std::int64_t kWindowNs = 50'000'000;

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

struct Outcome {
    std::string hash;
    std::size_t hits = 0;
};

// One run of a command: the memo read from its file, one tree hashed, the
// memo written back.
Outcome run(const fs::path& memo_file, const fs::path& root, std::int64_t window = kWindowNs) {
    TreeHashMemo memo(memo_file, window);
    memo.load();
    auto hash = memo.hash(root);
    EXPECT_TRUE(hash.has_value()) << (hash ? "" : hash.error().message);
    EXPECT_TRUE(memo.save());
    return {hash.value_or(""), memo.hits()};
}

std::string fresh_hash(const fs::path& root) { return hash_tree(root).value(); }

void set_mtime(const fs::path& path, const struct timespec& when) {
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec mtime_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtim;
}

struct Change {
    const char* name;
    std::function<void(const fs::path& tree)> apply;
    bool hit;  // whether the next run may answer from memory
};

TEST(TreeHashMemo, AnswersFromMemoryOnlyWhenNothingInTheTreeChanged) {
    const Change changes[] = {
        {"nothing changed", [](const fs::path&) {}, true},
        {"file read only", [](const fs::path& t) { test::read_file(t / "a.txt"); }, true},
        {"same size, modification time put back",
         [](const fs::path& t) {
             // Only the change time tells this one apart.
             const auto before = mtime_of(t / "a.txt");
             test::write_file(t / "a.txt", "ALPHA");
             set_mtime(t / "a.txt", before);
         },
         false},
        {"same size, new content", [](const fs::path& t) { test::write_file(t / "sub/b.txt", "BRAVO"); }, false},
        {"longer content", [](const fs::path& t) { test::write_file(t / "a.txt", "alpha!"); }, false},
        {"file added", [](const fs::path& t) { test::write_file(t / "sub/c.txt", "charlie"); }, false},
        {"file removed", [](const fs::path& t) { fs::remove(t / "sub/b.txt"); }, false},
        {"file renamed", [](const fs::path& t) { fs::rename(t / "a.txt", t / "z.txt"); }, false},
        {"empty folder added", [](const fs::path& t) { fs::create_directory(t / "empty"); }, false},
        {"file replaced by a copy with its times",
         [](const fs::path& t) {
             const auto before = mtime_of(t / "a.txt");
             test::write_file(t / "a.tmp", "alpha");
             set_mtime(t / "a.tmp", before);
             fs::rename(t / "a.tmp", t / "a.txt");
         },
         false},
        {"mode changed",
         [](const fs::path& t) { fs::permissions(t / "a.txt", fs::perms::owner_exec, fs::perm_options::add); }, false},
        {"file replaced by a link to the same content",
         [](const fs::path& t) {
             test::write_file(t.parent_path() / "outside.txt", "alpha");
             fs::remove(t / "a.txt");
             fs::create_symlink(t.parent_path() / "outside.txt", t / "a.txt");
         },
         false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        TempDir dir;
        const fs::path tree = dir / "tree";
        dir.write("tree/a.txt", "alpha");
        dir.write("tree/sub/b.txt", "bravo");
        const fs::path memo = dir / "cache/tree-hashes";
        settle();

        const Outcome first = run(memo, tree);
        EXPECT_EQ(first.hash, fresh_hash(tree));
        EXPECT_EQ(first.hits, 0u);

        change.apply(tree);
        const Outcome second = run(memo, tree);
        EXPECT_EQ(second.hash, fresh_hash(tree));
        EXPECT_EQ(second.hits, change.hit ? 1u : 0u);
    }
}

TEST(TreeHashMemo, NeverRemembersATreeWithALinkOrAnythingButFilesAndFolders) {
    TempDir dir;
    dir.write("target/x.txt", "x");
    dir.write("tree/a.txt", "alpha");
    fs::create_directory_symlink(dir / "target", dir / "tree/linked");
    fs::create_symlink(dir / "nowhere", dir / "tree/dangling");
    fs::create_directories(dir / "pipe-tree");
    ASSERT_EQ(::mkfifo((dir / "pipe-tree/fifo").c_str(), 0600), 0);
    dir.write("pipe-tree/a.txt", "alpha");
    fs::create_directory_symlink(dir / "target", dir / "linked-root");
    settle();

    for (const char* name : {"tree", "pipe-tree", "linked-root"}) {
        SCOPED_TRACE(name);
        const fs::path memo = dir / "cache" / name;
        run(memo, dir / name);
        // A dangling link's target may appear without any folder below the
        // root changing, so the second run must read the tree again.
        if (std::string_view(name) == "tree") dir.write("nowhere", "appeared");
        const Outcome second = run(memo, dir / name);
        EXPECT_EQ(second.hits, 0u);
        EXPECT_EQ(second.hash, fresh_hash(dir / name));
    }
}

TEST(TreeHashMemo, ATreeChangedWithinTheRacyWindowIsNotRemembered) {
    TempDir dir;
    dir.write("tree/a.txt", "alpha");
    const fs::path memo = dir / "cache/tree-hashes";
    // Written just now: a change later in the same tick would keep its times.
    run(memo, dir / "tree", TreeHashMemo::kDefaultRacyWindowNs);
    EXPECT_FALSE(fs::exists(memo));
    test::write_file(dir / "tree/a.txt", "ALPHA");
    const Outcome second = run(memo, dir / "tree", TreeHashMemo::kDefaultRacyWindowNs);
    EXPECT_EQ(second.hits, 0u);
    EXPECT_EQ(second.hash, fresh_hash(dir / "tree"));
}

TEST(TreeHashMemo, DoesNotTrustTimesThatAreNotOlderThanTheMemoFile) {
    TempDir dir;
    dir.write("tree/a.txt", "alpha");
    const fs::path memo = dir / "cache/tree-hashes";
    settle();
    run(memo, dir / "tree");
    ASSERT_TRUE(fs::exists(memo));
    // A memo that claims to be older than the tree it records.
    set_mtime(memo, {1, 0});
    EXPECT_EQ(run(memo, dir / "tree").hits, 0u);
    // Written again by that run, it is trusted again.
    EXPECT_EQ(run(memo, dir / "tree").hits, 1u);
}

TEST(TreeHashMemo, AMalformedMemoFileCountsAsEmpty) {
    TempDir dir;
    dir.write("tree/a.txt", "alpha");
    const fs::path memo = dir / "cache/tree-hashes";
    settle();
    run(memo, dir / "tree");
    const std::string good = test::read_file(memo);
    ASSERT_TRUE(good.starts_with("vorn tree hashes 2\ntree "));

    const std::string cases[] = {
        "",
        "garbage\n",
        good.substr(0, good.size() - 1),                            // last line cut
        good.substr(0, good.find('\n', 20) + 1),                    // tree line without its entries
        "vorn tree hashes 2\ntree xyz 0 d 1 2 3 4 5 /tmp/a\n",      // not a hash
        "vorn tree hashes 3\n" + good.substr(good.find('\n') + 1),  // a newer format
        // An older one, whose hashes took in the files of a ".git".
        "vorn tree hashes 1\n" + good.substr(good.find('\n') + 1),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        test::write_file(memo, text);
        struct timespec later = mtime_of(dir / "tree");
        later.tv_sec += 10;
        set_mtime(memo, later);
        TreeHashMemo m(memo, kWindowNs);
        m.load();
        EXPECT_EQ(m.hash(dir / "tree").value(), fresh_hash(dir / "tree"));
        EXPECT_EQ(m.hits(), 0u);
    }
}

// Checked ahead, many trees at once on several threads, the memo answers as
// it does one tree at a time.
TEST(TreeHashMemo, CheckingAheadAgreesWithHashingEachTree) {
    TempDir dir;
    constexpr int kTrees = 600;
    std::vector<fs::path> roots;
    for (int i = 0; i < kTrees; ++i) {
        const std::string name = "t" + std::to_string(i);
        dir.write(name + "/a.txt", "alpha " + name);
        dir.write(name + "/sub/b.txt", "bravo");
        roots.push_back(dir / name);
    }
    const fs::path memo_file = dir / "cache/tree-hashes";
    settle();
    {
        TreeHashMemo memo(memo_file, kWindowNs);
        memo.load();
        for (const fs::path& root : roots) ASSERT_TRUE(memo.hash(root));
        ASSERT_TRUE(memo.save());
    }
    // Every seventh tree changes, every eleventh loses its folder to a link
    // to a copy of itself; one root was never remembered.
    std::vector<bool> expected;
    for (int i = 0; i < kTrees; ++i) {
        const fs::path& root = roots[static_cast<std::size_t>(i)];
        if (i % 7 == 3) {
            test::write_file(root / "sub/b.txt", "BRAVO");
        } else if (i % 11 == 5) {
            fs::copy(root, dir / ("copy" + std::to_string(i)), fs::copy_options::recursive);
            fs::remove_all(root);
            fs::create_directory_symlink(dir / ("copy" + std::to_string(i)), root);
        }
        expected.push_back(i % 7 != 3 && i % 11 != 5);
    }
    dir.write("never/a.txt", "alpha");
    roots.push_back(dir / "never");
    expected.push_back(false);

    TreeHashMemo memo(memo_file, kWindowNs);
    memo.load();
    EXPECT_EQ(memo.check_ahead(roots), expected);
    std::size_t unchanged = 0;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        SCOPED_TRACE(roots[i].string());
        EXPECT_EQ(memo.hash(roots[i]).value(), fresh_hash(roots[i]));
        unchanged += expected[i] ? 1 : 0;
    }
    EXPECT_EQ(memo.hits(), unchanged);
}

TEST(TreeHashMemo, RemembersManyTreesAndKeepsThoseOfOtherRuns) {
    TempDir dir;
    dir.write("one/a.txt", "alpha");
    dir.write("two/b.txt", "bravo");
    const fs::path memo = dir / "cache/tree-hashes";
    settle();
    run(memo, dir / "one");
    run(memo, dir / "two");
    TreeHashMemo m(memo, kWindowNs);
    m.load();
    EXPECT_EQ(m.hash(dir / "one").value(), fresh_hash(dir / "one"));
    EXPECT_EQ(m.hash(dir / "two").value(), fresh_hash(dir / "two"));
    EXPECT_EQ(m.hits(), 2u);
    // A missing tree fails as hashing it does.
    EXPECT_FALSE(m.hash(dir / "three"));
}

}  // namespace
}  // namespace vorn
