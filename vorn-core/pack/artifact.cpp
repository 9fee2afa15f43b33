/*
 * Writes pack containers to disk and reads them back from a file or from memory. Writing sorts the
 * entries by path, measures them, checks and encodes the metadata, and only then streams header,
 * metadata and bodies into a temporary file that is renamed into place. Reading has two paths,
 * `read_artifact_file` for files and `check_image` for memory, which share the header and metadata
 * checks but each walk the bodies themselves. A change to the body checks or their order therefore
 * has to be made in both.
 */
#include "vorn-core/pack/artifact.h"

#include <algorithm>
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

// Loops because one `write` may take only part of the bytes: if 4 of 10 are taken, the next turn
// offers the other 6. An interrupted call is retried. On false, `errno` still holds the cause for
// the caller.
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

// Writes what `bytes` hands its sink to a new "vorn-pack-XXXXXX" file in
// `folder` (mode 0600 from mkstemp) and renames it to `output`; the temporary
// file never outlives a failure, the source's own included.
Status place_file(const std::filesystem::path& folder, const std::filesystem::path& output, const ByteSource& bytes) {
    std::string temp = (folder / "vorn-pack-XXXXXX").string();
    // `mkstemp` replaces the X's inside `temp`, so from here on it names the real file. Being in
    // the output's own folder keeps the later rename within one directory.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        // Copied at once, since building the message may change `errno`.
        const int err = errno;
        VornError e = io_error(err);
        e.message = fmt::format("{} at path {}", e.message, temp);
        return fail(std::move(e));
    }
    Status written = bytes([fd](std::string_view part) -> Status {
        if (!write_all(fd, part)) return fail(io_error(errno));
        return {};
    });
    // The descriptor is closed on failure too, but a close error counts only when the writing
    // succeeded, so the first error is the one reported. `close` can be where a delayed write
    // error first shows.
    if (::close(fd) != 0 && written) written = fail(io_error(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    if (::rename(temp.c_str(), output.c_str()) != 0) {
        // Saved before `unlink`, which may overwrite it.
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(io_error(err));
    }
    return {};
}

// The digest and size of `bytes`, read a piece at a time.
Result<PackArtifactFile> measure(std::string path, const FileContents& bytes) {
    Sha256 digest;
    std::uint64_t size = 0;
    // This sink never fails, so an error here comes from the source itself.
    VORN_TRY(bytes.read([&](std::string_view piece) -> Status {
        digest.update(piece);
        size += piece.size();
        return {};
    }));
    return PackArtifactFile{std::move(path), digest.finish_hex(), size};
}

VornError changed_while_written(const std::string& path, const FileContents& bytes) {
    const std::string shown = bytes.file() ? bytes.file()->string() : path;
    return VornError::make(ErrorKind::io, fmt::format("pack artifact file changed while it was written: {}", shown));
}

// Hands `bytes` on to `sink`, checking on the way that a file's are still
// the ones `file` describes (held bytes cannot change between two reads).
Status copy_body(const PackArtifactFile& file, const FileContents& bytes, const ByteSink& sink) {
    const bool from_file = bytes.file().has_value();
    Sha256 digest;
    std::uint64_t size = 0;
    VORN_TRY(bytes.read([&](std::string_view piece) -> Status {
        size += piece.size();
        // Checked before the piece is passed on, so the sink never gets more than the measured
        // size. With a size of 5 and pieces of 4 and 4, the second makes 8 and is refused
        // unwritten.
        if (size > file.size) return fail(changed_while_written(file.path, bytes));
        if (from_file) digest.update(piece);
        return sink(piece);
    }));
    // The size test catches a file that became shorter, the digest one that kept its length but
    // has other bytes.
    if (from_file && (size != file.size || digest.finish_hex() != file.sha256))
        return fail(changed_while_written(file.path, bytes));
    return {};
}

// Needs at least 8 bytes. The cast to unsigned keeps a byte of 0x80 or more from being
// sign-extended over the higher bits. Bytes ending in 01 02 after six zeros give 1 * 256 + 2 =
// 258.
std::uint64_t read_be64(std::string_view bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

// The inverse of `read_be64`, highest byte first: 258 is appended as six zero bytes, then 01 and
// 02.
void append_be64(std::string& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

}  // namespace

Result<std::string> write_artifact(const std::filesystem::path& output, PackArtifactMetadata metadata,
                                   std::vector<PackArtifactEntry> entries) {
    std::error_code ec;
    if (std::filesystem::exists(output, ec)) {
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("refusing to overwrite existing pack artifact: {}", output.string())));
    }
    // The map sorts by path, so the same entries give the same body order however the caller
    // listed them.
    EntryMap map;
    for (PackArtifactEntry& e : entries) {
        VORN_TRY(check_metadata_text("file path", e.path));
        // Only the error matters here; the rebuilt path is dropped and the entry goes on under the
        // path as given.
        VORN_TRY(validate_relative_path(e.path));
        auto [it, inserted] = map.try_emplace(std::move(e.path));
        // Names the path from the map, as `e.path` was handed over as an rvalue above.
        if (!inserted) return fail(VornError::usage(fmt::format("duplicate pack artifact path: {}", it->first)));
        it->second = std::move(e.bytes);
    }
    entries.clear();

    // Whatever list the caller supplied is discarded and rebuilt from the map, so `files` and
    // `map` have the same order and length.
    metadata.files.clear();
    metadata.files.reserve(map.size());
    // The first of the two reads. Sizes and digests must be known now because the metadata
    // precedes the bodies in the container.
    for (const auto& [path, bytes] : map) metadata.files.push_back(VORN_TRY(measure(path, bytes)));
    // Nothing is written that a reader would refuse.
    VORN_TRY(validate_artifact_metadata(metadata));
    const std::string encoded = VORN_TRY(encode_metadata_compact(metadata));
    // The same limit `metadata_length` applies when reading; exactly the maximum is accepted by
    // both.
    if (encoded.size() > kMaxArtifactMetadataBytes)
        return fail(VornError::usage("pack artifact metadata is too large"));

    // 8 bytes of magic, 1 of version and 8 of length make the 17 of `kArtifactHeaderBytes`.
    std::string header(kMagic);
    header += static_cast<char>(kContainerVersion);
    append_be64(header, encoded.size());

    std::filesystem::path folder = output.parent_path();
    // A bare file name has an empty parent, and creating directories needs a real path.
    if (folder.empty()) folder = ".";
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(VornError::from_io(ec));
    // The image is hashed as it is written, a piece at a time.
    Sha256 image;
    VORN_TRY(place_file(folder, output, [&](const ByteSink& write) -> Status {
        // Header, metadata and bodies all go through `put`, so the returned digest covers exactly
        // the bytes handed to the file, in their order.
        const ByteSink put = [&](std::string_view part) -> Status {
            image.update(part);
            return write(part);
        };
        VORN_TRY(put(header));
        VORN_TRY(put(encoded));
        auto file = metadata.files.begin();
        // Steps through `files` and `map` together, which pairs each body with its own record only
        // because both are in map order.
        for (const auto& [path, bytes] : map) VORN_TRY(copy_body(*file++, bytes, put));
        return {};
    }));
    return image.finish_hex();
}

