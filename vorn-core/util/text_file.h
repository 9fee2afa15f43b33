// Whole-file text reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vorn-core/model/error.h"

namespace vorn {

// The size cap of a document that vorn parses whole (a configuration, a
// manifest, a harness settings or MCP file).
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

// The whole regular file as UTF-8 text, for a document vorn parses: read by
// `read_regular_text_file` with `kMaxDocumentBytes`, so a device, a pipe or
// an oversized file is refused unread. Failures have kind `io` and name the
// path: "cannot read <path>: <reason>".
Result<std::string> read_text_file(const std::filesystem::path& path);

// The whole regular file as UTF-8 text, for files that come from outside (a
// shared lockfile): a folder fails as reading one does ("Is a directory"),
// anything else that is not a regular file (a device, a pipe) fails without
// being read ("not a regular file"), and so does a file of more than
// `max_bytes` ("File too large"). All failures have kind `io` and name the
// path, "cannot read <path>: <reason>"; `io_reason` gives the reason alone.
Result<std::string> read_regular_text_file(const std::filesystem::path& path, std::size_t max_bytes);

// The whole regular file as bytes, by the rule of `read_regular_text_file`
// but without the UTF-8 check. `max_bytes` of SIZE_MAX sets no cap.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// The reason of a failure of the readers above without the path before it,
// for a caller that names the file in a message of its own.
std::string io_reason(const VornError& error);

// What tells whether a file changed: its size, modification and change
// times (nanoseconds since the epoch).
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// A regular file open for reading, by the rule of `read_regular_file` (a
// folder fails as reading one does, a device or pipe is refused unread,
// failures name the path), and its size when opened. Closes the descriptor
// when it goes.
class RegularFile {
public:
    RegularFile(int fd, FileStamp stamp) : fd_(fd), stamp_(stamp) {}
    RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), stamp_(other.stamp_) {}
    RegularFile& operator=(RegularFile&&) = delete;
    ~RegularFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return stamp_.size; }
    // Reads up to `size` bytes at the current offset; 0 only at the end of
    // the file. Failures have kind `io`.
    Result<std::size_t> read_some(char* data, std::size_t size);
    // Reads up to `size` bytes at `offset` without moving the current
    // offset; 0 only at or past the end. Failures have kind `io`.
    Result<std::size_t> read_at(std::uint64_t offset, char* data, std::size_t size) const;
    // Fails with `changed_while_read(path)` when the file's size,
    // modification or change time is no longer what it was when it was
    // opened: a writer changed it meanwhile, so what was read of it may be a
    // mix of contents it never held. Other failures have kind `io`.
    Status check_unchanged(const std::filesystem::path& path) const;

private:
    int fd_;
    FileStamp stamp_;
};

Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// The regular file at `relative` ("/" between its names) below the folder
// `root`, opened by the rule of `open_regular_file` without following a link
// at any name below `root`: each folder on the way is opened from the one
// before it, and the file itself, with O_NOFOLLOW, so that the file read is
// the one that was looked at even when a link takes its place meanwhile. A
// link on the way fails with ELOOP ("Too many levels of symbolic links"), a
// ".." among the names with EACCES; failures name `root / relative`.
Result<RegularFile> open_regular_file_below(const std::filesystem::path& root, std::string_view relative);

// Takes the bytes of a file a piece at a time, in order.
using ByteSink = std::function<Status(std::string_view)>;
// Hands the bytes of a file to a sink a piece at a time, in order; the
// writers below take one so that a large file is copied, never held whole.
using ByteSource = std::function<Status(const ByteSink&)>;

// Creates or truncates `path` and writes `text` to it directly (no temporary
// file), for a file in a folder that is not in use yet (a staged install); a
// link at `path` is not followed ("Too many levels of symbolic links"). The
// parent folder must exist. Failures have kind `io` and name the path.
Status write_text_file(const std::filesystem::path& path, std::string_view text);
// The same with the bytes taken from `bytes` as they come.
Status write_text_file(const std::filesystem::path& path, const ByteSource& bytes);

