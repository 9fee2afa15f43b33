#include "vorn-core/sources/git.h"

#include <ostream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/sources/release.h"
#include "vorn-core/util/process.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// ---- addresses -------------------------------------------------------------

TEST(IsGitUrl, ExactPrefixes) {
    for (const char* yes : {"https://github.com/o/r", "http://h/o/r", "git@host:o/r.git", "git@", "file:///srv/repo"}) {
        EXPECT_TRUE(is_git_url(yes)) << yes;
    }
    for (const char* no :
         {"git", "HTTPS://github.com/o/r", "ssh://git@host/o/r.git", "./skills/x", "/srv/repo", "github.com/o/r", ""}) {
        EXPECT_FALSE(is_git_url(no)) << no;
    }
}

struct AddressCase {
    const char* source;
    const char* url;
    std::optional<std::string> ref;
    std::optional<std::string> sub;
};

// The listed name of a case (test runners show it after the index).
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.source; }

class GitAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(GitAddress, CleansAndFindsTheFolder) {
    const auto& c = GetParam();
    auto cleaned = clean_git_url(c.source);
    EXPECT_EQ(cleaned.url, c.url) << c.source;
    EXPECT_EQ(cleaned.ref, c.ref) << c.source;
    EXPECT_EQ(source_subdirectory(c.source), c.sub) << c.source;
}

const std::optional<std::string> none;

INSTANTIATE_TEST_SUITE_P(
    Forms, GitAddress,
    ::testing::Values(
        AddressCase{"https://github.com/acme/tools", "https://github.com/acme/tools", none, none},
        AddressCase{"https://github.com/acme/tools/", "https://github.com/acme/tools", none, ""},
        AddressCase{"https://github.com/acme/tools/tree/main/skills/review", "https://github.com/acme/tools", "main",
                    "skills/review"},
        AddressCase{"https://github.com/acme/tools/tree/main", "https://github.com/acme/tools", "main", none},
        AddressCase{"https://github.com/acme/tools/tree/main/", "https://github.com/acme/tools", "main", ""},
        AddressCase{"https://github.com/acme/tools/blob/v2/skills/review/SKILL.md", "https://github.com/acme/tools",
                    "v2", "skills/review/SKILL.md"},
        AddressCase{"https://github.com/acme/tools/skills/review", "https://github.com/acme/tools", none,
                    "skills/review"},
        AddressCase{"http://user@github.com:8080/acme/tools.git/x", "https://github.com/acme/tools.git", none, "x"},
        AddressCase{"https://GitHub.COM/acme/tools/tree/dev?tab=readme#top", "https://github.com/acme/tools", "dev",
                    none},
        AddressCase{"https://github.com/acme/tools/tree/feature/x/skills", "https://github.com/acme/tools", "feature",
                    "x/skills"},
        AddressCase{"https://github.com/acme/tools/tree", "https://github.com/acme/tools", none, none},
        AddressCase{"https://github.com/a%20b/tools/x%2Fy", "https://github.com/a%20b/tools", none, "x%2Fy"},
        AddressCase{"https://github.com/acme/tools/x/../skills/./r", "https://github.com/acme/tools", none, "skills/r"},
        AddressCase{"https://eu.github.com/acme/tools/z", "https://eu.github.com/acme/tools", none, "z"},
        AddressCase{"https://notgithub.com/acme/tools/z", "https://notgithub.com/acme/tools/z", none, none},
        AddressCase{"https://github.com/acme", "https://github.com/acme", none, none},
        AddressCase{"https://gitlab.com/group/app/-/tree/dev/skills/review", "https://gitlab.com/group/app", "dev",
                    "skills/review"},
        AddressCase{"https://gitlab.com/group/app/-/issues", "https://gitlab.com/group/app", none, none},
        AddressCase{"https://gitlab.com/group/sub/app", "https://gitlab.com/group/sub", none, "app"},
        AddressCase{"https://gitlab.com/group/app/-/blob/v1/a/b.md", "https://gitlab.com/group/app", "v1", "a/b.md"},
        AddressCase{"https://gitlab.com/group/app/-/tree/dev", "https://gitlab.com/group/app", "dev", none},
        AddressCase{"https://gitlab.com/group/app/-/tree/dev/", "https://gitlab.com/group/app", "dev", ""},
        AddressCase{"git@github.com:acme/tools.git", "git@github.com:acme/tools.git", none, none},
        AddressCase{"file:///srv/repo", "file:///srv/repo", none, none},
        AddressCase{"https://example.com/acme/tools/tree/main/x", "https://example.com/acme/tools/tree/main/x", none,
                    none},
        AddressCase{"./skills/x", "./skills/x", none, none},
        // "<repository>//<folder>", on any host
        AddressCase{"https://example.com/acme/tools.git//mcp-servers/github", "https://example.com/acme/tools.git",
                    none, "mcp-servers/github"},
        AddressCase{"https://github.com/acme/tools//mcp-servers/github", "https://github.com/acme/tools", none,
                    "mcp-servers/github"},
        AddressCase{"https://github.com/acme/tools/tree/dev//skills/r", "https://github.com/acme/tools", "dev",
                    "skills/r"},
        AddressCase{"file:///srv/repo//skills/x", "file:///srv/repo", none, "skills/x"},
        AddressCase{"git@example.com:acme/tools.git//skills/x", "git@example.com:acme/tools.git", none, "skills/x"},
        AddressCase{"https://example.com/a/b?next=//x", "https://example.com/a/b?next=//x", none, none}));

