// Whole-file text reading and writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "vorn-core/model/error.h"

namespace vorn {

// The whole file as UTF-8 text. A read failure (a folder, no permission) or
// bytes that are not valid UTF-8 fail with kind `io` and the system's text.
Result<std::string> read_text_file(const std::filesystem::path& path);

// The whole regular file as UTF-8 text, for files that come from outside (a
// shared lockfile): a folder fails as reading one does ("Is a directory"),
// anything else that is not a regular file (a device, a pipe) fails without
// being read, and so does a file of more than `max_bytes` ("File too large").
// All failures have kind `io`.
Result<std::string> read_regular_text_file(const std::filesystem::path& path, std::size_t max_bytes);

// The whole regular file as bytes, by the rule of `read_regular_text_file`
// but without the UTF-8 check. `max_bytes` of SIZE_MAX sets no cap.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// A regular file open for reading, by the rule of `read_regular_file` (a
// folder fails as reading one does, a device or pipe is refused unread), and
// its size when opened. Closes the descriptor when it goes.
class RegularFile {
public:
    RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
    RegularFile& operator=(RegularFile&&) = delete;
    ~RegularFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    // Reads up to `size` bytes at the current offset; 0 only at the end of
    // the file. Failures have kind `io`.
    Result<std::size_t> read_some(char* data, std::size_t size);

private:
    int fd_;
    std::uint64_t size_;
};

Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `text` to it directly (no temporary
// file). The parent folder must exist. Failures have kind `io`.
Status write_text_file(const std::filesystem::path& path, std::string_view text);

// Replaces `path` with `bytes` so that no reader ever sees part of them: the
// bytes go to a new file beside it, are flushed and then renamed over `path`
// (a link at `path` is replaced, not followed). A replaced file keeps its
// permission bits; a new one gets 0666 less the umask. The parent folder must
// exist. Failures have kind `io` and leave `path` as it was.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vorn
