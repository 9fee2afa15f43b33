// `vorn update` as a user runs it: git sources through bare repositories
// over file:// (release tags, a repointed tag, new commits), the built-in
// catalog, a loopback MCP registry, and local folders in place and from
// source. Every dry run and refusal leaves vorn.lock byte-identical.
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/http_stub.h"
#include "tests/support/inspect.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// The front matter is the same for every text, so the body alone tells two releases apart. Tests
// compare a whole installed file with review_skill("1.3.0") and so learn both which commit it came
// from and that nothing in the file was altered on the way.
std::string review_skill(const std::string& text) {
    return "---\nname: review\ndescription: Reviews changes.\n---\n\n" + text + "\n";
}

// An initialised project whose default harness is claude, and a bare
// repository holding skills/review with the releases review/v1.2.0,
// review/v1.3.0 and review/v2.0.0 (one commit each, main at v2.0.0).
class UpdateGit : public ::testing::Test {
public:
    // The three commits form a straight line, 1.2.0, then 1.3.0, then 2.0.0, and each uses its
    // version as the skill text. DecisionTable relies on that order: it finds the commit of 1.3.0
    // as review/v2.0.0~1. Another commit between the last two would break that lookup.
    void SetUp() override {
        ASSERT_EQ(sb_.vorn({"init"}).exit_code, 0);
        ASSERT_EQ(sb_.vorn({"harness", "set-default", "claude"}).exit_code, 0);
        // Passing -b main makes the bare repository's HEAD name main, so an add without a version
        // requirement follows the branch that commit_and_tag pushes to, whatever initial branch
        // the machine's git is configured with.
        git({"init", "--quiet", "--bare", "-b", "main", (sb_.root().path() / "remote.git").string()});
        git({"init", "--quiet", "-b", "main", work().string()});
        for (const std::string version : {"1.2.0", "1.3.0", "2.0.0"}) commit_and_tag(version, "review/v" + version);
    }

    fs::path work() const { return sb_.root().path() / "work"; }
    std::string url() const { return "file://" + (sb_.root().path() / "remote.git").string(); }

    // The output is used directly as a commit id, for example compared for equality with the
    // recorded ref, so it has to arrive without a trailing newline.
    std::string git(std::vector<std::string> args, const fs::path& cwd = {}) { return sb_.git(std::move(args), cwd); }

    // A new commit on main, tagged `tag` when given (moved there with -f),
    // pushed with its tags.
    std::string commit_and_tag(const std::string& text, const std::string& tag = "") {
        // SKILL.md is the one file of the repository and is overwritten whole, so the tip of main
        // carries exactly the latest text. An installed copy can therefore be checked against that
        // text alone.
        write_file(work() / "skills/review/SKILL.md", review_skill(text));
        git({"add", "."}, work());
        // Without --allow-empty a repeated text would fail the commit because nothing changed.
        // That happens in DecisionTable, where consecutive repointed rows commit "moved" again.
        // Each such commit has a new parent and so a new id, which is what makes the tag count as
        // moved once more.
        git({"commit", "--quiet", "--allow-empty", "-m", text}, work());
        if (!tag.empty()) git({"tag", "-f", tag}, work());
        // The work tree has no configured remote, so the URL is given on every push. --force is
        // needed because git refuses to replace a tag that already exists on the receiving side,
        // which is what a repointed release asks of it; --tags sends the tags along with main.
        git({"push", "--quiet", "--force", "--tags", url(), "main"}, work());
        return git({"rev-parse", "HEAD"}, work());
    }

    // The name may carry a requirement after an @, as in "review@~1.3"; a bare "review" follows
    // the default branch. A failing ASSERT returns from this helper only, so the calling test
    // carries on with nothing installed and reports further failures after this one.
    void add(const std::string& name) {
        const CommandResult r = sb_.vorn({"add", url() + "//skills/review", "--name", name});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    // Returns the raw text rather than parsed JSON, so that a mere reformatting or reordering of
    // the lock also counts as a change in the tests that demand it stay untouched.
    std::string lock() const { return read_file(sb_.project() / "vorn.lock"); }
    nlohmann::json record() const { return lock_record(sb_, "review", "claude"); }

    // Googletest builds a new fixture for each test, so tests do not share a sandbox or
    // repository, while the rows of a table inside one test do. The member is public because the
    // table's lambdas reach it through an UpdateGit&, which protected access would not allow from
    // the derived test class.
    Sandbox sb_;
};

// The git decision table, one row per situation. `before` prepares the
// repository or the installed folder after the add; a row with `installs`
// false must leave vorn.lock byte-identical.
TEST_F(UpdateGit, DecisionTable) {
    // One row is one add, one preparation and one command. The text in `out` may hold {installed}
    // and {moved}, which the loop replaces with short commit ids, since those ids are not known
    // when the table is built.
    struct Case {
        std::string name;
        std::string added;  // the --name of the add
        // Runs after the add and before the lock is read for comparison, so a change made here is
        // part of the starting state and is not blamed on the update.
        std::function<void(UpdateGit&)> before;
        std::vector<std::string> args;
        int exit_code;
        std::string out;  // exact standard output, or the error's first line on standard error
        bool installs;
        std::string tag_after;  // the recorded tag after an install
    };
    // Changes the installed copy and leaves the repository alone, which is what a row needs to
    // show drift from the recorded install.
    const auto edit = [](UpdateGit& t) {
        write_file(t.sb_.project() / ".claude/skills/review/SKILL.md", review_skill("edited"));
    };
    // Commits on top of main and moves the 1.3.0 tag there. The version number stays the same
    // while the commit behind it changes, so a comparison of versions alone would see nothing to
    // do.
    const auto repoint = [](UpdateGit& t) { t.commit_and_tag("moved", "review/v1.3.0"); };
    const auto none = [](UpdateGit&) {};
    // The requirements are chosen against the three releases. ~1.3 accepts 1.3.0 but not 2.0.0;
    // ^1.2 takes 1.2.0 to 1.3.0, a minor change; >=1 reaches 2.0.0, a major one. With --check,
    // drift is reported with exit code 0, and the same drift without --check is refused with 1, so
    // the rows come in pairs. A malformed requirement gives 2.
    const std::vector<Case> cases = {
        {"default branch, same commit",
         "review",
         none,
         {"update", "review", "--force"},
         0,
         "'review' is already up to date\n",
         false,
         ""},
        {"same tag, unchanged",
         "review@~1.3",
         none,
         {"update", "review", "--check", "--force"},
         0,
         "'review' is already up to date (1.3.0 is the newest release matching ~1.3)\n",
         false,
         ""},
        {"repointed, check",
         "review@~1.3",
         repoint,
         {"update", "review", "--check"},
         0,
         "'review' review/v1.3.0 was repointed: installed {installed}, the tag now names {moved}; 'vorn update "
         "review --force' replaces the install with what the tag names now\n",
         false,
         ""},
        {"repointed, refused",
         "review@~1.3",
         repoint,
         {"update", "review"},
         1,
         "error: 'review' review/v1.3.0 was repointed",
         false,
         ""},
        {"repointed, forced",
         "review@~1.3",
         repoint,
         {"update", "review", "--force"},
         0,
         "installed review",
         true,
         "review/v1.3.0"},
        {"new release, check",
         "review@1.2.0",
         none,
         {"update", "review@^1.2", "--check"},
         0,
         "'review' can be updated cleanly to 1.3.0 (minor) (no local changes)\n",
         false,
         ""},
        {"new release, drift, check",
         "review@1.2.0",
         edit,
         {"update", "review@^1.2", "--check"},
         0,
         "'review' has local changes — update to 1.3.0 (minor) would replace the materialized tree\n",
         false,
         ""},
        {"new release, drift, check and force",
         "review@1.2.0",
         edit,
         {"update", "review@>=1", "--check", "--force"},
         0,
         "'review' has local changes — update to 2.0.0 (major) would replace the materialized tree\n",
         false,
         ""},
        {"new release, drift",
         "review@1.2.0",
         edit,
         {"update", "review@^1.2"},
         1,
         "error: 'review' has local changes",
         false,
         ""},
        {"new release, drift, forced",
         "review@1.2.0",
         edit,
         {"update", "review@^1.2", "--force"},
         0,
         "installed review",
         true,
         "review/v1.3.0"},
        {"new release, clean",
         "review@1.2.0",
         none,
         {"update", "review@^1.2"},
         0,
         "installed review",
         true,
         "review/v1.3.0"},
        {"same tag, new requirement",
         "review@~1.3",
         none,
         {"update", "review@1.3.0", "--check"},
         0,
         "'review' can be updated cleanly (staying at 1.3.0, recording the new requirement) (no local changes)\n",
         false,
         ""},
        {"no record for the harness",
         "review@~1.3",
         none,
         {"update", "review@^1.2", "-a", "claude", "-a", "cursor"},
         1,
         "error: 'review' is not installed for agent 'cursor'",
         false,
         ""},
        {"request for the default branch is parsed",
         "review",
         none,
         {"update", "review@not-a-version"},
         2,
         "error:",
         false,
         ""},
    };
    // The rows share one sandbox and one remote. Deleting the lock and .claude undoes the install
    // of the previous row, and init then provides a new lock for the add. The remote is not
    // rebuilt, so whatever a row does to its tags has to be undone at the end of the loop body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(sb_.project() / "vorn.lock");
        fs::remove_all(sb_.project() / ".claude");
        ASSERT_EQ(sb_.vorn({"init"}).exit_code, 0);
        add(c.added);
        c.before(*this);
        const std::string before = lock();
        // The commits a repointed tag names, shortened as vorn shows them.
        std::string expected = c.out;
        // Replaces the first occurrence of the placeholder with the first seven characters of the
        // commit id and does nothing when the placeholder is absent. It can therefore be called
        // for every row, though only the repointed check uses it.
        const auto put = [&expected](const std::string& field, const std::string& commit) {
            if (const auto at = expected.find(field); at != std::string::npos)
                expected.replace(at, field.size(), commit.substr(0, 7));
        };
        // Has to be read before the update runs, because a forced row replaces the recorded ref
        // and the installed commit could no longer be learned from the lock.
        put("{installed}", record()["source"]["ref"].get<std::string>());
        // The suffix ^{commit} makes git resolve the tag to the commit it leads to, so the result
        // would also be right for an annotated tag, whose own object id differs from the commit's.
        put("{moved}", git({"rev-parse", "review/v1.3.0^{commit}"}, work()));
        const CommandResult r = sb_.vorn(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        if (c.exit_code == 0) {
            // Rows that install print their file lines too; the others print exactly one line.
            if (c.installs) {
                EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.out, expected);
            }
        } else {
            // Compares only as many characters as the row gives, so the hint lines after the first
            // error line stay open. The row that expects just "error:" accepts every message that
            // begins that way and leaves the exact wording to the exit code 2.
            EXPECT_EQ(r.err.substr(0, c.out.size()), c.out) << r.err;
        }
        if (c.installs) {
            EXPECT_NE(lock(), before);
            // A changed lock alone does not show which release was taken. From 1.2.0 with ^1.2 the
            // tag must become review/v1.3.0 and not review/v2.0.0, although main stands beyond
            // both.
            EXPECT_EQ(record()["source"]["tag"], c.tag_after);
        } else {
            EXPECT_EQ(lock(), before);
        }
        // The tag name is the same before and after in this row, so only the file content can
        // prove that the install came from the commit the tag names now.
        if (c.name == "repointed, forced") {
            EXPECT_EQ(read_file(sb_.project() / ".claude/skills/review/SKILL.md"), review_skill("moved"));
        }
        // The row was added with the exact version 1.2.0 and updated with ^1.2. The lock has to
        // keep the new request, since a later update without an @ works from what is recorded
        // there.
        if (c.name == "new release, clean") {
            EXPECT_EQ(record()["source"]["requested"], "^1.2");
        }
        // Restore the tag for the next row.
        if (c.name.starts_with("repointed")) {
            // The tag v2.0.0 is never moved in this table, so its parent is still the original
            // commit of 1.3.0 even after the repointed rows have added commits to main. Counting
            // back from main would give a different commit after every such row.
            git({"tag", "-f", "review/v1.3.0", "review/v2.0.0~1"}, work());
            git({"push", "--quiet", "--force", "--tags", url(), "main"}, work());
        }
    }
}

