/*
 * Performs registry requests for manifests, tag lists and blobs, and turns each failure into a
 * ClientError that callers can label with oci_error. Requests go through send, which adds the
 * authorisation held for a scope and, on a 401, lets answer_challenge fill that store before it
 * tries once more; auth_push fills the store ahead of an upload. Pull-side methods take
 * credentials and keep them in the client, while blob_exists, push_blob and push_manifest_raw rely
 * on those already kept, so auth_push comes first in a push. Content that is pulled is hashed here
 * and compared with the digest asked for, whatever the registry's header says.
 */
#include "vorn-core/oci/registry_client.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "vorn-core/sources/registry.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/base64.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/http.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/sha256.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/url.h"

namespace vorn::oci {

namespace {

// Every request may take as long as bytes keep arriving: a connect time-out
// and a stall time-out, never a total one (a large layer on a slow line).
// A transfer that moves less than 1 KiB in a minute is abandoned.
constexpr std::chrono::seconds kConnectTimeout{30};
constexpr std::chrono::seconds kStallTimeout{60};
constexpr std::size_t kStallBytes = 1024;

// These caps bound what one answer may hold in memory. The manifest, token and tag list caps serve
// as request limits here, and the last two are also the JSON reader's limits. Shifting by 20
// counts in MiB and by 10 in KiB, so this one is 4 MiB and the error cap is 64 KiB.
constexpr std::size_t kMaxManifestBytes = std::size_t{4} << 20;
constexpr std::size_t kMaxTagListBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxTokenBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxErrorBytes = std::size_t{64} << 10;
constexpr std::size_t kMaxCaFileBytes = std::size_t{16} << 20;

constexpr std::string_view kDigestHeader = "Docker-Content-Digest";

// Lists single manifests as well as manifest lists and indexes. A registry may choose its answer
// by the Accept header, so a tag that stands for an index can resolve to the digest of the index
// itself.
constexpr std::string_view kResolveMediaTypes =
    "application/vnd.docker.distribution.manifest.v2+json, "
    "application/vnd.docker.distribution.manifest.list.v2+json, "
    "application/vnd.oci.image.manifest.v1+json, application/vnd.oci.image.index.v1+json";

using Outcome = RegistryClient::Outcome<void>;

// The scope text has two uses: it is sent to the token service and it is the key under which the
// token is kept in authorization_. Both uses must see the same text, or send will not find the
// token that answer_challenge stored.
std::string pull_scope(const Reference& r) { return fmt::format("repository:{}:pull", r.repository); }
// Asks for pull as well, because an upload also reads: blob_exists sends its HEAD under this scope
// and so shares one token with the uploads.
std::string push_scope(const Reference& r) { return fmt::format("repository:{}:pull,push", r.repository); }

// The address as shown in messages: no credentials and no query (upload
// session state lives there).
std::string shown_url(std::string_view url) {
    std::string text = url_without_credentials(url);
    if (const auto q = text.find('?'); q != std::string::npos) text.erase(q);
    return text;
}

// The registry's error list, when the body is one: "CODE: message" each.
std::vector<std::pair<std::string, std::string>> error_list(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> out;
    auto node = json::parse(body, json::ReadLimits{kMaxErrorBytes, 16});
    if (!node || node->kind != doc::Kind::table) return out;
    for (const auto& member : node->members()) {
        if (member.key != "errors" || member.value.kind != doc::Kind::array) continue;
        for (const auto& item : member.value.items()) {
            std::string code;
            std::string message;
            for (const auto& field : item.members()) {
                if (field.value.kind != doc::Kind::string) continue;
                if (field.key == "code") code = field.value.text;
                if (field.key == "message") message = field.value.text;
            }
            // The code is what identifies an entry; a message without one is dropped, while a code
            // without a message is kept.
            if (!code.empty()) out.emplace_back(std::move(code), std::move(message));
        }
    }
    return out;
}

// Builds the text from method, shown address and status, then appends the registry's own errors.
// Code A with message "x" followed by code B without one adds ": A: x; B". The codes also go into
// the error separately, so callers can test them without searching the text.
ClientError status_error(std::string_view method, std::string_view url, int status, std::string_view body) {
    ClientError e{fmt::format("{} {} answered {}", method, shown_url(url), http::status_text(status)), status, {}};
    std::string details;
    for (auto& [code, message] : error_list(body)) {
        details += details.empty() ? ": " : "; ";
        details += message.empty() ? code : fmt::format("{}: {}", code, message);
        // The code is moved only here, after the text above has been built from it.
        e.codes.push_back(std::move(code));
    }
    e.message += details;
    return e;
}

// One challenge of a WWW-Authenticate header: the scheme and its parameters.
struct Challenge {
    std::string scheme;
    std::map<std::string, std::string> params;
};

// Reads the scheme up to the first space, then key=value pairs separated by commas or spaces.
// Scheme and keys are lowered because HTTP compares them without case, so callers look up "realm"
// however it was sent; values keep their case. For example, Bearer Realm="r",service=s gives the
// scheme "bearer" with realm "r" and service "s".
Challenge parse_challenge(std::string_view header) {
    Challenge c;
    std::size_t i = 0;
    while (i < header.size() && header[i] != ' ') ++i;
    c.scheme = ascii::to_lower(header.substr(0, i));
    while (i < header.size()) {
        while (i < header.size() && (header[i] == ' ' || header[i] == ',')) ++i;
        const std::size_t key_start = i;
        while (i < header.size() && header[i] != '=' && header[i] != ',') ++i;
        std::string key = ascii::to_lower(header.substr(key_start, i - key_start));
        // A word without "=" is skipped. The index then stands on a comma or at the end, so the
        // next round moves on and the loop cannot stall.
        if (i >= header.size() || header[i] != '=') continue;
        ++i;
        std::string value;
        if (i < header.size() && header[i] == '"') {
            ++i;
            while (i < header.size() && header[i] != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value. Commas inside quotes are kept too: scope="repository:a:pull,push"
                // stays one value.
                if (header[i] == '\\' && i + 1 < header.size()) ++i;
                value += header[i++];
            }
            // Steps over the closing quote. When the quote is missing, the index ends one past the
            // size, which is why the loops compare with "<" and not with "!=".
            ++i;
        } else {
            while (i < header.size() && header[i] != ',') value += header[i++];
        }
        // When a key occurs twice, the later value replaces the earlier one.
        c.params[std::move(key)] = std::move(value);
    }
    return c;
}

// Gives the whole Authorization value, or an empty string for anonymous credentials. Callers test
// for anonymous first, so that no empty header is sent.
std::string credentials_header(const RegistryCredentials& credentials) {
    switch (credentials.form) {
        case RegistryCredentials::Form::basic:
            return "Basic " + base64::encode(credentials.username + ":" + credentials.secret);
        case RegistryCredentials::Form::bearer:
            return "Bearer " + credentials.secret;
        case RegistryCredentials::Form::anonymous:
            break;
    }
    return {};
}

// Ignores case because hex digits may arrive in either case, while sha256_digest writes lower
// case.
bool digests_agree(std::string_view a, std::string_view b) { return ascii::iequals(a, b); }

}  // namespace

// Reads the extra authorities in the order given and stops at the first file that fails, so a
// client exists only when every file was read and held a certificate marker.
Result<RegistryClient> registry_client(const OciTransferOptions& options) {
    RegistryClient client;
    for (const auto& path : options.ca_files) {
        auto text = read_regular_file(path, kMaxCaFileBytes);
        if (!text) {
            return fail(VornError::make(ErrorKind::io, fmt::format("could not read OCI certificate authority {}: {}",
                                                                   path.string(), io_reason(text.error()))));
        }
        // Looks only for the opening PEM line; the certificate itself is not parsed at this point.
        if (text->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            return fail(oci_error("create OCI registry client",
                                  ClientError{fmt::format("no PEM certificate in {}", path.string()), 0, {}}));
        }
        client.extra_ca_pem_ += *text;
        // The added newline keeps the END line of one file apart from the BEGIN line of the next
        // when a file lacks a final line break.
        client.extra_ca_pem_ += "\n";
    }
    client.scheme_ = options.plain_http ? "http" : "https";
    return client;
}

// Only the message and the hint are carried over. A caller that decides by status or registry code
// must do so before this conversion.
VornError oci_error(std::string_view label, ClientError error) {
    VornError e = VornError::make(ErrorKind::source, fmt::format("could not {}: {}", label, error.message));
    if (!error.hint.empty()) return std::move(e).with_hint(std::move(error.hint));
    return e;
}

ClientError RegistryClient::transport_error(std::string_view method, std::string_view url, const http::Error& e) const {
    ClientError error{fmt::format("error sending {} {}: {}", method, shown_url(url), e.message), e.status, {}, {}};
    // OpenSSL's words for a first answer that is no TLS record.
    if (scheme_ == "https" && url.starts_with("https://") && e.cause == http::Cause::connection &&
        e.message.find("wrong version number") != std::string::npos) {
        // The address is tested as well as scheme_, because a token realm or an upload location
        // can bring its own scheme. With plain HTTP already chosen the hint would be of no use.
        error.hint = "the registry may speak plain HTTP; pass --plain-http";
    }
    return error;
}

std::string RegistryClient::base_url(const Reference& reference) const {
    // Docker Hub serves the registry API under another name than its index.
    if (reference.registry == kDefaultRegistry) return fmt::format("{}://registry-1.docker.io", scheme_);
    return fmt::format("{}://{}", scheme_, reference.registry);
}

std::string RegistryClient::url_of(const Reference& reference, std::string_view path) const {
    return fmt::format("{}/v2/{}/{}", base_url(reference), reference.repository, path);
}

// Must run before every http::perform. send does it for its callers, while answer_challenge and
// auth_push perform requests directly and call it themselves; a request without it would lack the
// extra authorities and these time limits.
void RegistryClient::prepare(http::Request& request) const {
    request.connect_timeout = kConnectTimeout;
    request.total_timeout.reset();
    request.stall_timeout = kStallTimeout;
    request.stall_bytes = kStallBytes;
    request.extra_ca_pem = extra_ca_pem_;
}

// Leaves its result in the client rather than returning it: a Basic header in
// any_scope_authorization_, a bearer token in authorization_ under `scope`. The caller then
// repeats its request and send picks up the entry.
Outcome RegistryClient::answer_challenge(std::string_view header, const std::string& scope) {
    const Challenge challenge = parse_challenge(header);
    if (challenge.scheme == "basic") {
        if (credentials_.form == RegistryCredentials::Form::anonymous) {
            return std::unexpected(ClientError{"the registry asks for credentials and none are configured", 401, {}});
        }
        // A Basic header names no scope, so one value serves every later request of this client.
        any_scope_authorization_ = credentials_header(credentials_);
        return {};
    }
    if (challenge.scheme != "bearer") {
        return std::unexpected(
            ClientError{fmt::format("unsupported authentication scheme '{}'", challenge.scheme), 401, {}});
    }
    const auto realm = challenge.params.find("realm");
    // The realm becomes the address of a request, so it has to be an absolute HTTP address; a
    // missing or relative one is refused.
    if (realm == challenge.params.end() ||
        !(realm->second.starts_with("http://") || realm->second.starts_with("https://"))) {
        return std::unexpected(ClientError{"the registry's token challenge names no usable realm", 401, {}});
    }
    std::string url = realm->second;
    // A realm without a query continues with "?service=...&scope=...", and one that already has a
    // query continues with "&" throughout. Without a service parameter, the scope takes the first
    // separator.
    char sep = url.find('?') == std::string::npos ? '?' : '&';
    if (auto service = challenge.params.find("service"); service != challenge.params.end()) {
        url += fmt::format("{}service={}", sep, registry::urlencode(service->second));
        sep = '&';
    }
    // The scope requested is the caller's, not the one in the challenge, so the token fits the key
    // it is stored under.
    url += fmt::format("{}scope={}", sep, registry::urlencode(scope));

    http::Request request;
    prepare(request);
    request.url = url;
    request.max_body_bytes = kMaxTokenBytes;
    // Anonymous users ask for a token too, just without this header; registries commonly hand out
    // pull tokens for public repositories that way.
    if (credentials_.form != RegistryCredentials::Form::anonymous) {
        request.headers.emplace_back("Authorization", credentials_header(credentials_));
    }
    auto response = http::perform(request);
    if (!response) return std::unexpected(transport_error("GET", url, response.error()));
    if (response->status != 200) {
        ClientError e = status_error("GET", url, response->status, response->body);
        e.message = "could not obtain a registry token: " + e.message;
        return std::unexpected(std::move(e));
    }
    // The token may come under either name. When both are present "token" wins, and an answer that
    // cannot be parsed is treated like one that has neither.
    std::optional<std::string> token;
    std::optional<std::string> access_token;
    auto node = json::parse(response->body, json::ReadLimits{kMaxTokenBytes, 16});
    Status read = node ? doc::read_struct(doc::Cursor(*node, doc::Format::json), "TokenResponse",
                                          {doc::opt("token", token), doc::opt("access_token", access_token)})
                       : Status(fail(node.error()));
    if (!read || (!token && !access_token)) {
        return std::unexpected(ClientError{"the registry's token service sent no token", 0, {}});
    }
    // Assigning replaces an older entry, so a token that stopped working gives way to the new one
    // for the same scope.
    authorization_[scope] = "Bearer " + (token ? *token : *access_token);
    return {};
}

// Returns whatever answer arrived, including error statuses and a second 401, so each caller has
// to check the status. An error from here means that no answer came or that the challenge could
// not be met.
RegistryClient::Outcome<http::Response> RegistryClient::send(http::Request request, const std::string& scope,
                                                             const std::function<void()>& reset) {
    prepare(request);
    // Each attempt starts from this copy. Otherwise the retry would carry the old Authorization
    // header next to the new one.
    const http::Headers base_headers = request.headers;
    for (int attempt = 0;; ++attempt) {
        request.headers = base_headers;
        // A token for the exact scope goes before the Basic header, and with neither the request
        // is sent without authorisation.
        if (auto it = authorization_.find(scope); it != authorization_.end()) {
            request.headers.emplace_back("Authorization", it->second);
        } else if (any_scope_authorization_) {
            request.headers.emplace_back("Authorization", *any_scope_authorization_);
        }
        if (reset) reset();
        auto response = http::perform(request);
        if (!response) return std::unexpected(transport_error(request.method, request.url, response.error()));
        const auto challenge = response->header("WWW-Authenticate");
        // Only a first 401 that carries a challenge leads to another round, so there are at most
        // two attempts.
        if (response->status != 401 || attempt > 0 || !challenge) return std::move(*response);
        if (auto answered = answer_challenge(*challenge, scope); !answered) {
            ClientError e = status_error(request.method, request.url, 401, response->body);
            e.message += fmt::format(" ({})", answered.error().message);
            return std::unexpected(std::move(e));
        }
    }
}

// A digest in the reference wins over its tag. The returned digest may be the registry's own
// header value, since a HEAD answer has no body to hash; pull_manifest_raw is where bytes and
// digest are compared.
RegistryClient::Outcome<std::string> RegistryClient::fetch_manifest_digest(const Reference& reference,
                                                                           const RegistryCredentials& credentials) {
    credentials_ = credentials;
    const std::string target = reference.digest ? *reference.digest : reference.tag.value_or("latest");
    http::Request head;
    head.method = "HEAD";
    head.url = url_of(reference, "manifests/" + target);
    head.headers.emplace_back("Accept", std::string(kResolveMediaTypes));
    auto response = send(head, pull_scope(reference));
    if (!response) return std::unexpected(response.error());
    if (response->status < 200 || response->status >= 300) {
        // A HEAD answer brings no error list, so this error usually has a status but no codes.
        return std::unexpected(status_error("HEAD", head.url, response->status, response->body));
    }
    if (auto digest = response->header(kDigestHeader); digest && !digest->empty()) return std::string(*digest);

    // Copying the HEAD request keeps the address and the Accept list, so both ask for the same
    // form of the manifest.
    http::Request get = head;
    get.method = "GET";
    get.max_body_bytes = kMaxManifestBytes;
    response = send(get, pull_scope(reference));
    if (!response) return std::unexpected(response.error());
    if (response->status < 200 || response->status >= 300) {
        return std::unexpected(status_error("GET", get.url, response->status, response->body));
    }
    return sha256_digest(response->body);
}

// Needs a reference with a digest, since the tag is not used here: without a digest the path would
// end in "manifests/".
RegistryClient::Outcome<RegistryClient::RawManifest> RegistryClient::pull_manifest_raw(
    const Reference& reference, const RegistryCredentials& credentials, std::span<const std::string_view> media_types) {
    credentials_ = credentials;
    http::Request get;
    get.url = url_of(reference, "manifests/" + reference.digest.value_or(""));
    std::string accept;
    for (std::string_view type : media_types) accept += (accept.empty() ? "" : ", ") + std::string(type);
    get.headers.emplace_back("Accept", accept);
    get.max_body_bytes = kMaxManifestBytes;
    auto response = send(get, pull_scope(reference));
    if (!response) return std::unexpected(response.error());
    if (response->status < 200 || response->status >= 300) {
        return std::unexpected(status_error("GET", get.url, response->status, response->body));
    }
    // Hashed over the bytes exactly as received; parsing and rewriting the JSON first would change
    // the digest.
    std::string digest = sha256_digest(response->body);
    if (auto header = response->header(kDigestHeader); header && !digests_agree(*header, digest)) {
        return std::unexpected(ClientError{
            fmt::format("manifest body digest {} does not match the registry's digest header {}", digest, *header),
            response->status,
            {}});
    }
    // The header check alone is not enough: a registry could send another manifest with a header
    // that matches it. This comparison ties the body to what was asked for.
    if (reference.digest && !digests_agree(*reference.digest, digest)) {
        return std::unexpected(ClientError{
            fmt::format("manifest body digest {} does not match the requested digest {}", digest, *reference.digest),
            response->status,
            {}});
    }
    return RawManifest{std::move(response->body), std::move(digest)};
}

RegistryClient::Outcome<std::vector<std::string>> RegistryClient::list_tags(const Reference& reference,
                                                                            const RegistryCredentials& credentials) {
    credentials_ = credentials;
    http::Request get;
    get.url = url_of(reference, "tags/list");
    get.max_body_bytes = kMaxTagListBytes;
    auto response = send(get, pull_scope(reference));
    if (!response) return std::unexpected(response.error());
    if (response->status < 200 || response->status >= 300) {
        return std::unexpected(status_error("GET", get.url, response->status, response->body));
    }
    // The name has to be readable for the answer to count as a tag list, but it is neither
    // returned nor compared with the repository.
    std::string name;
    std::vector<std::string> tags;
    auto node = json::parse(response->body, json::ReadLimits{kMaxTagListBytes, 16});
    if (!node) return std::unexpected(ClientError{"invalid tag list: " + node.error().message, response->status, {}});
    Status read = doc::read_struct(doc::Cursor(*node, doc::Format::json), "TagResponse",
                                   {doc::req("name", name), doc::field("tags", true, tags, doc::read_string_list)});
    if (!read) return std::unexpected(ClientError{"invalid tag list: " + read.error().message, response->status, {}});
    return tags;
}

// Asks the API root and answers its challenge under the push scope without repeating the request,
// so a refused token shows only at the first real upload step. It also sets the credentials that
// the other push methods use.
Outcome RegistryClient::auth_push(const Reference& reference, const RegistryCredentials& credentials) {
    credentials_ = credentials;
    const std::string scope = push_scope(reference);
    http::Request get;
    get.url = base_url(reference) + "/v2/";
    get.max_body_bytes = kMaxErrorBytes;
    prepare(get);
    auto response = http::perform(get);
    if (!response) return std::unexpected(transport_error("GET", get.url, response.error()));
    if (response->status == 401) {
        const auto challenge = response->header("WWW-Authenticate");
        if (!challenge) return std::unexpected(status_error("GET", get.url, 401, response->body));
        return answer_challenge(*challenge, scope);
    }
    if (response->status < 200 || response->status >= 300) {
        return std::unexpected(status_error("GET", get.url, response->status, response->body));
    }
    // A registry that wants no authorisation here leaves nothing stored. If a later request does
    // get a 401, send answers it then.
    return {};
}

RegistryClient::Outcome<bool> RegistryClient::blob_exists(const Reference& reference, std::string_view digest) {
    http::Request head;
    head.method = "HEAD";
    head.url = url_of(reference, fmt::format("blobs/{}", digest));
    auto response = send(head, push_scope(reference));
    if (!response) return std::unexpected(response.error());
    if (response->status >= 200 && response->status < 300) return true;
    if (response->status == 404) return false;
    // Statuses such as 403 or 500 are errors rather than "absent", so a refusal is not mistaken
    // for a missing blob.
    return std::unexpected(status_error("HEAD", head.url, response->status, response->body));
}

BlobBody BlobBody::of(std::string_view bytes) {
    return BlobBody{bytes.size(), [bytes](std::uint64_t offset, std::span<char> into) -> std::optional<std::size_t> {
                        // Offset equal to the size is the normal end and copies 0 bytes; beyond it
                        // substr would throw, so none is returned. With 10 bytes and room for 4,
                        // offset 8 copies 2, offset 10 copies 0 and offset 11 gives none.
                        if (offset > bytes.size()) return std::nullopt;
                        return bytes.substr(static_cast<std::size_t>(offset)).copy(into.data(), into.size());
                    }};
}

// A POST opens the session and its Location says where the bytes go; a PUT there sends them all
// and names the digest, which completes the upload.
Outcome RegistryClient::push_blob(const Reference& reference, const BlobBody& body, std::string_view digest) {
    const std::string scope = push_scope(reference);
    http::Request post;
    post.method = "POST";
    post.url = url_of(reference, "blobs/uploads/");
    post.body = std::string();
    post.max_body_bytes = kMaxErrorBytes;
    auto opened = send(post, scope);
    if (!opened) return std::unexpected(opened.error());
    const auto location = opened->header("Location");
    // Only 202 with a Location is an open session. Any other success status is an error too, as
    // there would be no address for the PUT.
    if (opened->status != 202 || !location || location->empty()) {
        ClientError e = status_error("POST", post.url, opened->status, opened->body);
        if (opened->status == 202) e.message += " without an upload location";
        return std::unexpected(std::move(e));
    }
    std::string url(*location);
    if (!(url.starts_with("http://") || url.starts_with("https://"))) {
        url = base_url(reference) + (url.starts_with("/") ? "" : "/") + url;
    }
    // The location may already carry session state in its query, which must be kept: "...?state=x"
    // continues with "&digest=", and a location without a query gets "?digest=".
    url += fmt::format("{}digest={}", url.find('?') == std::string::npos ? '?' : '&', registry::urlencode(digest));

    http::Request put;
    put.method = "PUT";
    put.url = std::move(url);
    put.headers.emplace_back("Content-Type", "application/octet-stream");
    // Reading by offset lets a second attempt after a 401 begin again at 0, with no position to
    // rewind.
    put.read_body = body.read;
    put.body_size = body.size;
    put.max_body_bytes = kMaxErrorBytes;
    auto stored = send(std::move(put), scope);
    if (!stored) return std::unexpected(stored.error());
    if (stored->status < 200 || stored->status >= 300) {
        // Takes the address from the answer because the request, with its URL, was moved into
        // send.
        return std::unexpected(status_error("PUT", stored->final_url, stored->status, stored->body));
    }
    return {};
}

// Call it after the blobs are uploaded, since a registry may refuse a manifest that names blobs it
// does not hold. The bytes go out unchanged, as the manifest's digest depends on every one of
// them.
Outcome RegistryClient::push_manifest_raw(const Reference& reference, std::string_view bytes,
                                          std::string_view content_type) {
    http::Request put;
    put.method = "PUT";
    put.url = url_of(reference, "manifests/" + reference.tag.value_or("latest"));
    put.headers.emplace_back("Content-Type", std::string(content_type));
    put.body = std::string(bytes);
    put.max_body_bytes = kMaxErrorBytes;
    auto response = send(put, push_scope(reference));
    if (!response) return std::unexpected(response.error());
    if (response->status < 200 || response->status >= 300) {
        return std::unexpected(status_error("PUT", put.url, response->status, response->body));
    }
    return {};
}

// Pieces reach the sink before the digest can be known, so on an error the caller must discard
// what the sink has taken.
Outcome RegistryClient::pull_blob(const Reference& reference, const RegistryCredentials& credentials,
                                  std::string_view digest, const std::function<bool(std::string_view)>& sink) {
    credentials_ = credentials;
    int status = 0;
    std::string error_body;
    std::optional<Sha256> hash;
    bool sink_failed = false;
    http::Request get;
    get.url = url_of(reference, fmt::format("blobs/{}", digest));
    // The status is noted before the body arrives, so that on_body can tell blob bytes from an
    // error text and keep the latter away from the sink.
    get.on_head = [&](const http::Response& head) {
        status = head.status;
        return true;
    };
    get.on_body = [&](std::string_view piece) {
        if (status < 200 || status >= 300) {
            if (error_body.size() + piece.size() > kMaxErrorBytes) return false;
            error_body.append(piece);
            return true;
        }
        // The hash is set here because send calls reset before each attempt.
        hash->update(piece);
        if (!sink(piece)) {
            sink_failed = true;
            return false;
        }
        return true;
    };
    // Clears what a 401 answer left behind, so the second attempt starts with an empty error text
    // and a new hash. The sink needs no reset: it receives bytes only from success answers, and
    // only a 401 is retried.
    auto reset = [&] {
        status = 0;
        error_body.clear();
        hash.emplace();
    };
    auto response = send(get, pull_scope(reference), reset);
    if (!response) return std::unexpected(response.error());
    // Checked before the digest, because a download stopped by the sink would otherwise be
    // reported as a mismatch.
    if (sink_failed) return std::unexpected(ClientError{"could not write the downloaded blob", status, {}});
    if (response->status < 200 || response->status >= 300) {
        // The error text comes from error_body, where on_body collected it.
        return std::unexpected(status_error("GET", get.url, response->status, error_body));
    }
    const std::string received = "sha256:" + hash->finish_hex();
    if (!digests_agree(received, digest)) {
        return std::unexpected(ClientError{
            fmt::format("downloaded blob digest {} does not match the expected digest {}", received, digest), 0, {}});
    }
    if (auto header = response->header(kDigestHeader); header && !digests_agree(*header, received)) {
        return std::unexpected(ClientError{
            fmt::format("downloaded blob digest {} does not match the registry's digest header {}", received, *header),
            0,
            {}});
    }
    return {};
}

}  // namespace vorn::oci