class Discover : public ::testing::Test {
protected:
    void dir(const std::string& rel) { fs::create_directories(d_ / rel); }
    Result<fs::path> find(const char* name, CapabilityType type = CapabilityType::skill) {
        return discover_capability(d_.path(), name, type);
    }
    TempDir d_;
};

TEST_F(Discover, FindsByFolderNameInEachPlace) {
    for (const char* place : {"review", "skills/review", "skill/review", "skills/group/review"}) {
        TempDir d;
        fs::create_directories(d / place);
        auto r = discover_capability(d.path(), "review", CapabilityType::skill);
        ASSERT_TRUE(r) << place << ": " << r.error().message;
        EXPECT_EQ(*r, d / place);
    }
    dir("mcp-servers/github");
    EXPECT_EQ(find("github", CapabilityType::mcp_server).value(), d_ / "mcp-servers/github");
    dir("policies/deep/nested");
    EXPECT_EQ(find("deep/nested", CapabilityType::policy).value(), d_ / "policies/deep/nested");
}

TEST_F(Discover, AmbiguousNamesListEveryMatch) {
    dir("skills/review");
    dir("review");
    auto r = find("review");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::usage);
    EXPECT_EQ(r.error().message, "ambiguous capability name 'review' matches multiple paths: review, skills/review");

    TempDir other;
    fs::create_directories(other / "skills/b/review");
    fs::create_directories(other / "skills/a/review");
    auto g = discover_capability(other.path(), "review", CapabilityType::skill);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message,
              "ambiguous capability name 'review' matches multiple paths: skills/a/review, skills/b/review");
}

TEST_F(Discover, NotFoundListsTheVisibleFoldersOfTheTypeFolder) {
    d_.write("review", "a file is no candidate");
    auto bare = find("review");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().kind, ErrorKind::not_found);
    EXPECT_EQ(bare.error().message, "skill 'review' not found in repository");
    EXPECT_FALSE(bare.error().hint);

    dir("skills/.hidden");
    EXPECT_EQ(find("review").error().message, "skill 'review' not found in repository");

    dir("skills/beta");
    dir("skills/alpha");
    d_.write("skills/file.md", "x");
    EXPECT_EQ(find("review").error().message, "skill 'review' not found in repository\nAvailable skills: alpha, beta");
}

TEST(FolderInside, RefusesPathsThatLeaveTheRoot) {
    TempDir d;
    fs::create_directories(d / "repo/skills/x");
    fs::create_directory_symlink(d.path(), d / "repo/escape");
    const auto root = d / "repo";
    EXPECT_EQ(folder_inside(root, "skills/x").value(), root / "skills/x");
    EXPECT_EQ(folder_inside(root, "").value(), root);
    for (const char* bad : {"/etc", "../x", "skills/../../x", "escape", "escape/nothing"}) {
        auto r = folder_inside(root, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, ErrorKind::refused);
        EXPECT_EQ(r.error().message, fmt::format("path {} points outside {}", bad, root.string()));
    }
}

// ---- the git program ----------------------------------------------------------

TEST(ParseLsRemoteTags, ReadsLightweightAndAnnotatedTags) {
    EXPECT_EQ(parse_ls_remote_tags("aaa\trefs/tags/v1.0.0\nbbb\trefs/tags/v1.0.0^{}\n"),
              (std::vector<RemoteTag>{{"v1.0.0", "bbb"}}));
    EXPECT_EQ(parse_ls_remote_tags("bbb\trefs/tags/v1.0.0^{}\nccc\trefs/tags/x^{}"), std::vector<RemoteTag>{});
    EXPECT_EQ(parse_ls_remote_tags("aaa\trefs/tags/v1\r\nbbb\trefs/tags/v2"),
              (std::vector<RemoteTag>{{"v1", "aaa"}, {"v2", "bbb"}}));
    EXPECT_EQ(parse_ls_remote_tags("h\tHEAD\nm\trefs/heads/main\nno tab here\nt\trefs/tags/^{}\n"),
              (std::vector<RemoteTag>{}));
    // Two lines for one name give two tags; the peeled line updates the first.
    EXPECT_EQ(parse_ls_remote_tags("a\trefs/tags/t\nb\trefs/tags/t\nc\trefs/tags/t^{}\n"),
              (std::vector<RemoteTag>{{"t", "c"}, {"t", "b"}}));
}

