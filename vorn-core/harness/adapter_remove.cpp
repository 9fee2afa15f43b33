// Removal of an installed capability from one harness: its recorded hook
// registrations and MCP entry, its folder, and the folders it leaves empty.
#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-core/harness/adapter.h"
#include "vorn-core/harness/prune.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/scope_journal.h"
#include "vorn-core/util/scoped_path.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A harness or type folder name: one or more plain names.
Status check_folder_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) {
        return fail(VornError::make(ErrorKind::internal, fmt::format("invalid harness folder '{}'", name)));
    }
    return {};
}

}  // namespace

Result<std::vector<std::string>> AgentAdapter::remove(std::string_view id, const fs::path& root,
                                                      const InstalledParts& parts) const {
    VORN_TRY(validate_capability_id(id));
    std::vector<std::string> notes;
    // The entries that run a file of the folder removed here are the
    // capability's, however they were re-spelled.
    const HookFolder own{root, (root / dir_prefix() / type_folder(parts.type) / std::string(id)).lexically_normal(),
                         std::string(id), parts.scope_hooks};
    if (auto note = VORN_TRY(remove_hook_settings(own, parts.hooks))) notes.push_back(std::move(*note));
    if (parts.mcp_entry) VORN_TRY(remove_mcp_server(root / mcp_config_relpath(), id));
    if (parts.folder) VORN_TRY(remove_dir(root, dir_prefix(), type_folder(parts.type), id));
    return notes;
}

Status AgentAdapter::remove_dir(const fs::path& root, std::string_view harness_dir, std::string_view kind_dir,
                                std::string_view id) const {
    VORN_TRY(validate_capability_id(id));
    VORN_TRY(check_folder_name(harness_dir));
    VORN_TRY(check_folder_name(kind_dir));
    // Links on the way to the capability's folder (a linked harness or type
    // folder) are followed when they lead to a folder inside the scope, as
    // the install followed them; a link at the folder itself is removed, never
    // followed, and so is any link inside it.
    const fs::path target = root / harness_dir / kind_dir / id;
    VORN_TRY(require_inside(root, target.parent_path(), "delete"));
    // A link there is removed itself; a folder with all it holds.
    if (exists_following_links(target)) VORN_TRY(journal_remove(target));
    prune_emptied_folders(root, target);
    return {};
}

}  // namespace vorn
