#include "vorn-core/pack/extract.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "vorn-core/util/relative_path.h"
#include "vorn-core/util/temp_folder.h"

namespace vorn::pack {

namespace {

namespace fs = std::filesystem;

VornError io_error(int err) { return VornError::from_io(std::error_code(err, std::generic_category())); }

// Creates or truncates `path` (never through a link) and writes `bytes`.
Status write_new_file(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fail(io_error(errno));
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(io_error(err));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return fail(io_error(errno));
    return {};
}

// Missing, or an empty folder (links followed), passes.
Status check_output(const fs::path& output) {
    std::error_code ec;
    const fs::file_status st = fs::status(output, ec);
    if (!fs::exists(st)) return {};
    auto refused = [&] {
        return VornError::make(ErrorKind::refused,
                               fmt::format("pack extraction output must be missing or empty: {}", output.string()));
    };
    if (!fs::is_directory(st)) return fail(refused());
    fs::directory_iterator it(output, ec);
    if (ec) return fail(VornError::from_io(ec));
    if (it != fs::directory_iterator()) return fail(refused());
    return {};
}

// `output` without trailing separators, so that its parent is the folder it sits in.
fs::path without_trailing_slash(const fs::path& output) {
    std::string text = output.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

}  // namespace

Result<std::size_t> extract_prefix(const PackArtifact& artifact, std::string_view prefix, const fs::path& output) {
    std::string match(prefix);
    while (!match.empty() && match.back() == '/') match.pop_back();
    match += '/';

    std::vector<const PackArtifactContent*> selected;
    for (const PackArtifactContent& c : artifact.contents) {
        if (c.path.starts_with(match)) selected.push_back(&c);
    }
    if (selected.empty()) {
        return fail(
            VornError::make(ErrorKind::not_found, fmt::format("pack artifact contains no files under {}", match)));
    }
    VORN_TRY(check_output(output));

    const fs::path target = without_trailing_slash(output);
    fs::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(VornError::from_io(ec));
    auto created = TempFolder::create(parent, "vorn-extract-");
    if (!created) {
        VornError e = std::move(created).error();
        e.message = fmt::format("{} at path {}", e.message, (parent / "vorn-extract-XXXXXX").string());
        return fail(std::move(e));
    }
    TempFolder staging = std::move(*created);

    for (const PackArtifactContent* c : selected) {
        const std::string relative = VORN_TRY(validate_relative_path(std::string_view(c->path).substr(match.size())));
        const fs::path destination = staging.path() / relative;
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return fail(VornError::from_io(ec));
        VORN_TRY(write_new_file(destination, c->bytes));
    }

    if (fs::exists(target, ec) && ::rmdir(target.c_str()) != 0) return fail(io_error(errno));
    const fs::path staged = staging.release();
    if (::rename(staged.c_str(), target.c_str()) != 0) return fail(io_error(errno));
    return selected.size();
}

}  // namespace vorn::pack
