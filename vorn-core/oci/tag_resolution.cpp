/*
 * Answers two questions by asking a registry: which manifest a reference names, and which tags a
 * repository has. Both calls take the same path: parse the text, build a client from the options,
 * get credentials for the parsed registry, then send the request. The first failing step ends the
 * call, and no state is kept between calls.
 */
#include "vorn-core/oci/tag_resolution.h"

#include "vorn-core/oci/pack_oci_manifest.h"
#include "vorn-core/oci/reference.h"
#include "vorn-core/oci/registry_auth.h"

namespace vorn::oci {

namespace {

std::optional<std::string> annotation(const OciImageManifest& m, std::string_view key) {
    if (!m.annotations) return std::nullopt;
    auto it = m.annotations->find(std::string(key));
    if (it == m.annotations->end()) return std::nullopt;
    return it->second;
}

}  // namespace

Result<std::optional<OciResolvedTag>> resolve_pack_tag(std::string_view text, const OciTransferOptions& options) {
    const Reference reference = VORN_TRY(parse_pull_reference(text));
    RegistryClient client = VORN_TRY(registry_client(options));
    const RegistryCredentials credentials = VORN_TRY(registry_auth(reference.registry));
    auto digest = client.fetch_manifest_digest(reference, credentials);
    // A manifest the registry lacks is an answer, not a failure, so it returns success holding an
    // empty optional.
    if (!digest) {
        if (manifest_is_missing(digest.error())) return std::optional<OciResolvedTag>();
        return fail(oci_error("resolve OCI pack reference", std::move(digest.error())));
    }
    // The digest found above goes into the fetch and into the result. A manifest that is gone by
    // now is an error, since only the lookup above maps that to none.
    FetchedManifest fetched = VORN_TRY(fetch_pack_manifest(client, reference, credentials, *digest));
    const OciImageManifest& m = fetched.manifest;
    // `front()` needs at least one layer, which the fetched manifest has to guarantee.
    return OciResolvedTag{*digest, m.layers.front().digest, annotation(m, kTitleAnnotation),
                          annotation(m, kVersionAnnotation)};
}

Result<std::vector<std::string>> list_pack_versions(std::string_view text, const OciTransferOptions& options) {
    const Reference reference = VORN_TRY(parse_reference(text));
    RegistryClient client = VORN_TRY(registry_client(options));
    const RegistryCredentials credentials = VORN_TRY(registry_auth(reference.registry));
    auto tags = client.list_tags(reference, credentials);
    if (!tags) return fail(oci_error("list OCI pack tags", std::move(tags.error())));
    return std::move(*tags);
}

}  // namespace vorn::oci
