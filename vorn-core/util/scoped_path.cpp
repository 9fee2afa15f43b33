#include "vorn-core/util/scoped_path.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn {

namespace {

std::string shown(const fs::path& path) { return utf8::lossy(path.native()); }

VornError refusal(std::string_view action, const fs::path& path, std::string_view why) {
    return VornError::make(ErrorKind::refused, fmt::format("refusing to {} {}: {}", action, shown(path), why));
}

}  // namespace

Result<fs::path> resolve_links(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
    if (ec) return fail(io_error_at("resolve", path, ec));
    // Names still to walk, the next one last.
    std::vector<fs::path> pending;
    for (const fs::path& part : path_components(absolute.relative_path())) pending.push_back(part);
    std::ranges::reverse(pending);
    fs::path done = absolute.root_path();
    int links = 0;
    bool missing = false;
    while (!pending.empty()) {
        fs::path name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            done = done.parent_path();
            continue;
        }
        fs::path next = done / name;
        if (missing) {
            done = std::move(next);
            continue;
        }
        const fs::file_status status = fs::symlink_status(next, ec);
        if (ec || !fs::exists(status)) {
            // Nothing exists from here on: the rest is taken as written.
            missing = true;
            done = std::move(next);
            continue;
        }
        if (!fs::is_symlink(status)) {
            done = std::move(next);
            continue;
        }
        if (++links > 40) return fail(io_error_at("resolve", path, std::error_code(ELOOP, std::generic_category())));
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) return fail(io_error_at("resolve", path, ec));
        if (target.is_absolute()) done = target.root_path();
        std::vector<fs::path> parts = path_components(target.relative_path());
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
    }
    return done;
}

Result<bool> resolves_inside(const fs::path& root, const fs::path& path) {
    const fs::path base = VORN_TRY(resolve_links(root));
    const fs::path resolved = VORN_TRY(resolve_links(path));
    return lexical_rest(resolved, base).has_value();
}

Status require_inside(const fs::path& root, const fs::path& path, std::string_view action) {
    if (VORN_TRY(resolves_inside(root, path))) return {};
    return fail(refusal(action, path, fmt::format("it leads outside {}", shown(root)))
                    .with_hint("replace the link with a real file or folder inside the scope"));
}

Status require_no_links_below(const fs::path& folder, const fs::path& path, std::string_view action) {
    const auto rest = lexical_rest(path, folder);
    if (!rest) return fail(refusal(action, path, fmt::format("it is not below {}", shown(folder))));
    fs::path at = folder;
    std::vector<fs::path> steps{at};
    for (std::string_view name : split_path_text(*rest))
        if (!name.empty()) steps.push_back(at /= fs::path(std::string(name)));
    for (const fs::path& step : steps) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(step, ec);
        if (ec || !fs::exists(status)) return {};
        if (fs::is_symlink(status))
            return fail(refusal(action, step, "it is a symbolic link inside a folder that vorn installs")
                            .with_hint("replace the link with the file itself, or delete the capability with --force"));
    }
    return {};
}

}  // namespace vorn
