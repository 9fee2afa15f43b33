#include "vorn-core/pack/artifact.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/relative_path.h"
#include "vorn-core/util/sha256.h"
#include "vorn-core/util/text_file.h"

namespace vorn::pack {

namespace {

constexpr std::string_view kMagic = "VORNPACK";
constexpr unsigned char kContainerVersion = 1;

VornError io_error(int err) { return VornError::from_io(std::error_code(err, std::generic_category())); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes `parts`, one after another, to a new "vorn-pack-XXXXXX" file in
// `folder` (mode 0600 from mkstemp) and renames it to `output`; the temporary
// file never outlives a failure.
Status place_file(const std::filesystem::path& folder, const std::filesystem::path& output,
                  const std::vector<std::string_view>& parts) {
    std::string temp = (folder / "vorn-pack-XXXXXX").string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const int err = errno;
        VornError e = io_error(err);
        e.message = fmt::format("{} at path {}", e.message, temp);
        return fail(std::move(e));
    }
    bool ok = true;
    for (std::string_view part : parts) ok = ok && write_all(fd, part);
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(io_error(err));
    }
    if (::rename(temp.c_str(), output.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return fail(io_error(err));
    }
    return {};
}

std::uint64_t read_be64(std::string_view bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

void append_be64(std::string& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

}  // namespace

Result<std::string> write_artifact(const std::filesystem::path& output, PackArtifactMetadata metadata,
                                   std::vector<PackArtifactContent> contents) {
    std::error_code ec;
    if (std::filesystem::exists(output, ec)) {
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("refusing to overwrite existing pack artifact: {}", output.string())));
    }
    ContentMap map;
    for (PackArtifactContent& c : contents) {
        VORN_TRY(validate_relative_path(c.path));
        auto [it, inserted] = map.try_emplace(std::move(c.path));
        if (!inserted) return fail(VornError::usage(fmt::format("duplicate pack artifact path: {}", it->first)));
        it->second = std::move(c.bytes);
    }
    contents.clear();

    metadata.files.clear();
    metadata.files.reserve(map.size());
    for (const auto& [path, bytes] : map) {
        metadata.files.push_back({path, sha256_hex(bytes), bytes.size()});
    }
    const std::string encoded = VORN_TRY(encode_metadata_compact(metadata));
    if (encoded.size() > kMaxArtifactMetadataBytes)
        return fail(VornError::usage("pack artifact metadata is too large"));

    // The image is written and hashed part by part, never copied whole.
    std::string header(kMagic);
    header += static_cast<char>(kContainerVersion);
    append_be64(header, encoded.size());
    std::vector<std::string_view> parts{header, encoded};
    parts.reserve(map.size() + 2);
    for (const auto& [path, bytes] : map) parts.push_back(bytes);
    Sha256 image;
    for (std::string_view part : parts) image.update(part);
    const std::string digest = image.finish_hex();

    std::filesystem::path folder = output.parent_path();
    if (folder.empty()) folder = ".";
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(VornError::from_io(ec));
    VORN_TRY(place_file(folder, output, parts));
    return digest;
}

Result<PackArtifact> read_artifact(const std::filesystem::path& path) {
    auto bytes = read_regular_file(path, SIZE_MAX);
    if (!bytes) {
        return fail(VornError::make(
            ErrorKind::io, fmt::format("could not read pack artifact {}: {}", path.string(), bytes.error().message)));
    }
    return read_artifact_bytes(*bytes);
}

Result<PackArtifact> read_artifact_bytes(std::string_view bytes) {
    if (bytes.size() < kArtifactHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic ||
        static_cast<unsigned char>(bytes[8]) != kContainerVersion) {
        return fail(VornError::corrupt("invalid pack artifact header"));
    }
    const std::uint64_t length = read_be64(bytes.substr(9, 8));
    if (length > kMaxArtifactMetadataBytes || length > bytes.size() - kArtifactHeaderBytes) {
        return fail(VornError::corrupt("invalid pack artifact metadata length"));
    }
    const std::string_view stored = bytes.substr(kArtifactHeaderBytes, static_cast<std::size_t>(length));
    PackArtifact artifact;
    artifact.metadata = VORN_TRY(read_metadata(stored));
    VORN_TRY(validate_artifact_metadata(artifact.metadata));
    if (VORN_TRY(encode_metadata_compact(artifact.metadata)) != stored) {
        return fail(VornError::corrupt("pack artifact metadata is not canonically encoded"));
    }

    std::size_t position = kArtifactHeaderBytes + stored.size();
    artifact.contents.reserve(artifact.metadata.files.size());
    for (const PackArtifactFile& f : artifact.metadata.files) {
        // Compared against what is left, so a size near 2^64 cannot wrap.
        if (f.size > bytes.size() - position) {
            return fail(VornError::corrupt(fmt::format("truncated pack artifact file: {}", f.path)));
        }
        const std::string_view body = bytes.substr(position, static_cast<std::size_t>(f.size));
        if (sha256_hex(body) != f.sha256) {
            return fail(VornError::corrupt(fmt::format("pack artifact hash mismatch for {}", f.path)));
        }
        artifact.contents.push_back({f.path, std::string(body)});
        position += body.size();
    }
    if (position != bytes.size()) return fail(VornError::corrupt("pack artifact contains trailing data"));
    artifact.sha256 = sha256_hex(bytes);
    return artifact;
}

Status insert_content(ContentMap& map, std::string path, std::string bytes) {
    auto [it, inserted] = map.try_emplace(std::move(path));
    if (!inserted) return fail(VornError::corrupt(fmt::format("duplicate pack artifact path: {}", it->first)));
    it->second = std::move(bytes);
    return {};
}

std::string normalize_path(const std::filesystem::path& path) { return path_text(path.native()); }

}  // namespace vorn::pack
