#include "vorn-cli/lifecycle/commit_mutations.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/signal_cleanup.h"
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

}  // namespace

Status commit_mutations(const fs::path& root, std::span<const FileMutation> mutations) {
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
    std::vector<MutationSnapshot> snapshot;
    snapshot.reserve(mutations.size());
    const auto keep = [&](const FileMutation& mutation) -> Status {
        MutationSnapshot entry{mutation.path, std::nullopt};
        if (mutation.through_link) entry.path = VORN_TRY(resolve_links(mutation.path));
        struct stat st {};
        if (::lstat(entry.path.c_str(), &st) == 0) entry.kept = VORN_TRY(keep_beside(entry.path));
        snapshot.push_back(std::move(entry));
        return {};
    };
    for (const FileMutation& mutation : mutations) {
        if (auto kept = keep(mutation); !kept) {
            drop_kept(snapshot);
            return kept;
        }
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
    drop_kept(snapshot);
    return {};
}

}  // namespace vorn::cli
