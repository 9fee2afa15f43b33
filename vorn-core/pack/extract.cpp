#include "vorn-core/pack/extract.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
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

// The prefix without trailing "/" and with exactly one.
std::string match_prefix(std::string_view prefix) {
    std::string match(prefix);
    while (!match.empty() && match.back() == '/') match.pop_back();
    match += '/';
    return match;
}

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

// The paths, in order, of the files of `paths` under `match`, relative to
// it: none is "no files under"; then the output is checked.
Result<std::vector<std::string_view>> select_files(const std::vector<std::string_view>& paths, const std::string& match,
                                                   const fs::path& output) {
    std::vector<std::string_view> selected;
    for (std::string_view path : paths)
        if (path.starts_with(match)) selected.push_back(path.substr(match.size()));
    if (selected.empty()) {
        return fail(
            VornError::make(ErrorKind::not_found, fmt::format("pack artifact contains no files under {}", match)));
    }
    VORN_TRY(check_output(output));
    return selected;
}

constexpr std::string_view kExtractPrefix = "vorn-extract-";

// The staging folder beside the output: files are written into it, and it
// becomes the output at `finish`; until then it goes with what it holds.
class Staging {
public:
    static Result<Staging> begin(const fs::path& output) {
        fs::path target = without_trailing_slash(output);
        fs::path parent = target.parent_path();
        if (parent.empty()) parent = ".";
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return fail(io_error_at("create", parent, ec));
        // What an extraction killed outright left beside its output goes first.
        TempFolder::remove_stale(parent, kExtractPrefix);
        auto created = TempFolder::create_owned(parent, kExtractPrefix, FolderMode::new_folder);
        if (!created) {
            VornError e = std::move(created).error();
            e.message = fmt::format("{} at path {}", e.message, (parent / "vorn-extract-XXXXXX").string());
            return fail(std::move(e));
        }
        return Staging(std::move(*created), std::move(target));
    }

    // A new file at `relative` inside the staging folder, once the path is
    // checked plain.
    Result<FileWriter> create(std::string_view relative) const {
        const fs::path destination = folder_.path() / VORN_TRY(validate_relative_path(relative));
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return fail(VornError::from_io(ec));
        return FileWriter::create(destination);
    }

    // The staging folder renamed to the output (an empty folder there first removed).
    Status finish() {
        std::error_code ec;
        if (fs::exists(target_, ec) && ::rmdir(target_.c_str()) != 0)
            return fail(io_error_at("remove", target_, last_error()));
        // The staging folder stays owned, and is removed on failure, until
        // the rename has put it in place.
        if (::rename(folder_.path().c_str(), target_.c_str()) != 0)
            return fail(io_error_at("write", target_, last_error()));
        (void)folder_.release();
        return {};
    }

private:
    Staging(TempFolder folder, fs::path target) : folder_(std::move(folder)), target_(std::move(target)) {}
    TempFolder folder_;
    fs::path target_;
};

// Writes the bodies under the prefix into a staging folder as they are read.
// A refusal found in the metadata is kept until the whole artifact verified,
// and then nothing is written at all.
class ExtractBodies : public BodyReceiver {
public:
    ExtractBodies(std::string match, const fs::path& output, const MetadataCheck& check)
        : match_(std::move(match)), output_(output), check_(check) {}

    Status begin(const PackArtifactMetadata& metadata) override {
        auto planned = plan(metadata);
        if (!planned) refusal_ = std::move(planned).error();
        return {};
    }
    Result<bool> open(const PackArtifactFile& file) override {
        if (!staging_ || !file.path.starts_with(match_)) return false;
        current_.emplace(VORN_TRY(staging_->create(relative_[written_])));
        return true;
    }
    Status take(std::string_view part) override { return current_->write(part); }
    Status end() override {
        VORN_TRY(current_->close());
        current_.reset();
        ++written_;
        return {};
    }

    // After the artifact verified: the refusal, or the staging folder moved
    // into place and the number of files written.
    Result<std::size_t> finish() {
        if (refusal_) return fail(std::move(*refusal_));
        VORN_TRY(staging_->finish());
        return written_;
    }

private:
    Status plan(const PackArtifactMetadata& metadata) {
        if (check_) VORN_TRY(check_(metadata));
        std::vector<std::string_view> paths;
        paths.reserve(metadata.files.size());
        for (const PackArtifactFile& f : metadata.files) paths.push_back(f.path);
        const std::vector<std::string_view> selected = VORN_TRY(select_files(paths, match_, output_));
        Staging staging = VORN_TRY(Staging::begin(output_));
        // Every path checked before the first body is written.
        for (std::string_view path : selected) relative_.push_back(VORN_TRY(validate_relative_path(path)));
        staging_.emplace(std::move(staging));
        return {};
    }

    std::string match_;
    const fs::path& output_;
    const MetadataCheck& check_;
    std::optional<VornError> refusal_;
    std::vector<std::string> relative_;
    std::optional<Staging> staging_;
    std::optional<FileWriter> current_;
    std::size_t written_ = 0;
};

}  // namespace

Result<std::size_t> extract_prefix(const PackArtifact& artifact, std::string_view prefix, const fs::path& output) {
    const std::string match = match_prefix(prefix);
    std::vector<std::string_view> paths;
    paths.reserve(artifact.contents.size());
    for (const PackArtifactContent& c : artifact.contents) paths.push_back(c.path);
    const std::vector<std::string_view> relative = VORN_TRY(select_files(paths, match, output));

    Staging staging = VORN_TRY(Staging::begin(output));
    std::size_t written = 0;
    for (const PackArtifactContent& c : artifact.contents) {
        if (!c.path.starts_with(match)) continue;
        FileWriter file = VORN_TRY(staging.create(relative[written++]));
        VORN_TRY(file.write(c.bytes));
        VORN_TRY(file.close());
    }
    VORN_TRY(staging.finish());
    return written;
}

Result<ExtractedArtifact> extract_artifact(const fs::path& path, std::string_view prefix, const fs::path& output,
                                           const MetadataCheck& check) {
    ExtractBodies bodies(match_prefix(prefix), output, check);
    VerifiedArtifact verified = VORN_TRY(stream_artifact(path, bodies));
    const std::size_t written = VORN_TRY(bodies.finish());
    return ExtractedArtifact{std::move(verified.metadata), std::move(verified.sha256), written};
}

}  // namespace vorn::pack