Result<std::string> write_artifact(const std::filesystem::path& output, PackArtifactMetadata metadata,
                                   std::vector<PackArtifactContent> contents) {
    std::vector<PackArtifactEntry> entries;
    entries.reserve(contents.size());
    for (PackArtifactContent& c : contents) entries.push_back({std::move(c.path), FileContents(std::move(c.bytes))});
    return write_artifact(output, std::move(metadata), std::move(entries));
}

namespace {

// The metadata length from the first 17 bytes (fewer when the artifact is
// shorter) of an artifact of `total` bytes.
Result<std::size_t> metadata_length(std::string_view head, std::uint64_t total) {
    // The size test comes first: it keeps `head[8]` and the length bytes in range, and it means
    // `total` is at least 17, so the subtraction below cannot wrap.
    if (head.size() < kArtifactHeaderBytes || head.substr(0, kMagic.size()) != kMagic ||
        static_cast<unsigned char>(head[8]) != kContainerVersion) {
        return fail(VornError::corrupt("invalid pack artifact header"));
    }
    const std::uint64_t length = read_be64(head.substr(9, 8));
    // The metadata must fit in what follows the header: with a total of 100 bytes, a length of 83
    // passes and 84 is refused.
    if (length > kMaxArtifactMetadataBytes || length > total - kArtifactHeaderBytes) {
        return fail(VornError::corrupt("invalid pack artifact metadata length"));
    }
    return static_cast<std::size_t>(length);
}

// The stored metadata decoded, checked by its rules and re-encoded byte for byte.
Result<PackArtifactMetadata> decode_metadata(std::string_view stored) {
    PackArtifactMetadata metadata = VORN_TRY(read_metadata(stored));
    VORN_TRY(validate_artifact_metadata(metadata));
    // Text that decodes to the same values but is spelled differently is refused, so accepted
    // metadata has one byte form and equal metadata cannot yield different artifact digests.
    if (VORN_TRY(encode_metadata_compact(metadata)) != stored) {
        return fail(VornError::corrupt("pack artifact metadata is not canonically encoded"));
    }
    return metadata;
}

VornError truncated(const PackArtifactFile& f) {
    return VornError::corrupt(fmt::format("truncated pack artifact file: {}", f.path));
}

VornError hash_mismatch(const PackArtifactFile& f) {
    return VornError::corrupt(fmt::format("pack artifact hash mismatch for {}", f.path));
}

VornError trailing_data() { return VornError::corrupt("pack artifact contains trailing data"); }

// An artifact file read front to back once, every byte hashed into the
// whole-file digest as it is read.
class ArtifactStream {
public:
    ArtifactStream(RegularFile file, const std::filesystem::path& path) : file_(std::move(file)), path_(path) {}

