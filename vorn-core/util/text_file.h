// Whole-file text reading and writing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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