// A file written in pieces, as the bytes arrive. `create` makes or
// truncates it under the rule of `write_text_file` (a file in a folder that
// is not in use yet); `open_end` opens a file that exists to add at its end
// (a journal kept as a command goes), no link at `path` followed. Each
// `write` is made whole or fails; `close` closes it (or it is closed when it
// goes, errors then ignored). Failures have kind `io` and name the path.
class FileWriter {
public:
    static Result<FileWriter> create(const std::filesystem::path& path);
    static Result<FileWriter> open_end(const std::filesystem::path& path);
    FileWriter(FileWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    FileWriter& operator=(FileWriter&&) = delete;
    ~FileWriter();

    const std::filesystem::path& path() const { return path_; }
    Status write(std::string_view bytes);
    Status close();

private:
    FileWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    static Result<FileWriter> open(const std::filesystem::path& path, int flags);
    int fd_;
    std::filesystem::path path_;
};

// What `write_file_atomically` does with a link at the target path.
enum class LinkAtTarget {
    replace,  // the link itself is replaced by the new file
    follow,   // the file the link resolves to is replaced; the link stays
};

// The permission bits a file gets when `write_file_atomically` creates it.
enum class NewFileMode {
    plain,       // 0666 less the umask
    executable,  // 0777 less the umask
};

// Which regular file a name holds and what it held when looked at: its
// device and inode (a copy of the file, or one unpacked from an archive, has
// others; a rename keeps them), its size and modification time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` itself (a link there is not
// followed); none for a link, a folder, anything else or nothing.
std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);
// The same for a regular file or a link itself (its own size and time).
std::optional<FileIdentity> name_identity(const std::filesystem::path& path);

// How `write_file_atomically` writes.
struct AtomicWriteOptions {
    LinkAtTarget links = LinkAtTarget::replace;
    NewFileMode mode = NewFileMode::plain;
    // Whether the bytes reach stable storage before the rename. A caller that
    // writes many files at once and keeps the previous bytes itself may skip it.
    bool flush = true;
    // Called with the new file's identity once every byte is in it, before
    // it takes the target's name; a failure stops the write, the old file
    // as it was.
    std::function<Status(const FileIdentity&)> before_rename;
};

// Replaces `path` with `bytes` so that no reader ever sees part of them: the
// bytes go to a new file beside the file replaced, are flushed and then
// renamed over it. A link at `path` is replaced, or with `follow` resolved
// (its whole chain) and the file it leads to replaced. A replaced file keeps
// its permission bits; a new one gets those of `options.mode`, set before
// the rename. The parent folder must exist. Failures have kind `io`, name the
// path ("cannot write <path>: <reason>") and leave the old file as it was;
// an interrupt removes the new file before it is renamed.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options);
// The same with the bytes taken from `bytes` as they come; a failure of the
// source leaves the old file as it was too.
Status write_file_atomically(const std::filesystem::path& path, const ByteSource& bytes, AtomicWriteOptions options);
inline Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                    LinkAtTarget links = LinkAtTarget::replace) {
    return write_file_atomically(path, bytes, AtomicWriteOptions{.links = links});
}

// A second name for what is at `path` (a file, or a link itself), beside it
// in the same folder: ".<name>.vorn-XXXXXX", the name the temporary files
// of `write_file_atomically` take. Replacing `path` then leaves the old file
// whole under that name, without a copy of its bytes; renaming it back puts
// it in place again. Failures have kind `io` and name the path ("cannot keep
// <path>: <reason>"); a file system without hard links fails so.
Result<std::filesystem::path> keep_beside(const std::filesystem::path& path);

// Whether `name` is one `keep_beside` and `write_file_atomically` give beside
// a file named `file`: ".<file>.vorn-" and six letters or digits.
bool is_name_beside(std::string_view name, std::string_view file);
// Removes the names of that kind beside `file`, left by a run that is gone:
// files and links themselves, never a folder. Failures are ignored.
void remove_names_beside(const std::filesystem::path& file);

// The kind-`io` error of a file that a writer changed while vorn read it:
// "cannot read <path>: the file changed while it was read".
VornError changed_while_read(const std::filesystem::path& path);

// The kind-`io` error of `action` ("read", "write", "remove", ...) on `path`
// failing with `code`: "cannot <action> <path>: <system text>".
VornError io_error_at(std::string_view action, const std::filesystem::path& path, std::error_code code);

// `error` (from an operation on `path`) with "cannot <action> <path>: " put
// before its message, unless the message already names the path.
VornError naming_path(VornError error, std::string_view action, const std::filesystem::path& path);

}  // namespace vorn
