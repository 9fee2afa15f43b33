#include "vorn-core/util/temp_folder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/scope_journal.h"
#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

Result<std::filesystem::path> system_temp_folder() {
    const char* value = std::getenv("TMPDIR");
    const bool set = value != nullptr && *value != '\0';
    const std::filesystem::path folder = set ? value : "/tmp";
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
    if (!ec && !std::filesystem::is_directory(resolved, ec) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        const std::string shown = utf8::lossy(folder.native());
        return fail(VornError::make(
            ErrorKind::io, set ? fmt::format("cannot use TMPDIR '{}' as the temporary folder: {}", shown, ec.message())
                               : fmt::format("cannot use {} as the temporary folder: {}", shown, ec.message())));
    }
    return resolved;
}

namespace {

// Creates `tmpl` (ending in "XXXXXX") as a new folder with 0777 less the
// umask, the Xs replaced by random letters or digits; false with errno set.
bool make_folder_from_template(std::string& tmpl) {
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    const std::size_t at = tmpl.size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = at; i < tmpl.size(); ++i) tmpl[i] = kLetters[pick(random)];
        if (::mkdir(tmpl.c_str(), 0777) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

Result<TempFolder> TempFolder::create(const std::filesystem::path& parent, std::string_view prefix, FolderMode mode) {
    const std::filesystem::path dir = parent.empty() ? VORN_TRY(system_temp_folder()) : parent;
    std::string tmpl = (dir / (std::string(prefix) + "XXXXXX")).string();
    // No signal's clean-up between the folder's creation and its registration.
    const CleanupDeferred deferred;
    const bool made =
        mode == FolderMode::private_ ? ::mkdtemp(tmpl.data()) != nullptr : make_folder_from_template(tmpl);
    if (!made) return fail(io_error_at("create a folder in", dir, std::error_code(errno, std::generic_category())));
    return TempFolder(std::filesystem::path(tmpl));
}

namespace {

// When process `pid` started, in clock ticks after boot (the 22nd field of
// /proc/<pid>/stat); none when there is no such process or it cannot be read.
std::optional<std::uint64_t> process_start(long pid) {
    const auto text = read_regular_file(fmt::format("/proc/{}/stat", pid), 4096);
    if (!text) return std::nullopt;
    // The command name (the 2nd field) is in parentheses and may hold spaces
    // or parentheses of its own; the fields after it are numbers.
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(close + 1);
    for (int field = 3;; ++field) {
        const auto first = rest.find_first_not_of(' ');
        if (first == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(first);
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == 22) {
            std::uint64_t ticks = 0;
            const auto [stop, parsed] = std::from_chars(rest.data(), rest.data() + end, ticks);
            if (parsed != std::errc() || stop != rest.data() + end) return std::nullopt;
            return ticks;
        }
        rest.remove_prefix(end);
    }
}

// Seconds since the epoch at which a process started `ticks` after boot;
// none when the boot time cannot be read.
std::optional<std::int64_t> start_in_seconds(std::uint64_t ticks) {
    const auto text = read_regular_file("/proc/stat", 1 << 20);
    const long per_second = ::sysconf(_SC_CLK_TCK);
    if (!text || per_second <= 0) return std::nullopt;
    const auto at = text->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    const char* begin = text->data() + at + 7;
    std::int64_t boot = 0;
    const auto [stop, parsed] = std::from_chars(begin, text->data() + text->size(), boot);
    if (parsed != std::errc() || stop == begin) return std::nullopt;
    return boot + static_cast<std::int64_t>(ticks / static_cast<std::uint64_t>(per_second));
}

// Whether the folder at `folder`, named for process `pid` (started at
// `start` ticks after boot when the name says so), may still be filled by
// that process. A process with that id that started at another time is not
// its owner. An older name records no start: a process with that id that
// started after the folder was last changed cannot be its owner either.
bool owner_lives(const std::filesystem::path& folder, long pid, std::optional<std::uint64_t> start) {
    const std::optional<std::uint64_t> now = process_start(pid);
    if (!now) return !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
    if (start) return *now == *start;
    struct stat st {};
    const std::optional<std::int64_t> began = start_in_seconds(*now);
    if (!began || ::lstat(folder.c_str(), &st) != 0) return true;
    // The boot time has whole seconds: a second of slack.
    return *began <= static_cast<std::int64_t>(st.st_mtime) + 1;
}

}  // namespace

namespace {

// A mark of the folder at `folder` itself, from its device, inode and the
// time it was made: a copy of the folder (a clone, an archive unpacked) has
// another one, a rename keeps it. None when it cannot be read.
std::optional<std::string> identity_mark(const std::filesystem::path& folder) {
    struct statx sx {};
    if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0 ||
        !S_ISDIR(sx.stx_mode))
        return std::nullopt;
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xff;
            hash *= 1099511628211ull;
        }
    };
    mix(sx.stx_dev_major);
    mix(sx.stx_dev_minor);
    mix(sx.stx_ino);
    if ((sx.stx_mask & STATX_BTIME) != 0) {
        mix(static_cast<std::uint64_t>(sx.stx_btime.tv_sec));
        mix(sx.stx_btime.tv_nsec);
    }
    return fmt::format("{:016x}", hash);
}

}  // namespace