// Local bare repositories reached by file:// URLs, with a HOME whose
// .gitconfig maps web addresses onto them. TMPDIR is a folder of the test, so
// it can check that nothing is left behind.
class GitRemote : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(d_ / "tmp");
        fs::create_directories(d_ / "home");
        env_.set("HOME", (d_ / "home").string());
        env_.set("XDG_CONFIG_HOME", (d_ / "home/.config").string());
        env_.set("GIT_CONFIG_NOSYSTEM", "1");
        for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_COUNT", "GIT_DIR",
                                 "GIT_WORK_TREE", "GIT_INDEX_FILE"}) {
            env_.unset(name);
        }
        env_.set("TMPDIR", (d_ / "tmp").string());
        bare_ = "file://" + (d_ / "remote.git").string();
        d_.write("home/.gitconfig", fmt::format("[user]\n\tname = Test\n\temail = test@example.com\n"
                                                "[init]\n\tdefaultBranch = main\n"
                                                "[advice]\n\tdetachedHead = false\n"
                                                "[url \"{}\"]\n\tinsteadOf = https://github.com/acme/tools\n"
                                                "[url \"{}\"]\n\tinsteadOf = https://gitlab.com/group/app\n",
                                                bare_, bare_));
        git({"init", "--quiet", "--bare", (d_ / "remote.git").string()});
        const auto work = d_ / "work";
        git({"init", "--quiet", work.string()});
        d_.write("work/skills/review/SKILL.md", "v1\n");
        git({"add", "."}, work);
        git({"commit", "--quiet", "-m", "one"}, work);
        c1_ = git({"rev-parse", "HEAD"}, work);
        git({"tag", "v1.0.0"}, work);
        d_.write("work/skills/review/SKILL.md", "v1.1\n");
        git({"commit", "--quiet", "-am", "two"}, work);
        c2_ = git({"rev-parse", "HEAD"}, work);
        git({"tag", "-a", "-m", "annotated", "v1.1.0"}, work);
        git({"tag", "review/v2.0.0-rc.1"}, work);
        git({"checkout", "--quiet", "-b", "dev"}, work);
        d_.write("work/skills/review/SKILL.md", "dev\n");
        git({"commit", "--quiet", "-am", "dev"}, work);
        dev_ = git({"rev-parse", "HEAD"}, work);
        git({"push", "--quiet", "--tags", bare_, "main", "dev"}, work);
        annotated_tag_object_ = git({"rev-parse", "v1.1.0"}, work);
    }

    void TearDown() override { EXPECT_TRUE(fs::is_empty(d_ / "tmp")) << "a temporary folder was left behind"; }

    std::string git(std::vector<std::string> args, const fs::path& cwd = {}) {
        ProcessSpec spec;
        spec.program = "git";
        spec.args = std::move(args);
        if (!cwd.empty()) spec.cwd = cwd;
        auto r = run_process(spec);
        EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message);
        std::string out = r ? r->out : "";
        while (!out.empty() && (out.back() == '\n')) out.pop_back();
        return out;
    }

    TempDir d_;
    test::ScopedEnv env_;
    std::string bare_, c1_, c2_, dev_, annotated_tag_object_;
};

TEST_F(GitRemote, ListsTagsWithTheCommitsTheyPointTo) {
    auto tags = list_remote_tags(bare_);
    ASSERT_TRUE(tags) << tags.error().message;
    EXPECT_NE(c2_, annotated_tag_object_);
    EXPECT_EQ(*tags, (std::vector<RemoteTag>{{"review/v2.0.0-rc.1", c2_}, {"v1.0.0", c1_}, {"v1.1.0", c2_}}));
    // A browser address reaches the same remote through insteadOf.
    EXPECT_EQ(list_remote_tags("https://github.com/acme/tools/tree/dev/skills").value(), *tags);
}

