#include "vorn-core/util/scoped_path.h"

#include <algorithm>
#include <cerrno>
#include <forward_list>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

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

namespace {

// Appends the names of `text` after its root as a walk takes them: empty
// names dropped, "." kept only as the first.
void append_names(std::string_view text, std::vector<std::string_view>& out) {
    bool first = true;
    while (!text.empty()) {
        const std::size_t slash = text.find('/');
        const std::string_view name = text.substr(0, slash);
        text.remove_prefix(slash == std::string_view::npos ? text.size() : slash + 1);
        if (name.empty() || (name == "." && !first)) continue;
        out.push_back(name);
        first = false;
    }
}

// The text of resolve_links(path, memo). Every path this gives is "/" or
// "/"-joined plain names: no empty name, no "." and no "..".
Result<std::string> resolve_text(const fs::path& path, LinkMemo* memo) {
    std::error_code ec;
    std::string absolute;
    if (path.is_absolute()) {
        absolute = path.native();
    } else {
        const fs::path current = fs::current_path(ec);
        if (ec) return fail(io_error_at("resolve", path, ec));
        absolute = (current / path).native();
    }
    std::vector<std::string_view> parts;
    append_names(absolute, parts);
    std::string done = "/";
    int links = 0;
    bool missing = false;
    // The first k + 1 names as written, below the root, are key[0, ends[k]).
    std::string key;
    std::vector<std::size_t> ends;
    std::size_t start = 0;
    if (memo != nullptr) {
        key = "/";
        ends.reserve(parts.size());
        for (std::string_view part : parts) {
            if (key.back() != '/') key += '/';
            key += part;
            ends.push_back(key.size());
        }
        for (std::size_t k = parts.size(); k > 0; --k) {
            const auto found = memo->prefixes.find(std::string_view(key).substr(0, ends[k - 1]));
            if (found == memo->prefixes.end()) continue;
            done = found->second.done;
            missing = found->second.missing;
            links = found->second.links;
            start = k;
            break;
        }
    }
    // Names still to walk, the next one last; the targets of links read on
    // the way hold the names that come from them.
    std::vector<std::string_view> pending(parts.begin() + static_cast<std::ptrdiff_t>(start), parts.end());
    std::ranges::reverse(pending);
    std::forward_list<std::string> targets;
    // A prefix of the names as written is walked once the stack is back to
    // the names after it: its state is remembered then.
    // How many names on top of the stack come from links, not from `path`.
    std::size_t extra = 0;
    auto remember = [&] {
        if (memo == nullptr || extra > 0) return;
        const std::size_t walked = parts.size() - pending.size();
        if (walked > start)
            memo->prefixes.try_emplace(key.substr(0, ends[walked - 1]), LinkMemo::Walked{done, missing, links});
    };
    std::string next;
    while (!pending.empty()) {
        const std::string_view name = pending.back();
        pending.pop_back();
        if (extra > 0) --extra;
        if (name == ".") {
            remember();
            continue;
        }
        if (name == "..") {
            const std::size_t slash = done.rfind('/');
            done.resize(slash == 0 ? 1 : slash);
            remember();
            continue;
        }
        next = done;
        if (next.back() != '/') next += '/';
        next += name;
        struct stat st {};
        // Once a name does not exist, the rest is taken as written.
        if (!missing && ::lstat(next.c_str(), &st) != 0) missing = true;
        if (missing || !S_ISLNK(st.st_mode)) {
            std::swap(done, next);
            remember();
            continue;
        }
        if (++links > 40) return fail(io_error_at("resolve", path, std::error_code(ELOOP, std::generic_category())));
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) return fail(io_error_at("resolve", path, ec));
        if (target.is_absolute()) done = "/";
        targets.push_front(target.native());
        std::vector<std::string_view> through;
        append_names(targets.front(), through);
        pending.insert(pending.end(), through.rbegin(), through.rend());
        extra += through.size();
        remember();
    }
    return done;
}

}  // namespace

Result<fs::path> resolve_links(const fs::path& path) { return resolve_links(path, nullptr); }

Result<fs::path> resolve_links(const fs::path& path, LinkMemo* memo) {
    return fs::path(VORN_TRY(resolve_text(path, memo)));
}

Result<bool> resolves_inside(const fs::path& root, const fs::path& path, LinkMemo* memo) {
    const std::string base = VORN_TRY(resolve_text(root, memo));
    const std::string resolved = VORN_TRY(resolve_text(path, memo));
    // Both are plain "/"-joined names: being at or below is a prefix that
    // ends at a separator.
    return base == "/" ||
           (resolved.starts_with(base) && (resolved.size() == base.size() || resolved[base.size()] == '/'));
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
