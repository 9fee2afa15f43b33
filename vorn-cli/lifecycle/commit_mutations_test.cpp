// Committing whole-file writes all or nothing: the refusals before the first
// write, a failed write in the middle rolled back to the bytes and modes the
// targets had, and the folders the writes created removed deepest first.
#include "vorn-cli/lifecycle/commit_mutations.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "vorn-core/util/commit_journal.h"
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

FileIdentity identity(const fs::path& path) {
    const auto found = regular_file_identity(path);
    EXPECT_TRUE(found) << path;
    return found.value_or(FileIdentity{});
}

// A journal folder at `root` as a run that was killed leaves it, empty.
fs::path journal_folder(const fs::path& root) { return test::folder_of_ended_run(root, ".vorn-commit-"); }

// Writes `journal` into `folder`, tied to that folder as a run ties it.
void write_journal(const fs::path& folder, CommitJournal journal) {
    journal.folder = folder_identity(folder).value();
    test::write_file(folder / "journal", journal_text(journal));
}

// What a run killed at each point of its commit leaves, and what the next
// finish makes of it: `a` replaced (its old file kept beside it), `b` new,
// `c` not written yet (its new file cut off before its rename), `gone` to be
// removed, the folder `new` created. The count is of the files put back, or
// of those changed and removed.
TEST(FinishInterruptedCommits, RollsBackOrCompletesByTheJournal) {
    struct Case {
        std::string state;
        std::map<std::string, std::string> after;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"prepared",
         {{"a", "old a mode 420"}, {"c", "old c mode 420"}, {"gone", "stale mode 420"}},
         "stopped before it had finished (3 files)"},
        {"kept",
         {{"a", "old a mode 420"}, {"c", "old c mode 420"}, {"gone", "stale mode 420"}},
         "stopped before it had finished (3 files)"},
        {"committed",
         {{"a", "new a mode 420"}, {"c", "new c mode 420"}, {"new", "folder"}, {"new/b", "new b mode 420"}},
         "stopped after it had made them (4 files)"},
    };
    const Umask umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        TempDir dir;
        dir.write("a", "old a");
        dir.write("c", "old c");
        dir.write("gone", "stale");
        const fs::path folder = journal_folder(dir.path());
        CommitJournal journal{{},
                              c.state,
                              {"new"},
                              {{"a", {}, {}, {}}, {"new/b", {}, {}, {}}, {"c", {}, {}, {}}},
                              {{"gone", identity(dir / "gone")}}};
        // The second names of `a` and `c` (in "prepared" not yet recorded).
        fs::create_hard_link(dir / "a", dir / ".a.vorn-k1k1k1");
        fs::create_hard_link(dir / "c", dir / ".c.vorn-k2k2k2");
        if (c.state != "prepared") {
            journal.targets[0].kept = ".a.vorn-k1k1k1";
            journal.targets[0].kept_identity = identity(dir / ".a.vorn-k1k1k1");
            journal.targets[2].kept = ".c.vorn-k2k2k2";
            journal.targets[2].kept_identity = identity(dir / ".c.vorn-k2k2k2");
            dir.write(".a.vorn-n1n1n1", "new a");
            journal.targets[0].wrote.push_back(identity(dir / ".a.vorn-n1n1n1"));
            fs::rename(dir / ".a.vorn-n1n1n1", dir / "a");
            dir.write("new/b", "new b");
            journal.targets[1].wrote.push_back(identity(dir / "new/b"));
            if (c.state == "kept") {
                dir.write(".c.vorn-n2n2n2", "half");
            } else {
                dir.write(".c.vorn-n2n2n2", "new c");
                journal.targets[2].wrote.push_back(identity(dir / ".c.vorn-n2n2n2"));
                fs::rename(dir / ".c.vorn-n2n2n2", dir / "c");
            }
        }
        write_journal(folder, journal);
        ASSERT_TRUE(has_interrupted_commits(dir.path()));
        const std::vector<std::string> lines = finish_interrupted_commits(dir.path());
        ASSERT_EQ(lines.size(), 1u) << lines.back();
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        EXPECT_EQ(tree(dir.path()), c.after);
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(has_interrupted_commits(dir.path()));
    }
}

