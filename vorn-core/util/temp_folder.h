// A uniquely named folder that is removed with everything in it when its
// owner lets go of it, or when a signal ends the program first
// (`SignalCleanup`).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/util/signal_cleanup.h"

namespace vorn {

// The system's temporary folder in its canonical absolute form (links and
// ".." resolved, so paths below it stay inside it when checked): TMPDIR, or
// /tmp when TMPDIR is unset or empty. One that does not lead to a folder is
// kind `io`: "cannot use TMPDIR '<value>' as the temporary folder: <reason>".
Result<std::filesystem::path> system_temp_folder();

// The permission bits of a new temporary folder.
enum class FolderMode {
    private_,    // 0700: a scratch folder only this user reads
    new_folder,  // 0777 less the umask: a folder staged to take another's place
};

class TempFolder {
public:
    // Creates `parent`/`prefix`XXXXXX (six random letters or digits) with
    // `mode`. An empty `parent` means `system_temp_folder()`.
    static Result<TempFolder> create(const std::filesystem::path& parent = {}, std::string_view prefix = "vorn-",
                                     FolderMode mode = FolderMode::private_);

    // Creates `parent`/`prefix`<this process's id>.<its start>-XXXXXX.<mark>
    // (the start in clock ticks after boot; the mark made of the new
    // folder's device, inode and birth time), a folder that `remove_stale`
    // can tell from one that a live process is filling, however long that
    // takes, and from one that arrived by copy, clone or archive (which has
    // another mark).
    static Result<TempFolder> create_owned(const std::filesystem::path& parent, std::string_view prefix,
                                           FolderMode mode = FolderMode::private_);

    // Removes, below `parent`, the folders `create_owned` made with `prefix`
    // that an interrupted run left: those whose mark is still theirs and
    // whose process is gone. A process that now has the recorded id but
    // started at another time is not the owner; for a name without a start,
    // one that started after the folder last changed is not. Such a folder
    // without its own mark is removed only when empty (a run stopped before
    // it marked the folder). Failures are ignored: leftovers are only space,
    // and the next run tries again.
    static void remove_stale(const std::filesystem::path& parent, std::string_view prefix);

    // The folders `remove_stale` would remove (by the same rule), in name
    // order, left where they are.
    static std::vector<std::filesystem::path> stale(const std::filesystem::path& parent, std::string_view prefix);
    // The folders below `parent` named as `create_owned` names them with
    // `prefix` whose process is gone, whether their mark is their own or
    // not (one that arrived by copy), in name order.
    static std::vector<std::filesystem::path> left_by_ended_runs(const std::filesystem::path& parent,
                                                                 std::string_view prefix);
    // Whether the name of `folder` ends in the mark `create_owned` made of
    // this very folder.
    static bool holds_own_mark(const std::filesystem::path& folder);

    // Removes `folder`, one that `stale` gave for `parent` and `prefix`, when
    // it is still one by the same rule (a folder, not a link, directly below
    // `parent`, whose process is gone); anything else is left alone, and
    // failures are ignored.
    static void remove_stale_one(const std::filesystem::path& parent, std::string_view prefix,
                                 const std::filesystem::path& folder);

    TempFolder() = default;
    ~TempFolder();
    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&& other) noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Gives up ownership: the folder is no longer removed.
    std::filesystem::path release();
    // Removes the folder now (errors ignored).
    void remove();
    // Moves the folder to `target`, which must lead inside `root` (kind
    // `refused` otherwise); what is already at `target` is first moved aside
    // into a folder beside this one named by `prefix`, removed afterwards.
    // A user's repository there (".git", `is_repository_entry`, at any
    // depth; no link is followed to find one) is no part of what is
    // replaced: it is moved into this folder at the same place first, the
    // folders above it made as needed; a place this folder already fills
    // fails the move (kind `refused`) before anything changed.
    // When this folder then cannot take its place, what was there is put
    // back, with its repositories, before the failure is returned. On
    // success the folder is no longer owned. A signal's clean-up waits
    // until the moves are done (`CleanupDeferred`).
    Status move_into(const std::filesystem::path& root, const std::filesystem::path& target, std::string_view prefix);

private:
    explicit TempFolder(std::filesystem::path path);
    std::filesystem::path path_;
    SignalCleanup on_signal_;
};

}  // namespace vorn
