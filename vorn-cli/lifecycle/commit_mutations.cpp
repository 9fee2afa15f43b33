#include "vorn-cli/lifecycle/commit_mutations.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "vorn-cli/adapter.h"
#include "vorn-core/harness/prune.h"
#include "vorn-core/util/commit_journal.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/scope_journal.h"
#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/signal_cleanup.h"
#include "vorn-core/util/temp_folder.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

std::string shown(const fs::path& path) { return utf8::lossy(path.native()); }

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Whether the status of `path` can be read, links followed: a dangling link
// does not exist.
bool exists(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// The checks of one mutation; adds the folders its write would create.
Status check_mutation(const fs::path& root, const FileMutation& mutation, std::set<fs::path>& created) {
    struct stat st {};
    const bool there = exists(mutation.path, st);
    if (mutation.create_only && there)
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("refusing to overwrite untracked file at {}", shown(mutation.path))));
    if (there && !S_ISREG(st.st_mode))
        return fail(
            VornError::make(ErrorKind::refused,
                            fmt::format("pack installation target is not a regular file: {}", shown(mutation.path))));
    VORN_TRY(require_inside(root, mutation.path, "write"));
    if (!mutation.owned_folder.empty()) VORN_TRY(require_no_links_below(mutation.owned_folder, mutation.path));
    for (fs::path folder = mutation.path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (exists(folder, st)) break;
        created.insert(folder);
        if (folder == folder.parent_path()) break;
    }
    return {};
}

std::size_t depth(const fs::path& path) { return static_cast<std::size_t>(std::distance(path.begin(), path.end())); }

}  // namespace

Status atomic_write(const fs::path& path, const ByteSource& bytes, NewFileMode mode, LinkAtTarget links,
                    std::function<Status(const FileIdentity&)> before_rename) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return fail(VornError::usage("pack output path has no parent"));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(VornError::from_io(ec));
    // The commit keeps every previous content itself; nothing is flushed.
    auto written = write_file_atomically(
        path, bytes, {.links = links, .mode = mode, .flush = false, .before_rename = std::move(before_rename)});
    if (written) return {};
    // The operating system's text alone: the caller names the path.
    if (const auto* io = dynamic_cast<const IoErrorSource*>(written.error().source.get()))
        return fail(VornError::from_io(io->code()));
    return written;
}

Status atomic_write(const fs::path& path, std::string_view bytes, NewFileMode mode, LinkAtTarget links) {
    return atomic_write(path, ByteSource([bytes](const ByteSink& sink) { return sink(bytes); }), mode, links);
}

