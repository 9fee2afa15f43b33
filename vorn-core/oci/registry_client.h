// The registry client: the HTTP side of the OCI distribution protocol that
// pack push and pull need, on the program's one HTTP layer. One client serves
// one operation and keeps the tokens it obtains for that operation only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/oci/reference.h"
#include "vorn-core/oci/registry_auth.h"

namespace vorn::http {
struct Request;
struct Response;
struct Error;
}  // namespace vorn::http

namespace vorn::oci {

// How registries are reached by one operation.
struct OciTransferOptions {
    bool plain_http = false;
    std::vector<std::filesystem::path> ca_files;  // extra PEM authorities, in the order given
};

// A failure of the client: its text and what the registry answered.
struct ClientError {
    std::string message;
    int status = 0;                  // the HTTP status, 0 when none arrived
    std::vector<std::string> codes;  // the error codes of the registry's error list
    std::string hint;                // what the user may do about it, when known
};

inline constexpr std::string_view kManifestMediaType = "application/vnd.oci.image.manifest.v1+json";

// The bytes of a blob to upload, read a piece at a time: `size` bytes, of
// which `read(offset, into)` puts those from `offset` into `into` and says
// how many, or none when they cannot be read (as `http::Request::read_body`).
struct BlobBody {
    std::uint64_t size = 0;
    std::function<std::optional<std::size_t>(std::uint64_t offset, std::span<char> into)> read;

    // A body of `bytes`, which must outlive the upload.
    static BlobBody of(std::string_view bytes);
};

class RegistryClient {
public:
    template <class T>
    using Outcome = std::expected<T, ClientError>;

    // The digest of the manifest `reference` names (by digest, else by tag):
    // a HEAD for the registry's digest header, else a GET hashed here.
    Outcome<std::string> fetch_manifest_digest(const Reference& reference, const RegistryCredentials& credentials);

    struct RawManifest {
        std::string bytes;
        std::string digest;  // verified against the body
    };
    // The manifest named by the digest of `reference`, accepting `media_types`;
    // refuses a body whose digest differs from the header or the reference.
    Outcome<RawManifest> pull_manifest_raw(const Reference& reference, const RegistryCredentials& credentials,
                                           std::span<const std::string_view> media_types);

    // The repository's tag list, one request, no paging.
    Outcome<std::vector<std::string>> list_tags(const Reference& reference, const RegistryCredentials& credentials);

    // Obtains push permission for the repository and keeps it.
    Outcome<void> auth_push(const Reference& reference, const RegistryCredentials& credentials);

    // Whether the repository holds the blob (HEAD: success present, 404 absent).
    Outcome<bool> blob_exists(const Reference& reference, std::string_view digest);

    // Uploads the blob in one request after opening an upload session, its
    // bytes read from `body` as they are sent.
    Outcome<void> push_blob(const Reference& reference, const BlobBody& body, std::string_view digest);

    // PUTs the manifest bytes under the reference's tag.
    Outcome<void> push_manifest_raw(const Reference& reference, std::string_view bytes, std::string_view content_type);

    // Streams the blob to `sink` piece by piece, checking the bytes against
    // `digest` and the registry's digest header. `sink` returns false when it
    // cannot take a piece (the download then fails).
    Outcome<void> pull_blob(const Reference& reference, const RegistryCredentials& credentials, std::string_view digest,
                            const std::function<bool(std::string_view)>& sink);

private:
    friend Result<RegistryClient> registry_client(const OciTransferOptions& options);
    RegistryClient() = default;

    std::string base_url(const Reference& reference) const;
    std::string url_of(const Reference& reference, std::string_view path) const;
    void prepare(http::Request& request) const;
    // A request that got no answer; over TLS to a server that speaks plain
    // HTTP, with the hint to pass --plain-http.
    ClientError transport_error(std::string_view method, std::string_view url, const http::Error& error) const;
    // Sends `request` with the authorisation held for `scope`; on a 401 it
    // answers the registry's challenge once and sends the request again.
    // `reset` is called before every attempt (streaming requests start over).
    Outcome<http::Response> send(http::Request request, const std::string& scope,
                                 const std::function<void()>& reset = {});
    Outcome<void> answer_challenge(std::string_view challenge, const std::string& scope);

    std::string scheme_;
    std::string extra_ca_pem_;
    RegistryCredentials credentials_;
    std::map<std::string, std::string> authorization_;  // by scope
    std::optional<std::string> any_scope_authorization_;
};

// A client for one operation. A certificate file that cannot be read is
// "could not read OCI certificate authority {}: {}" (kind `io`); one that
// holds no PEM certificate is "could not create OCI registry client: ...".
Result<RegistryClient> registry_client(const OciTransferOptions& options);

// "could not {label}: {client's text}", kind `source`, with the client's
// hint when it has one.
VornError oci_error(std::string_view label, ClientError error);

}  // namespace vorn::oci
