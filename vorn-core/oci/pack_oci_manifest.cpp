/*
 * Builds, encodes, reads and checks the OCI manifest of a pack, and fetches one from a registry by
 * digest. For publishing, metadata, layer digest and length become a manifest and then compact
 * JSON. For fetching, the client's reply passes a digest comparison, the JSON reader and the pack
 * rules, in that order. Reading checks only structure and types, so a manifest of another artifact
 * can be read and is then refused by the pack rules. Annotations are compared in a separate step,
 * because that needs the artifact's own metadata.
 */
#include "vorn-core/oci/pack_oci_manifest.h"

#include <fmt/format.h>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"

namespace vorn::oci {

namespace {

// 4 << 20 is 4,194,304 bytes, the size limit passed to the JSON parser.
constexpr std::size_t kMaxManifestBytes = std::size_t{4} << 20;

// The map iterates in key order, so the output does not depend on the order of insertion:
// description comes before title, and title before version.
void write_annotations(json::Writer& w, const Annotations& annotations) {
    w.begin_object();
    for (const auto& [key, value] : annotations) w.key(key).string(value);
    w.end_object();
}

// Serves the configuration, the layers and the subject alike. The order of the calls is the order
// of the keys in the output; moving one changes the bytes and so the digest of the manifest.
void write_descriptor(json::Writer& w, const OciDescriptor& d) {
    w.begin_object();
    w.key("mediaType").string(d.media_type);
    w.key("digest").string(d.digest);
    w.key("size").integer(d.size);
    // Tests presence, not content: a list that is present but empty is written as `"urls":[]`, so
    // it stays distinct from an absent one.
    if (d.urls) {
        w.key("urls").begin_array();
        for (const auto& url : *d.urls) w.string(url);
        w.end_array();
    }
    if (d.annotations) write_annotations(w.key("annotations"), *d.annotations);
    if (d.artifact_type) w.key("artifactType").string(*d.artifact_type);
    w.end_object();
}

Result<Annotations> read_annotations(const doc::Cursor& c) {
    Annotations out;
    // A value that is not a string makes the callback return its error, which the outer VORN_TRY
    // then passes on, so no partly filled map gets out.
    VORN_TRY(doc::read_map(c, [&](const std::string& key, const doc::Cursor& value) -> Status {
        out[key] = VORN_TRY(doc::read_string(value));
        return {};
    }));
    return out;
}

// `size` is read as a signed number to match the field; whether a negative one is acceptable is
// left to the pack rules.
Result<OciDescriptor> read_descriptor(const doc::Cursor& c) {
    OciDescriptor d;
    VORN_TRY(doc::read_struct(
        c, "Descriptor",
        {doc::req("mediaType", d.media_type), doc::req("digest", d.digest),
         doc::field("size", true, d.size, doc::read_signed), doc::opt_field("urls", d.urls, doc::read_string_list),
         doc::opt_field("annotations", d.annotations, read_annotations), doc::opt("artifactType", d.artifact_type)}));
    return d;
}

Result<std::vector<OciDescriptor>> read_descriptors(const doc::Cursor& c) {
    if (c.kind() != doc::Kind::array) return fail(c.invalid_type("a sequence"));
    std::vector<OciDescriptor> out;
    // Each element's cursor is derived from the list's cursor to keep its place in the document.
    // The first bad element ends the read.
    for (const auto& item : c.node().items()) out.push_back(VORN_TRY(read_descriptor(doc::Cursor::element(item, c))));
    return out;
}

// The bound of 255 keeps the cast lossless. Without it 258 would wrap to 2 and pass for schema
// version 2.
Result<std::uint8_t> read_schema_version(const doc::Cursor& c) {
    return static_cast<std::uint8_t>(VORN_TRY(doc::read_unsigned(c, 255, "u8")));
}

VornError corrupt(std::string message) { return VornError::corrupt(std::move(message)); }

}  // namespace

Result<OciImageManifest> pack_manifest(const pack::PackArtifactMetadata& metadata, std::string_view artifact_digest,
                                       std::uint64_t length) {
    // Descriptor sizes are signed 64-bit. The largest length that fits is 2^63 - 1; from 2^63 on,
    // the cast below would give a negative size.
    if (length >= (std::uint64_t{1} << 63))
        return fail(VornError::usage("pack artifact is too large for an OCI descriptor"));
    OciImageManifest m;
    m.schema_version = 2;
    m.media_type = std::string(kManifestMediaType);
    m.config = OciDescriptor{std::string(kEmptyConfigMediaType), std::string(kEmptyConfigDigest),
                             static_cast<std::int64_t>(kEmptyConfigBytes.size())};
    // The digest is copied as given; its form is tested in `validate_pack_manifest`, not here.
    m.layers.push_back(OciDescriptor{std::string(kPackLayerMediaType), std::string(artifact_digest),
                                     static_cast<std::int64_t>(length)});
    m.artifact_type = std::string(kPackArtifactType);
    m.annotations = Annotations{{std::string(kTitleAnnotation), metadata.name},
                                {std::string(kVersionAnnotation), metadata.version},
                                {std::string(kDescriptionAnnotation), metadata.description}};
    return m;
}

// The result must depend on the manifest alone, since its digest is taken over these exact bytes.
// Keep the key order as it is.
std::string encode_manifest(const OciImageManifest& m) {
    json::Writer w(json::Writer::Style::compact);
    w.begin_object();
    w.key("schemaVersion").unsigned_integer(m.schema_version);
    if (m.media_type) w.key("mediaType").string(*m.media_type);
    write_descriptor(w.key("config"), m.config);
    w.key("layers").begin_array();
    for (const auto& layer : m.layers) write_descriptor(w, layer);
    w.end_array();
    if (m.subject) write_descriptor(w.key("subject"), *m.subject);
    if (m.artifact_type) w.key("artifactType").string(*m.artifact_type);
    if (m.annotations) write_annotations(w.key("annotations"), *m.annotations);
    w.end_object();
    return w.take();
}

Result<OciImageManifest> read_manifest(std::string_view bytes) {
    const doc::Node node = VORN_TRY(json::parse(bytes, json::ReadLimits{kMaxManifestBytes, 64}));
    const doc::Cursor root(node, doc::Format::json);
    OciImageManifest m;
    VORN_TRY(doc::read_struct(
        root, "OciImageManifest",
        {doc::field("schemaVersion", true, m.schema_version, read_schema_version), doc::opt("mediaType", m.media_type),
         doc::field("config", true, m.config, read_descriptor), doc::field("layers", true, m.layers, read_descriptors),
         doc::opt_field("subject", m.subject, read_descriptor), doc::opt("artifactType", m.artifact_type),
         doc::opt_field("annotations", m.annotations, read_annotations)}));
    return m;
}

// The rules run from the general to the particular, so an ordinary container image is reported as
// not being a pack before its configuration or layers are looked at.
Status validate_pack_manifest(const OciImageManifest& m) {
    // An empty optional compares unequal to any value, so a missing media type is refused here,
    // and a missing artifact type below, without a separate test.
    if (m.schema_version != 2 || m.media_type != kManifestMediaType) {
        return fail(corrupt("OCI object is not an OCI image manifest schema version 2"));
    }
    if (m.artifact_type != kPackArtifactType) {
        return fail(
            corrupt(fmt::format("OCI object is not a Vorn pack: expected artifact type {}", kPackArtifactType)));
    }
    if (m.subject) return fail(corrupt("OCI Vorn pack manifest must not declare a subject"));
    if (m.config.media_type != kEmptyConfigMediaType || m.config.digest != kEmptyConfigDigest ||
        m.config.size != static_cast<std::int64_t>(kEmptyConfigBytes.size())) {
        return fail(corrupt("OCI Vorn pack manifest has an invalid empty configuration descriptor"));
    }
    // Must come before `front()`, which is undefined on an empty vector.
    if (m.layers.size() != 1) {
        return fail(
            corrupt(fmt::format("OCI Vorn pack manifest must contain exactly one layer, found {}", m.layers.size())));
    }
    const OciDescriptor& layer = m.layers.front();
    // Checked before size and digest, so an unknown layer type is reported as unsupported even
    // when the rest of the descriptor is bad too.
    if (layer.media_type != kPackLayerMediaType) {
        return fail(VornError::make(ErrorKind::unsupported,
                                    fmt::format("unsupported OCI Vorn pack layer media type: {}", layer.media_type)));
    }
    // A size of 0 passes; only negative sizes are refused.
    if (layer.size < 0 || !valid_sha256_digest(layer.digest)) {
        return fail(corrupt("OCI Vorn pack layer has an invalid size or SHA-256 digest"));
    }
    return {};
}

Status validate_pack_annotations(const OciImageManifest& m, const pack::PackArtifactMetadata& metadata) {
    if (!m.annotations) return fail(corrupt("OCI Vorn pack manifest is missing annotations"));
    const std::pair<std::string_view, const std::string*> checks[] = {
        {kTitleAnnotation, &metadata.name},
        {kVersionAnnotation, &metadata.version},
        {kDescriptionAnnotation, &metadata.description},
    };
    // Only these three keys are looked up, so further annotations do no harm. A missing key and a
    // differing value give the same message.
    for (const auto& [key, expected] : checks) {
        auto it = m.annotations->find(std::string(key));
        if (it == m.annotations->end() || it->second != *expected) {
            return fail(
                corrupt(fmt::format("OCI manifest annotation '{}' does not match the Vorn pack metadata", key)));
        }
    }
    return {};
}

// Either sign is enough: status 404 with no codes, or one matching code among several under
// another status.
bool manifest_is_missing(const ClientError& error) {
    if (error.status == 404) return true;
    for (const std::string& code : error.codes) {
        if (code == "MANIFEST_UNKNOWN" || code == "NAME_UNKNOWN" || code == "NOT_FOUND") return true;
    }
    return false;
}

Result<FetchedManifest> fetch_pack_manifest(RegistryClient& client, const Reference& reference,
                                            const RegistryCredentials& credentials, std::string_view digest) {
    // Leaves out the tag, so a tag that has moved since the digest was resolved cannot change what
    // is pulled.
    const Reference by_digest{reference.registry, reference.repository, std::nullopt, std::string(digest)};
    const std::string_view accepted[] = {kManifestMediaType};
    auto raw = client.pull_manifest_raw(by_digest, credentials, accepted);
    if (!raw) return fail(oci_error("pull OCI pack manifest", std::move(raw.error())));
    // Compared before parsing, so a body reported under another digest does not reach the JSON
    // reader.
    if (raw->digest != digest) {
        return fail(VornError::make(
            ErrorKind::source,
            fmt::format("pulled OCI manifest digest mismatch: resolved {}, received {}", digest, raw->digest)));
    }
    auto manifest = read_manifest(raw->bytes);
    // Whatever the reader's own error kind, the caller sees `corrupt`, with the reader's message
    // kept inside.
    if (!manifest) {
        return fail(corrupt(fmt::format("invalid OCI pack manifest JSON: {}", manifest.error().message)));
    }
    // This leaves the annotations unchecked; a caller that has the pack's metadata compares them
    // with `validate_pack_annotations`.
    VORN_TRY(validate_pack_manifest(*manifest));
    return FetchedManifest{std::move(*manifest), by_digest};
}

}  // namespace vorn::oci
