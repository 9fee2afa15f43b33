// Reading paths component by component, as the add commands compare them:
// lexically, with an optional canonical form that falls back to the path
// itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The "/"-separated pieces of `text` as written, empty ones included: "a//b"
// gives "a", "", "b"; "/a" gives "", "a"; "" gives one empty piece.
std::vector<std::string_view> split_path_text(std::string_view text);

// The plain components of `path`: no empty trailing element, no "." after the first.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path);

// The last component of `folder` when it is a plain name (not "/", "." or "..").
std::optional<std::filesystem::path> last_plain_name(const std::filesystem::path& folder);

// The canonical form of `path`, or `path` itself when it cannot be had.
std::filesystem::path canonical_or_self(const std::filesystem::path& path);

// `path` below `base` as "/"-joined raw names (empty for `base` itself),
// compared component by component without resolving links or ".."; none
// when it is not below.
std::optional<std::string> lexical_rest(const std::filesystem::path& path, const std::filesystem::path& base);

// Whether `path` lies at or below `base`, both canonicalised when they
// exist (else taken as given), compared component by component.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& base);

// `path` below `base` (lexically) as "/"-separated text, "" when equal;
// otherwise the whole path as text. Invalid UTF-8 becomes U+FFFD.
std::string relative_or_absolute_fs(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace vorn
