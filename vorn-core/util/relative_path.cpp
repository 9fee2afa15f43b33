/*
 * Checks a relative path by its text and rebuilds it: the text is split into pieces, a piece that
 * is refused ends the check, and the others are joined with single slashes.
 */
#include "vorn-core/util/relative_path.h"

#include <vector>

#include <fmt/format.h>

#include "vorn-core/util/path_parts.h"

namespace vorn {

Result<std::string> validate_relative_path(std::string_view path) {
    if (path.empty() || path.front() == '/') {
        return fail(VornError::usage(fmt::format("path must be a non-empty relative path: {}", path)));
    }
    std::vector<std::string_view> parts;
    bool first = true;
    for (std::string_view piece : split_path_text(path)) {
        if (!piece.empty()) {
            // A "." is dropped, except as the first component, where it is refused.
            if (piece == ".." || (piece == "." && first)) {
                return fail(
                    VornError::make(ErrorKind::refused, fmt::format("path traversal is not allowed: {}", path)));
            }
            if (piece != ".") parts.push_back(piece);
            first = false;
        }
    }
    // Not empty at this point, because the first component is neither "." nor ".." and so was
    // kept.
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out.append(parts[i]);
    }
    return out;
}

}  // namespace vorn
