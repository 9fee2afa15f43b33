// Committing a list of whole-file writes to a project all or nothing: every
// refusal before the first write, the previous file of every target kept on
// disk under a second name beside it (never its bytes in memory; the new
// content is read from its file as it is written), and on a failed write
// every target put back as it was and the folders the writes created removed
// again.
#pragma once

#include <filesystem>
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

// Applies `mutations` in list order, each through `atomic_write`. Before the
// first write: a `create_only` target that exists ("refusing to overwrite
// untracked file at {}"), a target that is not a regular file ("pack
// installation target is not a regular file: {}"), a path that leads
// outside `root` or through a link below its owned folder, or a repeated
// path are refused (kind `refused`); then every target that exists gets a
// second name beside it. A failed write is followed by `rollback_mutations`
// and fails with kind `io`: "pack installation failed while writing {}: {}",
// or "pack installation failed while writing {}; rollback also failed: {}".
// Whatever the outcome, no second name is left (a signal's clean-up waits
// for the commit).
Status commit_mutations(const std::filesystem::path& root, std::span<const FileMutation> mutations);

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
Status atomic_write(const std::filesystem::path& path, const ByteSource& bytes, NewFileMode mode = NewFileMode::plain,
                    LinkAtTarget links = LinkAtTarget::replace);
// The same with bytes held in memory.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes, NewFileMode mode = NewFileMode::plain,
                    LinkAtTarget links = LinkAtTarget::replace);

}  // namespace vorn::cli
