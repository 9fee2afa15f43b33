// Keeping the files vorn writes, rewrites or deletes inside their scope: a
// path is checked where it leads once every link in it is followed, not only
// by its text, and no link is followed inside a folder vorn owns whole.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vorn-core/model/error.h"

namespace vorn {

// `path` (made absolute against the current folder) with every link in it
// followed, a link at its end included even when it leads nowhere; the part
// that does not exist yet is kept as written, "." and ".." resolved. More
// than 40 links in a row fail with kind `io` ("Too many levels of symbolic
// links"), naming the path.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);

// Where the folder prefixes of paths resolved during one run lead, so that
// paths sharing a prefix look at it once. Keyed by the prefix as written;
// it takes the file system as it was when a prefix was first resolved, so
// it lives no longer than one read-only pass (a report, a check).
class LinkMemo {
public:
    struct Walked {
        std::string done;      // where the prefix leads
        bool missing = false;  // whether part of it does not exist
        int links = 0;         // links followed on the way
    };
    // Looked up by the text of a prefix, without making a string of it.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, Walked, Hash, std::equal_to<>> prefixes;
};

// resolve_links(path), reusing and filling `memo` when it is not null.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path, LinkMemo* memo);

// Whether `path`, resolved, lies at or below `root`, resolved.
Result<bool> resolves_inside(const std::filesystem::path& root, const std::filesystem::path& path,
                             LinkMemo* memo = nullptr);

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
