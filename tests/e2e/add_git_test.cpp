// `vorn add` of git sources, run against local bare repositories reached by
// file:// URLs.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/inspect.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// The version goes into the body alone, so the front matter is the same for each release and a
// test can tell from the installed bytes which release was taken.
std::string review_skill(const std::string& version) {
    return "---\nname: review\ndescription: Reviews changes.\n---\n\nReview checklist " + version + "\n";
}

// The declared version 0.0.1 matches none of the release tags. A record that says 0.0.1 therefore
// took its version from vorn.toml, and one that says 1.3.0 took it from the tag.
const std::string kReviewManifest =
    "id = \"review\"\nversion = \"0.0.1\"\ntype = \"skill\"\ndescription = \"Reviews changes.\"\n"
    "files = [\"SKILL.md\"]\n";
const std::string kLintSkill = "---\nname: lint\ndescription: Lints.\n---\n\nLint everything.\n";

// A sandbox with an initialised project, a scratch TMPDIR and a bare
// repository "remote.git" holding skills/review (with vorn.toml) and
// skills/lint (SKILL.md only). Releases of review: review/v1.2.0,
// review/v1.3.0 and review/v2.0.0, one commit each; main is at v2.0.0.
class AddGit : public ::testing::Test {
protected:
    // Order matters here: the scratch folder must exist before vorn is pointed at it, and the
    // commits and tags must exist before the one push at the end. A failed ASSERT_EQ ends only
    // this function, but googletest then skips the test body.
    void SetUp() override {
        fs::create_directories(tmp());
        // Clones land in a folder of the sandbox, so tmp_is_empty() can see whatever a run leaves
        // behind.
        sb_.env()["TMPDIR"] = tmp().string();
        ASSERT_EQ(sb_.vorn({"init"}).exit_code, 0);

        const fs::path work = sb_.root().path() / "work";
        fs::create_directories(work);
        // The branch name is given to both repositories so that the bare one's HEAD names the
        // branch pushed below. A clone of it then checks out main, whatever default branch the
        // machine's git is configured with.
        git({"init", "--quiet", "--bare", "-b", "main", (sb_.root().path() / "remote.git").string()});
        git({"init", "--quiet", "-b", "main", work.string()});
        write_file(work / "skills/review/vorn.toml", kReviewManifest);
        write_file(work / "skills/lint/SKILL.md", kLintSkill);
        // Each pass changes review's SKILL.md, since git refuses a commit without changes. The
        // first pass also commits vorn.toml and the lint skill, so these are present at all three
        // releases.
        for (const std::string version : {"1.2.0", "1.3.0", "2.0.0"}) {
            write_file(work / "skills/review/SKILL.md", review_skill(version));
            git({"add", "."}, work);
            git({"commit", "--quiet", "-m", version}, work);
            // The tag is made right after the commit and before HEAD is read, so the tag
            // review/v1.2.0 and commits_["1.2.0"] name the same commit.
            git({"tag", "review/v" + version}, work);
            commits_[version] = git({"rev-parse", "HEAD"}, work);
        }
        // A plain push of main would leave the tags behind, and a request such as review@^1.2
        // would find no release. The work tree has no remote configured, so the URL is passed
        // directly.
        git({"push", "--quiet", "--tags", url(), "main"}, work);
    }

    std::string git(std::vector<std::string> args, const fs::path& cwd = {}) { return sb_.git(std::move(args), cwd); }

    // Gives the repository part alone. Tests append "//skills/review" to it, where the second
    // double slash separates the subdirectory from the repository.
    std::string url(const std::string& repo = "remote.git") const {
        return "file://" + (sb_.root().path() / repo).string();
    }
    fs::path tmp() const { return sb_.root().path() / "tmp"; }

    nlohmann::json project_record(const std::string& name, const std::string& target) const {
        return lock_record(sb_, name, target);
    }

    // Any entry counts, whatever its name, so a clone folder left after success or refusal makes
    // this false. It throws if the folder itself is gone.
    bool tmp_is_empty() const { return fs::is_empty(tmp()); }

    Sandbox sb_;
    // Full commit hashes keyed by the bare version, "1.3.0" and not "review/v1.3.0". Looking up a
    // version that SetUp did not commit inserts an empty string instead of failing.
    std::map<std::string, std::string> commits_;
};