Result<TempFolder> TempFolder::create_owned(const std::filesystem::path& parent, std::string_view prefix,
                                            FolderMode mode) {
    static const std::optional<std::uint64_t> own_start = process_start(::getpid());
    const std::string owner =
        own_start ? fmt::format("{}.{}-", ::getpid(), *own_start) : fmt::format("{}-", ::getpid());
    // Made and renamed to end in its mark in one step: a folder of this kind
    // that a stopped run left is told from one that arrived by copy.
    const CleanupDeferred deferred;
    TempFolder made = VORN_TRY(create(parent, std::string(prefix) + owner, mode));
    const std::optional<std::string> mark = identity_mark(made.path());
    if (!mark) return fail(io_error_at("read", made.path(), std::error_code(errno, std::generic_category())));
    std::filesystem::path marked = made.path();
    marked += "." + *mark;
    if (::rename(made.path().c_str(), marked.c_str()) != 0)
        return fail(io_error_at("create", marked, std::error_code(errno, std::generic_category())));
    (void)made.release();
    return TempFolder(std::move(marked));
}

void TempFolder::remove_stale(const std::filesystem::path& parent, std::string_view prefix) {
    for (const std::filesystem::path& folder : stale(parent, prefix)) remove_stale_one(parent, prefix, folder);
    // A run stopped between making a folder and marking it left it empty.
    for (const std::filesystem::path& folder : left_by_ended_runs(parent, prefix)) ::rmdir(folder.c_str());
}

namespace {

// What the name of a folder `create_owned` made tells: "<pid>-XXXXXX", or
// "<pid>.<start>-XXXXXX" with the owner's start, then "." and its mark
// (none in a name made by an earlier version).
struct OwnedName {
    long pid = 0;
    std::optional<std::uint64_t> start;
    std::optional<std::string_view> mark;
};

std::optional<OwnedName> owned_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const char* const end = rest.data() + rest.size();
    OwnedName owned;
    const auto [after_pid, pid_parsed] = std::from_chars(rest.data(), end, owned.pid);
    if (pid_parsed != std::errc() || after_pid == rest.data() || after_pid == end || owned.pid <= 0)
        return std::nullopt;
    const char* at = after_pid;
    if (*at == '.') {
        std::uint64_t ticks = 0;
        const auto [after_start, start_parsed] = std::from_chars(at + 1, end, ticks);
        if (start_parsed != std::errc() || after_start == at + 1 || after_start == end) return std::nullopt;
        owned.start = ticks;
        at = after_start;
    }
    if (*at != '-' || end - at < 7) return std::nullopt;
    if (end - at == 1 + 6 + 1 + 16 && at[7] == '.')
        owned.mark = std::string_view(at + 8, 16);
    else if (end - at != 7)
        return std::nullopt;
    return owned;
}

// Whether `folder` is one `create_owned` made below its parent with `prefix`
// (a folder itself, not a link to one) whose process is gone; with `own`,
// also still the very folder its mark was made of.
bool is_left(const std::filesystem::path& folder, std::string_view prefix, bool own) {
    const std::string name = folder.filename().string();
    const std::optional<OwnedName> owned = owned_name(name, prefix);
    if (!owned) return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (own && (!owned->mark || identity_mark(folder) != *owned->mark)) return false;
    return !owner_lives(folder, owned->pid, owned->start);
}

bool is_stale(const std::filesystem::path& folder, std::string_view prefix) { return is_left(folder, prefix, true); }

}  // namespace

std::vector<std::filesystem::path> TempFolder::left_by_ended_runs(const std::filesystem::path& parent,
                                                                  std::string_view prefix) {
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (is_left(it->path(), prefix, false)) found.push_back(it->path());
    }
    std::ranges::sort(found);
    return found;
}

bool TempFolder::holds_own_mark(const std::filesystem::path& folder) {
    const std::string name = folder.filename().string();
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && identity_mark(folder) == std::string_view(name).substr(dot + 1);
}

std::vector<std::filesystem::path> TempFolder::stale(const std::filesystem::path& parent, std::string_view prefix) {
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (is_stale(it->path(), prefix)) found.push_back(it->path());
    }
    std::ranges::sort(found);
    return found;
}

