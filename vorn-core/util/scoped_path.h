// Keeping the files vorn writes, rewrites or deletes inside their scope: a
// path is checked where it leads once every link in it is followed, not only
// by its text, and no link is followed inside a folder vorn owns whole.
#pragma once

#include <filesystem>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn {

// `path` (made absolute against the current folder) with every link in it
// followed, a link at its end included even when it leads nowhere; the part
// that does not exist yet is kept as written, "." and ".." resolved. More
// than 40 links in a row fail with kind `io` ("Too many levels of symbolic
// links"), naming the path.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);

// Whether `path`, resolved, lies at or below `root`, resolved.
Result<bool> resolves_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// `path` itself when it resolves at or below `root` (both resolved), else
// kind `refused` naming the path: "refusing to <action> <path>: it leads
// outside <root>". `action` is the verb of what was about to happen
// ("write", "delete", "read").
Status require_inside(const std::filesystem::path& root, const std::filesystem::path& path,
                      std::string_view action = "write");

// Refuses (kind `refused`, naming the link) a link at `folder` itself or at
// any component of `path` below it: inside a folder vorn owns whole no link
// is followed. `path` must lie lexically below `folder`; components that do
// not exist yet pass.
Status require_no_links_below(const std::filesystem::path& folder, const std::filesystem::path& path,
                              std::string_view action = "write");

}  // namespace vorn
