#include "vorn-core/util/temp_folder.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

Result<std::filesystem::path> system_temp_folder() {
    const char* value = std::getenv("TMPDIR");
    const bool set = value != nullptr && *value != '\0';
    const std::filesystem::path folder = set ? value : "/tmp";
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
    if (!ec && !std::filesystem::is_directory(resolved, ec) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        const std::string shown = utf8::lossy(folder.native());
        return fail(VornError::make(
            ErrorKind::io, set ? fmt::format("cannot use TMPDIR '{}' as the temporary folder: {}", shown, ec.message())
                               : fmt::format("cannot use {} as the temporary folder: {}", shown, ec.message())));
    }
    return resolved;
}

namespace {

// Creates `tmpl` (ending in "XXXXXX") as a new folder with 0777 less the
// umask, the Xs replaced by random letters or digits; false with errno set.
bool make_folder_from_template(std::string& tmpl) {
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    const std::size_t at = tmpl.size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = at; i < tmpl.size(); ++i) tmpl[i] = kLetters[pick(random)];
        if (::mkdir(tmpl.c_str(), 0777) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

Result<TempFolder> TempFolder::create(const std::filesystem::path& parent, std::string_view prefix, FolderMode mode) {
    const std::filesystem::path dir = parent.empty() ? VORN_TRY(system_temp_folder()) : parent;
    std::string tmpl = (dir / (std::string(prefix) + "XXXXXX")).string();
    const bool made =
        mode == FolderMode::private_ ? ::mkdtemp(tmpl.data()) != nullptr : make_folder_from_template(tmpl);
    if (!made) return fail(io_error_at("create a folder in", dir, std::error_code(errno, std::generic_category())));
    return TempFolder(std::filesystem::path(tmpl));
}

Result<TempFolder> TempFolder::create_owned(const std::filesystem::path& parent, std::string_view prefix,
                                            FolderMode mode) {
    return create(parent, std::string(prefix) + std::to_string(::getpid()) + "-", mode);
}

void TempFolder::remove_stale(const std::filesystem::path& parent, std::string_view prefix) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        long pid = 0;
        const auto [end, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (parsed != std::errc() || end == rest.data() || *end != '-' || pid <= 0) continue;
        std::error_code stat_ec;
        if (!fs::is_directory(it->symlink_status(stat_ec))) continue;
        const bool gone = ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        const auto changed = fs::last_write_time(it->path(), stat_ec);
        const bool old = !stat_ec && now - changed > std::chrono::hours(1);
        if (pid == ::getpid() || !(gone || old)) continue;
        std::error_code remove_ec;
        fs::remove_all(it->path(), remove_ec);
    }
}

TempFolder::~TempFolder() { remove(); }

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

std::filesystem::path TempFolder::release() {
    auto p = std::move(path_);
    path_.clear();
    return p;
}

void TempFolder::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
}

Status TempFolder::move_into(const std::filesystem::path& root, const std::filesystem::path& target,
                             std::string_view prefix) {
    namespace fs = std::filesystem;
    VORN_TRY(require_inside(root, target));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(io_error_at("create", target.parent_path(), ec));
    std::optional<TempFolder> replaced;
    if (fs::exists(fs::symlink_status(target, ec))) {
        replaced = VORN_TRY(create_owned(path_.parent_path(), prefix));
        fs::rename(target, replaced->path() / "old", ec);
        if (ec) return fail(io_error_at("move aside", target, ec));
    }
    fs::rename(path_, target, ec);
    if (ec) return fail(io_error_at(fmt::format("move {} to", relative_or_absolute_fs(path_, root)), target, ec));
    release();
    return {};
}

}  // namespace vorn
