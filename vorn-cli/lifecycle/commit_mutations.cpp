#include "vorn-cli/lifecycle/commit_mutations.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn-core/harness/prune.h"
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

Status atomic_write(const fs::path& path, const ByteSource& bytes, NewFileMode mode, LinkAtTarget links) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return fail(VornError::usage("pack output path has no parent"));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(VornError::from_io(ec));
    // The commit keeps every previous content itself; nothing is flushed.
    auto written = write_file_atomically(path, bytes, {.links = links, .mode = mode, .flush = false});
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
constexpr std::string_view kJournalHeader = "vorn commit journal 1\n";
// The largest journal read back.
constexpr std::size_t kMaxJournalBytes = std::size_t{256} << 20;

// A path in a journal line: each byte that is no printable ASCII, a space or
// "%" as "%XX"; "-" for none.
std::string encoded(const std::optional<fs::path>& path) {
    if (!path) return "-";
    std::string out;
    for (const char c : path->native()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '%')
            out += fmt::format("%{:02X}", byte);
        else
            out += c;
    }
    return out;
}

// The path `encoded` wrote; none for "-", and for a word it cannot have
// written (`ok` cleared).
std::optional<fs::path> decoded(std::string_view word, bool& ok) {
    if (word == "-") return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        unsigned value = 0;
        const char* first = word.data() + i + 1;
        const char* last = word.data() + std::min(word.size(), i + 3);
        const auto [end, parsed] = std::from_chars(first, last, value, 16);
        if (parsed != std::errc() || end != first + 2) {
            ok = false;
            return std::nullopt;
        }
        out += static_cast<char>(value);
        i += 2;
    }
    // Every journaled path is absolute.
    if (out.empty() || out.front() != '/') ok = false;
    return fs::path(out);
}

// What a journal says of one commit.
struct Journal {
    std::string state;  // "prepared", "kept" or "committed"
    std::vector<fs::path> created;
    std::vector<MutationSnapshot> targets;
    std::vector<FileRemoval> removals;
};

std::string journal_text(const Journal& journal) {
    std::string text(kJournalHeader);
    text += fmt::format("state {}\n", journal.state);
    for (const fs::path& folder : journal.created) text += fmt::format("created {}\n", encoded(folder));
    for (const MutationSnapshot& target : journal.targets)
        text += fmt::format("target {} {}\n", encoded(target.path), encoded(target.kept));
    for (const FileRemoval& removal : journal.removals)
        text += fmt::format(
            "remove {} {}\n", encoded(removal.path),
            encoded(removal.owned_folder.empty() ? std::nullopt : std::optional<fs::path>(removal.owned_folder)));
    return text;
}

// The journal `journal_text` wrote; none for any other text.
std::optional<Journal> parse_journal(std::string_view text) {
    if (!text.starts_with(kJournalHeader)) return std::nullopt;
    text.remove_prefix(kJournalHeader.size());
    Journal journal;
    bool ok = true;
    while (ok && !text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        std::vector<std::string_view> words;
        for (std::size_t at = 0; at <= line.size();) {
            const std::size_t space = std::min(line.find(' ', at), line.size());
            words.push_back(line.substr(at, space - at));
            at = space + 1;
        }
        if (words.size() == 2 && words[0] == "state") {
            journal.state = std::string(words[1]);
        } else if (words.size() == 2 && words[0] == "created") {
            const auto folder = decoded(words[1], ok);
            ok = ok && folder;
            if (ok) journal.created.push_back(*folder);
        } else if (words.size() == 3 && words[0] == "target") {
            const auto path = decoded(words[1], ok);
            const auto kept = decoded(words[2], ok);
            ok = ok && path &&
                 (!kept || (kept->parent_path() == path->parent_path() &&
                            is_name_beside(kept->filename().native(), path->filename().native())));
            if (ok) journal.targets.push_back(MutationSnapshot{*path, kept});
        } else if (words.size() == 3 && words[0] == "remove") {
            const auto path = decoded(words[1], ok);
            const auto owned = decoded(words[2], ok);
            ok = ok && path;
            if (ok) journal.removals.push_back(FileRemoval{*path, owned.value_or(fs::path())});
        } else {
            ok = false;
        }
    }
    if (!ok || (journal.state != "prepared" && journal.state != "kept" && journal.state != "committed"))
        return std::nullopt;
    return journal;
}