    std::uint64_t size() const { return file_.size(); }
    std::uint64_t position() const { return position_; }

    // Fills `data` with the next `size` bytes; false when the file ends first.
    Result<bool> read(char* data, std::size_t size) {
        std::size_t used = 0;
        while (used < size) {
            auto got = file_.read_some(data + used, size - used);
            if (!got) return fail(read_error(got.error()));
            // A read may return less than asked, so only a count of zero means the end of the
            // file.
            if (*got == 0) break;
            used += *got;
        }
        // The bytes of a short read are hashed and counted as well, and `hash` relies on that to
        // learn how many arrived.
        whole_.update(data, used);
        position_ += used;
        return used == size;
    }

    // Hashes the next `size` bytes into `digest` as well and hands them on
    // to `receiver` when given; false when the file ends first.
    Result<bool> hash(std::uint64_t size, Sha256& digest, BodyReceiver* receiver) {
        // Allocated on first use and reused for later bodies, so a part given to the receiver is
        // valid only until the next chunk is read.
        if (buffer_.empty()) buffer_.resize(kChunk);
        while (size > 0) {
            // A body of 2.5 MiB is read as chunks of 1, 1 and 0.5 MiB; an empty body skips the
            // loop and counts as complete.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk));
            const std::uint64_t before = position_;
            const bool full = VORN_TRY(read(buffer_.data(), n));
            const std::string_view part(buffer_.data(), static_cast<std::size_t>(position_ - before));
            digest.update(part.data(), part.size());
            // Returns before the receiver sees the incomplete chunk, though earlier full chunks
            // have already been handed over.
            if (!full) return false;
            if (receiver) VORN_TRY(receiver->take(part));
            size -= n;
        }
        return true;
    }

