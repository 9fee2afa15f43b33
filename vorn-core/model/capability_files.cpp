// The source files of a capability folder: which files an install copies,
// each a regular file inside the folder reached without symbolic links.
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-core/model/manifest.h"
#include "vorn-core/util/file_contents.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/relative_path.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

std::string_view strip_dot_slash(std::string_view text) {
    while (text.starts_with("./")) text.remove_prefix(2);
    return text;
}

// Paths compare by their components ("a//b" equals "a/b").
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) { return a.compare(b) == 0; }

// `path` relative to `root` when it lies below it, else `path` itself.
std::filesystem::path relative_to_root(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return path;
    }
    std::filesystem::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}

}  // namespace

std::string shown_source_path(const std::filesystem::path& path) {
    return utf8::escape_debug(path.native(), false, utf8::InvalidBytes::hex);
}

Status check_source_name(const std::filesystem::path& path, std::string_view name) {
    if (name.find('\\') == std::string_view::npos) return {};
    return fail(VornError::make(ErrorKind::refused,
                                fmt::format("file names holding a backslash are not allowed in capability sources: {}",
                                            shown_source_path(path)))
                    .with_hint("rename it without the backslash; folders are separated by '/'"));
}

VornError special_source_file(const std::filesystem::path& path, std::filesystem::file_type type) {
    const std::string_view kind = type == std::filesystem::file_type::fifo     ? "a named pipe"
                                  : type == std::filesystem::file_type::socket ? "a socket"
                                                                               : "a device";
    return VornError::make(ErrorKind::refused,
                           fmt::format("special files are not allowed in capability sources: {} is {}",
                                       shown_source_path(path), kind))
        .with_hint("a capability folder holds only regular files and folders; move it out");
}

VornError linked_source_file(const std::filesystem::path& path) {
    return VornError::make(ErrorKind::refused, fmt::format("symbolic links are not allowed in capability sources: {}",
                                                           shown_source_path(path)));
}

Status open_source_file(const std::filesystem::path& root, std::string_view relative) {
    auto opened = open_regular_file_below(root, relative);
    if (opened) return {};
    const auto* io = dynamic_cast<const IoErrorSource*>(opened.error().source.get());
    if (io != nullptr && io->code().value() == ELOOP) {
        return fail(linked_source_file(root / std::filesystem::path(relative)));
    }
    return fail(std::move(opened).error());
}

Result<std::filesystem::path> contained_source_file(const std::filesystem::path& root, std::string_view listed) {
    auto relative = validate_relative_path(strip_dot_slash(listed));
    if (!relative) {
        return fail(
            VornError::make(ErrorKind::refused,
                            fmt::format("capability source path must stay inside the capability directory: '{}'",
                                        utf8::escape_debug(listed, false, utf8::InvalidBytes::hex)))
                .with_hint("list files by their path relative to vorn.toml, without '..' or a leading '/'"));
    }
    std::filesystem::path path = root;
    const auto pieces = split_path_text(*relative);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        path /= std::string(pieces[i]);
        VORN_TRY(check_source_name(path, pieces[i]));
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            const int err = errno;
            if (err != ENOENT && err != ENOTDIR) {
                return fail(VornError::make(ErrorKind::io, fmt::format("cannot read {}: {}", shown_source_path(path),
                                                                       std::generic_category().message(err))));
            }
            return fail(VornError::make(ErrorKind::not_found, fmt::format("capability source file not found: {}",
                                                                          shown_source_path(root / *relative))));
        }
        if (S_ISLNK(st.st_mode)) return fail(linked_source_file(path));
        if (i + 1 == pieces.size() && !S_ISREG(st.st_mode)) {
            return fail(VornError::usage(
                fmt::format("capability source must be a file, not a directory: {}", shown_source_path(path))));
        }
    }
    return path;
}

Result<std::vector<std::filesystem::path>> CapabilityManifest::source_files() const {
    std::vector<std::filesystem::path> out;
    for (const std::string& entry : files) out.push_back(VORN_TRY(contained_source_file(root, entry)));
    if (type == CapabilityType::tool && implementation) {
        std::filesystem::path entry = root / std::filesystem::path(strip_dot_slash(implementation->entrypoint));
        bool listed = false;
        for (const auto& p : out) listed = listed || same_path(p, entry);
        std::error_code ec;
        if (!listed && std::filesystem::exists(entry, ec)) {
            out.push_back(VORN_TRY(contained_source_file(root, implementation->entrypoint)));
        }
    }
    return out;
}

Result<std::vector<NamedContents>> CapabilityManifest::read_source_contents_with_names() const {
    std::vector<std::filesystem::path> paths = VORN_TRY(source_files());
    std::vector<NamedContents> out;
    std::vector<std::filesystem::path> kept;
    for (const auto& path : paths) {
        const std::string relative = relative_to_root(path, root).native();
        std::string name = utf8::lossy(relative);
        if (name.starts_with("src/")) name.erase(0, 4);
        bool skip = false;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i].first != name) continue;
            if (same_path(kept[i], path)) {
                skip = true;
                break;
            }
            return fail(VornError::make(ErrorKind::refused,
                                        fmt::format("capability '{}' lists two files that would install as '{}': {} "
                                                    "and {}",
                                                    id, name, kept[i].string(), path.string()))
                            .with_hint("rename one of them, or list only one"));
        }
        if (skip) continue;
        // Opened now so that an unreadable file is refused before anything
        // is written; its bytes are read when they are copied. Each open
        // follows no link below the folder: a file that a link replaced
        // since the walk looked at it is refused as a link is.
        VORN_TRY(open_source_file(root, relative));
        out.emplace_back(std::move(name), FileContents::of_file_below(root, relative));
        kept.push_back(path);
    }
    return out;
}

}  // namespace vorn