TEST_F(UpdateGit, DefaultBranchMovesToTheNewCommit) {
    add("review");
    // The new commit gets no tag. Only an install that follows the branch can see it, and the id
    // returned here is the one the lock has to record after the real update.
    const std::string head = commit_and_tag("fresh");
    const std::string before = lock();
    CommandResult r = sb_.vorn({"update", "review", "--check"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The installed version is a commit id, so there is no change label.
    EXPECT_EQ(r.out, "'review' can be updated cleanly (no local changes)\n");
    EXPECT_EQ(lock(), before);
    r = sb_.vorn({"update", "review"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(record()["source"]["ref"], head);
    EXPECT_EQ(read_file(sb_.project() / ".claude/skills/review/SKILL.md"), review_skill("fresh"));
}

// A repository the user keeps in an installed skill (`git init` there, and a
// linked work tree's ".git" file deeper) is none of the skill's files: check
// and diff see no change, a forced update replaces the files and keeps the
// repository where it was, and a delete refuses to take it without --force.
TEST_F(UpdateGit, AUsersRepositoryInTheInstalledFolderIsKept) {
    add("review");
    const fs::path installed = sb_.project() / ".claude/skills/review";
    // Creates a real repository inside the installed folder, after the add, so none of its files
    // appear in what vorn recorded at install time. The marker file written next to git's own
    // files lets the test tell a preserved repository from one created anew.
    git({"init", "--quiet"}, installed);
    write_file(installed / ".git/mine.txt", "my notes\n");
    write_file(installed / "notes/.git", "gitdir: ../../elsewhere\n");
    CommandResult r = sb_.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    r = sb_.vorn({"diff", "review"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // The edit makes --force necessary and the new commit gives the update something to install.
    // Both are needed to drive the replacement of the tree while the two .git entries lie in it.
    write_file(installed / "SKILL.md", "edited\n");
    commit_and_tag("fresh");
    r = sb_.vorn({"update", "review", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(installed / "SKILL.md"), review_skill("fresh"));
    EXPECT_EQ(read_file(installed / ".git/mine.txt"), "my notes\n");
    // The HEAD file comes from `git init`. Together with mine.txt it shows that the repository's
    // contents survived, not merely a folder with its name.
    EXPECT_TRUE(fs::is_regular_file(installed / ".git/HEAD"));
    EXPECT_EQ(read_file(installed / "notes/.git"), "gitdir: ../../elsewhere\n");
    r = sb_.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

    // Taken after the forced update, so it is the state a refused delete must leave. The delete is
    // refused even though check has just passed, because the check ignores the .git entries while
    // deleting the folder would destroy them.
    const std::string before = lock();
    r = sb_.vorn({"delete", "review"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: 'review' holds a git repository vorn did not install for agent 'claude': "
              ".claude/skills/review/.git, .claude/skills/review/notes/.git\n"
              "hint: move it out of the folder first, or use --force to delete it too\n");
    EXPECT_EQ(lock(), before);
    EXPECT_EQ(read_file(installed / ".git/mine.txt"), "my notes\n");
    r = sb_.vorn({"delete", "review", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: 'review' holds a git repository for agent 'claude' - deleting "
                         ".claude/skills/review/.git, .claude/skills/review/notes/.git"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(installed));
}

// A forced update naming a harness that holds no copy installs it there and
// updates every harness that holds one, so that all copies carry the release
// vorn.lock records; without --force that harness is not found.
TEST_F(UpdateGit, ForcedUpdateInstallsForANamedHarnessAndUpdatesTheHolders) {
    // Installs for open-agents only, which leaves claude, the default harness, without a copy. The
    // rest of the test depends on that gap between the default and the actual holder.
    CommandResult r = sb_.vorn({"add", url() + "//skills/review", "--name", "review@1.2.0", "-a", "open-agents"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path agents_copy = sb_.project() / ".agents/skills/review/SKILL.md";
    const fs::path claude_copy = sb_.project() / ".claude/skills/review/SKILL.md";
    ASSERT_EQ(read_file(agents_copy), review_skill("1.2.0"));

    const auto before = snapshot(sb_);
    // Only the first list spells out its type; the loop deduces the element type from it and the
    // second list converts to that. The two commands have four and five arguments, which is why
    // the argument count is enough to label them in a failure message.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"update", "review@^1.2", "-a", "claude"},
                                                 {"update", "review@^1.2", "-a", "claude", "--check"}}) {
        SCOPED_TRACE(args.size());
        r = sb_.vorn(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: 'review' is not installed for agent 'claude'\n");
        EXPECT_EQ(snapshot(sb_), before);
    }

    r = sb_.vorn({"update", "review@^1.2", "-a", "claude", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The output lists claude before open-agents although open-agents was installed first. It also
    // shows that naming one harness reinstalls the existing holder: the lock moves to 1.3.0, so a
    // copy left at 1.2.0 would disagree with it.
    EXPECT_EQ(r.out,
              "installed review (claude) -> .claude/skills/review/SKILL.md\n"
              "installed review (open-agents) -> .agents/skills/review/SKILL.md\n");
    EXPECT_EQ(read_file(claude_copy), review_skill("1.3.0"));
    EXPECT_EQ(read_file(agents_copy), review_skill("1.3.0"));
    for (const std::string harness : {"claude", "open-agents"}) {
        SCOPED_TRACE(harness);
        const nlohmann::json record = lock_record(sb_, "review", harness);
        EXPECT_EQ(record["version"], "1.3.0");
        EXPECT_EQ(record["source"]["tag"], "review/v1.3.0");
        EXPECT_EQ(record["source"]["requested"], "^1.2");
    }
    r = sb_.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

    // Every copy already at the newest matching release: the harness named
    // anew is still installed, at that same release.
    r = sb_.vorn({"update", "review", "-a", "cursor", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(sb_.project() / ".cursor/skills/review/SKILL.md"), review_skill("1.3.0"));
    const nlohmann::json cursor = lock_record(sb_, "review", "cursor");
    EXPECT_EQ(cursor["version"], "1.3.0");
    // Equal version numbers would not prove the same install, because a tag can be moved.
    // Comparing the refs shows that the cursor copy was taken from the very commit the claude copy
    // came from.
    EXPECT_EQ(cursor["source"]["ref"], lock_record(sb_, "review", "claude")["source"]["ref"]);
    // Neither a version nor a harness is given, so the message's ^1.2 must come from the lock. It
    // shows that the forced install for cursor, which gave no requirement either, kept the
    // recorded one.
    r = sb_.vorn({"update", "review"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "'review' is already up to date (1.3.0 is the newest release matching ^1.2)\n");

    // On the default branch at the recorded commit, likewise.
    r = sb_.vorn({"add", url() + "//skills/review", "--name", "tip", "-a", "open-agents"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = sb_.vorn({"update", "tip", "-a", "claude", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "installed tip (claude) -> .claude/skills/tip/SKILL.md\n"
              "installed tip (open-agents) -> .agents/skills/tip/SKILL.md\n");
    // The folder and record use the name given to add, "tip", while the file still says "name:
    // review" in its front matter, since the source file is installed as it is. The text is 2.0.0
    // because that is the last commit SetUp pushed to main.
    EXPECT_EQ(read_file(sb_.project() / ".claude/skills/tip/SKILL.md"), review_skill("2.0.0"));
    EXPECT_EQ(lock_record(sb_, "tip", "claude")["source"]["ref"],
              lock_record(sb_, "tip", "open-agents")["source"]["ref"]);
}

// A forced update replaces local changes only in the copies named with -a:
// a holder it would reinstall besides them keeps its edits and refuses the
// update before anything is written; an unchanged holder moves to the
// release with the harness installed anew; a holder named too is replaced.
TEST_F(UpdateGit, ForcedUpdateKeepsTheChangesOfHoldersNotNamed) {
    // The two outcomes exclude each other: a row gives either `err`, when the update must be
    // refused, or `release`, the text both copies must hold afterwards. The other field stays
    // empty.
    struct Case {
        std::string name;
        std::string added;  // the --name of the add for open-agents
        bool edited;        // a line appended to the open-agents copy
        std::vector<std::string> args;
        std::string err;      // empty: the update installs
        std::string release;  // the SKILL.md text every copy holds after an install
    };
    const std::string refusal =
        "error: 'review' has local changes in .agents/skills/review (open-agents)\n"
        "hint: name open-agents with -a to replace them too, or see them with 'vorn diff review'\n";
    // The first two rows differ only in whether a newer release exists, and both must be refused
    // with the same text. The last row repeats the second with open-agents named as well, which
    // turns the refusal into an install of 1.3.0 for both harnesses.
    const std::vector<Case> cases = {
        {"edited holder, no new release", "review", true, {"update", "review", "-a", "claude", "--force"}, refusal, ""},
        {"edited holder, new release",
         "review@1.2.0",
         true,
         {"update", "review@^1.2", "-a", "claude", "--force"},
         refusal,
         ""},
        {"unchanged holder, no new release",
         "review",
         false,
         {"update", "review", "-a", "claude", "--force"},
         "",
         "2.0.0"},
        {"unchanged holder, new release",
         "review@1.2.0",
         false,
         {"update", "review@^1.2", "-a", "claude", "--force"},
         "",
         "1.3.0"},
        {"edited holder named too",
         "review@1.2.0",
         true,
         {"update", "review@^1.2", "-a", "claude", "-a", "open-agents", "--force"},
         "",
         "1.3.0"},
    };
    const fs::path agents_copy = sb_.project() / ".agents/skills/review/SKILL.md";
    const fs::path claude_copy = sb_.project() / ".claude/skills/review/SKILL.md";
    // Both harness folders are removed, not just the one the add uses, because rows that install
    // also leave a claude copy behind. A leftover copy would make claude look like a holder of the
    // skill in the next row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(sb_.project() / "vorn.lock");
        fs::remove_all(sb_.project() / ".claude");
        fs::remove_all(sb_.project() / ".agents");
        ASSERT_EQ(sb_.vorn({"init"}).exit_code, 0);
        CommandResult r = sb_.vorn({"add", url() + "//skills/review", "--name", c.added, "-a", "open-agents"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Appending to the installed text keeps the release's own content in place, so the edit is
        // the smallest kind of local change and would be lost without a trace if the update
        // overwrote the file.
        if (c.edited) write_file(agents_copy, read_file(agents_copy) + "my own line\n");
        // Read after the optional edit, so for an edited row it includes the added line. Comparing
        // it later checks the user's text directly, in addition to the snapshot comparison.
        const std::string held = read_file(agents_copy);
        const auto before = snapshot(sb_);

        r = sb_.vorn(c.args);
        if (!c.err.empty()) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(snapshot(sb_), before);
            EXPECT_EQ(read_file(agents_copy), held);
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(claude_copy), review_skill(c.release));
        EXPECT_EQ(read_file(agents_copy), review_skill(c.release));
        // Compares the whole source objects, so tag, ref and requirement must agree between the
        // two harnesses, not just the version number that the file text reveals.
        EXPECT_EQ(lock_record(sb_, "review", "claude")["source"], lock_record(sb_, "review", "open-agents")["source"]);
        r = sb_.vorn({"check"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}

// The lock is written by hand and no capability is installed, so every answer here has to come
// from the record, the arguments and the scope. In these rows exit code 2 marks a request that
// cannot apply, and 1 marks something that is not there.
TEST(UpdateChecks, ScopesPacksAndRequestsForOtherSources) {
    Sandbox sb;
    const std::string pack = R"({"kind":"pack","name":"team","version":"1.0.0","digest":")" + std::string(64, 'a') +
                             R"(","path":"skills/p"})";
    write_file(sb.project() / "vorn.lock",
               R"({"version":3,"capabilities":[{"name":"p","type":"skill","version":"1.0.0",)"
               R"("version_scheme":"declared","target":"claude","installed_path":".claude/skills/p","sha256":"",)"
               R"("ownership":"generated","source":)" +
                   pack + "}]}\n");
    const std::string before = read_file(sb.project() / "vorn.lock");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    // The scope rows differ only in a capital letter: "Global" is rejected as an invalid value,
    // while "global" is accepted and then fails because that scope, whose lock lies under the home
    // folder, was not initialised.
    const std::vector<Case> cases = {
        {{"update", "p"},
         2,
         "error: pack team was installed without --reference, so there is no registry to check\n"
         "hint: reinstall with 'vorn add pack <artifact> --reference <registry/repository:tag>', or pass --pack "
         "<artifact> to update from a pulled file\n"},
        {{"update", "p@1.0.0"},
         2,
         "error: 'p' was not installed from git, so a version requirement does not apply\n"
         "hint: run 'vorn update p' without the '@'\n"},
        {{"update", "q"}, 1, "error: 'q' is not installed\n"},
        {{"update", "p", "--scope", "Global"}, 2, "error: invalid scope 'Global'\n"},
        {{"update", "p", "--scope", "global"},
         1,
         "error: " + (sb.home() / ".local/state/vorn/vorn.lock").string() +
             " is missing\nhint: run 'vorn init' first\n"},
    };
    for (const Case& c : cases) {
        const CommandResult r = sb.vorn(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // One comparison after the loop covers all rows, since a write by an earlier row would still
    // show here unless a later row happened to reverse it.
    EXPECT_EQ(read_file(sb.project() / "vorn.lock"), before);
}

TEST(UpdateChecks, RecordedPathsOutsideTheProjectAreNeverHashed) {
    Sandbox sb;
    write_file(sb.root().path() / "outside/SKILL.md", "# not the project's\n");
    // The two records differ only in the source path and must meet the same refusal, so the check
    // on the installed path has to come before anything that depends on the kind of local source.
    // The error quotes the path as recorded, ../outside, so the user can find it in the lock.
    for (const std::string source : {R"({"kind":"local","path":""})", R"({"kind":"local","path":"src/x"})"}) {
        write_file(sb.project() / "src/x/SKILL.md", "# x\n");
        write_file(sb.project() / "vorn.lock",
                   R"({"version":3,"capabilities":[{"name":"x","type":"skill","version":"1.0.0",)"
                   R"("version_scheme":"declared","target":"claude","installed_path":"../outside","sha256":"",)"
                   R"("ownership":"imported","source":)" +
                       source + "}]}\n");
        // Taken anew for each record, since the lock is rewritten at the start of every pass. The
        // equality afterwards shows that the refusal comes before any write.
        const auto before = snapshot(sb);
        const CommandResult r = sb.vorn({"update", "x", "-a", "claude"});
        EXPECT_EQ(r.exit_code, 1) << source;
        EXPECT_EQ(r.err,
                  "error: refusing to use a path outside the scope recorded in vorn.lock: ../outside\n"
                  "hint: fix or remove that record in vorn.lock\n");
        EXPECT_EQ(snapshot(sb), before);
    }
}

TEST(UpdateLocal, FromSourceAndInPlace) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    ASSERT_EQ(sb.vorn({"harness", "set-default", "claude"}).exit_code, 0);
    // A plain skill folder without vorn.toml, installed from source.
    write_file(sb.project() / "src/notes/SKILL.md", "---\nname: notes\ndescription: N.\n---\nA\n");
    ASSERT_EQ(sb.vorn({"add", "src/notes"}).exit_code, 0);
    const fs::path lockfile = sb.project() / "vorn.lock";

    // Unlike the rows of the other tables, these steps build on each other: each starts from the
    // files its predecessor left. Moving, removing or inserting one changes what the later ones
    // see.
    struct Step {
        std::function<void()> before;
        std::vector<std::string> args;
        int exit_code;
        std::string out;  // standard output, or standard error on failure
        bool writes;
    };
    const fs::path installed = sb.project() / ".claude/skills/notes/SKILL.md";
    // The source goes from A to B, is reported and then installed. Next the installed file becomes
    // "mine" and is left so through three steps: the forced dry run reports the source file it
    // would apply, the plain dry run reports local changes, and the plain update refuses. The last
    // step replaces "mine" with B.
    const std::vector<Step> steps = {
        {[] {}, {"update", "notes", "--check"}, 0, "'notes' is already up to date\n", false},
        {[&] { write_file(sb.project() / "src/notes/SKILL.md", "---\nname: notes\ndescription: N.\n---\nB\n"); },
         {"update", "notes", "--check"},
         0,
         "'notes' has 1 source file(s) to apply from src/notes\n",
         false},
        {[] {}, {"update", "notes"}, 0, "installed notes (claude) -> .claude/skills/notes/SKILL.md\n", true},
        {[&] { write_file(installed, "mine\n"); },
         {"update", "notes", "--check", "--force"},
         0,
         "'notes' has 1 source file(s) to apply from src/notes\n",
         false},
        {[] {},
         {"update", "notes", "--check"},
         0,
         "'notes' has local changes — update would require --force to reload from local source\n",
         false},
        {[] {},
         {"update", "notes"},
         1,
         "error: 'notes' has local changes\nhint: run 'vorn diff notes' first, or use --force to reload from source\n",
         false},
        {[] {}, {"update", "notes", "--force"}, 0, "installed notes (claude) -> .claude/skills/notes/SKILL.md\n", true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].before();
        // Read after the step's own preparation and just before the command, so a difference can
        // only come from the command itself.
        const std::string before = read_file(lockfile);
        const CommandResult r = sb.vorn(steps[i].args);
        EXPECT_EQ(r.exit_code, steps[i].exit_code) << r.err;
        // The stream is chosen by the expected exit code, not the actual one. If a command fails
        // unexpectedly, its empty or partial standard output is compared, and the exit code check
        // above prints the error text.
        EXPECT_EQ(steps[i].exit_code == 0 ? r.out : r.err, steps[i].out);
        if (!steps[i].writes) {
            EXPECT_EQ(read_file(lockfile), before);
        }
    }
    // The last source text wins over "mine". This also confirms that the refused update and the
    // dry runs did not wrongly make "mine" the accepted content of the install.
    EXPECT_EQ(read_file(installed), "---\nname: notes\ndescription: N.\n---\nB\n");

    // Adopted in place under .cursor: the update records the new baseline and
    // keeps the folder the user's (delete then refuses it).
    write_file(sb.project() / ".cursor/skills/mine/SKILL.md", "# mine\n");
    ASSERT_EQ(sb.vorn({"scan", "--adopt"}).exit_code, 0);
    // Serves as the reference for two commands: the refused --force and the later dry run. Neither
    // may alter the lock, and it is compared once after both.
    const std::string adopted = read_file(lockfile);
    CommandResult r = sb.vorn({"update", "mine", "-a", "cursor", "--force"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "error: --force is only valid for git-sourced capabilities\n"
              "hint: local updates accept the current files as the new baseline\n");
    // For a folder adopted in place the installed files are themselves the source. An edit is
    // therefore not a conflict: the dry run announces it as a new baseline and the update accepts
    // it without --force, leaving the file as the user wrote it.
    write_file(sb.project() / ".cursor/skills/mine/SKILL.md", "# mine, edited\n");
    r = sb.vorn({"update", "mine", "-a", "cursor", "--check"});
    EXPECT_EQ(r.out, "'mine' has 1 local file(s) — update would record them as the new baseline\n");
    EXPECT_EQ(read_file(lockfile), adopted);
    r = sb.vorn({"update", "mine", "-a", "cursor"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "updated local baseline for 'mine' (1 file(s))\n");
    EXPECT_EQ(lock_record(sb, "mine", "cursor")["ownership"], "imported");
    // Running the same update twice shows that the new baseline was really recorded; if the lock
    // still described the old text, this would again announce a file to accept.
    r = sb.vorn({"update", "mine", "-a", "cursor"});
    EXPECT_EQ(r.out, "'mine' is already up to date\n");
    r = sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(sb.project() / ".cursor/skills/mine/SKILL.md"), "# mine, edited\n");
}

// A hook added from a harness's own fragment out of a local folder is
// updated from that fragment, read again as `add` read it: an edited script
// and an edited command reach the harness, with and without --force, on
// every harness, and what the harness runs is the new script.
TEST(UpdateLocal, ANativeHookIsReadFromItsFragmentAgain) {
    // Settings and hook files do not have to share a folder: for codex the registration lies in
    // .codex/hooks.json while the script goes under .agents/hooks. That is why the two are
    // separate fields.
    const struct {
        std::string harness;
        std::string settings;
        std::string folder;  // the harness folder whose hooks/ holds the hook
    } harnesses[] = {
        {"claude", ".claude/settings.json", ".claude"},
        {"codex", ".codex/hooks.json", ".agents"},
        {"cursor", ".cursor/hooks.json", ".cursor"},
    };
    // Three harnesses with and without --force make six runs, each in its own sandbox, so no
    // registration or script can carry over from one run to the next.
    for (const auto& h : harnesses)
        for (const bool forced : {false, true}) {
            SCOPED_TRACE(h.harness + (forced ? ", forced" : ""));
            // Cursor's shape is flat, event to list of commands, with a version beside it; the
            // other two put the commands in a `hooks` list inside a group. The number of braces
            // matters: nlohmann/json reads a list of string-led pairs as an object, and one more
            // pair of braces around it makes a one-element array.
            const auto fragment = [&](const std::string& command) {
                if (h.harness == "cursor")
                    return nlohmann::json{{"version", 1},
                                          {"hooks", {{"beforeShellExecution", {{{"command", command}}}}}}};
                return nlohmann::json{
                    {"hooks", {{"PreToolUse", {{{"hooks", {{{"type", "command"}, {"command", command}}}}}}}}}};
            };
            Sandbox sb;
            ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
            // The placeholder {{hook_dir}} stands for the folder the hook is installed in, which
            // differs by harness. The fragment stays the same and the expected command further
            // down spells out the resolved folder.
            write_file(sb.project() / "src/nh/hooks.json", fragment("sh {{hook_dir}}/a.sh").dump());
            write_file(sb.project() / "src/nh/a.sh", "echo one\n");
            auto r = sb.vorn({"add", "hook", "./src/nh", "--hook-file", "hooks.json", "-a", h.harness});
            ASSERT_EQ(r.exit_code, 0) << r.err;

            // Script and command change together, as the two reach the harness by different ways:
            // one is a copied file, the other an entry in the settings. Updating only one of them
            // would leave the pair out of step.
            write_file(sb.project() / "src/nh/a.sh", "echo two\n");
            write_file(sb.project() / "src/nh/hooks.json", fragment("sh {{hook_dir}}/a.sh two").dump());
            std::vector<std::string> args = {"update", "nh", "-a", h.harness};
            if (forced) args.push_back("--force");
            r = sb.vorn(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(read_file(sb.project() / h.folder / "hooks/nh/a.sh"), "echo two\n");
            const std::string command = "sh " + h.folder + "/hooks/nh/a.sh two";
            std::vector<std::string> registered;
            commands_in(nlohmann::json::parse(read_file(sb.project() / h.settings)), registered);
            // Equality with a one-element list excludes two errors at once: the old command left
            // beside the new one, and the new one missing. For codex the single entry must read
            // "sh .agents/hooks/nh/a.sh two".
            EXPECT_EQ(registered, std::vector<std::string>{command});
            const nlohmann::json record = lock_record(sb, "nh", h.harness);
            EXPECT_EQ(record["source"],
                      nlohmann::json({{"kind", "local"}, {"path", "src/nh"}, {"hook_file", "hooks.json"}}));
            ASSERT_EQ(record["managed_hooks"].size(), 1u) << record.dump(2);
            EXPECT_EQ(record["managed_hooks"][0]["command"], command);
            r = sb.vorn({"check"});
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            // Runs from the project folder because the registered path is relative to it. The
            // script ignores its argument, so the output "two" comes from the new script's own
            // echo and not from the word "two" in the command.
            const CommandResult ran = sb.run("/bin/sh", {"-c", command}, sb.project());
            EXPECT_EQ(ran.exit_code, 0) << ran.err;
            EXPECT_EQ(ran.out, "two\n");
            // Nothing changed since: the next update has nothing to apply.
            r = sb.vorn({"update", "nh", "-a", h.harness, "--check"});
            EXPECT_EQ(r.out, "'nh' is already up to date\n");
        }
}

// A dry run of a local policy reports the recorded permission entries that
// are gone, as `vorn check` names them, and the update writes them back.
TEST(UpdateLocal, CheckNamesMissingHarnessEntries) {
    struct Case {
        std::string name;
        std::vector<std::string> harnesses;
        std::vector<std::string> emptied;  // the permission files whose rules are taken out
        std::string locations;
    };
    // In the second row the harnesses are given as opencode, codex, claude, but the expected
    // locations begin with claude and end with opencode. The message's order thus does not follow
    // the order of the -a options.
    const std::vector<Case> cases = {
        {"claude", {"claude"}, {".claude/settings.json"}, ".claude/settings.json#permissions.deny"},
        {"three harnesses",
         {"opencode", "codex", "claude"},
         {".claude/settings.json", ".codex/rules/vorn.rules", ".opencode/opencode.json"},
         ".claude/settings.json#permissions.deny, .codex/rules/vorn.rules, .opencode/opencode.json#permission.bash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        // Replaces the search path with the folder of the vorn binary and the two system folders,
        // so that commands started here find the binary under test and not one from elsewhere in
        // the caller's PATH.
        sb.env()["PATH"] = fs::path(vorn_binary()).parent_path().string() + ":/usr/bin:/bin";
        write_file(sb.project() / "drafts/g/vorn.toml",
                   "id = \"g\"\nversion = \"1.0.0\"\ntype = \"policy\"\ndescription = \"Keeps pushes in\"\n\n"
                   "[[policy.rules]]\neffect = \"deny\"\ncommand = [\"git\", \"push\"]\n");
        std::vector<std::string> add = {"add", "drafts/g"};
        for (const std::string& harness : c.harnesses) add.insert(add.end(), {"-a", harness});
        CommandResult r = sb.vorn(add);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Works on lines rather than parsed JSON because the files have different formats: two are
        // JSON and codex's is a rules file. "push" occurs in the rule's command, so dropping the
        // lines that contain it removes the rule in each of them.
        for (const std::string& file : c.emptied) {
            // Every line that carries the rule goes.
            std::string kept;
            std::istringstream lines(read_file(sb.project() / file));
            for (std::string line; std::getline(lines, line);)
                if (line.find("push") == std::string::npos) kept += line + "\n";
            write_file(sb.project() / file, kept);
        }
        r = sb.vorn({"check"});
        EXPECT_NE(r.exit_code, 0);
        // The text stops after the file name on purpose: for the JSON files a # and the key
        // follow, while the rules file has no such suffix, so the search fits both.
        for (const std::string& file : c.emptied)
            EXPECT_NE(r.out.find("modified (" + file), std::string::npos) << r.out;
        const std::string lockfile = read_file(sb.project() / "vorn.lock");
        r = sb.vorn({"update", "g", "--check"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "'g' has missing harness entries (" + c.locations + ") — update would write them back\n");
        EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lockfile);

        // No --force is given. An entry that is gone leaves no user text to lose, unlike an edited
        // one, so a plain update may write it again. The check that follows confirms that nothing
        // is reported as modified any longer.
        r = sb.vorn({"update", "g"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        r = sb.vorn({"check"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        r = sb.vorn({"update", "g", "--check"});
        EXPECT_EQ(r.out, "'g' is already up to date\n");
    }
}

// A local source's update with local edits needs --force, and the help of
// --force says so rather than naming only git and pack sources.
TEST(UpdateLocal, ForceHelpNamesLocalSources) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / "src/notes/SKILL.md", "---\nname: notes\ndescription: N.\n---\nA\n");
    ASSERT_EQ(sb.vorn({"add", "src/notes", "-a", "claude"}).exit_code, 0);
    write_file(sb.project() / ".claude/skills/notes/SKILL.md", "mine\n");
    // The two runs show the behaviour the help text describes: the same edit is refused without
    // --force and overwritten with it.
    EXPECT_EQ(sb.vorn({"update", "notes"}).exit_code, 1);
    EXPECT_EQ(sb.vorn({"update", "notes", "--force"}).exit_code, 0);

    auto r = sb.vorn({"update", "--help"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Gathers every help line that mentions --force. The comparison with a single expected line
    // therefore also fails if the option is mentioned a second time elsewhere in the help, or if
    // the column layout shifts.
    std::vector<std::string> force;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("--force") != std::string::npos) force.push_back(line);
    EXPECT_EQ(force,
              std::vector<std::string>{"  -f, --force              Force overwrite local changes with the source "
                                       "(git, pack and local sources)"});
}

TEST(UpdateCatalog, BuiltInCatalogAndRegistry) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    ASSERT_EQ(sb.vorn({"harness", "set-default", "claude"}).exit_code, 0);
    ASSERT_EQ(sb.vorn({"add", "mcp", "memory"}).exit_code, 0);
    const fs::path lockfile = sb.project() / "vorn.lock";
    std::string before = read_file(lockfile);

    CommandResult r = sb.vorn({"update", "memory", "--force"});
    EXPECT_EQ(r.out, "'memory' is already up to date (catalog 1.0.0)\n");
    // A catalog server is reloaded where it is installed; --force adds no harness.
    r = sb.vorn({"update", "memory", "-a", "cursor", "--force"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: 'memory' is not installed for agent 'cursor'\n");
    EXPECT_EQ(read_file(lockfile), before);
    // A hand-edited entry: dry run names it, a plain update refuses, --force restores.
    nlohmann::json mcp = nlohmann::json::parse(read_file(sb.project() / ".mcp.json"));
    // A copy of the entry as vorn wrote it, made before `args` is changed. The restored entry is
    // later compared with it as parsed JSON, so the indentation used when rewriting the file does
    // not matter.
    const nlohmann::json canonical = mcp["mcpServers"]["memory"];
    mcp["mcpServers"]["memory"]["args"] = nlohmann::json::array({"changed"});
    write_file(sb.project() / ".mcp.json", mcp.dump(2));
    r = sb.vorn({"update", "memory", "--check"});
    EXPECT_EQ(r.out,
              "'memory' has a hand-edited MCP config entry — update --force would restore the canonical entry\n");
    r = sb.vorn({"update", "memory"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: 'memory' has local changes in .mcp.json#memory (claude)\n"
              "hint: run 'vorn diff memory' first, or use --force to reload from the catalog\n");
    EXPECT_EQ(read_file(lockfile), before);
    r = sb.vorn({"update", "memory", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(read_file(sb.project() / ".mcp.json"))["mcpServers"]["memory"], canonical);

    // An older recorded version can be updated cleanly.
    nlohmann::json lock = nlohmann::json::parse(read_file(lockfile));
    // The version is kept in two places of the record, at the top and in its source. Both are
    // lowered so that the record stays consistent, as if an older catalog had been installed,
    // while the MCP entry itself remains unedited.
    for (auto& row : lock["capabilities"])
        if (row["name"] == "memory") row["version"] = "0.9.0", row["source"]["version"] = "0.9.0";
    write_file(lockfile, lock.dump(2) + "\n");
    // Read again because the test has just rewritten the lock itself. The earlier copy would
    // differ for that reason alone.
    before = read_file(lockfile);
    r = sb.vorn({"update", "memory", "--check"});
    EXPECT_EQ(r.out, "'memory' can be updated cleanly: catalog 0.9.0 → 1.0.0\n");
    EXPECT_EQ(read_file(lockfile), before);

    // The registry: a new version, then the server gone.
    std::string version = "1.4.0";
    bool gone = false;
    HttpStub registry([&](const StubRequest&) {
        // A withdrawn server is answered with status 200 and an empty list, not with an HTTP
        // error. The update has to tell this from a failing registry and say that the server is no
        // longer published.
        if (gone) return StubResponse::json(200, R"({"servers":[]})");
        return StubResponse::json(
            200, R"({"servers":[{"server":{"name":"io.example/weather","description":"W.",)"
                 R"("version":")" +
                     version + R"(","remotes":[{"type":"streamable-http","url":"https://w.example/mcp"}]}}]})");
    });
    r = sb.vorn({"add", "mcp", "io.example/weather", "--registry", registry.base_url()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The name vorn gives the server is taken from the record just added, the last one in the
    // list, instead of being assumed. Later commands use this local name, while the error for the
    // withdrawn server uses the registry's name.
    const std::string name = nlohmann::json::parse(read_file(lockfile))["capabilities"].back()["name"];
    r = sb.vorn({"update", name});
    EXPECT_EQ(r.out, "'" + name + "' is already up to date (" + registry.base_url() + " 1.4.0)\n");
    version = "1.5.0";
    before = read_file(lockfile);
    r = sb.vorn({"update", name, "--check"});
    EXPECT_EQ(r.out, "'" + name + "' can be updated: 1.4.0 → 1.5.0\n");
    EXPECT_EQ(read_file(lockfile), before);
    r = sb.vorn({"update", name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The error further down says "installed at 1.5.0", which is right only because this update
    // has moved the record on from 1.4.0.
    EXPECT_EQ(lock_record(sb, name, "claude")["source"]["version"], "1.5.0");
    gone = true;
    before = read_file(lockfile);
    r = sb.vorn({"update", name});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: 'io.example/weather' is no longer published in " + registry.base_url() +
                         " (installed at 1.5.0)\nhint: delete it, or reinstall it from a path\n");
    EXPECT_EQ(read_file(lockfile), before);
}

// A catalog server's MCP entry that was taken out of its file holds no edit
// to keep: a dry run names it, and a plain update writes it back, in every
// harness file that lost it.
TEST(UpdateCatalog, AMissingEntryIsWrittenBack) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    ASSERT_EQ(sb.vorn({"add", "mcp", "memory", "-a", "claude", "-a", "cursor"}).exit_code, 0);
    // Both files are kept as parsed before anything is erased, so the test can demand that the
    // whole documents return, not just that some entry named memory exists again.
    const nlohmann::json claude = nlohmann::json::parse(read_file(sb.project() / ".mcp.json"));
    const nlohmann::json cursor = nlohmann::json::parse(read_file(sb.project() / ".cursor/mcp.json"));
    // Only the key is erased; the file and its mcpServers object remain. The case is thus a
    // missing entry in an existing file, which the message has to name for each harness file.
    for (const char* file : {".mcp.json", ".cursor/mcp.json"}) {
        nlohmann::json doc = nlohmann::json::parse(read_file(sb.project() / file));
        doc["mcpServers"].erase("memory");
        write_file(sb.project() / file, doc.dump(2));
    }
    const auto before = snapshot(sb);
    CommandResult r = sb.vorn({"update", "memory", "--check"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "'memory' has missing harness entries (.mcp.json#memory, .cursor/mcp.json#memory) — update would write "
              "them back\n");
    EXPECT_EQ(snapshot(sb), before);

    r = sb.vorn({"update", "memory"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(read_file(sb.project() / ".mcp.json")), claude);
    EXPECT_EQ(nlohmann::json::parse(read_file(sb.project() / ".cursor/mcp.json")), cursor);
    r = sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    r = sb.vorn({"update", "memory"});
    EXPECT_EQ(r.out, "'memory' is already up to date (catalog 1.0.0)\n");
}

// The manifest of an MCP server `srv` at `version`.
std::string server_manifest(const std::string& version) {
    // Only the version changes between manifests. Command and arguments are fixed, so the entry in
    // .mcp.json is the same for every release, and tests can compare a file after an update to
    // 1.1.0 with one written at 1.0.0.
    return "id = \"srv\"\nversion = \"" + version +
           "\"\ntype = \"mcp-server\"\ndescription = \"S\"\n\n"
           "[server]\ntransport = \"stdio\"\ncommand = \"python3\"\nargs = [\"s.py\"]\n";
}

// A bare repository holding srv/ at the release srv/v1.0.0, and a work tree
// that pushes to it.
struct ServerRepository {
    explicit ServerRepository(const Sandbox& sb) : sb(sb) {
        sb.git({"init", "--quiet", "--bare", "-b", "main", bare().string()});
        sb.git({"init", "--quiet", "-b", "main", work().string()});
        release("1.0.0");
    }
    fs::path bare() const { return sb.root().path() / "srv.git"; }
    fs::path work() const { return sb.root().path() / "srv-work"; }
    std::string url() const { return "file://" + bare().string(); }
    // Meant for one call per version, in ascending order. There is no force here, so repeating a
    // version would fail: the manifest would not change and the tag would already exist. The
    // method is const because it changes files, not the object.
    void release(const std::string& version) const {
        write_file(work() / "srv/vorn.toml", server_manifest(version));
        sb.git({"add", "."}, work());
        sb.git({"commit", "--quiet", "-m", version}, work());
        sb.git({"tag", "srv/v" + version}, work());
        sb.git({"push", "--quiet", "--tags", url(), "main"}, work());
    }
    // Held by reference, so the sandbox must outlive this object. Its root folder also contains
    // both repositories.
    const Sandbox& sb;
};

// Adds `"env": {"API_KEY": "${MY_KEY}"}` to the entry `name` of .mcp.json.
void edit_mcp_entry(const Sandbox& sb, const std::string& name) {
    nlohmann::json mcp = nlohmann::json::parse(read_file(sb.project() / ".mcp.json"));
    // The value is stored literally as ${MY_KEY}, and no variable is expanded here. The entry
    // keeps its command and arguments and gains one key, so this is an addition to vorn's entry
    // rather than a replacement.
    mcp["mcpServers"][name]["env"] = {{"API_KEY", "${MY_KEY}"}};
    write_file(sb.project() / ".mcp.json", mcp.dump(2));
}

// Adds a timeout to the one registration of the PreToolUse hook in claude's
// settings.
void edit_hook_registration(const Sandbox& sb) {
    const fs::path settings = sb.project() / ".claude/settings.json";
    nlohmann::json doc = nlohmann::json::parse(read_file(settings));
    // Addresses the first command of the first group, so vorn's registration must be the one in
    // front. Callers that also insert a registration of the user's have to call this first. The
    // command text stays unchanged; only the extra key marks the entry as edited.
    doc["hooks"]["PreToolUse"][0]["hooks"][0]["timeout"] = 30;
    write_file(settings, doc.dump(2));
}

// Appends ` --verbose` to the command of the one registration of the
// PreToolUse hook in claude's settings.
void edit_hook_command(const Sandbox& sb) {
    const fs::path settings = sb.project() / ".claude/settings.json";
    nlohmann::json doc = nlohmann::json::parse(read_file(settings));
    // A reference into `doc`, so the assignment below changes the document that is written out
    // afterwards. Here the command itself differs from the recorded one, and an exact match on its
    // text would no longer find the registration.
    nlohmann::json& command = doc["hooks"]["PreToolUse"][0]["hooks"][0]["command"];
    command = command.get<std::string>() + " --verbose";
    write_file(settings, doc.dump(2));
}

// An MCP entry or hook registration that `vorn check` reports modified is a
// local change, as an edited installed tree is, whatever the source: a dry
// run says so, a plain update refuses naming it and leaves every file as it
// was, and --force puts back what vorn wrote, once, so that the check is
// green again.
TEST(UpdateEditedEntries, AnEditedEntryIsALocalChange) {
    // `check_line` is the whole standard output of the dry run and `refusal` the whole standard
    // error of the plain update. Both are compared exactly, so a change of wording in vorn has to
    // be carried over here.
    struct Case {
        std::string name;
        std::string id;
        std::function<void(Sandbox&)> install;  // after init, for claude
        std::string edited_file;
        std::function<void(const Sandbox&)> edit;
        std::string check_line;
        std::string refusal;
    };
    const std::string srv_refusal =
        "error: 'srv' has local changes in .mcp.json#srv (claude)\n"
        "hint: run 'vorn diff srv' first, or use --force to reload from source\n";
    // All sources share one sequence but differ in wording: local and git sources say "reload from
    // source", the catalog says "reload from the catalog". For the hook the refusal begins with
    // the note about the command it runs, since that too goes to standard error before the error.
    const std::vector<Case> cases = {
        {"mcp server from a local folder", "srv",
         [](Sandbox& sb) {
             write_file(sb.project() / "src/srv/vorn.toml", server_manifest("1.0.0"));
             ASSERT_EQ(sb.vorn({"add", "src/srv", "-a", "claude"}).exit_code, 0);
         },
         ".mcp.json", [](const Sandbox& sb) { edit_mcp_entry(sb, "srv"); },
         "'srv' has local changes in .mcp.json#srv (claude) — update would require --force to reload from local "
         "source\n",
         srv_refusal},
        {"mcp server from git with a new release", "srv",
         [](Sandbox& sb) {
             const ServerRepository repo(sb);
             const CommandResult r = sb.vorn({"add", repo.url() + "//srv", "--name", "srv@^1.0", "-a", "claude"});
             ASSERT_EQ(r.exit_code, 0) << r.err;
             // Published after the add, so the install is at 1.0.0 and ^1.0 now allows 1.1.0, a
             // minor change. The edited entry has to be reported even though there is also a
             // release to move to.
             repo.release("1.1.0");
         },
         ".mcp.json", [](const Sandbox& sb) { edit_mcp_entry(sb, "srv"); },
         "'srv' has local changes in .mcp.json#srv (claude) — update to 1.1.0 (minor) would replace them\n",
         srv_refusal},
        {"mcp server from the catalog", "memory",
         [](Sandbox& sb) {
             ASSERT_EQ(sb.vorn({"add", "mcp", "memory", "-a", "claude"}).exit_code, 0);
         },
         ".mcp.json", [](const Sandbox& sb) { edit_mcp_entry(sb, "memory"); },
         "'memory' has a hand-edited MCP config entry — update --force would restore the canonical entry\n",
         "error: 'memory' has local changes in .mcp.json#memory (claude)\n"
         "hint: run 'vorn diff memory' first, or use --force to reload from the catalog\n"},
        {"hook from a local folder", "guard",
         [](Sandbox& sb) {
             write_file(sb.project() / "src/guard/vorn.toml",
                        "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Guards\"\n\n"
                        "[hook]\nevent = \"pre_tool_use\"\ncommand = \"true\"\n");
             ASSERT_EQ(sb.vorn({"add", "src/guard", "-a", "claude"}).exit_code, 0);
         },
         ".claude/settings.json", edit_hook_registration,
         "'guard' has local changes in .claude/settings.json#PreToolUse (claude) — update would require --force to "
         "reload from local source\n",
         "note: this hook runs 'true' on event 'pre_tool_use' — it will not be executed during install\n"
         "error: 'guard' has local changes in .claude/settings.json#PreToolUse (claude)\n"
         "hint: run 'vorn diff guard' first, or use --force to reload from source\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        c.install(sb);
        // An ASSERT inside an install lambda returns from the lambda only. Without this test the
        // loop would go on to read a settings file that the failed add may not have written.
        if (HasFatalFailure()) return;
        // Captured between install and edit, so it is the state --force has to bring back.
        // Comparing the whole document also catches a second entry added beside the edited one.
        const nlohmann::json written = nlohmann::json::parse(read_file(sb.project() / c.edited_file));
        c.edit(sb);
        CommandResult r = sb.vorn({"check"});
        EXPECT_EQ(r.exit_code, 1);
        // The search ends at the #, which ties the report to an entry inside the file and leaves
        // the entry's name and what follows open.
        EXPECT_NE(r.out.find("modified (" + c.edited_file + "#"), std::string::npos) << r.out;

        const auto before = snapshot(sb);
        r = sb.vorn({"update", c.id, "--check"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.check_line);
        EXPECT_EQ(snapshot(sb), before);
        r = sb.vorn({"update", c.id});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.refusal);
        EXPECT_EQ(snapshot(sb), before);

        r = sb.vorn({"update", c.id, "--force"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(read_file(sb.project() / c.edited_file)), written);
        r = sb.vorn({"check"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}

// When an update writes a hook's registration again, the one vorn recorded is
// replaced, whatever became of it: edited by hand (then --force), or made for
// an event the hook no longer uses. A registration of the user's beside it
// stays.
TEST(UpdateEditedEntries, AHookRegistrationIsReplacedNotDoubled) {
    const auto manifest = [](const std::string& event) {
        return "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Guards\"\n\n"
               "[hook]\nevent = \"" +
               event + "\"\ncommand = \"true\"\n";
    };
    // The registered command is a run.sh in the hook's installed folder and not the manifest's own
    // "true". The expected value has no timeout and no --verbose, so it also shows that the edits
    // are gone after the update.
    const nlohmann::json vorns = {{"hooks", {{{"command", "sh .claude/hooks/guard/run.sh"}, {"type", "command"}}}}};
    const nlohmann::json users = {{"hooks", {{{"command", "echo mine"}, {"type", "command"}}}}};
    struct Case {
        std::string name;
        std::function<void(const Sandbox&)> change;
        std::vector<std::string> args;
        nlohmann::json hooks;  // the settings file's `hooks` after the update
    };
    // In both rows with a user registration, the user's comes first afterwards, whether it was put
    // before or after vorn's. The old entry is taken out and the new one is added at the end. The
    // last row needs no --force, because the manifest changed and no installed entry was edited.
    const std::vector<Case> cases = {
        {"edited registration, forced update",
         edit_hook_registration,
         {"update", "guard", "--force"},
         {{"PreToolUse", {vorns}}}},
        {"edited registration beside the user's own, forced update",
         [&](const Sandbox& sb) {
             // The edit has to come first, as it addresses position 0. Once the user's group is
             // inserted at the front, position 0 would be the user's and the test would edit the
             // wrong entry.
             edit_hook_registration(sb);
             const fs::path settings = sb.project() / ".claude/settings.json";
             nlohmann::json doc = nlohmann::json::parse(read_file(settings));
             doc["hooks"]["PreToolUse"].insert(doc["hooks"]["PreToolUse"].begin(), users);
             write_file(settings, doc.dump(2));
         },
         {"update", "guard", "--force"},
         {{"PreToolUse", {users, vorns}}}},
        {"edited command, forced update", edit_hook_command, {"update", "guard", "--force"}, {{"PreToolUse", {vorns}}}},
        {"edited command beside the user's own, forced update",
         [&](const Sandbox& sb) {
             edit_hook_command(sb);
             const fs::path settings = sb.project() / ".claude/settings.json";
             nlohmann::json doc = nlohmann::json::parse(read_file(settings));
             doc["hooks"]["PreToolUse"].push_back(users);
             write_file(settings, doc.dump(2));
         },
         {"update", "guard", "--force"},
         {{"PreToolUse", {users, vorns}}}},
        {"hook moved to another event",
         [&](const Sandbox& sb) { write_file(sb.project() / "src/guard/vorn.toml", manifest("post_tool_use")); },
         {"update", "guard"},
         {{"PostToolUse", {vorns}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        write_file(sb.project() / "src/guard/vorn.toml", manifest("pre_tool_use"));
        ASSERT_EQ(sb.vorn({"add", "src/guard", "-a", "claude"}).exit_code, 0);
        c.change(sb);

        CommandResult r = sb.vorn(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const nlohmann::json hooks = nlohmann::json::parse(read_file(sb.project() / ".claude/settings.json"))["hooks"];
        // Compares the complete `hooks` object, events included. In the row that moves the hook,
        // an empty PreToolUse list left behind would fail here just as a surviving registration
        // would.
        EXPECT_EQ(hooks, c.hooks);
        // The lock must hold one registration as well. A record that kept the old one beside the
        // new would make later updates and checks look for an entry that no longer exists.
        ASSERT_EQ(lock_record(sb, "guard", "claude")["managed_hooks"].size(), 1u);
        // Each registration left runs once, as the harness runs it.
        for (const auto& [event, groups] : hooks.items())
            for (const auto& group : groups)
                for (const auto& hook : group["hooks"]) {
                    const CommandResult ran = sb.run("/bin/sh", {"-c", hook["command"]}, sb.project());
                    EXPECT_EQ(ran.exit_code, 0) << hook["command"] << ": " << ran.err;
                }
        r = sb.vorn({"check"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}

// A registration re-spelled by hand to run the hook's own script is the
// hook's: a forced update replaces it with the one vorn writes, never leaves
// it beside. An entry that only shares its words and runs no file of the
// hook (`echo sh .claude/hooks/guard/run.sh`) is the user's and stays beside
// the one the update writes back.
TEST(UpdateEditedEntries, AReSpelledRegistrationIsReplacedAndASharedWordIsNot) {
    const struct {
        std::string harness;
        std::string settings;
        std::string folder;
    } harnesses[] = {
        {"claude", ".claude/settings.json", ".claude/hooks/guard"},
        {"codex", ".codex/hooks.json", ".agents/hooks/guard"},
        {"cursor", ".cursor/hooks.json", ".cursor/hooks/guard"},
    };
    // Each spelling reaches the same run.sh by different text: a leading ./, a project folder
    // variable, or another shell. For claude the first gives "sh ./.claude/hooks/guard/run.sh".
    // Comparing command strings would miss all three, so the match has to rest on the script being
    // run.
    const std::function<std::string(const std::string&)> spellings[] = {
        [](const std::string& folder) { return "sh ./" + folder + "/run.sh"; },
        [](const std::string& folder) { return "sh \"$CLAUDE_PROJECT_DIR\"/" + folder + "/run.sh"; },
        [](const std::string& folder) { return "bash " + folder + "/run.sh"; },
    };
    // Three harnesses and three spellings give nine independent sandboxes. The trace names both,
    // as the same spelling may be handled differently in each harness's settings format.
    for (const auto& h : harnesses)
        for (const auto& spelling : spellings) {
            const std::string vorns = "sh " + h.folder + "/run.sh";
            const std::string respelled = spelling(h.folder);
            SCOPED_TRACE(h.harness + ": " + respelled);
            Sandbox sb;
            ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
            write_file(sb.project() / "src/guard/vorn.toml",
                       "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Guards\"\n\n"
                       "[hook]\nevent = \"stop\"\ncommand = \"true\"\n");
            CommandResult r = sb.vorn({"add", "src/guard", "-a", h.harness});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const fs::path settings_path = sb.project() / h.settings;
            nlohmann::json settings = nlohmann::json::parse(read_file(settings_path));
            respell(settings, vorns, respelled);
            write_file(settings_path, settings.dump(2));

            r = sb.vorn({"update", "guard", "--force"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            std::vector<std::string> left;
            commands_in(nlohmann::json::parse(read_file(settings_path)), left);
            // A single command has to remain, in vorn's own spelling. If the hand-written form
            // were taken for the user's entry, the list would hold two commands and the hook would
            // run twice per event.
            EXPECT_EQ(left, std::vector<std::string>{vorns});
            r = sb.vorn({"check"});
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        }

    // An entry of the user's that only shares the words of vorn's command.
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / "src/guard/vorn.toml",
               "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Guards\"\n\n"
               "[hook]\nevent = \"stop\"\ncommand = \"true\"\n");
    CommandResult r = sb.vorn({"add", "src/guard", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path settings_path = sb.project() / ".claude/settings.json";
    const std::string vorns = "sh .claude/hooks/guard/run.sh";
    nlohmann::json settings = nlohmann::json::parse(read_file(settings_path));
    // substr(3) cuts off the leading "sh ", so the entry becomes "echo sh
    // .claude/hooks/guard/run.sh". It replaces vorn's only registration, which therefore counts as
    // missing, while the new text merely prints the script's path and does not start it.
    respell(settings, vorns, "echo sh " + vorns.substr(3));
    write_file(settings_path, settings.dump(2));
    r = sb.vorn({"update", "guard", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> left;
    commands_in(nlohmann::json::parse(read_file(settings_path)), left);
    // Order matters in this comparison: the user's entry keeps its place and vorn's is added after
    // it. The extra parentheses keep the commas of the brace list from splitting the macro's
    // arguments.
    EXPECT_EQ(left, (std::vector<std::string>{"echo sh " + vorns.substr(3), vorns}));
}

// A forced update that installs a harness named with -a also moves the
// holders not named to the release; an edited MCP entry of such a holder
// refuses it, as an edited tree does, until that holder is named too.
TEST(UpdateEditedEntries, ForcedUpdateKeepsTheEditedEntriesOfHoldersNotNamed) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const ServerRepository repo(sb);
    CommandResult r = sb.vorn({"add", repo.url() + "//srv", "--name", "srv@^1.0", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json written = nlohmann::json::parse(read_file(sb.project() / ".mcp.json"));
    // Published after the add and before the forced update, so the update has to move claude from
    // 1.0.0 to 1.1.0 and not only install a copy for cursor. That move is what would overwrite the
    // edited entry.
    repo.release("1.1.0");
    edit_mcp_entry(sb, "srv");

    const auto before = snapshot(sb);
    // Here --force covers cursor alone. The claude entry would have to be rewritten too, to keep
    // both harnesses on one release, so its edit stops the whole command and cursor gets nothing
    // either.
    r = sb.vorn({"update", "srv", "-a", "cursor", "--force"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: 'srv' has local changes in .mcp.json#srv (claude)\n"
              "hint: name claude with -a to replace them too, or see them with 'vorn diff srv'\n");
    EXPECT_EQ(snapshot(sb), before);

    r = sb.vorn({"update", "srv", "-a", "cursor", "-a", "claude", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The document from the 1.0.0 install is still the right expectation at 1.1.0, because the
    // manifests of the two releases describe the same command and arguments. The version
    // assertions that follow are what prove the move.
    EXPECT_EQ(nlohmann::json::parse(read_file(sb.project() / ".mcp.json")), written);
    EXPECT_EQ(lock_record(sb, "srv", "claude")["version"], "1.1.0");
    EXPECT_EQ(lock_record(sb, "srv", "cursor")["version"], "1.1.0");
    r = sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
}  // namespace vorn::test
