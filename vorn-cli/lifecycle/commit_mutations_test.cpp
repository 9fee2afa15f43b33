// Committing whole-file writes all or nothing: the refusals before the first
// write, a failed write in the middle rolled back to the bytes and modes the
// targets had, and the folders the writes created removed deepest first.
#include "vorn-cli/lifecycle/commit_mutations.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "vorn-core/util/temp_folder.h"

namespace fs = std::filesystem;

namespace vorn::cli {
namespace {

using test::TempDir;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Every entry below `top`: files with their bytes and modes, folders, links
// and anything else marked.
std::map<std::string, std::string> tree(const fs::path& top) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(top).string();
        if (it->is_symlink())
            out[rel] = "link -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "folder";
        else if (!it->is_regular_file())
            out[rel] = "other";
        else
            out[rel] = test::read_file(it->path()) + " mode " + std::to_string(mode_of(it->path()));
    }
    return out;
}

class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(CommitMutations, EmptyListTouchesNothing) {
    TempDir dir;
    dir.write("keep", "k");
    const auto before = tree(dir.path());
    ASSERT_TRUE(commit_mutations(dir.path(), {}));
    EXPECT_EQ(tree(dir.path()), before);
}

TEST(CommitMutations, WritesNewAndReplacedFilesKeepingModes) {
    Umask mask(022);
    TempDir dir;
    const fs::path shared = dir.write(".mcp.json", "{}\n");
    fs::permissions(shared, fs::perms(0640));
    const std::vector<FileMutation> list = {
        {dir / ".claude/skills/a/SKILL.md", "skill\n", true, dir / ".claude/skills/a"},
        {dir / ".claude/hooks/h/run.sh", "#!/bin/sh\n", true, dir / ".claude/hooks/h", true},
        {dir / ".mcp.json", "{\"mcpServers\":{}}\n", false, {}, true},
    };
    ASSERT_TRUE(commit_mutations(dir.path(), list));
    EXPECT_EQ(mode_of(dir / ".claude/hooks/h/run.sh"), 0755u);
    EXPECT_EQ(test::read_file(dir / ".claude/skills/a/SKILL.md"), "skill\n");
    EXPECT_EQ(mode_of(dir / ".claude/skills/a/SKILL.md"), 0644u);
    EXPECT_EQ(test::read_file(shared), "{\"mcpServers\":{}}\n");
    EXPECT_EQ(mode_of(shared), 0640u);
    // Nothing but the targets is left in their folders.
    EXPECT_EQ(tree(dir.path()).size(), 8u);
}

TEST(CommitMutations, RefusalsBeforeTheFirstWrite) {
    struct Case {
        std::string name;
        bool create_only;
        std::string message;  // with "{}" for the target path
    };
    const std::vector<Case> cases = {
        {"taken", true, "refusing to overwrite untracked file at {}"},
        {"folder", false, "pack installation target is not a regular file: {}"},
        {"folder", true, "refusing to overwrite untracked file at {}"},
        {"fifo", false, "pack installation target is not a regular file: {}"},
        {"link-out", false, "refusing to write {}: it leads outside {root}"},
        {"owned/link/x", true, "link"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        TempDir outside;
        dir.write("taken", "user's");
        fs::create_directories(dir / "folder");
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
        fs::create_symlink(outside / "target", dir / "link-out");
        fs::create_directories(dir / "owned");
        fs::create_directories(dir / "elsewhere");
        fs::create_symlink(dir / "elsewhere", dir / "owned/link");
        const auto before = tree(dir.path());
        // The refused mutation comes last: nothing before it is written either.
        const std::vector<FileMutation> list = {
            {dir / "new/deep/file", "n", true, {}},
            {dir / c.name, "x", c.create_only, c.name.starts_with("owned") ? dir / "owned" : fs::path()},
        };
        auto r = commit_mutations(dir.path(), list);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, ErrorKind::refused) << c.name;
        std::string want = c.message;
        if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, (dir / c.name).string());
        if (auto at = want.find("{root}"); at != std::string::npos) want.replace(at, 6, dir.path().string());
        if (c.message == "link") {
            EXPECT_NE(r.error().message.find((dir / "owned/link").string()), std::string::npos) << r.error().message;
        } else {
            EXPECT_EQ(r.error().message, want);
        }
        // The scope checks' own refusals carry their hints.
        if (c.message.starts_with("refusing to overwrite") || c.message.starts_with("pack installation")) {
            EXPECT_FALSE(r.error().hint) << c.name;
        }
        EXPECT_EQ(tree(dir.path()), before) << c.name;
    }
}

TEST(CommitMutations, LinksAtTargets) {
    TempDir dir;
    dir.write("real.json", "old");
    fs::create_symlink("real.json", dir / "settings.json");
    fs::create_symlink("nowhere", dir / "dangling");
    const std::vector<FileMutation> list = {
        {dir / "dangling", "new file", true, {}},
        {dir / "settings.json", "new settings", false, {}},
    };
    ASSERT_TRUE(commit_mutations(dir.path(), list));
    // The links themselves are replaced; the file the link led to is not.
    EXPECT_FALSE(fs::is_symlink(dir / "settings.json"));
    EXPECT_EQ(test::read_file(dir / "settings.json"), "new settings");
    EXPECT_EQ(test::read_file(dir / "real.json"), "old");
    EXPECT_FALSE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(test::read_file(dir / "dangling"), "new file");
}