Status rollback_mutations(std::span<const MutationSnapshot> snapshot, std::span<const fs::path> created) {
    Status first;
    const auto keep_first = [&](VornError error) {
        if (first) first = fail(std::move(error));
    };
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        if (it->kept) {
            // A target not written yet is still the kept file: the rename
            // does nothing then, and the second name goes.
            if (::rename(it->kept->c_str(), it->path.c_str()) != 0)
                keep_first(io_error_at("restore", it->path, last_error()));
            else if (::unlink(it->kept->c_str()) != 0 && errno != ENOENT)
                keep_first(io_error_at("remove", *it->kept, last_error()));
        } else if (::unlink(it->path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
            keep_first(io_error_at("remove", it->path, last_error()));
        }
    }
    std::vector<fs::path> folders(created.begin(), created.end());
    std::stable_sort(folders.begin(), folders.end(),
                     [](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
    for (const fs::path& folder : folders)
        if (::rmdir(folder.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
            keep_first(io_error_at("remove", folder, last_error()));
    return first;
}

namespace {

// Removes the second names the snapshot kept; errors are ignored (what is
// left is only a name beside the file, as an interrupted atomic write leaves).
void drop_kept(std::span<const MutationSnapshot> snapshot) {
    for (const MutationSnapshot& entry : snapshot)
        if (entry.kept) ::unlink(entry.kept->c_str());
}

// Makes one removal of a commit (see `FileRemoval`).
Status remove_file(const fs::path& root, const FileRemoval& removal) {
    VORN_TRY(require_inside(root, removal.path, "delete"));
    if (!removal.owned_folder.empty()) VORN_TRY(require_no_links_below(removal.owned_folder, removal.path, "delete"));
    struct stat st {};
    if (::lstat(removal.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (::unlink(removal.path.c_str()) != 0 && errno != ENOENT)
        return fail(io_error_at("delete", removal.path, last_error()));
    prune_emptied_folders(root, removal.path);
    return {};
}

// The folders that hold the journals of commits, at the scope's root.
constexpr std::string_view kJournalPrefix = ".vorn-commit-";
constexpr std::string_view kJournalFile = "journal";
// The folders capabilities are staged in, in each harness's folder.
constexpr std::string_view kStagePrefix = ".vorn-stage-";
// The largest journal read back.
constexpr std::size_t kMaxJournalBytes = std::size_t{256} << 20;

std::int64_t nanoseconds(std::int64_t seconds, std::uint32_t nanos) {
    return seconds * 1'000'000'000 + static_cast<std::int64_t>(nanos);
}

// `path` relative to `root`, or to where `root` leads (`canonical`), as a
// journal names it; none for a path that lies elsewhere.
std::optional<std::string> relative_to_root(const fs::path& root, const fs::path& canonical, const fs::path& path) {
    for (const fs::path& base : {root, canonical}) {
        const std::string relative = path.lexically_normal().lexically_relative(base.lexically_normal()).native();
        if (is_journal_path(relative)) return relative;
    }
    return std::nullopt;
}

// `root` joined with `relative`, a path a journal names, when no folder on
// the way below `root` is a link or anything but a folder (a missing one
// ends the walk: nothing lies below it); none otherwise. The name at the end
// is never followed by what is done with it.
std::optional<fs::path> inside_root(const fs::path& root, std::string_view relative) {
    const fs::path joined = root / relative;
    fs::path at = root;
    const fs::path steps(relative);
    for (auto step = steps.begin(); step != steps.end() && std::next(step) != steps.end(); ++step) {
        at /= *step;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return errno == ENOENT ? std::optional<fs::path>(joined) : std::nullopt;
        if (!S_ISDIR(st.st_mode)) return std::nullopt;
    }
    return joined;
}

// The journal of one running commit, in its own folder at the root, and
// the identity of that folder it records.
class JournalFolder {
public:
    static Result<JournalFolder> create(const fs::path& root) {
        TempFolder folder = VORN_TRY(TempFolder::create_owned(root, kJournalPrefix));
        const std::optional<FolderIdentity> identity = folder_identity(folder.path());
        if (!identity) return fail(io_error_at("read", folder.path(), std::error_code(errno, std::generic_category())));
        return JournalFolder(std::move(folder), *identity);
    }
    JournalFolder(JournalFolder&& other) noexcept
        : folder_(std::move(other.folder_)), identity_(other.identity_), appending_(std::move(other.appending_)) {}
    JournalFolder& operator=(JournalFolder&&) = delete;

    const FolderIdentity& identity() const { return identity_; }
    Status write(const CommitJournal& journal) {
        // The file appended to is the one this replaces: it is opened anew.
        appending_.reset();
        return write_file_atomically(file(), journal_text(journal));
    }
    // Adds `line` at the journal's end.
    Status append(std::string_view line) {
        if (!appending_) appending_.emplace(VORN_TRY(FileWriter::open_end(file())));
        return appending_->write(line);
    }

private:
    JournalFolder(TempFolder folder, FolderIdentity identity) : folder_(std::move(folder)), identity_(identity) {}
    fs::path file() const { return folder_.path() / std::string(kJournalFile); }
    TempFolder folder_;  // removed with the journal when the commit is done
    FolderIdentity identity_;
    std::optional<FileWriter> appending_;
};

// When the file or folder at `path` itself was made, in nanoseconds since the
// epoch; none when the file system does not tell.
std::optional<std::int64_t> born_ns(const fs::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || (sx.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    return nanoseconds(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
}

// Whether `path` was made since the journal's folder was: by the stopped run.
bool made_since(const fs::path& path, const FolderIdentity& journal) {
    const std::optional<std::int64_t> born = born_ns(path);
    return born && journal.born_ns && *born >= *journal.born_ns;
}

bool absent(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// What finishing one stopped commit did.
struct Finished {
    std::size_t done = 0;        // files put back, removed or left as the commit made them
    std::vector<fs::path> left;  // files left as they are: they changed since
};

// Removes the names of vorn's scheme beside `path` that the stopped commit
// left: a new file it wrote (by identity), a second name of the target
// itself (the same inode), or one made since the journal's folder was.
void remove_left_beside(const fs::path& path, const JournalTarget& target, const FolderIdentity& journal) {
    const std::string name = path.filename().native();
    struct stat here {};
    const bool there = ::lstat(path.c_str(), &here) == 0;
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator(path.parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        if (is_name_beside(it->path().filename().native(), name)) found.push_back(it->path());
    for (const fs::path& beside : found) {
        struct stat st {};
        if (::lstat(beside.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
        const std::optional<FileIdentity> identity = name_identity(beside);
        const bool wrote = identity && std::ranges::find(target.wrote, *identity) != target.wrote.end();
        const bool second_name = there && st.st_dev == here.st_dev && st.st_ino == here.st_ino;
        if (wrote || second_name || made_since(beside, journal)) ::unlink(beside.c_str());
    }
}

// Puts back one target of a commit stopped before it was committed.
void put_back(const fs::path& root, const fs::path& folder, std::size_t index, const JournalTarget& target,
              const FolderIdentity& journal, Finished& finished) {
    const std::optional<fs::path> path = inside_root(root, target.path);
    if (!path) {
        finished.left.push_back(root / target.path);
        return;
    }
    const std::optional<FileIdentity> now = name_identity(*path);
    const bool wrote = now && std::ranges::find(target.wrote, *now) != target.wrote.end();
    bool ok = false;
    if (target.kept_identity) {
        const fs::path kept =
            target.held ? folder / ("held-" + std::to_string(index)) : path->parent_path() / *target.kept;
        if (name_identity(kept) == target.kept_identity && (!now || now == target.kept_identity || wrote)) {
            // The same file under both names: the rename does nothing, and
            // the second name goes.
            ok = ::rename(kept.c_str(), path->c_str()) == 0;
            if (ok) ::unlink(kept.c_str());
        } else {
            ok = now && now == target.kept_identity;
        }
    } else if (wrote || (now && target.wrote.empty() && made_since(*path, journal))) {
        // A new file the run wrote; one written in place is known by when it was made.
        ok = ::unlink(path->c_str()) == 0;
    } else {
        // Nothing there, or a file the run never wrote.
        ok = absent(*path) || target.wrote.empty();
    }
    if (ok)
        ++finished.done;
    else
        finished.left.push_back(*path);
    remove_left_beside(*path, target, journal);
}

// The folder `relative` names when the journal recorded it as made to hold
// what was moved out of the way and it is still that folder.
std::optional<fs::path> aside_folder(const fs::path& root, const CommitJournal& journal,
                                     const std::optional<std::string>& relative) {
    if (!relative) return std::nullopt;
    const auto recorded = std::ranges::find(journal.asides, *relative, &JournalAside::path);
    if (recorded == journal.asides.end()) return std::nullopt;
    std::optional<fs::path> folder = inside_root(root, *relative);
    if (!folder || folder_identity(*folder) != recorded->identity) return std::nullopt;
    return folder;
}

// Moves what a stopped run moved into place out again, and puts back what
// it moved aside, with the repositories carried along.
void undo_move(const fs::path& root, const CommitJournal& journal, const JournalMove& move, Finished& finished) {
    const std::optional<fs::path> path = inside_root(root, move.path);
    const std::optional<fs::path> aside = aside_folder(root, journal, move.aside);
    if (!path || (move.aside && !aside)) {
        finished.left.push_back(root / move.path);
        return;
    }
    const fs::path old = aside ? *aside / "old" : fs::path();
    std::error_code ec;
    if (folder_identity(*path) == move.incoming) {
        if (aside && !absent(old)) {
            // The user's repositories went along into the new folder.
            for (const fs::path& repository : repositories_below(*path).value_or(std::vector<fs::path>())) {
                if (!absent(old / repository)) continue;
                fs::create_directories((old / repository).parent_path(), ec);
                ::rename((*path / repository).c_str(), (old / repository).c_str());
            }
            if (::rename(path->c_str(), (*aside / "new").c_str()) != 0 || ::rename(old.c_str(), path->c_str()) != 0) {
                finished.left.push_back(*path);
                return;
            }
        } else if (!move.aside) {
            if (!require_inside(root, *path, "delete") || !journal_remove(*path)) {
                finished.left.push_back(*path);
                return;
            }
        } else {
            finished.left.push_back(*path);
            return;
        }
        ++finished.done;
    } else if (aside && !absent(old) && absent(*path)) {
        if (::rename(old.c_str(), path->c_str()) == 0) ++finished.done;
    }
}

// Puts back what a stopped run moved aside in place of its removal.
void undo_gone(const fs::path& root, const CommitJournal& journal, const JournalGone& gone, Finished& finished) {
    const std::optional<fs::path> path = inside_root(root, gone.path);
    const std::optional<fs::path> aside = aside_folder(root, journal, gone.aside);
    if (!path || !aside || absent(*aside / "old")) return;
    if (absent(*path) && ::rename((*aside / "old").c_str(), path->c_str()) == 0)
        ++finished.done;
    else
        finished.left.push_back(*aside / "old");
}

// Removes the folders the run moved things aside into: all of them once its
// change stands, else those that no longer hold anything to put back.
void remove_asides(const fs::path& root, const CommitJournal& journal, bool committed) {
    for (const JournalAside& recorded : journal.asides) {
        const std::optional<fs::path> aside = aside_folder(root, journal, recorded.path);
        if (!aside || (!committed && !absent(*aside / "old"))) continue;
        // What is left is only space: the next command tries again.
        if (require_inside(root, *aside, "delete")) (void)journal_remove(*aside);
    }
}

// Finishes the commit `journal` describes (see `finish_interrupted_commits`);
// the lines that say what was done.
std::vector<std::string> finish(const fs::path& root, const fs::path& folder, const CommitJournal& journal) {
    Finished finished;
    std::string line;
    if (journal.state == "committed") {
        finished.done = journal.targets.size();
        for (const JournalTarget& target : journal.targets) {
            const std::optional<fs::path> path = inside_root(root, target.path);
            if (!path || !target.kept) continue;
            const fs::path kept = path->parent_path() / *target.kept;
            if (name_identity(kept) == target.kept_identity) ::unlink(kept.c_str());
        }
        for (const JournalRemoval& removal : journal.removals) {
            const std::optional<fs::path> path = inside_root(root, removal.path);
            struct stat st {};
            if (path && regular_file_identity(*path) == removal.identity && ::unlink(path->c_str()) == 0) {
                prune_emptied_folders(root, *path);
                ++finished.done;
            } else if (path && ::lstat(path->c_str(), &st) != 0 && errno == ENOENT) {
                ++finished.done;  // the stopped run had removed it
            } else {
                finished.left.push_back(path ? *path : root / removal.path);
            }
        }
        remove_asides(root, journal, true);
        finished.done += journal.moves.size() + journal.gones.size();
        line = fmt::format(
            "note: finished the changes of a vorn command that was stopped after it had made them ({} files)",
            finished.done);
    } else {
        for (auto move = journal.moves.rbegin(); move != journal.moves.rend(); ++move)
            undo_move(root, journal, *move, finished);
        for (auto gone = journal.gones.rbegin(); gone != journal.gones.rend(); ++gone)
            undo_gone(root, journal, *gone, finished);
        remove_asides(root, journal, false);
        for (std::size_t i = journal.targets.size(); i-- > 0;)
            put_back(root, folder, i, journal.targets[i], journal.folder, finished);
        std::vector<std::string> created = journal.created;
        std::ranges::stable_sort(created, [](const std::string& a, const std::string& b) {
            return std::ranges::count(a, '/') > std::ranges::count(b, '/');
        });
        for (const std::string& relative : created)
            if (const std::optional<fs::path> path = inside_root(root, relative)) ::rmdir(path->c_str());
        line =
            fmt::format("note: put back the files of a vorn command that was stopped before it had finished ({} files)",
                        finished.done);
    }
    std::vector<std::string> lines{line};
    for (const fs::path& left : finished.left)
        lines.push_back(
            fmt::format("warning: left {} as it is: it changed after a vorn command was stopped there", shown(left)));
    TempFolder::remove_stale_one(root, kJournalPrefix, folder);
    return lines;
}
}  // namespace

namespace {

// The folders stage folders are made in: each harness's folder, where a
// capability is staged, and the folders right below it, where a removed
// capability's folder is moved aside. No link is followed.
std::vector<fs::path> stage_parents(const fs::path& root) {
    std::vector<fs::path> parents;
    for (const AdapterKind kind : all_adapter_kinds()) {
        const fs::path harness = root / std::string(adapter_for(kind).dir_prefix());
        if (std::ranges::find(parents, harness) != parents.end()) continue;
        parents.push_back(harness);
        std::error_code ec;
        for (auto it = fs::directory_iterator(harness, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->symlink_status(ec).type() == fs::file_type::directory &&
                !it->path().filename().native().starts_with(".vorn-"))
                parents.push_back(it->path());
    }
    return parents;
}

}  // namespace

bool has_interrupted_commits(const fs::path& root) {
    if (!TempFolder::left_by_ended_runs(root, kJournalPrefix).empty()) return true;
    return std::ranges::any_of(stage_parents(root), [](const fs::path& parent) {
        return !TempFolder::left_by_ended_runs(parent, kStagePrefix).empty();
    });
}

std::vector<std::string> finish_interrupted_commits(const fs::path& root) {
    std::vector<std::string> lines;
    for (const fs::path& folder : TempFolder::left_by_ended_runs(root, kJournalPrefix)) {
        const fs::path file = folder / std::string(kJournalFile);
        const std::string not_ours =
            fmt::format("warning: {} is not a journal of this project; remove it", shown(folder));
        // A folder that arrived by copy, clone or archive has another mark.
        if (!TempFolder::holds_own_mark(folder)) {
            // Empty: a run stopped before it marked the folder.
            if (::rmdir(folder.c_str()) != 0) lines.push_back(not_ours);
            continue;
        }
        struct stat st {};
        // Stopped before its journal was written: nothing was kept yet. The
        // folder is this project's own (`TempFolder::stale` checks its mark).
        if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
            TempFolder::remove_stale_one(root, kJournalPrefix, folder);
            continue;
        }
        const Result<std::string> text = read_regular_file(file, kMaxJournalBytes);
        const std::optional<CommitJournal> journal = text ? parse_journal(*text) : std::nullopt;
        // Only a journal in the very folder this project's vorn made for it
        // is followed: one that arrived by copy, clone or archive is not.
        if (!journal || folder_identity(folder) != journal->folder) {
            lines.push_back(not_ours);
            continue;
        }
        for (std::string& line : finish(root, folder, *journal)) lines.push_back(std::move(line));
    }
    // The staged copies ended runs had not moved into place yet, and the
    // folders they made to move a removed folder aside into before their
    // journal named them.
    for (const fs::path& parent : stage_parents(root)) TempFolder::remove_stale(parent, kStagePrefix);
    return lines;
}

Status commit_mutations(const fs::path& root, std::span<const FileMutation> mutations,
                        std::span<const FileRemoval> removals) {
    std::set<fs::path> paths;
    std::set<fs::path> created;
    for (const FileMutation& mutation : mutations) {
        if (!paths.insert(mutation.path.lexically_normal()).second)
            return fail(
                VornError::make(ErrorKind::internal, fmt::format("pack output lists {} twice", shown(mutation.path))));
        VORN_TRY(check_mutation(root, mutation, created));
    }
    const fs::path canonical = VORN_TRY(resolve_links(root));
    const auto relative = [&](const fs::path& path) -> Result<std::string> {
        if (auto inside = relative_to_root(root, canonical, path)) return std::move(*inside);
        return fail(VornError::make(ErrorKind::internal, fmt::format("{} lies outside {}", shown(path), shown(root))));
    };

    // From the first kept name to the last one removed or moved back, a
    // signal's clean-up waits: nothing kept is left beside a target. The
    // commit keeps a journal of its own.
    const CleanupDeferred whole;
    const ScopeJournalPaused own_journal;
    JournalFolder on_disk = VORN_TRY(JournalFolder::create(root));
    CommitJournal journal{on_disk.identity(), "prepared", {}, {}, {}};
    for (const fs::path& folder : created) journal.created.push_back(VORN_TRY(relative(folder)));
    std::vector<MutationSnapshot> snapshot;
    for (const FileMutation& mutation : mutations) {
        fs::path path = mutation.through_link ? VORN_TRY(resolve_links(mutation.path)) : mutation.path;
        journal.targets.push_back(JournalTarget{VORN_TRY(relative(path)), std::nullopt, std::nullopt, {}});
        snapshot.push_back(MutationSnapshot{std::move(path), std::nullopt});
    }
    for (const FileRemoval& removal : removals)
        if (const std::optional<FileIdentity> identity = regular_file_identity(removal.path))
            journal.removals.push_back(JournalRemoval{VORN_TRY(relative(removal.path)), *identity});
    VORN_TRY(on_disk.write(journal));
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        MutationSnapshot& entry = snapshot[i];
        struct stat st {};
        if (::lstat(entry.path.c_str(), &st) != 0) continue;
        auto kept = keep_beside(entry.path);
        if (!kept) {
            drop_kept(snapshot);
            return fail(std::move(kept).error());
        }
        journal.targets[i].kept = kept->filename().native();
        journal.targets[i].kept_identity = name_identity(*kept);
        entry.kept = std::move(*kept);
    }
    journal.state = "kept";
    if (auto written = on_disk.write(journal); !written) {
        drop_kept(snapshot);
        return written;
    }

    for (std::size_t i = 0; i < mutations.size(); ++i) {
        const FileMutation& mutation = mutations[i];
        // Each new file is named in the journal before it takes its place:
        // a stopped run's files are told from anyone else's by it.
        const auto record = [&, i](const FileIdentity& identity) {
            journal.targets[i].wrote.push_back(identity);
            return on_disk.append(journal_wrote_line(i, identity));
        };
        auto written = atomic_write(mutation.path, mutation.contents.source(),
                                    mutation.executable ? NewFileMode::executable : NewFileMode::plain,
                                    mutation.through_link ? LinkAtTarget::follow : LinkAtTarget::replace, record);
        if (written) continue;
        const std::vector<fs::path> folders(created.begin(), created.end());
        if (auto rolled_back = rollback_mutations(snapshot, folders); !rolled_back)
            return fail(VornError::make(
                ErrorKind::io, fmt::format("pack installation failed while writing {}; rollback also failed: {}",
                                           shown(mutation.path), rolled_back.error().message)));
        return fail(VornError::make(ErrorKind::io, fmt::format("pack installation failed while writing {}: {}",
                                                               shown(mutation.path), written.error().message)));
    }
    journal.state = "committed";
    // Without the mark a stop from here on would be rolled back over a
    // finished commit: the commit is rolled back now instead.
    if (auto marked = on_disk.write(journal); !marked) {
        const std::vector<fs::path> folders(created.begin(), created.end());
        (void)rollback_mutations(snapshot, folders);
        return marked;
    }
    drop_kept(snapshot);
    for (const FileRemoval& removal : removals) VORN_TRY(remove_file(root, removal));
    return {};
}

}  // namespace vorn::cli
