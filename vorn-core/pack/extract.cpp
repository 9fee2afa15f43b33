#include "vorn-core/pack/extract.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "vorn-core/util/relative_path.h"
#include "vorn-core/util/temp_folder.h"
#include "vorn-core/util/text_file.h"

namespace vorn::pack {

namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Missing, or an empty folder, passes. A link there is refused: the
// extraction could not take its place.
Status check_output(const fs::path& output) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(output, ec)))
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("pack extraction output is a symbolic link: {}", output.string())));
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
    if (ec) return fail(io_error_at("create", parent, ec));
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
        VORN_TRY(write_text_file(destination, c->bytes));
    }

    // The staging folder stays owned, and is removed on failure, until the
    // rename has put it in place.
    if (fs::exists(target, ec) && ::rmdir(target.c_str()) != 0)
        return fail(io_error_at("remove", target, last_error()));
    if (::rename(staging.path().c_str(), target.c_str()) != 0) return fail(io_error_at("write", target, last_error()));
    staging.release();
    return selected.size();
}

}  // namespace vorn::pack