// A project moved (renamed) after a run stopped in it: its journal is
// finished at the new place by the paths below the root, and the count
// takes in the removals.
TEST(FinishInterruptedCommits, FinishesAJournalWhoseProjectMoved) {
    const Umask umask(022);
    for (const std::string state : {"kept", "committed"}) {
        SCOPED_TRACE(state);
        TempDir parent;
        const fs::path before = parent / "before";
        test::write_file(before / "skill/a.txt", "old a");
        test::write_file(before / "skill/gone.txt", "stale");
        const fs::path folder = journal_folder(before);
        fs::create_hard_link(before / "skill/a.txt", before / "skill/.a.txt.vorn-k1k1k1");
        CommitJournal journal{{},
                              state,
                              {},
                              {{"skill/a.txt", ".a.txt.vorn-k1k1k1", identity(before / "skill/a.txt"), {}}},
                              {{"skill/gone.txt", identity(before / "skill/gone.txt")}}};
        test::write_file(before / "skill/.a.txt.vorn-n1n1n1", "new a");
        journal.targets[0].wrote.push_back(identity(before / "skill/.a.txt.vorn-n1n1n1"));
        fs::rename(before / "skill/.a.txt.vorn-n1n1n1", before / "skill/a.txt");
        write_journal(folder, journal);
        const fs::path after = parent / "after";
        fs::rename(before, after);

        const std::vector<std::string> lines = finish_interrupted_commits(after);
        ASSERT_EQ(lines.size(), 1u) << lines.back();
        if (state == "kept") {
            EXPECT_EQ(lines[0],
                      "note: put back the files of a vorn command that was stopped before it had finished (1 files)");
            EXPECT_EQ(tree(after), (std::map<std::string, std::string>{{"skill", "folder"},
                                                                       {"skill/a.txt", "old a mode 420"},
                                                                       {"skill/gone.txt", "stale mode 420"}}));
        } else {
            EXPECT_EQ(lines[0],
                      "note: finished the changes of a vorn command that was stopped after it had made them (2 files)");
            EXPECT_EQ(tree(after),
                      (std::map<std::string, std::string>{{"skill", "folder"}, {"skill/a.txt", "new a mode 420"}}));
        }
    }
}

