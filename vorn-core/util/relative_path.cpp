#include "vorn-core/util/relative_path.h"

#include <vector>

#include <fmt/format.h>

namespace vorn {

Result<std::string> validate_relative_path(std::string_view path) {
    if (path.empty() || path.front() == '/') {
        return fail(VornError::usage(fmt::format("path must be a non-empty relative path: {}", path)));
    }
    std::vector<std::string_view> parts;
    bool first = true;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view piece = path.substr(start, end - start);
        if (!piece.empty()) {
            // A "." is dropped, except as the first component, where it is refused.
            if (piece == ".." || (piece == "." && first)) {
                return fail(
                    VornError::make(ErrorKind::refused, fmt::format("path traversal is not allowed: {}", path)));
            }
            if (piece != ".") parts.push_back(piece);
            first = false;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out.append(parts[i]);
    }
    return out;
}

}  // namespace vorn