TEST_F(GitRemote, ListsRefsFollowingHeadOrTheNamedBranch) {
    auto head = list_remote_refs("https://github.com/acme/tools");
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->commit, c2_);
    EXPECT_EQ(head->tags.size(), 3u);

    auto dev = list_remote_refs("https://gitlab.com/group/app/-/tree/dev/skills/review");
    ASSERT_TRUE(dev) << dev.error().message;
    EXPECT_EQ(dev->commit, dev_);

    auto missing = list_remote_refs("https://github.com/acme/tools/tree/no-such-branch");
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_FALSE(missing->commit);
    EXPECT_EQ(missing->tags.size(), 3u);
}

TEST_F(GitRemote, ClonesTheDefaultBranchShallowly) {
    auto c = clone_to_temp("https://github.com/acme/tools", std::nullopt);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->url, "https://github.com/acme/tools");
    EXPECT_EQ(c->folder, c->temp.path() / "source");
    EXPECT_EQ(test::read_file(c->folder / "skills/review/SKILL.md"), "v1.1\n");
    EXPECT_EQ(resolve_ref(c->folder).value(), c2_);
    EXPECT_EQ(git({"rev-list", "--count", "HEAD"}, c->folder), "1");
    auto temp = c->temp.path();
    c = fail(VornError::usage("dropped"));
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(GitRemote, ClonesTheBranchOfABrowserAddress) {
    auto c = clone_to_temp("https://github.com/acme/tools/tree/dev/skills/review", std::nullopt);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(test::read_file(c->folder / "skills/review/SKILL.md"), "dev\n");
    EXPECT_EQ(resolve_ref(c->folder).value(), dev_);
}

TEST_F(GitRemote, ClonesInFullAndDetachesAtARecordedCommit) {
    // The branch in the address is not used when a commit is given.
    auto c = clone_to_temp("https://github.com/acme/tools/tree/dev", c1_);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(test::read_file(c->folder / "skills/review/SKILL.md"), "v1\n");
    EXPECT_EQ(resolve_ref(c->folder).value(), c1_);
    EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}, c->folder), "HEAD");  // detached
}

TEST_F(GitRemote, ClonesATag) {
    for (const char* tag : {"v1.0.0", "v1.1.0"}) {
        auto c = clone_tag_to_temp("https://github.com/acme/tools/tree/dev", tag);
        ASSERT_TRUE(c) << c.error().message;
        EXPECT_EQ(resolve_ref(c->folder).value(), std::string(tag) == "v1.0.0" ? c1_ : c2_);
    }
}

TEST_F(GitRemote, ResolvesAndClonesReleasesOfSeveralTagStyles) {
    auto tags = list_remote_tags("https://github.com/acme/tools");
    ASSERT_TRUE(tags) << tags.error().message;

    // Plain tags, lightweight and annotated.
    auto latest = resolve_release(*tags, "other", VersionRequest::parse("^1.0").value());
    ASSERT_TRUE(latest) << latest.error().message;
    EXPECT_EQ(latest->tag, "v1.1.0");
    auto annotated = clone_tag_to_temp("https://github.com/acme/tools", latest->tag);
    ASSERT_TRUE(annotated) << annotated.error().message;
    const std::string commit = resolve_ref(annotated->folder).value();
    EXPECT_EQ(commit, c2_);
    EXPECT_EQ(tag_integrity(latest->tag, commit, *tags).state, TagIntegrity::State::unchanged);

    auto exact = resolve_release(*tags, "other", VersionRequest::parse("v1.0.0").value());
    ASSERT_TRUE(exact);
    auto lightweight = clone_tag_to_temp(bare_, exact->tag);
    ASSERT_TRUE(lightweight) << lightweight.error().message;
    EXPECT_EQ(resolve_ref(lightweight->folder).value(), c1_);
    EXPECT_EQ(test::read_file(lightweight->folder / "skills/review/SKILL.md"), "v1\n");

    // A scoped tag sets the plain ones aside for its capability.
    auto scoped = resolve_release(*tags, "review", VersionRequest::parse("^1").value());
    ASSERT_FALSE(scoped);
    EXPECT_EQ(scoped.error().message, "no release of 'review' matches ^1; available: 2.0.0-rc.1");
    auto rc = resolve_release(*tags, "review", VersionRequest::parse(">=2.0.0-rc.1").value());
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc->tag, "review/v2.0.0-rc.1");
    EXPECT_TRUE(rc->scoped);
}

