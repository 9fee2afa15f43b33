#include "vorn-core/harness/prune.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn-core/model/manifest.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/scoped_path.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// Whether `relative` (below the root) names a harness folder or a type
// folder in one.
bool kept_whole(const std::vector<std::string_view>& relative) {
    if (relative.size() == 1) return true;
    if (relative.size() != 2) return false;
    for (CapabilityType type : {CapabilityType::skill, CapabilityType::tool, CapabilityType::hook,
                                CapabilityType::mcp_server, CapabilityType::policy})
        if (relative[1] == type_folder(type)) return true;
    return false;
}

// Whether `folder` can be listed and holds nothing.
bool is_empty_folder(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool empty = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        empty = false;
        break;
    }
    if (errno != 0) empty = false;
    ::closedir(dir);
    return empty;
}

// Whether `relative` (the names of a folder below `top`) passes through a
// link, the folder itself included, or cannot be looked at.
bool reached_through_link(const fs::path& top, const std::vector<std::string_view>& relative) {
    fs::path step = top;
    for (std::string_view name : relative) {
        step /= name;
        struct stat st {};
        if (::lstat(step.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return true;
    }
    return false;
}

}  // namespace

void prune_emptied_folders(const fs::path& root, const fs::path& removed) {
    const fs::path top = root.lexically_normal();
    for (fs::path folder = removed.lexically_normal().parent_path();; folder = folder.parent_path()) {
        const auto below = lexical_rest(folder, top);
        if (!below || below->empty()) return;
        const std::vector<std::string_view> relative = split_path_text(*below);
        if (kept_whole(relative)) return;
        // A folder reached through a link belongs to whatever the link leads
        // to (another harness's folder, a shared one): it is never removed.
        if (reached_through_link(top, relative)) return;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        const Result<bool> inside = resolves_inside(top, folder);
        if (!inside || !*inside) return;
        if (!is_empty_folder(folder) || ::rmdir(folder.c_str()) != 0) return;
    }
}

}  // namespace vorn
