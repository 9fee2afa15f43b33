// Whole-file text reading and writing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vorn-core/error.h"

namespace vorn {

// The whole file as UTF-8 text. A read failure (a folder, no permission) or
// bytes that are not valid UTF-8 fail with kind `io` and the system's text.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `text` to it directly (no temporary
// file). The parent folder must exist. Failures have kind `io`.
Status write_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace vorn
