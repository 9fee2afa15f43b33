// Registry references as users type them ("host/team/pack:1.0",
// "host/team/pack@sha256:..."), the rules a pull and a push add, and the OCI
// digest helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn::oci {

// The registry host of references that name none (the public Docker Hub).
inline constexpr std::string_view kDefaultRegistry = "docker.io";

struct Reference {
    std::string registry;
    std::string repository;
    std::optional<std::string> tag;
    std::optional<std::string> digest;

    // registry "/" repository [":" tag] ["@" digest]
    std::string whole() const;
    bool operator==(const Reference&) const = default;
};

// Parses a reference by the distribution reference grammar. A reference
// without tag and digest gets the tag "latest"; a first component without
// ".", ":" or "localhost" is no host (Docker Hub, with "library/" before a
// one-component name).
Result<Reference> parse_reference(std::string_view text);

// Whether the text names a tag (a ":" after the last "/" before any "@"; a
// port's ":" is no tag).
bool has_explicit_tag(std::string_view text);

// A reference that names a tag, a digest or both; the default tag is refused.
Result<Reference> parse_pull_reference(std::string_view text);

// A reference that names a tag and no digest.
Result<Reference> parse_push_reference(std::string_view text);

// registry "/" repository "@" digest.
std::string digest_reference(const Reference& reference, std::string_view digest);

// registry "/" repository of any reference form.
Result<std::string> normalize_pack_repository(std::string_view text);

// "sha256:" and the SHA-256 of `bytes` in lower-case hex.
std::string sha256_digest(std::string_view bytes);

// "sha256:" and 64 hex digits (either case).
bool valid_sha256_digest(std::string_view text);

}  // namespace vorn::oci
