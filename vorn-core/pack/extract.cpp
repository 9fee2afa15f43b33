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

VornError io_error(int err) { return VornError::from_io(std::error_code(err, std::generic_category())); }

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
    auto created = TempFolder::create(parent, "vorn-extract-", FolderMode::new_folder);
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

    if (fs::exists(target, ec) && ::rmdir(target.c_str()) != 0) return fail(io_error(errno));
    const fs::path staged = staging.release();
    if (::rename(staged.c_str(), target.c_str()) != 0) return fail(io_error(errno));
    return selected.size();
}

}  // namespace vorn::pack