TEST_F(AddGit, NameWithRequestInstallsTheMatchingRelease) {
    // The caret range ^1.2 takes versions from 1.2.0 up to but not including 2.0.0. Both 1.2.0 and
    // 1.3.0 fit and the higher one is expected; main, at 2.0.0, lies outside, so installing the
    // branch tip would fail the test.
    auto r = sb_.vorn({"add", url() + "//skills/review", "--name", "review@^1.2", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string commit = commits_["1.3.0"];
    EXPECT_EQ(r.out, "resolved review@^1.2 to review/v1.3.0 (" + commit.substr(0, 7) +
                         ")\ninstalled review (claude) -> .claude/skills/review/SKILL.md\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(sb_.project() / ".claude/skills/review/SKILL.md"), review_skill("1.3.0"));

    const auto record = project_record("review", "claude");
    ASSERT_TRUE(record.is_object());
    // The release's version wins over the one vorn.toml declares.
    EXPECT_EQ(record["version"], "1.3.0");
    EXPECT_EQ(record["version_scheme"], "semver");
    EXPECT_EQ(record["description"], "Reviews changes.");
    // The whole object is compared, so an extra key fails as well as a missing one. The full hash
    // is recorded as the ref although the output shows seven characters, and the request is kept
    // beside the tag it resolved to.
    EXPECT_EQ(record["source"], nlohmann::json({{"kind", "git"},
                                                {"url", url()},
                                                {"path", "skills/review"},
                                                {"ref", commit},
                                                {"tag", "review/v1.3.0"},
                                                {"requested", "^1.2"}}));
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(AddGit, WithoutReleaseTheVersionIsDeclaredElseTheCommit) {
    // Without a version request the tip of main is installed, which is the commit of the last
    // release made in SetUp.
    const std::string head = commits_["2.0.0"];
    const struct {
        std::string label;
        std::vector<std::string> args;
        std::string name;
        // The path as recorded: the subdirectory when the URL gives one, but just the name when
        // the skill is looked up in the whole repository. The third row thus expects "lint",
        // although the folder is skills/lint.
        std::string path;
        std::string version;
        std::string scheme;
        std::string skill;
        // Also used to build the install folder, "cursor" giving .cursor/skills. A harness whose
        // folder has another name, such as codex with .agents/skills, would not fit this table.
        std::string harness;
    } cases[] = {
        {"vorn.toml names it",
         {"add", url() + "//skills/review"},
         "review",
         "skills/review",
         "0.0.1",
         "declared",
         review_skill("2.0.0"),
         "cursor"},
        {"name for a plain folder",
         {"add", url() + "//skills/lint", "--name", "lint"},
         "lint",
         "skills/lint",
         head,
         "sha",
         kLintSkill,
         "cursor"},
        {"found by name", {"add", "skill", url(), "lint"}, "lint", "lint", head, "sha", kLintSkill, "claude"},
        {"subdirectory under another name",
         {"add", url() + "//skills/lint", "--name", "team/lint"},
         "team/lint",
         "skills/lint",
         head,
         "sha",
         kLintSkill,
         "cursor"},
    };
    // The rows share one project and their installs pile up. No two rows have both the same name
    // and the same harness, so each lookup finds the record of its own row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto args = c.args;
        args.insert(args.end(), {"--harness", c.harness});
        auto r = sb_.vorn(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "installed " + c.name + " (" + c.harness + ") -> ." + c.harness + "/skills/" + c.name +
                             "/SKILL.md\n");
        EXPECT_EQ(read_file(sb_.project() / ("." + c.harness) / "skills" / c.name / "SKILL.md"), c.skill);
        const auto record = project_record(c.name, c.harness);
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record["version"], c.version);
        EXPECT_EQ(record["version_scheme"], c.scheme);
        // No tag and no requested key may appear here, as no release was asked for. This holds
        // even though the commit carries the tag review/v2.0.0.
        EXPECT_EQ(record["source"], nlohmann::json({{"kind", "git"}, {"url", url()}, {"path", c.path}, {"ref", head}}));
        EXPECT_TRUE(tmp_is_empty());
    }
}

// A git add of an id tracked from another repository, another path in the
// repository or a local folder is refused before anything is written; the
// same repository and path at another release is installed for the new
// harness as before.
TEST_F(AddGit, AnIdTrackedFromAnotherSourceIsRefused) {
    // The fork has the same commits and tags as the original, so the URL is the one difference
    // that can cause the refusal.
    git({"clone", "--quiet", "--bare", url(), (sb_.root().path() / "fork.git").string()});
    write_file(sb_.project() / "drafts/review/SKILL.md", review_skill("local"));
    const std::string hint = "hint: delete it first, or give the new one another id\n";
    const struct {
        std::string label;
        std::vector<std::string> first;
        std::vector<std::string> add;
        std::string err;  // "{url}" replaced; empty: the add installs for codex
    } cases[] = {
        {"another repository",
         {"add", url() + "//skills/review", "-a", "claude"},
         {"add", url("fork.git") + "//skills/review", "-a", "codex"},
         "error: 'review' is already tracked from {url}//skills/review for claude\n" + hint},
        {"another path in the repository",
         {"add", url() + "//skills/review", "-a", "claude"},
         {"add", url() + "//skills/lint", "--name", "review", "-a", "codex"},
         "error: 'review' is already tracked from {url}//skills/review for claude\n" + hint},
        {"a local folder",
         {"add", "drafts/review", "-a", "claude"},
         {"add", url() + "//skills/review", "-a", "codex"},
         "error: 'review' is already tracked from drafts/review for claude\n" + hint},
        {"the repository over a local folder",
         {"add", url() + "//skills/review", "-a", "claude"},
         {"add", "drafts/review", "-a", "codex"},
         "error: 'review' is already tracked from {url}//skills/review for claude\n" + hint},
        {"the same path at another release",
         {"add", url() + "//skills/review", "--name", "review@1.2.0", "-a", "claude"},
         {"add", url() + "//skills/review", "--name", "review@1.3.0", "-a", "codex"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the previous row installed: claude's copy lies in .claude, codex's in
        // .agents. The lockfile goes too, or the old record would still claim the id, and init
        // must follow because add needs a lockfile.
        fs::remove_all(sb_.project() / ".claude");
        fs::remove_all(sb_.project() / ".agents");
        fs::remove(sb_.project() / "vorn.lock");
        ASSERT_EQ(sb_.vorn({"init"}).exit_code, 0);
        auto r = sb_.vorn(c.first);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Taken after the first add, so the comparison below covers the second add alone.
        const auto before = snapshot(sb_);
        r = sb_.vorn(c.add);
        if (c.err.empty()) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(read_file(sb_.project() / ".agents/skills/review/SKILL.md"), review_skill("1.3.0"));
            EXPECT_EQ(project_record("review", "codex")["source"]["tag"], "review/v1.3.0");
        } else {
            std::string want = c.err;
            // The 5 is the length of "{url}". Each row holds the placeholder at most once, and the
            // local folder row has none, in which case the text is used as it is.
            if (const auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, url());
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, want);
            EXPECT_EQ(snapshot(sb_), before);
        }
        EXPECT_TRUE(tmp_is_empty());
    }
}

TEST_F(AddGit, RefusalsLeaveEveryFileAsItWasAndNoClone) {
    fs::create_directories(sb_.project() / "drafts/review");
    write_file(sb_.project() / "drafts/review/SKILL.md", review_skill("local"));
    const struct {
        std::string label;
        std::vector<std::string> args;
        // In these rows 2 goes with a missing name or subdirectory and with a version request that
        // is malformed or out of place; the other refusals give 1.
        int exit_code;
        // The start of the message, not all of it: some go on with the random part of the clone
        // folder's name or with further detail.
        std::string err;
    } cases[] = {
        {"no vorn.toml and no name",
         {"add", url() + "//skills/lint"},
         2,
         "error: --name is required when the git source has no vorn.toml\n"},
        {"no subdirectory and no name",
         {"add", url()},
         2,
         "error: --name is required when installing from a git URL without a subdirectory\n"},
        {"mcp server without subdirectory",
         {"add", "mcp", url()},
         2,
         "error: installing an mcp-server from git requires a subdirectory in the URL "
         "(e.g. <repo>//mcp-servers/github)\n"},
        {"missing subdirectory",
         {"add", url() + "//skills/absent", "--name", "absent"},
         1,
         "error: capability directory not found in repository: " + tmp().string() + "/vorn-git-"},
        {"subdirectory climbing out",
         {"add", url() + "//skills/../../x", "--name", "x"},
         1,
         "error: implementation entrypoint must not use '..' — path traversal is not allowed\n"},
        {"name not in the clone",
         {"add", url(), "--name", "absent"},
         1,
         "error: skill 'absent' not found in repository\nAvailable skills: lint, review\n"},
        {"no matching release",
         {"add", url() + "//skills/review", "--name", "review@^5"},
         1,
         "error: no release of 'review' matches ^5"},
        {"nothing after '@'",
         {"add", url() + "//skills/review", "--name", "review@"},
         2,
         "error: 'review@' ends in '@' with no version after it\n"
         "hint: write <name>@<version>, as in security-review@^1.2, or drop the '@'\n"},
        {"not a request",
         {"add", url() + "//skills/review", "--name", "review@banana"},
         2,
         "error: 'banana' is not a version or a version range: "},
        {"name outside the project",
         {"add", url() + "//skills/review", "--name", "../escape"},
         1,
         "error: capability id must be a relative path of plain names: '../escape'\n"},
        {"unreachable repository",
         {"add", url("absent.git") + "//skills/review"},
         1,
         "error: git clone failed for " + url("absent.git") + "; is the repo accessible?"},
        {"local folder with a request",
         {"add", "skill", "drafts/review", "review@^1.2"},
         2,
         "error: 'review@^1.2' carries a version requirement, which applies to git sources only\n"
         "hint: a local directory has no release tags; pass the name without '@'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto before = snapshot(sb_);
        auto r = sb_.vorn(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        // Searching backwards from position 0 can match at the very start only, so this is a
        // prefix test.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(sb_), before);
        EXPECT_TRUE(tmp_is_empty());
        EXPECT_FALSE(fs::exists(sb_.root().path() / "escape"));
    }
}

// The clone goes into TMPDIR: one that leads to no folder is named, an
// empty one counts as unset.
TEST_F(AddGit, UnusableTmpdirIsNamedAndAnEmptyOneIsUnset) {
    const std::string missing = (sb_.root().path() / "missing").string();
    sb_.env()["TMPDIR"] = missing;
    const std::string lockfile = read_file(sb_.project() / "vorn.lock");
    auto r = sb_.vorn({"add", url() + "//skills/lint", "--name", "lint", "--harness", "claude"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: cannot use TMPDIR '" + missing + "' as the temporary folder: No such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(sb_.project() / "vorn.lock"), lockfile);
    EXPECT_FALSE(fs::exists(sb_.project() / ".claude"));

    // The same command now succeeds in the same project, so the refused run left nothing in its
    // way. The clone no longer goes to tmp(), so checking that folder would prove nothing here.
    sb_.env()["TMPDIR"] = "";
    r = sb_.vorn({"add", url() + "//skills/lint", "--name", "lint", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(sb_.project() / ".claude/skills/lint/SKILL.md"), kLintSkill);
}

TEST_F(AddGit, CapabilityFolderLinkedOutsideTheCloneIsRefused) {
    write_file(sb_.project() / "private/SKILL.md", "---\nname: private\n---\n");
    const fs::path work = sb_.root().path() / "work";
    // Git stores a link as its target text, so the link in the clone leads back to this real
    // folder with a SKILL.md. The refusal is thus about where the link leads, not about a missing
    // target.
    fs::create_symlink(sb_.project() / "private", work / "skills/outside");
    git({"add", "."}, work);
    git({"commit", "--quiet", "-m", "link"}, work);
    git({"push", "--quiet", url(), "main"}, work);

    const auto before = snapshot(sb_);
    // The folder is reached once by its subdirectory and once by a search for its name; both must
    // be refused with the same path in the message.
    for (const auto& args : {std::vector<std::string>{"add", url() + "//skills/outside", "--name", "outside"},
                             std::vector<std::string>{"add", url(), "--name", "outside"}}) {
        SCOPED_TRACE(args[1]);
        auto r = sb_.vorn(args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.err.rfind("error: path skills/outside points outside " + tmp().string() + "/vorn-git-", 0), 0u)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(sb_), before);
        EXPECT_TRUE(tmp_is_empty());
    }
}

TEST_F(AddGit, ProjectAddOfAGloballyInstalledNameNotesTheOtherSource) {
    git({"clone", "--quiet", "--bare", (sb_.root().path() / "remote.git").string(),
         (sb_.root().path() / "fork.git").string()});

    auto r = sb_.vorn({"add", url() + "//skills/review", "--global", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(sb_.home() / ".claude/skills/review/SKILL.md"), review_skill("2.0.0"));

    // Another project that adds it from the same source gets no note.
    const fs::path other = sb_.root().path() / "other";
    fs::create_directories(other);
    ASSERT_EQ(sb_.vorn({"init"}, {}, other).exit_code, 0);
    // The last argument is the folder vorn runs in. The home folder stays the same, so the global
    // install is visible from this second project too.
    r = sb_.vorn({"add", url() + "//skills/review", "--harness", "cursor"}, {}, other);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(other / ".cursor/skills/review/SKILL.md"), review_skill("2.0.0"));

    r = sb_.vorn({"add", url("fork.git") + "//skills/review", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The note goes to the error stream while the exit code stays 0. It names the URL of the
    // global copy's source, and the project's record below keeps the fork's.
    EXPECT_EQ(r.err, "note: 'review' is already installed globally from a different source (" + url() +
                         "). The project copy will take precedence and the global copy will be shadowed.\n");
    EXPECT_EQ(r.out, "installed review (claude) -> .claude/skills/review/SKILL.md\n");
    EXPECT_EQ(project_record("review", "claude")["source"]["url"], url("fork.git"));
}

}  // namespace
}  // namespace vorn::test
