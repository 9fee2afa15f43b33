// The metadata at the head of a pack artifact: its records, the canonical
// compact JSON an artifact stores, the pretty JSON `vorn pack inspect --json`
// prints, the reader and the rules every read artifact must pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"

namespace vorn::pack {

// One stored file: its artifact path ("sources/..." or "targets/..."), the
// SHA-256 of its body and the body's length.
struct PackArtifactFile {
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const PackArtifactFile&) const = default;
};

// One member capability as rendered for one harness.
struct PackArtifactTargetCapability {
    std::string id;
    std::string installed_path;
    std::string sha256;  // tree hash of the rendered folder
    std::vector<std::string> emitted_files;
    std::vector<ManagedHook> managed_hooks;
    bool operator==(const PackArtifactTargetCapability&) const = default;
};

// One harness the pack was rendered for.
struct PackArtifactTarget {
    std::string id;
    std::vector<PackArtifactTargetCapability> capabilities;
    bool operator==(const PackArtifactTarget&) const = default;
};

// One member capability.
struct PackArtifactCapability {
    std::string id;
    CapabilityType type = CapabilityType::skill;
    std::string version;
    std::string description;
    std::string source_path;
    bool operator==(const PackArtifactCapability&) const = default;
};

struct PackArtifactMetadata {
    std::uint8_t artifact_version = 1;
    std::uint8_t pack_schema = 1;
    std::string name;
    std::string version;
    std::string description;
    std::vector<PackArtifactCapability> capabilities;
    std::vector<PackArtifactTarget> targets;
    std::vector<PackArtifactFile> files;
    bool operator==(const PackArtifactMetadata&) const = default;
};

// The canonical compact JSON: keys in record order, no white space, the
// fewest escapes, an empty `managedHooks` and an absent `canonicalEvent`
// left out. A text that is not valid UTF-8 cannot be encoded (kind `corrupt`).
Result<std::string> encode_metadata_compact(const PackArtifactMetadata& metadata);

// The same records, omissions and order in the pretty form (two spaces).
Result<std::string> encode_metadata_pretty(const PackArtifactMetadata& metadata);

// Reads metadata JSON: keys in any order, unknown keys skipped, a repeated
// key refused, a record also taken as an array of its values. Errors are the
// JSON reader's texts (kind `corrupt`).
Result<PackArtifactMetadata> read_metadata(std::string_view json);

// The text rule for a metadata name, version, id or path (`field` names it in
// the message): no control character (U+0000 to U+001F, U+007F to U+009F)
// and no bidirectional control (U+202A to U+202E, U+2066 to U+2069), else
// "pack <field> must not contain control characters: '<escaped value>'"
// (kind `corrupt`). Writers check their texts with it before writing.
Status check_metadata_text(std::string_view field, std::string_view value);

// The rule for the pack description: no control character but line feed and tab.
Status check_metadata_description(std::string_view value);

// The rules every artifact's metadata must pass, checked in a fixed order;
// the first one broken is the error.
Status validate_artifact_metadata(const PackArtifactMetadata& metadata);

}  // namespace vorn::pack
