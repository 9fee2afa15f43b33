// The journal of one command's changes to a project, kept as the command
// goes so that a run killed outright (which no clean-up sees) is rolled back
// by the next command (`finish_interrupted_commits`). While a `ScopeJournal`
// is active, the writers below the project's root record each change in it
// before they make it: a file about to be replaced keeps its previous self
// under a second name beside it, a new file is named by its identity before
// it takes its name, a folder moved out of the way or removed is moved into
// a folder of its own instead, which goes once the command's change stands.
// The journal is a `CommitJournal` in a ".vorn-commit-" folder at the root,
// made at the first change; a command that changes nothing makes none.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "vorn-core/model/error.h"
#include "vorn-core/util/text_file.h"

namespace vorn {

class ScopeJournal {
public:
    // Makes the journal of the changes below `root` the active one of this
    // process (one at a time).
    explicit ScopeJournal(std::filesystem::path root);
    // Commits (`commit`) and ends.
    ~ScopeJournal();
    ScopeJournal(const ScopeJournal&) = delete;
    ScopeJournal& operator=(const ScopeJournal&) = delete;

    // Makes the changes so far stand: marks the journal committed, removes
    // the second names and the folders things were moved aside into, then the
    // journal. A signal's clean-up does the same. Failures are ignored (what
    // is left is only a name beside a file, which the next command removes).
    void commit();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// While an object of this class lives, no change is recorded in the active
// journal: a commit that keeps a journal of its own.
class ScopeJournalPaused {
public:
    ScopeJournalPaused();
    ~ScopeJournalPaused();
    ScopeJournalPaused(const ScopeJournalPaused&) = delete;
    ScopeJournalPaused& operator=(const ScopeJournalPaused&) = delete;
};

// The writers' side. Each records nothing when no journal is active, when
// `path` does not lie lexically below its root, or lies in a folder vorn
// stages in (a step that starts with ".vorn-").

// Before the file at `path` is replaced or written: the first time in the
// command, what is there is kept under a second name beside it and recorded.
// Returns what to call with the new file's identity before it takes the name
// (empty when nothing is recorded).
Result<std::function<Status(const FileIdentity&)>> journal_write(const std::filesystem::path& path);

// Before anything at `target` moves: what is there is then moved to
// "<aside>/old" (`aside` empty: nothing is there), and the folder `incoming`
// to `target`; a roll-back undoes either rename, whichever was made. Returns
// whether it is recorded: the folder `aside` then goes at the commit, not
// now.
Result<bool> journal_move(const std::filesystem::path& target, const std::filesystem::path& incoming,
                          const std::filesystem::path& aside);

// Records a folder made to hold what is moved out of the way; whether it is.
Result<bool> journal_aside(const std::filesystem::path& aside);

// Makes the folder `folder` and each missing one above it. With a journal
// each is recorded before it is made: a command rolled back removes those
// it made again, when they are left empty.
Status journal_create_folders(const std::filesystem::path& folder);

// Removes what is at `path` (a file, a link itself, or a folder with all it
// holds). With a journal it is moved into a folder of its own beside it,
// which goes at the commit. Nothing at `path` is no failure.
Status journal_remove(const std::filesystem::path& path);

}  // namespace vorn