// A shared harness file that is a link is written through, as `vorn add`
// writes it; a rollback puts the file it leads to back and keeps the link.
TEST(CommitMutations, SharedFileLinksAreWrittenThroughAndRestoredThrough) {
    TempDir dir;
    dir.write("config/real.json", "old");
    fs::create_symlink("config/real.json", dir / "settings.json");
    std::vector<FileMutation> list = {{dir / "settings.json", "new settings", false, {}, false, true}};
    ASSERT_TRUE(commit_mutations(dir.path(), list));
    EXPECT_TRUE(fs::is_symlink(dir / "settings.json"));
    EXPECT_EQ(test::read_file(dir / "config/real.json"), "new settings");

    // A later write fails (a file where a folder must go): all is put back.
    dir.write("blocker", "not a folder");
    const auto before = tree(dir.path());
    list = {{dir / "settings.json", "newer", false, {}, false, true}, {dir / "blocker/file", "never", true, {}}};
    ASSERT_FALSE(commit_mutations(dir.path(), list));
    EXPECT_EQ(tree(dir.path()), before);
}

TEST(CommitMutations, FailedWriteRestoresBytesModesAndRemovesCreatedFolders) {
    Umask mask(022);
    TempDir dir;
    const fs::path first = dir.write("one.json", "one before");
    fs::permissions(first, fs::perms(0600));
    const fs::path fourth = dir.write("four.sh", "four before");
    fs::permissions(fourth, fs::perms(0755));
    // A regular file where the third write needs a folder.
    dir.write("blocker", "not a folder");
    const auto before = tree(dir.path());
    const std::vector<FileMutation> list = {
        {first, "one after", false, {}},
        {dir / "a/b/c/x", "new x", true, {}},
        {dir / "blocker/inner/file", "never", true, {}},
        {fourth, "four after", false, {}},
        {dir / "a/b/y", "new y", true, {}},
    };
    auto r = commit_mutations(dir.path(), list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::io);
    const std::string prefix = "pack installation failed while writing " + (dir / "blocker/inner/file").string() + ": ";
    EXPECT_EQ(r.error().message.substr(0, prefix.size()), prefix) << r.error().message;
    EXPECT_EQ(r.error().message.find("rollback"), std::string::npos);
    // Bytes, modes, no new file, no created folder, no temporary file.
    EXPECT_EQ(tree(dir.path()), before);
}

TEST(CommitMutations, RollbackRemovesCreatedFoldersDeepestFirstAndReportsFirstFailure) {
    TempDir dir;
    fs::create_directories(dir / "a/b/c");
    fs::create_directories(dir / "d");
    dir.write("d/foreign", "user's");
    dir.write("restored", "now");
    dir.write(".restored.kept", "before");
    dir.write("a/b/c/x", "written");
    const std::vector<MutationSnapshot> snapshot = {
        {dir / "a/b/c/x", std::nullopt},
        {dir / "restored", dir / ".restored.kept"},
        {dir / "missing/never", std::nullopt},
    };
    // "d" holds a file the commit did not write: its removal fails, the rest goes on.
    const std::vector<fs::path> created = {dir / "a", dir / "a/b", dir / "a/b/c", dir / "d"};
    auto r = rollback_mutations(snapshot, created);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find((dir / "d").string()), std::string::npos) << r.error().message;
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(test::read_file(dir / "restored"), "before");
    EXPECT_FALSE(fs::exists(dir / ".restored.kept"));
    EXPECT_EQ(test::read_file(dir / "d/foreign"), "user's");

    ASSERT_TRUE(rollback_mutations({}, std::vector<fs::path>{dir / "gone"}));
}

// The id of a process that has ended.
pid_t ended_process() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// A journal folder at `root` as a run of process `pid` leaves it, holding
// `lines` after the header (a path written as it is).
fs::path journal_of(const fs::path& root, pid_t pid, const std::string& lines) {
    const fs::path folder = root / (".vorn-commit-" + std::to_string(pid) + "-abc123");
    fs::create_directories(folder);
    test::write_file(folder / "journal", "vorn commit journal 1\n" + lines);
    return folder;
}

