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

Result<fs::path> resolve_links(const fs::path& path) { return resolve_links(path, nullptr); }

Result<fs::path> resolve_links(const fs::path& path, LinkMemo* memo) {
    std::error_code ec;
    fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
    if (ec) return fail(io_error_at("resolve", path, ec));
    const std::vector<fs::path> parts = path_components(absolute.relative_path());
    fs::path done = absolute.root_path();
    int links = 0;
    bool missing = false;
    // keys[k]: the first k + 1 names as written, below the root.
    std::vector<std::string> keys;
    std::size_t start = 0;
    if (memo != nullptr) {
        std::string key = absolute.root_path().native();
        for (const fs::path& part : parts) {
            if (!key.empty() && key.back() != '/') key += '/';
            key += part.native();
            keys.push_back(key);
        }
        for (std::size_t k = keys.size(); k > 0; --k) {
            const auto found = memo->prefixes.find(keys[k - 1]);
            if (found == memo->prefixes.end()) continue;
            done = found->second.done;
            missing = found->second.missing;
            links = found->second.links;
            start = k;
            break;
        }
    }
    // Names still to walk, the next one last.
    std::vector<fs::path> pending(parts.begin() + static_cast<std::ptrdiff_t>(start), parts.end());
    std::ranges::reverse(pending);
    // A prefix of the names as written is walked once the stack is back to
    // the names after it: its state is remembered then.
    // How many names on top of the stack come from links, not from `path`.
    std::size_t extra = 0;
    auto remember = [&] {
        if (memo == nullptr || extra > 0) return;
        const std::size_t walked = parts.size() - pending.size();
        if (walked > start) memo->prefixes.try_emplace(keys[walked - 1], LinkMemo::Walked{done, missing, links});
    };
    while (!pending.empty()) {
        fs::path name = std::move(pending.back());
        pending.pop_back();
        if (extra > 0) --extra;
        if (name == ".") {
            remember();
            continue;
        }
        if (name == "..") {
            done = done.parent_path();
            remember();
            continue;
        }
        fs::path next = done / name;
        if (missing) {
            done = std::move(next);
            remember();
            continue;
        }
        const fs::file_status status = fs::symlink_status(next, ec);
        if (ec || !fs::exists(status)) {
            // Nothing exists from here on: the rest is taken as written.
            missing = true;
            done = std::move(next);
            remember();
            continue;
        }
        if (!fs::is_symlink(status)) {
            done = std::move(next);
            remember();
            continue;
        }
        if (++links > 40) return fail(io_error_at("resolve", path, std::error_code(ELOOP, std::generic_category())));
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) return fail(io_error_at("resolve", path, ec));
        if (target.is_absolute()) done = target.root_path();
        const std::vector<fs::path> through = path_components(target.relative_path());
        for (auto it = through.rbegin(); it != through.rend(); ++it) pending.push_back(*it);
        extra += through.size();
        remember();
    }
    return done;
}

Result<bool> resolves_inside(const fs::path& root, const fs::path& path, LinkMemo* memo) {
    const fs::path base = VORN_TRY(resolve_links(root, memo));
    const fs::path resolved = VORN_TRY(resolve_links(path, memo));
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