    // Whether the file ends here (a file that grew while read does not).
    Result<bool> at_end() {
        // The probed byte is neither hashed nor counted in `position_`, so this must be the last
        // read of the stream.
        char extra = 0;
        auto got = file_.read_some(&extra, 1);
        if (!got) return fail(read_error(got.error()));
        return *got == 0;
    }

    std::string finish_hex() { return whole_.finish_hex(); }

    VornError read_error(const VornError& e) const {
        return VornError::make(ErrorKind::io,
                               fmt::format("could not read pack artifact {}: {}", path_.string(), e.message));
    }

private:
    static constexpr std::size_t kChunk = 1u << 20;

    RegularFile file_;
    // A reference, so the caller's path has to outlive the stream.
    const std::filesystem::path& path_;
    Sha256 whole_;
    std::uint64_t position_ = 0;
    std::string buffer_;
};

// The checks of `read_artifact_bytes` in the same order, on the file read
// once; each body is handed to `receiver` when it wants it.
Result<VerifiedArtifact> read_artifact_file(const std::filesystem::path& path, BodyReceiver* receiver) {
    auto opened = open_regular_file(path);
    if (!opened) {
        return fail(VornError::make(ErrorKind::io, fmt::format("could not read pack artifact {}: {}", path.string(),
                                                               io_reason(opened.error()))));
    }
    ArtifactStream in(std::move(*opened), path);
    const std::uint64_t total = in.size();

    // A file shorter than the header is read whole, so that `metadata_length` refuses it for its
    // size.
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(total, kArtifactHeaderBytes)), '\0');
    if (!VORN_TRY(in.read(head.data(), head.size()))) return fail(VornError::corrupt("invalid pack artifact header"));
    const std::size_t length = VORN_TRY(metadata_length(head, total));
    std::string stored(length, '\0');
    // The length was already checked against the size at opening, so a short read here means the
    // file has shrunk since.
    if (!VORN_TRY(in.read(stored.data(), stored.size()))) {
        return fail(VornError::corrupt("invalid pack artifact metadata length"));
    }

    VerifiedArtifact artifact;
    artifact.metadata = VORN_TRY(decode_metadata(stored));
    stored = std::string();
    if (receiver) VORN_TRY(receiver->begin(artifact.metadata));
    for (const PackArtifactFile& f : artifact.metadata.files) {
        // Compared against what is left, so a size near 2^64 cannot wrap.
        if (f.size > total - in.position()) return fail(truncated(f));
        // Without a receiver `open` is not called. A body that is not wanted is still read and
        // hashed, so declining it skips no check.
        BodyReceiver* taker = receiver && VORN_TRY(receiver->open(f)) ? receiver : nullptr;
        Sha256 digest;
        if (!VORN_TRY(in.hash(f.size, digest, taker))) return fail(truncated(f));
        if (taker) VORN_TRY(taker->end());
        if (digest.finish_hex() != f.sha256) return fail(hash_mismatch(f));
    }
    // The position test finds bytes that were there at opening but belong to no body; the probe,
    // made only if that passes, finds bytes added since.
    if (in.position() != total || !VORN_TRY(in.at_end())) return fail(trailing_data());
    artifact.sha256 = in.finish_hex();
    return artifact;
}

// Keeps every body whole, in file order.
class KeepBodies : public BodyReceiver {
public:
    explicit KeepBodies(std::vector<PackArtifactContent>& contents) : contents_(contents) {}
    Status begin(const PackArtifactMetadata& metadata) override {
        contents_.reserve(metadata.files.size());
        return {};
    }
    // Starts a new last element, which `take` then appends to, so each `take` must follow the
    // `open` of its own file.
    Result<bool> open(const PackArtifactFile& file) override {
        contents_.push_back({file.path, {}});
        // `read_artifact_file` has already compared this size with the bytes left, so the
        // reservation cannot exceed the file's size at opening.
        contents_.back().bytes.reserve(static_cast<std::size_t>(file.size));
        return true;
    }
    Status take(std::string_view part) override {
        contents_.back().bytes.append(part);
        return {};
    }
    Status end() override { return {}; }

private:
    std::vector<PackArtifactContent>& contents_;
};

}  // namespace

