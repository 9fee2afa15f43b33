/*
 * Records changes below a root folder so that they can be rolled back until they are committed. A
 * writer asks `recording` whether its path counts, has the journal started if need be, and appends
 * its line before the change itself is made. One process-wide pointer and a pause counter decide
 * whether anything is recorded. A commit, the journal's destructor and the signal clean-up all end
 * in `State::finish`, which acts once.
 */
#include "vorn-core/util/scope_journal.h"

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn-core/util/commit_journal.h"
#include "vorn-core/util/signal_cleanup.h"
#include "vorn-core/util/temp_folder.h"

namespace fs = std::filesystem;

namespace vorn {

namespace {

constexpr std::string_view kJournalPrefix = ".vorn-commit-";
constexpr std::string_view kAsidePrefix = ".vorn-stage-";

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

struct ScopeJournal::State {
    fs::path root;
    // Set as the last part of a successful `start`, so it also tells whether the journal has been
    // started.
    std::optional<TempFolder> folder;
    std::optional<FileWriter> appending;
    std::map<std::string, std::size_t> targets;  // by relative path: their index
    std::vector<fs::path> asides;                // folders removed at the commit
    // Declared after the folder, the writer and the asides its callback uses, so it is destroyed
    // before them.
    SignalCleanup on_signal;
    bool committed = false;

    // The journal's folder and first lines, at the first change.
    Status start() {
        if (folder) return {};
        TempFolder made = VORN_TRY(TempFolder::create_owned(root, kJournalPrefix));
        const std::optional<FolderIdentity> identity = folder_identity(made.path());
        if (!identity) return fail(io_error_at("read", made.path(), last_error()));
        // The first lines are written atomically, so a journal file never appears without its
        // folder's identity and its "kept" state.
        VORN_TRY(
            write_file_atomically(made.path() / "journal", journal_start_text(*identity) + journal_state_line("kept")));
        appending.emplace(VORN_TRY(FileWriter::open_end(made.path() / "journal")));
        folder = std::move(made);
        // A signal ends the command with its change as far as it got, as
        // it would without a journal: the change stands.
        on_signal = SignalCleanup([this] { finish(); });
        return {};
    }

    Status append(std::string_view line) { return appending->write(line); }

    // Marks the change done and removes what only a roll-back needed.
    void finish() {
        if (!folder || committed) return;
        // The committed line is appended before anything is deleted. A run killed in between then
        // leaves a journal marked committed, not a "kept" one whose asides are partly gone.
        committed = true;
        (void)append(journal_state_line("committed"));
        for (const fs::path& aside : asides) {
            std::error_code ec;
            fs::remove_all(aside, ec);
        }
        appending.reset();
        folder->remove();
    }
};

namespace {

ScopeJournal::State* active = nullptr;
// A count, not a flag, so that pauses can nest: recording resumes when the last one ends.
int paused = 0;

// The active journal and `path` relative to its root, when `path` is one it
// records.
std::optional<std::pair<ScopeJournal::State*, std::string>> recording(const fs::path& path) {
    if (active == nullptr || paused > 0 || active->committed) return std::nullopt;
    // Compares text only and follows no links: with the root "/p", "/p/a/../b" becomes "b".
    const fs::path relative = path.lexically_normal().lexically_relative(active->root.lexically_normal());
    if (!is_journal_path(relative.native())) return std::nullopt;
    for (const fs::path& step : relative)
        if (step.native().starts_with(".vorn-")) return std::nullopt;
    return std::make_pair(active, relative.native());
}

}  // namespace

ScopeJournal::ScopeJournal(fs::path root) : state_(std::make_unique<State>()) {
    state_->root = std::move(root);
    // The first journal stays the active one. Another made meanwhile is never started, so its
    // commit does nothing.
    if (active == nullptr) active = state_.get();
}

ScopeJournal::~ScopeJournal() {
    commit();
    if (active == state_.get()) active = nullptr;
}

void ScopeJournal::commit() {
    // The signal clean-up runs the same `finish`, so it is held off while this one is under way.
    const CleanupDeferred deferred;
    state_->finish();
}

ScopeJournalPaused::ScopeJournalPaused() { ++paused; }
ScopeJournalPaused::~ScopeJournalPaused() { --paused; }

Result<std::function<Status(const FileIdentity&)>> journal_write(const fs::path& path) {
    const auto found = recording(path);
    if (!found) return std::function<Status(const FileIdentity&)>();
    auto& [journal, relative] = *found;
    const CleanupDeferred deferred;
    VORN_TRY(journal->start());
    // Only the first write to a path keeps the old file. Later ones add just a "wrote" line, so a
    // roll-back returns to the state before the command and not to a version in between.
    auto known = journal->targets.find(relative);
    if (known == journal->targets.end()) {
        // Targets are numbered from 0 in the order of their lines, and the held and wrote lines
        // refer to them by that number.
        const std::size_t index = journal->targets.size();
        VORN_TRY(journal->append(journal_target_line(relative)));
        known = journal->targets.emplace(relative, index).first;
        struct stat st {};
        // Where nothing exists yet, the target line stands without a held line.
        if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
            // Held in the journal's folder, never beside it: a folder whose
            // tree is hashed holds no name the change did not make.
            const fs::path held = journal->folder->path() / ("held-" + std::to_string(index));
            // A hard link copies no content and keeps the old file alive once another is renamed
            // over `path`. With flags 0 a symbolic link is itself linked, not what it points to.
            if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, held.c_str(), 0) != 0)
                return fail(io_error_at("keep", path, last_error()));
            const std::optional<FileIdentity> identity = name_identity(held);
            if (!identity) return fail(io_error_at("read", held, last_error()));
            VORN_TRY(journal->append(journal_held_line(index, *identity)));
        }
    }
    const std::size_t index = known->second;
    // Holds a plain pointer to the journal, so it must be called before the commit, which closes
    // the writer.
    return std::function<Status(const FileIdentity&)>([journal, index](const FileIdentity& identity) {
        const CleanupDeferred deferred;
        return journal->append(journal_wrote_line(index, identity));
    });
}

