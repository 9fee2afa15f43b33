#include "vorn-core/util/fs_walk.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

VornError errno_error(int err) { return VornError::from_io(std::error_code(err, std::system_category())); }

struct FolderId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderId&) const = default;
};

class Walker {
public:
    explicit Walker(std::vector<WalkEntry>& out) : out_(out) {}

    // False once the walk has met a link or passed over an entry.
    bool plain() const { return plain_; }

    // Lists the folder at `full` (whose relative path is `relative`).
    Status walk(const std::string& full, const std::string& relative) {
        int fd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(errno_error(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            return fail(errno_error(err));
        }
        FolderId id{st.st_dev, st.st_ino};
        if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
            ::close(fd);  // a link loop: this folder is already being walked
            return {};
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            int err = errno;
            ::close(fd);
            return fail(errno_error(err));
        }
        ancestors_.push_back(id);
        // Read the whole listing first so that few descriptors stay open.
        std::vector<std::pair<std::string, unsigned char>> names;
        while (true) {
            errno = 0;
            dirent* e = ::readdir(dir);
            if (e == nullptr) {
                if (errno != 0) {
                    int err = errno;
                    ::closedir(dir);
                    ancestors_.pop_back();
                    return fail(errno_error(err));
                }
                break;
            }
            std::string_view name(e->d_name);
            if (name == "." || name == "..") continue;
            names.emplace_back(std::string(name), e->d_type);
        }
        ::closedir(dir);

        for (auto& [name, type] : names) {
            std::string child_full = full;
            if (child_full.empty() || child_full.back() != '/') child_full.push_back('/');
            child_full += name;
            std::string child_rel = relative.empty() ? name : relative + "/" + name;
            bool is_folder = false;
            bool is_file = false;
            bool enter = true;
            if (type == DT_DIR) {
                is_folder = true;
            } else if (type == DT_REG) {
                is_file = true;
            } else if (type == DT_LNK || type == DT_UNKNOWN) {
                struct stat target {};
                if (type == DT_LNK) plain_ = false;
                if (::stat(child_full.c_str(), &target) != 0) {
                    plain_ = false;
                    continue;  // dangling or unexaminable
                }
                is_folder = S_ISDIR(target.st_mode);
                is_file = S_ISREG(target.st_mode);
                struct stat self {};
                const bool linked =
                    type == DT_LNK || (::lstat(child_full.c_str(), &self) == 0 && S_ISLNK(self.st_mode));
                if (linked) plain_ = false;
                if (is_folder && linked) {
                    // A folder reached through links is entered once, so that
                    // links fanning out to one folder cannot multiply the walk.
                    FolderId linked{target.st_dev, target.st_ino};
                    enter = std::find(linked_.begin(), linked_.end(), linked) == linked_.end();
                    if (enter) linked_.push_back(linked);
                }
            }
            if (is_folder) {
                out_.push_back({child_rel, true});
                if (!enter) continue;
                if (auto s = walk(child_full, child_rel); !s) {
                    ancestors_.pop_back();
                    return s;
                }
            } else if (is_file) {
                out_.push_back({std::move(child_rel), false});
            } else {
                plain_ = false;  // a pipe, socket or device: passed over
            }
        }
        ancestors_.pop_back();
        return {};
    }

private:
    std::vector<WalkEntry>& out_;
    std::vector<FolderId> ancestors_;
    std::vector<FolderId> linked_;  // folders entered through a link
    bool plain_ = true;
};

// The byte used for ordering: "/" below every other byte, so that whole
// strings compare like their components.
inline unsigned rank(char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; }

}  // namespace

Result<std::vector<WalkEntry>> walk_tree(const std::filesystem::path& root, bool* plain) {
    std::vector<WalkEntry> out;
    Walker walker(out);
    VORN_TRY(walker.walk(root.string(), ""));
    if (plain != nullptr) *plain = walker.plain();
    return out;
}

Result<std::vector<std::string>> list_files(const std::filesystem::path& root) {
    auto entries = VORN_TRY(walk_tree(root));
    std::vector<std::string> files;
    files.reserve(entries.size());
    for (auto& e : entries) {
        if (!e.folder) files.push_back(std::move(e.relative));
    }
    return files;
}

bool is_repository_entry(std::string_view name) { return name == ".git"; }

bool in_repository_entry(std::string_view relative) {
    while (true) {
        const std::size_t slash = relative.find('/');
        if (is_repository_entry(relative.substr(0, slash))) return true;
        if (slash == std::string_view::npos) return false;
        relative.remove_prefix(slash + 1);
    }
}

Result<std::vector<std::filesystem::path>> repositories_below(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return found;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!is_repository_entry(it->path().filename().native())) continue;
        found.push_back(it->path().lexically_relative(folder));
        it.disable_recursion_pending();
    }
    if (ec) return fail(io_error_at("list", folder, ec));
    std::ranges::sort(found);
    return found;
}

bool component_less(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned x = rank(a[i]), y = rank(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

void sort_components(std::vector<std::string>& paths) {
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return component_less(a, b); });
}

std::string path_text(std::string_view relative) {
    std::string text = utf8::lossy(relative);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

Result<std::vector<std::string>> sorted_names(const std::filesystem::path& folder, std::size_t max_names) {
    const auto failed = [&](int err) {
        return fail(io_error_at("list", folder, std::error_code(err, std::generic_category())));
    };
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return failed(errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            if (names.size() == max_names) {
                ::closedir(dir);
                return fail(VornError::make(ErrorKind::refused,
                                            fmt::format("{} holds more than {} names", folder.string(), max_names)));
            }
            names.emplace_back(name);
        }
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return failed(err);
    std::sort(names.begin(), names.end());
    return names;
}

Status copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination) {
    auto entries = VORN_TRY(walk_tree(source));
    for (const auto& e : entries) {
        std::error_code ec;
        auto target = destination / e.relative;
        if (e.folder) {
            std::filesystem::create_directories(target, ec);
        } else {
            std::filesystem::copy_file(source / e.relative, target, std::filesystem::copy_options::overwrite_existing,
                                       ec);
        }
        if (ec) return fail(VornError::from_io(ec));
    }
    return {};
}

Status copy_executable_bits(const std::filesystem::path& source, const std::filesystem::path& destination) {
    namespace fs = std::filesystem;
    constexpr fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    for (const auto& relative : VORN_TRY(list_files(destination))) {
        std::error_code ec;
        const fs::file_status from = fs::status(source / relative, ec);
        if (ec || !fs::is_regular_file(from)) continue;
        const fs::perms bits = from.permissions() & exec;
        if (bits == fs::perms::none) continue;
        fs::permissions(destination / relative, bits, fs::perm_options::add, ec);
        if (ec) return fail(VornError::from_io(ec));
    }
    return {};
}

}  // namespace vorn