// The journal of one running commit, in its own folder at the root.
class JournalFolder {
public:
    static Result<JournalFolder> create(const fs::path& root) {
        return JournalFolder(VORN_TRY(TempFolder::create_owned(root, kJournalPrefix)));
    }
    Status write(const Journal& journal) {
        return write_file_atomically(folder_.path() / std::string(kJournalFile), journal_text(journal));
    }

private:
    explicit JournalFolder(TempFolder folder) : folder_(std::move(folder)) {}
    TempFolder folder_;  // removed with the journal when the commit is done
};

// Whether `path` names no folder (a file, a link itself, or nothing): what a
// rename or unlink of the name touches, never what a link leads to.
bool no_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

// Finishes the commit `journal` describes (see `finish_interrupted_commits`);
// the line that says what was done.
std::string finish(const fs::path& root, const fs::path& folder, Journal journal) {
    // A target that leads outside the root, or whose name or second name is
    // now a link or a folder, is left alone.
    std::erase_if(journal.targets, [&](const MutationSnapshot& target) {
        return !require_inside(root, target.path, "write") || !no_folder(target.path) ||
               (target.kept && !no_folder(*target.kept));
    });
    std::erase_if(journal.created, [&](const fs::path& created) { return !require_inside(root, created, "delete"); });
    std::string line;
    if (journal.state == "committed") {
        drop_kept(journal.targets);
        for (const FileRemoval& removal : journal.removals) (void)remove_file(root, removal);
        line = fmt::format(
            "note: finished the changes of a vorn command that was stopped after it had made them "
            "({} files)",
            journal.targets.size());
    } else {
        // "prepared": no target was written yet, and only their second names
        // may have been made.
        if (journal.state == "kept") (void)rollback_mutations(journal.targets, journal.created);
        line = fmt::format(
            "note: put back the files of a vorn command that was stopped before it had finished "
            "({} files)",
            journal.targets.size());
    }
    for (const MutationSnapshot& target : journal.targets) remove_names_beside(target.path);
    TempFolder::remove_stale_one(root, kJournalPrefix, folder);
    return line;
}

}  // namespace

bool has_interrupted_commits(const fs::path& root) { return !TempFolder::stale(root, kJournalPrefix).empty(); }

std::vector<std::string> finish_interrupted_commits(const fs::path& root) {
    std::vector<std::string> lines;
    for (const fs::path& folder : TempFolder::stale(root, kJournalPrefix)) {
        const fs::path file = folder / std::string(kJournalFile);
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
            // Stopped before its journal was written: nothing was kept yet.
            TempFolder::remove_stale_one(root, kJournalPrefix, folder);
            continue;
        }
        const Result<std::string> text = read_regular_file(file, kMaxJournalBytes);
        std::optional<Journal> journal = text ? parse_journal(*text) : std::nullopt;
        if (!journal) {
            lines.push_back(
                fmt::format("warning: cannot read {}, which a stopped vorn command left; it is kept", shown(file)));
            continue;
        }
        lines.push_back(finish(root, folder, std::move(*journal)));
    }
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

    // From the first kept name to the last one removed or moved back, a
    // signal's clean-up waits: nothing kept is left beside a target.
    const CleanupDeferred whole;
    Journal journal{"prepared", {created.begin(), created.end()}, {}, {removals.begin(), removals.end()}};
    for (const FileMutation& mutation : mutations)
        journal.targets.push_back(MutationSnapshot{
            mutation.through_link ? VORN_TRY(resolve_links(mutation.path)) : mutation.path, std::nullopt});
    JournalFolder on_disk = VORN_TRY(JournalFolder::create(root));
    VORN_TRY(on_disk.write(journal));
    std::vector<MutationSnapshot>& snapshot = journal.targets;
    for (MutationSnapshot& entry : snapshot) {
        struct stat st {};
        if (::lstat(entry.path.c_str(), &st) != 0) continue;
        auto kept = keep_beside(entry.path);
        if (!kept) {
            drop_kept(snapshot);
            return fail(std::move(kept).error());
        }
        entry.kept = std::move(*kept);
    }
    journal.state = "kept";
    if (auto written = on_disk.write(journal); !written) {
        drop_kept(snapshot);
        return written;
    }

    for (const FileMutation& mutation : mutations) {
        auto written = atomic_write(mutation.path, mutation.contents.source(),
                                    mutation.executable ? NewFileMode::executable : NewFileMode::plain,
                                    mutation.through_link ? LinkAtTarget::follow : LinkAtTarget::replace);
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
