// Committing a list of whole-file writes to a project all or nothing: every
// refusal before the first write, the previous file of every target kept on
// disk under a second name beside it (never its bytes in memory; the new
// content is read from its file as it is written), and on a failed write
// every target put back as it was and the folders the writes created removed
// again.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/util/file_contents.h"
#include "vorn-core/util/text_file.h"

namespace vorn::cli {

// One whole-file write.
struct FileMutation {
    std::filesystem::path path;  // absolute: the project root joined with the file's relative path
    FileContents contents;       // the complete new content, held or read from its file when written
    // The target must not exist yet: a file there is untracked and refuses
    // the whole commit. Clear for files the command may replace.
    bool create_only = false;
    // A folder vorn owns whole that holds `path` (a capability's installed
    // folder); no link below it, or at it, is followed. Empty: none.
    std::filesystem::path owned_folder;
    // A new file is made executable (0777 less the umask, as a staged hook
    // script was); a replaced file keeps its mode either way.
    bool executable = false;
    // A link at `path` (it must lead inside the root) is written through: the
    // file it leads to is replaced and the link stays. Otherwise the link
    // itself is replaced.
    bool through_link = false;
};

// A target as it was before the commit: the second name that keeps what was
// there (`keep_beside`), or none when nothing was.
struct MutationSnapshot {
    std::filesystem::path path;  // for a target written through its link, where the link leads
    std::optional<std::filesystem::path> kept;
};

// A file a commit removes once every write is in place: one the new state
// no longer holds. Only a regular file is removed, only inside the root and
// through no link below `owned_folder` (when not empty); the folders its
// removal leaves empty go too (`prune_emptied_folders`).
struct FileRemoval {
    std::filesystem::path path;
    std::filesystem::path owned_folder;
};

// Applies `mutations` in list order, each through `atomic_write`, then makes
// the `removals`. Before the
// first write: a `create_only` target that exists ("refusing to overwrite
// untracked file at {}"), a target that is not a regular file ("pack
// installation target is not a regular file: {}"), a path that leads
// outside `root` or through a link below its owned folder, or a repeated
// path are refused (kind `refused`); then every target that exists gets a
// second name beside it. A failed write is followed by `rollback_mutations`
// and fails with kind `io`: "pack installation failed while writing {}: {}",
// or "pack installation failed while writing {}; rollback also failed: {}".
// Whatever the outcome, no second name is left (a signal's clean-up waits
// for the commit). A removal that fails after the writes fails the call; the
// writes stand.
//
// So that a run killed outright leaves nothing half done either, the commit
// keeps a journal (`CommitJournal`) in a folder of its own at `root`
// (".vorn-commit-", named with this process's id and start as
// `TempFolder::create_owned` names it), tied to that folder's identity: the
// targets, created folders and the files to remove (with their identities)
// before the first second name, each target's second name (and its
// identity) before the first write, each new file's identity before it
// takes its target's name, "committed" once every write is in place; the
// journal goes once the second names and removals have.
// `finish_interrupted_commits` reads what a run that is gone left.
Status commit_mutations(const std::filesystem::path& root, std::span<const FileMutation> mutations,
                        std::span<const FileRemoval> removals = {});

// Finishes, under the scope's lock, each commit at `root` whose process is
// gone (`TempFolder::left_by_ended_runs`), and the journal of a command's
// changes (`ScopeJournal`) alike. A journal is followed only when its
// folder's name holds the folder's own mark, it reads, and the folder that
// holds it is the one it records (a journal that arrived by copy, clone or
// archive is in another); any other is left untouched and named: "warning:
// <folder> is not a journal of this project; remove it". A command's journal
// also names the folders it moved into place, moved aside or removed
// (moved aside): those are moved back, or the folders aside removed.
// Every path a journal names is taken below `root` (wherever the project
// now lies), through no link; only a file that is still what the journal
// recorded is touched. A commit that had not written "committed" is rolled
// back (each second name renamed back over its target when the target is
// still the kept file, a file the run wrote, or nothing; a new file the run
// wrote removed; created folders removed when empty), one that had is
// completed (second names and removals made). The names of vorn's scheme
// beside a target (".<name>.vorn-XXXXXX") go when the run wrote them, they
// are a second name of the target, or were made since the journal's folder.
// Then the journal goes, and the staged copies that ended runs left in the
// harness folders (`TempFolder::remove_stale`, ".vorn-stage-"). Returns the
// lines to tell the user: one per commit
// with the number of files put back, or changed and removed, and one for
// each file left as it is because it changed since. Never fails.
std::vector<std::string> finish_interrupted_commits(const std::filesystem::path& root);

// Whether `root` holds a commit `finish_interrupted_commits` would finish,
// or a stage folder an ended run left in a harness folder or right below it.
bool has_interrupted_commits(const std::filesystem::path& root);

// Puts every snapshot target back, in reverse order (its kept file renamed
// back over it, or no file), then removes the `created` folders deepest
// first (empty ones only). Goes on after a failure and returns the first one.
Status rollback_mutations(std::span<const MutationSnapshot> snapshot, std::span<const std::filesystem::path> created);

// Writes `bytes` to `path` through a temporary file beside it and a rename,
// creating missing parent folders, the bytes taken from their source as they
// come. A replaced file keeps its permission bits; a new one gets those of
// `mode` less the umask; a link at `path` is replaced, or with `follow` the
// file it leads to. No parent: "pack output path has no parent" (kind
// `usage`); other failures are kind `io` with the operating system's text.
// `before_rename`, when set, is told the new file's identity before it
// takes its name (`AtomicWriteOptions`).
Status atomic_write(const std::filesystem::path& path, const ByteSource& bytes, NewFileMode mode = NewFileMode::plain,
                    LinkAtTarget links = LinkAtTarget::replace,
                    std::function<Status(const FileIdentity&)> before_rename = {});
// The same with bytes held in memory.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes, NewFileMode mode = NewFileMode::plain,
                    LinkAtTarget links = LinkAtTarget::replace);

}  // namespace vorn::cli
