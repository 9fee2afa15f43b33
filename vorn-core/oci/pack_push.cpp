/*
 * Publishes a pack artifact under a registry tag. `push_pack` first does the local work: it parses
 * the reference, verifies the file and computes the manifest with its digest. Comparing that
 * digest with the tag's current one decides between leaving the tag alone, refusing and uploading.
 * Blobs go up before the manifest, because the manifest names them and is what makes the tag point
 * to them. A last fetch compares the registry's digest with the local one.
 */
#include "vorn-core/oci/pack_push.h"

#include <optional>
#include <span>

#include <fmt/format.h>

#include "vorn-core/oci/pack_oci_manifest.h"
#include "vorn-core/oci/reference.h"
#include "vorn-core/oci/registry_auth.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/text_file.h"

namespace vorn::oci {

namespace {

// Uploads the blob unless the repository holds it already.
Status push_blob_if_missing(RegistryClient& client, const Reference& reference, const BlobBody& body,
                            std::string_view digest) {
    // A check that fails ends the push; it is not taken to mean that the blob is missing.
    auto present = client.blob_exists(reference, digest);
    if (!present) return fail(oci_error("check OCI blob", std::move(present.error())));
    // Blobs are addressed by their digest, so one that is present has the same content. A second
    // tag for the same artifact thus uploads only a manifest.
    if (*present) return {};
    auto pushed = client.push_blob(reference, body, digest);
    if (!pushed) return fail(oci_error("push OCI blob", std::move(pushed.error())));
    return {};
}

// Shared by the opening of the file and by reads during the upload, so both failures read alike to
// the user.
VornError unreadable(const std::filesystem::path& artifact, const VornError& error) {
    return VornError::make(ErrorKind::io,
                           fmt::format("could not read pack artifact {}: {}", artifact.string(), io_reason(error)));
}

}  // namespace

// Every value other than `pushed` is named "unchanged", so a new enumerator needs its own case
// here. The text also goes into the JSON output.
std::string_view status_name(OciPushStatus status) { return status == OciPushStatus::pushed ? "pushed" : "unchanged"; }

void OciPushResult::write_json(json::Writer& w) const {
    w.begin_object();
    w.key("status").string(status_name(status));
    w.key("name").string(name);
    w.key("version").string(version);
    w.key("artifactDigest").string(artifact_digest);
    w.key("manifestDigest").string(manifest_digest);
    // Written without a condition, unlike in a pull: `parse_push_reference` lets no reference
    // without a tag through.
    w.key("tagReference").string(tag_reference);
    w.key("reference").string(reference);
    w.end_object();
}

Result<OciPushResult> push_pack(const std::filesystem::path& artifact, std::string_view text, bool force,
                                const OciTransferOptions& options) {
    const Reference reference = VORN_TRY(parse_push_reference(text));
    // The artifact is verified and hashed in one pass through a small
    // buffer, then uploaded from the file a piece at a time: memory stays
    // small whatever its size. The registry checks the uploaded bytes
    // against the digest.
    const pack::VerifiedArtifact decoded = VORN_TRY(pack::verify_artifact(artifact));
    auto opened = open_regular_file(artifact);
    if (!opened) return fail(unreadable(artifact, opened.error()));
    // `layer` below captures this reference, so `opened` has to stay alive until the upload is
    // over.
    const RegularFile& file = *opened;
    // The body callback can return only a byte count or nothing. The reason for a failed read is
    // kept here and picked up after the upload.
    std::optional<VornError> read_failure;
    const BlobBody layer{file.size(), [&](std::uint64_t offset, std::span<char> into) -> std::optional<std::size_t> {
                             auto got = file.read_at(offset, into.data(), into.size());
                             if (got) return *got;
                             read_failure = unreadable(artifact, got.error());
                             return std::nullopt;
                         }};

    OciPushResult result;
    result.name = decoded.metadata.name;
    result.version = decoded.metadata.version;
    result.artifact_digest = "sha256:" + decoded.sha256;
    const OciImageManifest manifest = VORN_TRY(pack_manifest(decoded.metadata, result.artifact_digest, file.size()));
    const std::string manifest_bytes = encode_manifest(manifest);
    // The digest covers these exact bytes, so the same string has to be sent later, not a second
    // encoding. Finding a tag unchanged also relies on equal artifacts giving equal bytes.
    result.manifest_digest = sha256_digest(manifest_bytes);
    result.tag_reference = reference.whole();
    result.reference = digest_reference(reference, result.manifest_digest);

    RegistryClient client = VORN_TRY(registry_client(options));
    const RegistryCredentials credentials = VORN_TRY(registry_auth(reference.registry));

    auto existing = client.fetch_manifest_digest(reference, credentials);
    // A missing manifest is the normal case for a new tag. Other errors, such as a refused login,
    // end the push, because the state of the tag is then unknown.
    if (!existing && !manifest_is_missing(existing.error())) {
        return fail(oci_error("check existing OCI tag", std::move(existing.error())));
    }
    if (existing) {
        // Tested before `force`, so a forced push of identical content uploads nothing either.
        if (*existing == result.manifest_digest) {
            result.status = OciPushStatus::unchanged;
            return result;
        }
        if (!force) {
            return fail(VornError::make(ErrorKind::refused,
                                        fmt::format("refusing to move existing OCI tag '{}' from {} to {}",
                                                    result.tag_reference, *existing, result.manifest_digest))
                            .with_hint("pass --force to replace it, or publish a new tag"));
        }
    }

    // Reached only when something has to be written: an unchanged or refused tag has returned by
    // now.
    if (auto authed = client.auth_push(reference, credentials); !authed) {
        return fail(oci_error("authenticate OCI push", std::move(authed.error())));
    }
    VORN_TRY(push_blob_if_missing(client, reference, BlobBody::of(kEmptyConfigBytes), kEmptyConfigDigest));
    // If reading the local file failed, that is the cause, and the upload error is just its
    // consequence. So the stored error is preferred.
    if (auto pushed = push_blob_if_missing(client, reference, layer, result.artifact_digest); !pushed)
        return fail(read_failure ? *read_failure : std::move(pushed.error()));
    if (auto published = client.push_manifest_raw(reference, manifest_bytes, kManifestMediaType); !published) {
        return fail(oci_error("publish OCI pack manifest", std::move(published.error())));
    }
    // Shows that the tag now leads to the bytes hashed above. On a mismatch the push reports an
    // error, but the manifest already sent is not taken back.
    auto read_back = client.fetch_manifest_digest(reference, credentials);
    if (!read_back) return fail(oci_error("read back published OCI manifest", std::move(read_back.error())));
    if (*read_back != result.manifest_digest) {
        return fail(VornError::make(
            ErrorKind::source, fmt::format("published OCI manifest digest mismatch: expected {}, registry returned {}",
                                           result.manifest_digest, *read_back)));
    }
    result.status = OciPushStatus::pushed;
    return result;
}

}  // namespace vorn::oci