Result<bool> journal_aside(const fs::path& aside) {
    // Asks about an invented name in the parent folder, because a staging folder's own ".vorn-"
    // name would be turned down.
    const auto found = recording(aside.parent_path() / "x");
    if (!found) return false;
    ScopeJournal::State* journal = found->first;
    const CleanupDeferred deferred;
    VORN_TRY(journal->start());
    const std::optional<FolderIdentity> identity = folder_identity(aside);
    if (!identity) return fail(io_error_at("read", aside, last_error()));
    const fs::path relative = aside.lexically_normal().lexically_relative(journal->root.lexically_normal());
    VORN_TRY(journal->append(journal_aside_line(JournalAside{relative.native(), *identity})));
    journal->asides.push_back(aside);
    return true;
}

Result<bool> journal_move(const fs::path& target, const fs::path& incoming, const fs::path& aside) {
    const auto found = recording(target);
    if (!found) return false;
    auto& [journal, relative] = *found;
    const CleanupDeferred deferred;
    VORN_TRY(journal->start());
    // Read before the move, while the folder is still under its incoming name.
    const std::optional<FolderIdentity> identity = folder_identity(incoming);
    if (!identity) return fail(io_error_at("read", incoming, last_error()));
    std::optional<std::string> aside_relative;
    if (!aside.empty())
        aside_relative = aside.lexically_normal().lexically_relative(journal->root.lexically_normal()).native();
    // Unlike `journal_aside`, this does not list `aside` for removal at the commit.
    VORN_TRY(journal->append(journal_moved_line(JournalMove{relative, *identity, aside_relative})));
    return true;
}

Status journal_create_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    // Climbs to the nearest thing that exists, collecting the deepest folder first: if only "/p/a"
    // exists, "/p/a/b/c" gives "/p/a/b/c", then "/p/a/b".
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) break;
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    const CleanupDeferred deferred;
    // Walked backwards so that a parent is recorded before its children.
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        const auto found = recording(*at);
        // A folder that is not recorded is still created below.
        if (!found) continue;
        VORN_TRY(found->first->start());
        VORN_TRY(found->first->append(journal_created_line(found->second)));
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(io_error_at("create", folder, ec));
    return {};
}

Status journal_remove(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Status() : fail(io_error_at("remove", path, last_error()));
    const auto found = recording(path);
    if (!found || !S_ISDIR(st.st_mode)) {
        // A file or link is put back from its second name, as a replaced one.
        if (found) VORN_TRY(journal_write(path));
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) return fail(io_error_at("remove", path, ec));
        return {};
    }
    auto& [journal, relative] = *found;
    const CleanupDeferred deferred;
    VORN_TRY(journal->start());
    // Made beside `path`, so the rename normally stays within one file system and moves the whole
    // tree in one step.
    TempFolder aside = VORN_TRY(TempFolder::create_owned(path.parent_path(), kAsidePrefix));
    const std::optional<FolderIdentity> identity = folder_identity(aside.path());
    if (!identity) return fail(io_error_at("read", aside.path(), last_error()));
    const std::string aside_relative =
        aside.path().lexically_normal().lexically_relative(journal->root.lexically_normal()).native();
    VORN_TRY(journal->append(journal_aside_line(JournalAside{aside_relative, *identity})));
    VORN_TRY(journal->append(journal_gone_line(JournalGone{relative, aside_relative})));
    if (::rename(path.c_str(), (aside.path() / "old").c_str()) != 0)
        return fail(io_error_at("remove", path, last_error()));
    // Gives up the temporary folder's ownership, so the moved tree outlives this call and goes in
    // `finish`.
    journal->asides.push_back(aside.release());
    return {};
}

}  // namespace vorn