// What a run killed at each point of its commit leaves, and what the next
// finish makes of it: `a` replaced (its old bytes kept beside it), `b` new,
// `c` not written yet, `gone` to be removed, the folder `new` created.
TEST(FinishInterruptedCommits, RollsBackOrCompletesByTheJournal) {
    struct Case {
        std::string state;
        std::map<std::string, std::string> after;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"prepared", {{"a", "old a mode 420"}, {"c", "old c mode 420"}, {"gone", "stale mode 420"}}, "put back"},
        {"kept", {{"a", "old a mode 420"}, {"c", "old c mode 420"}, {"gone", "stale mode 420"}}, "put back"},
        {"committed",
         {{"a", "new a mode 420"}, {"c", "old c mode 420"}, {"new", "folder"}, {"new/b", "new b mode 420"}},
         "finished"},
    };
    const Umask umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        TempDir dir;
        dir.write("a", "old a");
        dir.write("c", "old c");
        dir.write("gone", "stale");
        // The second names of `a` and `c`, and the new file of `a` renamed
        // over it (in "prepared" nothing was written: `a` is as it was).
        fs::create_hard_link(dir / "a", dir / ".a.vorn-k1k1k1");
        fs::create_hard_link(dir / "c", dir / ".c.vorn-k2k2k2");
        if (c.state != "prepared") {
            dir.write(".a.vorn-n1n1n1", "new a");
            fs::rename(dir / ".a.vorn-n1n1n1", dir / "a");
            dir.write("new/b", "new b");
            // The new file of `c`, cut off before its rename.
            dir.write(".c.vorn-n2n2n2", "half");
        }
        const std::string kept = c.state == "prepared" ? "-" : (dir / ".a.vorn-k1k1k1").string();
        const std::string kept_c = c.state == "prepared" ? "-" : (dir / ".c.vorn-k2k2k2").string();
        const fs::path folder =
            journal_of(dir.path(), ended_process(),
                       "state " + c.state + "\ncreated " + (dir / "new").string() + "\ntarget " + (dir / "a").string() +
                           " " + kept + "\ntarget " + (dir / "new/b").string() + " -\ntarget " + (dir / "c").string() +
                           " " + kept_c + "\nremove " + (dir / "gone").string() + " -\n");
        ASSERT_TRUE(has_interrupted_commits(dir.path()));
        const std::vector<std::string> lines = finish_interrupted_commits(dir.path());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        EXPECT_EQ(tree(dir.path()), c.after);
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(has_interrupted_commits(dir.path()));
    }
}

// Only what a journal of an ended run names is touched: a live run's
// journal, paths outside the root and names of another scheme stay; a
// journal that does not read stays and is named.
TEST(FinishInterruptedCommits, TouchesOnlyWhatAnEndedRunsJournalNames) {
    TempDir outside;
    outside.write("x", "theirs");
    fs::create_hard_link(outside / "x", outside / ".x.vorn-k1k1k1");
    TempDir dir;
    dir.write("a", "new a");
    dir.write(".a.vorn-k1k1k1", "old a");
    dir.write(".a.vorn-longer-name", "not vorn's");
    dir.write("a.vorn-k2k2k2", "not vorn's either");
    // Runs that go on: this process, by both forms of name.
    auto live = TempFolder::create_owned(dir.path(), ".vorn-commit-");
    ASSERT_TRUE(live);
    test::write_file(live->path() / "journal", "vorn commit journal 1\nstate kept\ntarget " + (dir / "a").string() +
                                                   " " + (dir / ".a.vorn-k1k1k1").string() + "\n");
    const fs::path live_old =
        journal_of(dir.path(), ::getpid(),
                   "state kept\ntarget " + (dir / "a").string() + " " + (dir / ".a.vorn-k1k1k1").string() + "\n");
    EXPECT_FALSE(has_interrupted_commits(dir.path()));
    EXPECT_TRUE(finish_interrupted_commits(dir.path()).empty());
    EXPECT_EQ(test::read_file(dir / "a"), "new a");

    fs::remove_all(live_old);
    live->remove();
    // An ended run whose journal names a file outside the root, and a
    // second name that is not beside its target.
    journal_of(dir.path(), ended_process(),
               "state kept\ntarget " + (outside / "x").string() + " " + (outside / ".x.vorn-k1k1k1").string() +
                   "\ntarget " + (dir / "a").string() + " -\n");
    ASSERT_EQ(finish_interrupted_commits(dir.path()).size(), 1u);
    EXPECT_EQ(tree(outside.path()),
              (std::map<std::string, std::string>{{"x", "theirs mode 420"}, {".x.vorn-k1k1k1", "theirs mode 420"}}));
    // `a` was new in that run: it goes, and the names of vorn's scheme beside it.
    EXPECT_EQ(tree(dir.path()), (std::map<std::string, std::string>{{".a.vorn-longer-name", "not vorn's mode 420"},
                                                                    {"a.vorn-k2k2k2", "not vorn's either mode 420"}}));

    const fs::path bad = journal_of(dir.path(), ended_process(), "state kept\ntarget relative -\n");
    const std::vector<std::string> lines = finish_interrupted_commits(dir.path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "warning: cannot read " + (bad / "journal").string() + ", which a stopped vorn command left; it is kept");
    EXPECT_TRUE(fs::exists(bad / "journal"));
}

TEST(AtomicWrite, NoParentAndParentCreated) {
    auto r = atomic_write("file", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::usage);
    EXPECT_EQ(r.error().message, "pack output path has no parent");

    TempDir dir;
    ASSERT_TRUE(atomic_write(dir / "p/q/file", "x"));
    EXPECT_EQ(test::read_file(dir / "p/q/file"), "x");
    dir.write("plain", "file");
    r = atomic_write(dir / "plain/file", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::io);
    EXPECT_EQ(r.error().message.find(dir.path().string()), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace vorn::cli
