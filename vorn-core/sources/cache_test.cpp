#include "vorn-core/sources/cache.h"

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/util/process.h"
#include "vorn-core/util/sha256.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The framing of one file: path length, path, content length, content.
std::string frame(std::string_view path, std::string_view content) {
    std::string out;
    auto be64 = [&](std::uint64_t n) {
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    };
    be64(path.size());
    out += path;
    be64(content.size());
    out += content;
    return out;
}

std::string hash_of(const fs::path& root) {
    auto h = hash_tree(root);
    EXPECT_TRUE(h.has_value()) << (h ? "" : h.error().message);
    return h.value_or("");
}

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override { env_.unset("XDG_CACHE_HOME"); }
    test::ScopedEnv env_;
    TempDir dir_;
    fs::path home() const { return dir_ / "home"; }
};

TEST(HashTree, KnownDigests) {
    TempDir d;
    fs::create_directories(d / "empty" / "only" / "folders");
    EXPECT_EQ(hash_of(d / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    d.write("one/a.txt", "abc");
    EXPECT_EQ(hash_of(d / "one"), "1671c53ea4d673916394d30a66c3e5ca1265e2d6ca8bf054188de62a1f426614");
    EXPECT_EQ(hash_of(d / "one"), sha256_hex(frame("a.txt", "abc")));
}

TEST(HashTree, AFileLargerThanOnePieceHashesAsItsWholeFrame) {
    TempDir d;
    std::string big((std::size_t{5} << 20) / 2 + 7, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
    d.write("tree/big.bin", big);
    d.write("tree/a.md", "a");
    EXPECT_EQ(hash_of(d / "tree"), sha256_hex(frame("a.md", "a") + frame("big.bin", big)));
}

TEST(HashTree, OrdersPathsComponentByComponent) {
    TempDir d;
    d.write("t/a.txt", "3");
    d.write("t/a-b", "2");
    d.write("t/a/b", "1");
    // a/b first, although "/" sorts after "-" and "." as a byte.
    EXPECT_EQ(hash_of(d / "t"), "08f75ffe9e5fe459cd13610af143436abe02b7449df357f52e1d1a0c9a0419b9");
    EXPECT_EQ(hash_of(d / "t"), sha256_hex(frame("a/b", "1") + frame("a-b", "2") + frame("a.txt", "3")));
    EXPECT_NE(hash_of(d / "t"), sha256_hex(frame("a-b", "2") + frame("a.txt", "3") + frame("a/b", "1")));
}

// A repository's own ".git" (a folder, or a linked work tree's file) is no
// part of the tree at any depth; a baseline taken with its files in still
// matches the tree it was taken of, and nothing else.
TEST(HashTree, LeavesOutRepositoriesAndStillMatchesBaselinesTakenWithThem) {
    TempDir d;
    d.write("t/SKILL.md", "s");
    const std::string plain = hash_of(d / "t");
    d.write("t/.git/HEAD", "h");
    d.write("t/docs/.git", "gitdir: x");
    d.write("t/docs/.github/x.yml", "y");
    EXPECT_EQ(hash_of(d / "t"), sha256_hex(frame("SKILL.md", "s") + frame("docs/.github/x.yml", "y")));
    const auto matches = [&](const std::string& recorded) {
        const Result<bool> same = matches_recorded(d / "t", recorded);
        EXPECT_TRUE(same) << same.error().message;
        return same.value_or(false);
    };
    const std::string with_repositories =
        sha256_hex(frame(".git/HEAD", "h") + frame("SKILL.md", "s") + frame("docs/.git", "gitdir: x") +
                   frame("docs/.github/x.yml", "y"));
    EXPECT_TRUE(matches(with_repositories));
    EXPECT_TRUE(matches(hash_of(d / "t")));
    EXPECT_FALSE(matches(plain));
    d.write("t/.git/HEAD", "moved");
    EXPECT_FALSE(matches(with_repositories));
    fs::remove_all(d / "t/.git");
    fs::remove(d / "t/docs/.git");
    EXPECT_FALSE(matches(with_repositories));
}

TEST(HashTree, IgnoresListingOrderModesTimesAndEmptyFolders) {
    TempDir d;
    for (const char* name : {"z", "m", "a", "k/q", "k/b", ".hidden/x"}) d.write(std::string("one/") + name, name);
    for (const char* name : {".hidden/x", "k/b", "a", "k/q", "m", "z"}) d.write(std::string("two/") + name, name);
    const std::string h = hash_of(d / "one");
    EXPECT_EQ(h, hash_of(d / "two"));

    fs::permissions(d / "two" / "m", fs::perms::owner_all);
    fs::last_write_time(d / "two" / "z", fs::file_time_type::clock::now() - std::chrono::hours(48));
    fs::create_directories(d / "two" / "new" / "empty");
    EXPECT_EQ(h, hash_of(d / "two"));

    d.write("two/k/b", "changed");
    EXPECT_NE(h, hash_of(d / "two"));
}

TEST(HashTree, BackslashAndInvalidUtf8Names) {
    TempDir d;
    d.write("back/a\\b.txt", "x");
    d.write("slash/a/b.txt", "x");
    EXPECT_EQ(hash_of(d / "back"), hash_of(d / "slash"));

    d.write(std::string("bad/bad\xff") + "name", "x");
    EXPECT_EQ(hash_of(d / "bad"), "7d65a1bcc77c5fcb1a4624cd72d9894fec4c08443f1492d65799365263e89c3c");
    EXPECT_EQ(hash_of(d / "bad"), sha256_hex(frame("bad\xef\xbf\xbdname", "x")));
}

TEST(HashTree, FollowsLinksSkipsDanglingOnesAndDoesNotLoop) {
    TempDir d;
    d.write("target/file.txt", "content");
    d.write("t/real.txt", "r");
    fs::create_symlink(d / "target" / "file.txt", d / "t" / "link.txt");
    fs::create_directory_symlink(d / "target", d / "t" / "dir");
    fs::create_symlink(d / "missing", d / "t" / "dangling");
    fs::create_directory_symlink(d / "t", d / "t" / "loop");  // the tree reaches itself
    EXPECT_EQ(hash_of(d / "t"),
              sha256_hex(frame("dir/file.txt", "content") + frame("link.txt", "content") + frame("real.txt", "r")));
}

TEST(HashTree, FailsOnAMissingOrUnreadableRoot) {
    TempDir d;
    auto missing = hash_tree(d / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::io);
    EXPECT_EQ(missing.error().message, "No such file or directory");
    d.write("file", "x");
    auto file = hash_tree(d / "file");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, ErrorKind::io);
}

TEST(ValidateHash, AcceptsOnly64HexDigits) {
    const std::string ok(64, 'a');
    EXPECT_TRUE(validate_hash(ok));
    EXPECT_TRUE(validate_hash(std::string(64, 'F')));
    EXPECT_TRUE(validate_hash("0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123"));
    for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                            std::string(63, 'a') + "G", std::string(62, 'a') + "\xc3\xa9", std::string()}) {
        auto r = validate_hash(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
        EXPECT_EQ(r.error().message, "invalid capability hash: " + bad);
    }
}

TEST_F(CacheTest, CachePathUsesTheShardFolder) {
    const std::string h = "ab" + std::string(62, '0');
    EXPECT_EQ(cache_path(home(), h).value(), home() / ".cache" / "vorn" / "sha256" / "ab" / h);
    env_.set("XDG_CACHE_HOME", (dir_ / "xdg").string());
    EXPECT_EQ(cache_path(home(), h).value(), dir_ / "xdg" / "vorn" / "sha256" / "ab" / h);
    // An empty or relative value counts as unset: nothing lands in the current folder.
    env_.set("XDG_CACHE_HOME", "");
    EXPECT_EQ(cache_path(home(), h).value(), home() / ".cache" / "vorn" / "sha256" / "ab" / h);
    env_.set("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(cache_path(home(), h).value(), home() / ".cache" / "vorn" / "sha256" / "ab" / h);
    EXPECT_FALSE(cache_path(home(), "xyz"));
}

TEST_F(CacheTest, PopulateThenReadBack) {
    dir_.write("src/SKILL.md", "# skill\n");
    dir_.write("src/scripts/run.sh", "echo hi\n");
    const std::string h = hash_of(dir_ / "src");

    EXPECT_FALSE(read_verified(home(), h).value());
    auto entry = populate(home(), h, dir_ / "src");
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(*entry, cache_path(home(), h).value());
    EXPECT_EQ(test::read_file(*entry / "scripts" / "run.sh"), "echo hi\n");
    EXPECT_EQ(read_verified(home(), h).value(), std::optional<fs::path>(*entry));
    // No temporary folder stays in the shard.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry->parent_path()), fs::directory_iterator()), 1);

    // A second populate writes nothing.
    struct stat before {
    }, after{};
    ::stat(entry->c_str(), &before);
    ASSERT_EQ(populate(home(), h, dir_ / "src").value(), *entry);
    ::stat(entry->c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(CacheTest, StoreTreeHashesOnceAndPublishesTheEntry) {
    dir_.write("src/SKILL.md", "# skill\n");
    dir_.write("src/scripts/run.sh", "echo hi\n");
    const auto stored = store_tree(home(), dir_ / "src");
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(*stored, hash_of(dir_ / "src"));
    const auto entry = read_verified(home(), *stored);
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ(test::read_file(**entry / "scripts" / "run.sh"), "echo hi\n");
}

TEST_F(CacheTest, DamagedEntryIsAbsentForReadersAndReplacedByWriters) {
    dir_.write("src/a", "1");
    const std::string h = hash_of(dir_ / "src");
    auto entry = populate(home(), h, dir_ / "src").value();
    test::write_file(entry / "a", "tampered");
    test::write_file(entry / "extra", "x");
    EXPECT_FALSE(read_verified(home(), h).value());
    EXPECT_EQ(test::read_file(entry / "a"), "tampered");  // readers leave it alone

    ASSERT_EQ(populate(home(), h, dir_ / "src").value(), entry);
    EXPECT_EQ(test::read_file(entry / "a"), "1");
    EXPECT_FALSE(fs::exists(entry / "extra"));
    EXPECT_EQ(read_verified(home(), h).value(), std::optional<fs::path>(entry));
}

TEST_F(CacheTest, PopulateRefusesAMismatchAndWritesNothing) {
    dir_.write("src/a", "1");
    const std::string h = hash_of(dir_ / "src");
    const std::string other(64, '0');
    auto r = populate(home(), other, dir_ / "src");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
    EXPECT_EQ(r.error().message, fmt::format("materialized capability hash mismatch: expected {}, got {}", other, h));
    EXPECT_EQ(r.error().hint, "run 'vorn cache clear' and retry; the lockfile is the source of truth");
    EXPECT_FALSE(fs::exists(home()));

    // Upper-case digits validate, but never equal a computed hash.
    std::string upper = h;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, h);
    EXPECT_EQ(populate(home(), upper, dir_ / "src").error().kind, ErrorKind::corrupt);
    ASSERT_TRUE(populate(home(), h, dir_ / "src"));
    fs::create_directories(cache_path(home(), upper).value().parent_path());
    fs::rename(cache_path(home(), h).value(), cache_path(home(), upper).value());
    EXPECT_FALSE(read_verified(home(), upper).value());

    auto bad = populate(home(), "nothex", dir_ / "src");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "invalid capability hash: nothex");
}

TEST_F(CacheTest, ClearRemovesTheWholeRootAndPopulateRecreatesIt) {
    EXPECT_TRUE(clear(home()));  // nothing there yet
    dir_.write("src/a", "1");
    const std::string h = hash_of(dir_ / "src");
    ASSERT_TRUE(populate(home(), h, dir_ / "src"));
    dir_.write("home/.cache/vorn/other-file", "x");
    ASSERT_TRUE(clear(home()));
    EXPECT_FALSE(fs::exists(home() / ".cache" / "vorn"));
    EXPECT_TRUE(fs::exists(home() / ".cache"));
    auto again = populate(home(), h, dir_ / "src");
    ASSERT_TRUE(again);
    EXPECT_TRUE(fs::is_directory(*again));
}

// Populating into a cache that the user may not write: the source comes back
// and no error is raised. Runs without privileges (in a child under setpriv
// when the tests run as root).
void expect_populate_falls_back(const fs::path& base) {
    const fs::path home = base / "home";
    auto h = hash_tree(base / "src");
    ASSERT_TRUE(h);
    auto r = populate(home, *h, base / "src");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, base / "src");
}

void prepare_unwritable_cache(const fs::path& base) {
    test::write_file(base / "src" / "a", "1");
    fs::create_directories(base / "home" / ".cache" / "vorn");
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(base / "home" / ".cache" / "vorn", fs::perms::owner_read | fs::perms::owner_exec |
                                                           fs::perms::group_read | fs::perms::group_exec |
                                                           fs::perms::others_read | fs::perms::others_exec);
}

TEST(CachePermission, UnwritableCacheGivesBackTheSource) {
    test::ScopedEnv env;
    env.unset("XDG_CACHE_HOME");
    TempDir d(test::Reach::every_user);
    prepare_unwritable_cache(d.path());
    if (::geteuid() != 0) {
        expect_populate_falls_back(d.path());
        return;
    }
    // The child is this test program, run from where the dropped user can
    // reach it wherever the build folder lies.
    const fs::path self = test::runnable_copy(fs::read_symlink("/proc/self/exe"));
    ProcessSpec spec;
    spec.program = "setpriv";
    spec.args = {"--reuid=65534", "--regid=65534", "--clear-groups", self.string(),
                 "--gtest_filter=CachePermission.ChildOfUnwritableCache"};
    spec.set_env["VORN_TEST_UNWRITABLE_CACHE"] = d.path().string();
    auto r = run_process(spec);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
    EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out;
}

TEST(CachePermission, ChildOfUnwritableCache) {
    const char* base = std::getenv("VORN_TEST_UNWRITABLE_CACHE");
    if (base == nullptr) GTEST_SKIP() << "runs only as the unprivileged child of UnwritableCacheGivesBackTheSource";
    test::ScopedEnv env;
    env.unset("XDG_CACHE_HOME");
    expect_populate_falls_back(base);
}

}  // namespace
}  // namespace vorn