// Only what a journal of an ended run names is touched: a live run's
// journal waits; a journal that arrived by copy (another folder than the one
// it records), one that names a path outside the root, through "/proc" or
// "..", one of the older form and one that does not read are left untouched,
// each named in one line, and the files they name stay byte for byte.
TEST(FinishInterruptedCommits, FollowsNoJournalThisProjectDidNotWrite) {
    TempDir outside;
    outside.write("x", "theirs");
    TempDir dir;
    dir.write("notes.txt", "mine");
    dir.write("src/main.c", "int main() {}");
    fs::create_hard_link(dir / "notes.txt", dir / ".notes.txt.vorn-k1k1k1");
    // A run that goes on: this process.
    auto live = TempFolder::create_owned(dir.path(), ".vorn-commit-");
    ASSERT_TRUE(live);
    write_journal(live->path(), CommitJournal{{}, "kept", {}, {{"notes.txt", {}, {}, {}}}, {}});
    EXPECT_FALSE(has_interrupted_commits(dir.path()));
    EXPECT_TRUE(finish_interrupted_commits(dir.path()).empty());
    live->remove();

    const auto before = tree(dir.path());
    const std::string notes = (dir / "notes.txt").string();
    const CommitJournal remove_all{
        {},
        "committed",
        {},
        {},
        {{"notes.txt", identity(dir / "notes.txt")}, {"src/main.c", identity(dir / "src/main.c")}}};
    struct Planted {
        std::string what;
        std::function<void(const fs::path&)> plant;
    };
    const std::vector<Planted> planted = {
        {"copied from where it was written",
         [&](const fs::path& folder) {
             TempDir elsewhere;
             const fs::path original = journal_folder(elsewhere.path());
             write_journal(original, remove_all);
             fs::copy(original, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
         }},
        {"the older form through /proc",
         [&](const fs::path& folder) {
             test::write_file(
                 folder / "journal",
                 "vorn commit journal 1\nstate committed\nremove /proc/self/cwd/notes.txt -\nremove " + notes + " -\n");
         }},
        {"an absolute path",
         [&](const fs::path& folder) {
             test::write_file(folder / "journal", "vorn commit journal 2\nfolder " +
                                                      std::to_string(folder_identity(folder)->device) + " " +
                                                      std::to_string(folder_identity(folder)->inode) +
                                                      " -\nstate committed\nremove " + notes + " 1:2:3:4\n");
         }},
        {"a path up and out",
         [&](const fs::path& folder) {
             CommitJournal journal{{}, "kept", {}, {{"x", {}, {}, {}}}, {}};
             write_journal(folder, journal);
             std::string text = test::read_file(folder / "journal");
             text.replace(text.find("target x"), 8, "target ../" + outside.path().filename().string() + "/x");
             test::write_file(folder / "journal", text);
         }},
        {"a second name of another scheme",
         [&](const fs::path& folder) {
             write_journal(folder, CommitJournal{{}, "kept", {}, {{"notes.txt", {}, {}, {}}}, {}});
             std::string text = test::read_file(folder / "journal");
             text.replace(
                 text.find("notes.txt - -"), 13, "notes.txt src%2Fmain.c " + [&] {
                     const FileIdentity id = identity(dir / "src/main.c");
                     return std::to_string(id.device) + ":" + std::to_string(id.inode) + ":" + std::to_string(id.size) +
                            ":" + std::to_string(id.mtime_ns);
                 }());
             test::write_file(folder / "journal", text);
         }},
        {"text that does not read",
         [&](const fs::path& folder) { test::write_file(folder / "journal", "rm -rf .\n"); }},
    };
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.what);
        const fs::path folder = journal_folder(dir.path());
        p.plant(folder);
        const std::string journal = test::read_file(folder / "journal");
        const std::vector<std::string> lines = finish_interrupted_commits(dir.path());
        EXPECT_EQ(lines, std::vector<std::string>{"warning: " + folder.string() +
                                                  " is not a journal of this project; remove it"});
        EXPECT_EQ(test::read_file(folder / "journal"), journal);
        fs::remove_all(folder);
        EXPECT_EQ(tree(dir.path()), before);
        EXPECT_EQ(test::read_file(outside / "x"), "theirs");
    }
}

// A journal this project wrote touches only files that are still what it
// recorded: a file to remove that the user changed since, and a target the
// user wrote after the run stopped, stay with their second names, each named.
TEST(FinishInterruptedCommits, LeavesFilesThatChangedSince) {
    TempDir dir;
    dir.write("gone", "stale");
    dir.write("a", "old a");
    const fs::path folder = journal_folder(dir.path());
    CommitJournal removing{{}, "committed", {}, {}, {{"gone", identity(dir / "gone")}}};
    write_journal(folder, removing);
    dir.write("gone", "the user's own now");
    std::vector<std::string> lines = finish_interrupted_commits(dir.path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "note: finished the changes of a vorn command that was stopped after it had made them (0 files)");
    EXPECT_EQ(lines[1], "warning: left " + (dir / "gone").string() +
                            " as it is: it changed after a vorn command was stopped there");
    EXPECT_EQ(test::read_file(dir / "gone"), "the user's own now");
    EXPECT_FALSE(fs::exists(folder));

    const fs::path second = journal_folder(dir.path());
    fs::create_hard_link(dir / "a", dir / ".a.vorn-k1k1k1");
    write_journal(second, CommitJournal{{}, "kept", {}, {{"a", ".a.vorn-k1k1k1", identity(dir / "a"), {}}}, {}});
    fs::remove(dir / "a");
    dir.write("a", "written by the user");
    lines = finish_interrupted_commits(dir.path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("(0 files)"), std::string::npos) << lines[0];
    EXPECT_EQ(test::read_file(dir / "a"), "written by the user");
    EXPECT_EQ(test::read_file(dir / ".a.vorn-k1k1k1"), "old a");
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
