// The OCI image manifest that publishes a pack: empty configuration, one
// layer that is the `.vornpack` file, three annotations; its exact compact
// bytes, the rules a fetched manifest must meet, and the fetch by digest.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/oci/reference.h"
#include "vorn-core/oci/registry_client.h"
#include "vorn-core/pack/artifact_metadata.h"

namespace vorn::oci {

inline constexpr std::string_view kPackArtifactType = "application/vnd.vorn.pack.v1";
inline constexpr std::string_view kPackLayerMediaType = "application/vnd.vorn.pack.layer.v1";
inline constexpr std::string_view kEmptyConfigMediaType = "application/vnd.oci.empty.v1+json";
inline constexpr std::string_view kEmptyConfigDigest =
    "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";
inline constexpr std::string_view kEmptyConfigBytes = "{}";
inline constexpr std::string_view kTitleAnnotation = "org.opencontainers.image.title";
inline constexpr std::string_view kVersionAnnotation = "org.opencontainers.image.version";
inline constexpr std::string_view kDescriptionAnnotation = "org.opencontainers.image.description";

using Annotations = std::map<std::string, std::string>;  // sorted by key bytes

struct OciDescriptor {
    std::string media_type;
    std::string digest;
    std::int64_t size = 0;
    std::optional<std::vector<std::string>> urls;
    std::optional<Annotations> annotations;
    std::optional<std::string> artifact_type;
    bool operator==(const OciDescriptor&) const = default;
};

struct OciImageManifest {
    std::uint8_t schema_version = 2;
    std::optional<std::string> media_type;
    OciDescriptor config;
    std::vector<OciDescriptor> layers;
    std::optional<OciDescriptor> subject;
    std::optional<std::string> artifact_type;
    std::optional<Annotations> annotations;
    bool operator==(const OciImageManifest&) const = default;
};

// The manifest of an artifact with `metadata`, `artifact_digest` and `length`.
Result<OciImageManifest> pack_manifest(const pack::PackArtifactMetadata& metadata, std::string_view artifact_digest,
                                       std::uint64_t length);

// Compact JSON in the fixed key order, absent fields left out: the bytes a
// push hashes and uploads.
std::string encode_manifest(const OciImageManifest& manifest);

// Reads a manifest body: keys in any order, unknown keys skipped, repeated
// keys refused, null as absent. The error is the JSON reader's description.
Result<OciImageManifest> read_manifest(std::string_view bytes);

// The first pack rule the manifest breaks; annotations are not looked at.
Status validate_pack_manifest(const OciImageManifest& manifest);

// The first title, version or description annotation that differs from the
// artifact's metadata.
Status validate_pack_annotations(const OciImageManifest& manifest, const pack::PackArtifactMetadata& metadata);

// True for a client error that means the manifest does not exist (404, or
// MANIFEST_UNKNOWN, NAME_UNKNOWN, NOT_FOUND); never for 401 or 403.
bool manifest_is_missing(const ClientError& error);

struct FetchedManifest {
    OciImageManifest manifest;
    Reference reference;  // registry, repository and the digest, no tag
};

// Fetches the manifest `digest` names in the reference's repository, checks
// the body against the digest and validates it as a pack manifest.
Result<FetchedManifest> fetch_pack_manifest(RegistryClient& client, const Reference& reference,
                                            const RegistryCredentials& credentials, std::string_view digest);

}  // namespace vorn::oci
