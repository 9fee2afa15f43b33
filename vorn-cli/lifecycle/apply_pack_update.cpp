#include "vorn-cli/lifecycle/apply_pack_update.h"

#include <algorithm>
#include <system_error>

#include <dirent.h>
#include <fmt/format.h>
#include <unistd.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/lifecycle/capability_index.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

bool ComponentOrder::operator()(const std::string& a, const std::string& b) const { return component_less(a, b); }

namespace {

// Two paths name the same place once "." and ".." are resolved by their
// text and trailing separators dropped.
bool same_place(const fs::path& a, const fs::path& b) {
    return path_components(a.lexically_normal()) == path_components(b.lexically_normal());
}

VornError not_vorns(std::string_view what, std::string_view recorded, std::string_view id, std::string_view harness,
                    std::string_view expected) {
    return VornError::make(ErrorKind::refused,
                           fmt::format("refusing to update a pack through {} '{}' recorded for '{}' on agent '{}': "
                                       "vorn installs it at '{}'",
                                       what, recorded, id, harness, expected))
        .with_hint("vorn.lock was changed by hand; restore the path vorn recorded, then run the command again");
}

Status check_target(const fs::path& root, std::string_view id, const CapabilityLockEntry& entry,
                    std::string_view harness, const TargetLockEntry& target) {
    const auto kind = adapter_kind_from_id(harness);
    if (!kind) return fail(VornError::usage(fmt::format("unknown harness '{}'", harness)));
    const AgentAdapter& adapter = adapter_for(*kind);

    if (!target.installed_path.empty()) {
        const std::string own = fmt::format("{}/{}/{}", adapter.dir_prefix(), type_folder(entry.type), id);
        const fs::path folder = absolutize(root, target.installed_path);
        if (!same_place(folder, root / own)) return fail(not_vorns("installed path", target.installed_path, id, harness, own));
        VORN_TRY(require_inside(root, folder, "delete"));
        // The folder is vorn's whole: a link there is never followed.
        VORN_TRY(require_no_links_below(folder, folder, "delete"));
    }
    const std::string_view settings = adapter.hook_settings_relpath();
    for (const ManagedHook& hook : target.managed_hooks) {
        const fs::path path = absolutize(root, hook.settings_path);
        if (!same_place(path, root / settings))
            return fail(not_vorns("hook settings path", hook.settings_path, id, harness, settings));
        VORN_TRY(require_inside(root, path, "write"));
    }
    if (target.managed_mcp_entry) {
        const std::string_view config = adapter.mcp_config_relpath();
        const std::string& recorded = target.managed_mcp_entry->config_path;
        const fs::path path = absolutize(root, recorded);
        if (!same_place(path, root / config))
            return fail(not_vorns("MCP configuration path", recorded, id, harness, config));
        VORN_TRY(require_inside(root, path, "write"));
    }
    return {};
}

Status check_entry(const fs::path& root, const Lockfile& lockfile, std::string_view id) {
    const auto found = lockfile.capabilities.find(std::string(id));
    if (found == lockfile.capabilities.end()) return {};
    for (const auto& [harness, target] : found->second.targets)
        VORN_TRY(check_target(root, id, found->second, harness, target));
    return {};
}

std::string shown(const fs::path& path) { return utf8::lossy(path.native()); }

}  // namespace

Status check_pack_records(const fs::path& root, const Lockfile& lockfile, const std::vector<std::string>& members) {
    for (const std::string& id : members) VORN_TRY(check_entry(root, lockfile, id));
    return check_entry(root, lockfile, kCapabilityIndexId);
}

Status collect_project_tree(const fs::path& root, const fs::path& folder, ProjectPaths& owned) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec) return fail(io_error_at("list", folder, ec));
    std::ranges::sort(entries, [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    for (const fs::path& entry : entries) {
        const fs::file_status status = fs::symlink_status(entry, ec);
        if (ec) return fail(io_error_at("read", entry, ec));
        if (fs::is_regular_file(status)) {
            const auto relative = lexical_rest(entry, root);
            if (!relative || relative->empty())
                return fail(VornError::make(ErrorKind::io,
                                            fmt::format("{} does not lie below {}", shown(entry), shown(root))));
            owned.insert(*relative);
        } else if (fs::is_directory(status)) {
            VORN_TRY(collect_project_tree(root, entry, owned));
        }
    }
    return {};
}

void remove_empty_parents(const fs::path& path, const fs::path& root) {
    fs::path current = path;
    for (;;) {
        fs::path parent = current.parent_path();
        if (parent.empty() || parent == current || same_place(parent, root)) return;
        const auto below = lexical_rest(parent, root);
        if (!below || below->empty()) return;
        const Result<bool> inside = resolves_inside(root, parent);
        if (!inside || !*inside) return;
        DIR* dir = ::opendir(parent.c_str());
        if (dir == nullptr) return;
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
        // rmdir never follows a link at the folder's own name.
        if (!empty || ::rmdir(parent.c_str()) != 0) return;
        current = std::move(parent);
    }
}

}  // namespace vorn::cli
