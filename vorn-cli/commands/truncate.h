// Shortening a description for one table cell of the MCP listings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::cli {

// `text` on one line (every "\n" and "\r" a space) and at most `maximum`
// characters: a longer text keeps its first `maximum` - 1 characters, less
// trailing white space, followed by "…".
std::string truncate(std::string_view text, std::size_t maximum);

}  // namespace vorn::cli
