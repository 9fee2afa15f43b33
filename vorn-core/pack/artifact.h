// The `.vornpack` container: "VORNPACK", the version byte 1, the metadata
// length as 8 bytes big-endian, the canonical metadata, then every file body
// in the order of the metadata's `files`. Written and read front to back, a
// piece at a time; every read verifies all of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/pack/artifact_metadata.h"
#include "vorn-core/util/file_contents.h"

namespace vorn::pack {

// The largest metadata an artifact may hold (16 MiB).
inline constexpr std::size_t kMaxArtifactMetadataBytes = 16u << 20;
// The fixed header: magic, version byte, metadata length.
inline constexpr std::size_t kArtifactHeaderBytes = 17;

// One file of a pack: its artifact path and its bytes.
struct PackArtifactContent {
    std::string path;
    std::string bytes;
    bool operator==(const PackArtifactContent&) const = default;
};

// One file to write into a pack: its artifact path and its bytes, held or
// read from their file a piece at a time when they are written.
struct PackArtifactEntry {
    std::string path;
    FileContents bytes;
};

// A decoded and fully verified artifact; owns its data.
struct PackArtifact {
    PackArtifactMetadata metadata;
    std::vector<PackArtifactContent> contents;  // one per `metadata.files` entry, same order
    std::string sha256;                         // of the whole artifact, lower-case hex
};

// Artifact paths to bytes, in bytewise path order.
using ContentMap = std::map<std::string, std::string>;
// Artifact paths to the bytes to write, in bytewise path order.
using EntryMap = std::map<std::string, FileContents>;

// Writes a new artifact at `output` (through a temporary file "vorn-pack-XXXXXX"
// beside it, mode 0600, then a rename) and returns its digest. The writer fills
// `metadata.files` from `entries`, which may come in any order. Refuses an
// existing output (kind `refused`), a bad or repeated path (the path check's
// error; "duplicate pack artifact path: {}", kind `usage`), metadata that
// `validate_artifact_metadata` refuses (its error) and metadata of more than
// 16 MiB (kind `usage`), all before anything is written. A file's bytes are
// read twice, a piece at a time: once for its digest and size, once into the
// artifact; a file that reads otherwise the second time is "pack artifact
// file changed while it was written: {}" (kind `io`, the file named) and
// leaves nothing behind, as any other failure does.
Result<std::string> write_artifact(const std::filesystem::path& output, PackArtifactMetadata metadata,
                                   std::vector<PackArtifactEntry> entries);
// `write_artifact` of bytes held in memory.
Result<std::string> write_artifact(const std::filesystem::path& output, PackArtifactMetadata metadata,
                                   std::vector<PackArtifactContent> contents);

// Reads the regular file at `path` and decodes it as `read_artifact_bytes`
// does, with the same checks in the same order, reading the file once front
// to back (each body straight into its own text). A read failure is "could
// not read pack artifact {}: {}" (kind `io`). No size cap: the container sets
// none.
Result<PackArtifact> read_artifact(const std::filesystem::path& path);

// What verifying an artifact gives: its metadata and its digest.
struct VerifiedArtifact {
    PackArtifactMetadata metadata;
    std::string sha256;  // of the whole artifact, lower-case hex
};

// `read_artifact` without keeping the bodies: each is hashed as it is read
// through one small buffer, so memory stays small whatever the artifact's size.
Result<VerifiedArtifact> verify_artifact(const std::filesystem::path& path);

// What `stream_artifact` hands each body to while it is read.
class BodyReceiver {
public:
    virtual ~BodyReceiver() = default;
    // The metadata, decoded and checked, before the first body is read.
    virtual Status begin(const PackArtifactMetadata& metadata) = 0;
    // Whether the body of `file` is wanted; if so `take` gets it part by part,
    // in order, then `end` (also for an empty body), all before its digest
    // is compared.
    virtual Result<bool> open(const PackArtifactFile& file) = 0;
    virtual Status take(std::string_view part) = 0;
    virtual Status end() = 0;
};

// `verify_artifact` handing the bodies to `receiver` on the way: the file is
// read once front to back through one small buffer. A failing check (or a
// failure of the receiver) ends the read with its error whatever the
// receiver was given, so what it makes of the bodies is sound only once this
// returns success.
Result<VerifiedArtifact> stream_artifact(const std::filesystem::path& path, BodyReceiver& receiver);

// Decodes and verifies an artifact image: header, metadata length, metadata
// JSON, its rules, its canonical encoding, every body's size and SHA-256, no
// trailing bytes. The first failing check is the error.
Result<PackArtifact> read_artifact_bytes(std::string_view bytes);

// `read_artifact_bytes` without copying the bodies out.
Result<VerifiedArtifact> verify_artifact_bytes(std::string_view bytes);

// Adds one file to `map`; a path already there is "duplicate pack artifact
// path: {}" (kind `corrupt`).
Status insert_content(ContentMap& map, std::string path, std::string bytes);
Status insert_content(EntryMap& map, std::string path, FileContents bytes);

// A relative file-system path as artifact path text: invalid UTF-8 as U+FFFD,
// backslashes as "/".
std::string normalize_path(const std::filesystem::path& path);

}  // namespace vorn::pack