Result<PackArtifact> read_artifact(const std::filesystem::path& path) {
    PackArtifact artifact;
    // Bodies land directly in `artifact.contents`. If a later check fails, the whole local
    // artifact is dropped and no partial contents reach the caller.
    KeepBodies keep(artifact.contents);
    VerifiedArtifact read = VORN_TRY(read_artifact_file(path, &keep));
    artifact.metadata = std::move(read.metadata);
    artifact.sha256 = std::move(read.sha256);
    return artifact;
}

Result<VerifiedArtifact> verify_artifact(const std::filesystem::path& path) {
    return read_artifact_file(path, nullptr);
}

Result<VerifiedArtifact> stream_artifact(const std::filesystem::path& path, BodyReceiver& receiver) {
    return read_artifact_file(path, &receiver);
}

namespace {

// The checks of `read_artifact_bytes` on an image in memory; the bodies are
// copied out only when `contents` is given.
Result<VerifiedArtifact> check_image(std::string_view bytes, std::vector<PackArtifactContent>* contents) {
    // `substr` stops at the end of the image, so a short one gives a short head and is refused as
    // an invalid header.
    const std::size_t length = VORN_TRY(metadata_length(bytes.substr(0, kArtifactHeaderBytes), bytes.size()));
    const std::string_view stored = bytes.substr(kArtifactHeaderBytes, length);
    VerifiedArtifact verified;
    verified.metadata = VORN_TRY(decode_metadata(stored));

    std::size_t position = kArtifactHeaderBytes + stored.size();
    if (contents) contents->reserve(verified.metadata.files.size());
    for (const PackArtifactFile& f : verified.metadata.files) {
        // Compared against what is left, so a size near 2^64 cannot wrap.
        if (f.size > bytes.size() - position) return fail(truncated(f));
        const std::string_view body = bytes.substr(position, static_cast<std::size_t>(f.size));
        // The whole body is at hand, so it is compared before it is copied, while the file reader
        // hands parts on before the digest is known.
        if (sha256_hex(body) != f.sha256) return fail(hash_mismatch(f));
        if (contents) contents->push_back({f.path, std::string(body)});
        position += body.size();
    }
    if (position != bytes.size()) return fail(trailing_data());
    // A separate pass over the full image, made only once the other checks have passed; the same
    // bytes read from a file give the same digest.
    verified.sha256 = sha256_hex(bytes);
    return verified;
}

}  // namespace

Result<PackArtifact> read_artifact_bytes(std::string_view bytes) {
    PackArtifact artifact;
    VerifiedArtifact verified = VORN_TRY(check_image(bytes, &artifact.contents));
    artifact.metadata = std::move(verified.metadata);
    artifact.sha256 = std::move(verified.sha256);
    return artifact;
}

Result<VerifiedArtifact> verify_artifact_bytes(std::string_view bytes) { return check_image(bytes, nullptr); }

namespace {

// Serves both map types. A duplicate leaves the entry already there unchanged, and the message
// takes the path from the map because the argument was passed as an rvalue.
template <class Map, class Bytes>
Status insert_into(Map& map, std::string path, Bytes bytes) {
    auto [it, inserted] = map.try_emplace(std::move(path));
    if (!inserted) return fail(VornError::corrupt(fmt::format("duplicate pack artifact path: {}", it->first)));
    it->second = std::move(bytes);
    return {};
}

}  // namespace

Status insert_content(ContentMap& map, std::string path, std::string bytes) {
    return insert_into(map, std::move(path), std::move(bytes));
}

Status insert_content(EntryMap& map, std::string path, FileContents bytes) {
    return insert_into(map, std::move(path), std::move(bytes));
}

std::string normalize_path(const std::filesystem::path& path) { return path_text(path.native()); }

}  // namespace vorn::pack
