/*
 * Takes paths apart and compares them by whole components, so that "/pq" does not count as lying
 * below "/p". The comparison rests on one component list with empty and inner "." entries removed;
 * the functions above it differ in whether they first resolve links and in how they render the
 * remainder.
 */
#include "vorn-core/util/path_parts.h"

#include <algorithm>
#include <system_error>

#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn {

std::vector<std::string_view> split_path_text(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t slash = text.find('/');
        // Without a slash, find gives npos and substr takes the whole rest, which becomes the last
        // piece.
        pieces.push_back(text.substr(0, slash));
        if (slash == std::string_view::npos) return pieces;
        text.remove_prefix(slash + 1);
    }
}

std::vector<fs::path> path_components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const fs::path& part : path) {
        // Iterating "a/b/" ends with an empty element for the trailing slash; dropping it makes
        // "a/b/" equal to "a/b".
        if (part.empty()) continue;
        if (part == "." && !parts.empty()) continue;
        parts.push_back(part);
    }
    return parts;
}

std::optional<fs::path> last_plain_name(const fs::path& folder) {
    const auto parts = path_components(folder);
    if (parts.empty()) return std::nullopt;
    const fs::path& last = parts.back();
    if (last == ".." || last == "." || last == folder.root_name() || last == folder.root_directory() ||
        last == folder.root_path())
        return std::nullopt;
    return last;
}

fs::path canonical_or_self(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

std::optional<std::string> lexical_rest(const fs::path& path, const fs::path& base) {
    const auto base_parts = path_components(base);
    const auto path_parts = path_components(path);
    // The size check comes first because std::equal is given no end for the path's parts and would
    // run past them.
    if (path_parts.size() < base_parts.size() || !std::equal(base_parts.begin(), base_parts.end(), path_parts.begin()))
        return std::nullopt;
    std::string rest;
    for (std::size_t i = base_parts.size(); i < path_parts.size(); ++i) {
        if (!rest.empty()) rest += '/';
        rest += path_parts[i].native();
    }
    return rest;
}

bool path_is_under(const fs::path& path, const fs::path& base) {
    return lexical_rest(canonical_or_self(path), canonical_or_self(base)).has_value();
}

std::string relative_or_absolute_fs(const fs::path& path, const fs::path& base) {
    auto rest = lexical_rest(path, base);
    if (!rest) return utf8::lossy(path.native());
    std::string text = utf8::lossy(*rest);
    // Backslashes are turned only in the part below the base; a path outside it is returned above
    // with its backslashes kept.
    std::ranges::replace(text, '\\', '/');
    return text;
}

}  // namespace vorn