TEST_F(GitRemote, FailuresCarryTheContextAndGitsMessageAndLeaveNothing) {
    const std::string nowhere = "file://" + (d_ / "nowhere.git").string();
    auto clone = clone_to_temp(nowhere, std::nullopt);
    ASSERT_FALSE(clone);
    EXPECT_EQ(clone.error().kind, ErrorKind::source);
    EXPECT_FALSE(clone.error().hint);
    const std::string prefix = fmt::format("git clone failed for {}; is the repo accessible?: ", nowhere);
    EXPECT_TRUE(clone.error().message.starts_with(prefix)) << clone.error().message;
    EXPECT_NE(clone.error().message.find("does not appear to be a git repository"), std::string::npos);

    auto tag = clone_tag_to_temp(bare_, "v9.9.9");
    ASSERT_FALSE(tag);
    EXPECT_TRUE(tag.error().message.starts_with(
        fmt::format("git clone failed for {} at tag v9.9.9; is the repo accessible?: ", bare_)))
        << tag.error().message;

    const std::string unknown(40, 'a');
    auto checkout = clone_to_temp(bare_, unknown);
    ASSERT_FALSE(checkout);
    EXPECT_EQ(checkout.error().kind, ErrorKind::source);
    EXPECT_TRUE(checkout.error().message.starts_with(fmt::format("could not check out recorded ref {}: ", unknown)))
        << checkout.error().message;

    auto listing = list_remote_tags(nowhere);
    ASSERT_FALSE(listing);
    EXPECT_TRUE(listing.error().message.starts_with(
        fmt::format("git ls-remote failed for {}; is the repo accessible?: ", nowhere)));

    auto not_a_checkout = resolve_ref(d_.path());
    ASSERT_FALSE(not_a_checkout);
    EXPECT_EQ(not_a_checkout.error().kind, ErrorKind::source);
    EXPECT_EQ(not_a_checkout.error().message, "failed to resolve git ref");
}

TEST_F(GitRemote, RecordedCommitMustBeAFullCommitId) {
    for (const char* bad : {"HEAD", "--orphan=x", "abc123", "ggggggggggggggggggggggggggggggggggggggggg"}) {
        auto r = clone_to_temp(bare_, std::string(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
    }
}

TEST_F(GitRemote, OutsideValuesNeverBecomeOptions) {
    const auto marker = d_ / "pwned";
    const std::string evil = "--upload-pack=touch " + marker.string() + ";git-upload-pack";
    // Inside a checkout whose origin is reachable, a remote taken as an option
    // would let git list (and run the upload-pack of) that origin.
    git({"remote", "add", "origin", bare_}, d_ / "work");
    const auto before = fs::current_path();
    fs::current_path(d_ / "work");
    EXPECT_FALSE(clone_to_temp(evil, std::nullopt));
    EXPECT_FALSE(list_remote_tags(evil));
    EXPECT_FALSE(clone_tag_to_temp(bare_, evil));
    fs::current_path(before);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GitRemote, RepositoryVariablesOfTheCallerAreIgnored) {
    env_.set("GIT_DIR", (d_ / "nowhere").string());
    env_.set("GIT_WORK_TREE", (d_ / "nowhere").string());
    auto c = clone_to_temp(bare_, std::nullopt);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(resolve_ref(c->folder).value(), c2_);
}

TEST_F(GitRemote, CredentialsInAUrlAreNeverShown) {
    // Nothing listens on port 1 of the loopback address.
    const std::string url = "https://someone:s3cr3t-token@127.0.0.1:1/acme/tools.git";
    auto clone = clone_to_temp(url, std::nullopt);
    auto listing = list_remote_tags(url);
    ASSERT_FALSE(clone);
    ASSERT_FALSE(listing);
    for (const auto& message : {clone.error().message, listing.error().message}) {
        EXPECT_EQ(message.find("s3cr3t-token"), std::string::npos) << message;
        EXPECT_NE(message.find("https://***@127.0.0.1:1/acme/tools.git"), std::string::npos) << message;
    }
}

TEST_F(GitRemote, MissingGitIsAnIoError) {
    env_.set("PATH", (d_ / "empty-path").string());
    auto r = list_remote_tags(bare_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::io);
    EXPECT_EQ(r.error().message, "No such file or directory");
}

TEST(ShortSha, HexIdsOfSevenOrMoreAreCut) {
    EXPECT_EQ(short_sha("0123456789abcdef0123456789abcdef01234567"), "0123456");
    EXPECT_EQ(short_sha("ABCDEF0123"), "ABCDEF0");
    EXPECT_EQ(short_sha("abcdef"), "abcdef");
    EXPECT_EQ(short_sha("abcdef0"), "abcdef0");
    EXPECT_EQ(short_sha("v1.2.3-rc"), "v1.2.3-rc");
    EXPECT_EQ(short_sha("abcdefg1234"), "abcdefg1234");
}

}  // namespace
}  // namespace vorn