void TempFolder::remove_stale_one(const std::filesystem::path& parent, std::string_view prefix,
                                  const std::filesystem::path& folder) {
    if (folder.parent_path() != parent || !is_stale(folder, prefix)) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

TempFolder::TempFolder(std::filesystem::path path)
    : path_(std::move(path)), on_signal_(SignalCleanup::remove_tree(path_)) {}

TempFolder::~TempFolder() { remove(); }

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::move(other.path_)), on_signal_(std::move(other.on_signal_)) {
    other.path_.clear();
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
        on_signal_ = std::move(other.on_signal_);
    }
    return *this;
}

std::filesystem::path TempFolder::release() {
    auto p = std::move(path_);
    path_.clear();
    on_signal_.release();
    return p;
}

void TempFolder::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
    on_signal_.release();
}

namespace {

// Moves each of `entries` (relative paths) from below `from` to the same
// place below `to`; on a failure those already moved go back. Folders made
// above them in `to` stay (they are `to`'s, which the caller removes).
Status carry(const std::filesystem::path& from, const std::filesystem::path& to,
             const std::vector<std::filesystem::path>& entries) {
    namespace fs = std::filesystem;
    std::size_t moved = 0;
    const auto undo = [&] {
        for (std::size_t i = moved; i-- > 0;) ::rename((to / entries[i]).c_str(), (from / entries[i]).c_str());
    };
    for (; moved < entries.size(); ++moved) {
        const fs::path source = from / entries[moved];
        const fs::path target = to / entries[moved];
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec))) {
            undo();
            return fail(VornError::make(
                ErrorKind::refused, fmt::format("cannot keep the repository {}: the new files hold {} there",
                                                utf8::lossy(source.native()), utf8::lossy(entries[moved].native()))));
        }
        fs::create_directories(target.parent_path(), ec);
        if (!ec && ::rename(source.c_str(), target.c_str()) != 0) ec = std::error_code(errno, std::generic_category());
        if (ec) {
            undo();
            return fail(io_error_at("keep the repository", source, ec));
        }
    }
    return {};
}

}  // namespace

Status TempFolder::move_into(const std::filesystem::path& root, const std::filesystem::path& target,
                             std::string_view prefix) {
    namespace fs = std::filesystem;
    VORN_TRY(require_inside(root, target));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(io_error_at("create", target.parent_path(), ec));
    // The moves run whole: a signal's clean-up waits for them. A caller that
    // records the moved folder holds its own `CleanupDeferred` across both.
    const CleanupDeferred deferred;
    std::optional<TempFolder> replaced;
    std::vector<fs::path> repositories;
    if (fs::exists(fs::symlink_status(target, ec))) {
        repositories = VORN_TRY(repositories_below(target));
        VORN_TRY(carry(target, path_, repositories));
        // Until what was there is moved aside, a failure puts its
        // repositories back.
        auto aside = create_owned(path_.parent_path(), prefix);
        if (!aside) {
            (void)carry(path_, target, repositories);
            return fail(std::move(aside).error());
        }
        replaced = std::move(*aside);
        if (auto recorded = journal_aside(replaced->path()); !recorded) {
            (void)carry(path_, target, repositories);
            return fail(std::move(recorded).error());
        }
    }
    // A command's journal records the move before anything at `target`
    // moves, so that a run killed between the two renames is rolled back by
    // it, and keeps what was moved aside until its change stands.
    const Result<bool> journalled = journal_move(target, path_, replaced ? replaced->path() : fs::path());
    if (!journalled) {
        if (replaced) (void)carry(path_, target, repositories);
        return fail(journalled.error());
    }
    if (replaced) {
        fs::rename(target, replaced->path() / "old", ec);
        if (ec) {
            (void)carry(path_, target, repositories);
            return fail(io_error_at("move aside", target, ec));
        }
    }
    fs::rename(path_, target, ec);
    if (ec) {
        VornError error = io_error_at(fmt::format("move {} to", relative_or_absolute_fs(path_, root)), target, ec);
        if (!replaced) return fail(std::move(error));
        (void)carry(path_, replaced->path() / "old", repositories);
        // What was at `target` goes back there; only when that fails too is
        // it kept where it was moved aside, and the error says where.
        const fs::path aside = replaced->path() / "old";
        std::error_code back;
        fs::rename(aside, target, back);
        if (back) {
            replaced->release();
            error.message += fmt::format("; the previous contents of {} could not be put back ({}) and are kept at {}",
                                         relative_or_absolute_fs(target, root), back.message(),
                                         relative_or_absolute_fs(aside, root));
        }
        return fail(std::move(error));
    }
    if (replaced && *journalled) replaced->release();
    release();
    return {};
}

}  // namespace vorn
