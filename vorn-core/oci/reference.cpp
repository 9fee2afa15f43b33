/*
 * Splits an image reference into registry, repository, tag and digest, and fills in what a short
 * name leaves out. `parse_reference` turns away padded text and URLs, then `parse_grammar` cuts
 * the digest, the tag and the registry off in that order and checks the rest as a path. The pull
 * and push variants look at the raw text first, because the grammar adds the tag "latest" and an
 * implied tag can then no longer be told from a written one. Refusals reach the caller as usage
 * errors.
 */
#include "vorn-core/oci/reference.h"

#include <algorithm>

#include <fmt/format.h>

#include "vorn-core/util/ascii.h"
#include "vorn-core/util/sha256.h"
#include "vorn-core/util/utf8.h"

namespace vorn::oci {

namespace {

// Counts the repository without its registry, but with an added "library/" prefix.
constexpr std::size_t kMaxRepositoryLength = 255;
constexpr std::size_t kMaxTagLength = 128;

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
using ascii::is_alnum;
// Takes both cases, so a digest in upper-case letters passes the syntax checks.
bool is_hex(char c) { return ascii::is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One path component: lower-case letters and digits in runs joined by ".",
// "_", "__" or any number of "-". `lower` false also lets upper-case
// letters through, to tell a case fault from a format fault.
bool valid_component(std::string_view s, bool lower) {
    auto alnum = [&](char c) { return lower ? is_lower_alnum(c) : is_alnum(c); };
    // With a letter or digit at both ends, each separator run found below lies between two of
    // them.
    if (s.empty() || !alnum(s.front()) || !alnum(s.back())) return false;
    std::size_t i = 0;
    while (i < s.size()) {
        if (alnum(s[i])) {
            ++i;
            continue;
        }
        // Takes the whole run up to the next letter or digit and judges it as one separator. So
        // "a__b" and "a---b" pass, while "a..b" and "a_-b" fail.
        std::size_t j = i;
        while (j < s.size() && !alnum(s[j])) ++j;
        const std::string_view sep = s.substr(i, j - i);
        const bool dashes = std::ranges::all_of(sep, [](char c) { return c == '-'; });
        if (!(sep == "." || sep == "_" || sep == "__" || dashes)) return false;
        i = j;
    }
    return true;
}

// Upper-case letters are allowed, unlike in a repository, but "_" is not.
bool valid_host_label(std::string_view s) {
    if (s.empty() || !is_alnum(s.front()) || !is_alnum(s.back())) return false;
    return std::ranges::all_of(s, [](char c) { return is_alnum(c) || c == '-'; });
}

// host [":" port], the host a dotted name or a bracketed IPv6 address.
bool valid_domain(std::string_view s) {
    std::string_view host = s;
    std::string_view port;
    // Brackets keep the colons of the address apart from the one before the port: "[::1]:5000"
    // gives the inner part "::1" and the port "5000". Only the characters of the address are
    // checked, not its shape.
    if (s.starts_with("[")) {
        const auto close = s.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view inner = s.substr(1, close - 1);
        if (inner.empty() || !std::ranges::all_of(inner, [](char c) { return is_hex(c) || c == ':'; })) return false;
        const std::string_view rest = s.substr(close + 1);
        if (rest.empty()) return true;
        if (!rest.starts_with(":")) return false;
        port = rest.substr(1);
        return !port.empty() && std::ranges::all_of(port, ascii::is_digit);
    }
    // Splits at the first colon, so a second one ends up in the port and fails the digit check, as
    // in "host:1:2".
    if (const auto colon = s.find(':'); colon != std::string_view::npos) {
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
        if (port.empty() || !std::ranges::all_of(port, ascii::is_digit)) return false;
    }
    std::size_t start = 0;
    while (true) {
        const auto dot = host.find('.', start);
        // Empty labels fail here, which refuses "a..b" and also "a.", where the text after the
        // last dot is empty.
        if (!valid_host_label(host.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool valid_tag(std::string_view s) {
    if (s.empty() || s.size() > kMaxTagLength) return false;
    // A tag may start with "_", but not with "." or "-".
    if (!(is_alnum(s.front()) || s.front() == '_')) return false;
    return std::ranges::all_of(s, [](char c) { return is_alnum(c) || c == '_' || c == '.' || c == '-'; });
}

// The reason a digest text is refused, or none.
std::optional<std::string> digest_fault(std::string_view s) {
    // Faults are looked for in a fixed order: format, algorithm, length. So "md5:ab" is reported
    // as an unsupported algorithm and "sha256:ab" as a wrong length.
    const auto colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0) return "invalid checksum digest format";
    const std::string_view algorithm = s.substr(0, colon);
    const std::string_view hex = s.substr(colon + 1);
    if (!std::ranges::all_of(algorithm,
                             [](char c) { return is_alnum(c) || c == '+' || c == '.' || c == '_' || c == '-'; }) ||
        !ascii::is_alpha(algorithm.front()) || hex.empty() || !std::ranges::all_of(hex, is_hex)) {
        return "invalid checksum digest format";
    }
    std::size_t expected = 0;
    if (algorithm == "sha256") {
        // Two hex digits stand for one byte, so the 32 bytes of SHA-256 take 64 characters.
        expected = 64;
    } else if (algorithm == "sha384") {
        expected = 96;
    } else if (algorithm == "sha512") {
        expected = 128;
    } else {
        return "unsupported digest algorithm";
    }
    if (hex.size() != expected) return "invalid checksum digest length";
    return std::nullopt;
}

VornError form_refusal(std::string_view text) {
    return VornError::usage(fmt::format(
        "invalid OCI reference '{}'; use registry/repository:tag or registry/repository@sha256:digest without a URL "
        "scheme",
        text));
}

VornError parser_refusal(std::string_view text, std::string_view why) {
    return VornError::usage(fmt::format("invalid OCI reference '{}': {}", text, why));
}

// The distribution reference grammar; the error is the parser's description.
std::expected<Reference, std::string> parse_grammar(std::string_view text) {
    if (text.empty()) return std::unexpected("repository name must have at least one component");
    Reference r;
    std::string_view name = text;
    // The digest goes first because it has a colon of its own, which the search for the tag would
    // otherwise find. A second "@" lands in the digest text and is refused there.
    if (const auto at = text.find('@'); at != std::string_view::npos) {
        const std::string_view digest = text.substr(at + 1);
        name = text.substr(0, at);
        if (auto fault = digest_fault(digest)) return std::unexpected(*fault);
        r.digest = std::string(digest);
    }
    const auto last_slash = name.rfind('/');
    const auto colon = name.rfind(':');
    // A colon starts a tag only after the last slash. In "localhost:5000/tools" it comes before
    // the slash and belongs to the port; in "localhost:5000/tools:1" the last colon starts the
    // tag.
    if (colon != std::string_view::npos && (last_slash == std::string_view::npos || colon > last_slash)) {
        const std::string_view tag = name.substr(colon + 1);
        if (!valid_tag(tag)) return std::unexpected("invalid reference format");
        r.tag = std::string(tag);
        name = name.substr(0, colon);
    }
    std::string_view path = name;
    const auto first_slash = name.find('/');
    if (first_slash != std::string_view::npos) {
        const std::string_view first = name.substr(0, first_slash);
        // The first part is a registry only if it has a dot or a colon, or is "localhost". So
        // "team/tools" has no registry and gets the default one.
        if (first.find_first_of(".:") != std::string_view::npos || first == "localhost") {
            if (!valid_domain(first)) return std::unexpected("invalid reference format");
            r.registry = std::string(first);
            path = name.substr(first_slash + 1);
        }
    }
    // Reached with nothing left for texts such as "example.com/" or ":1".
    if (path.empty()) return std::unexpected("invalid reference format");
    bool lower = true;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const std::string_view component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (!valid_component(component, true)) {
            // A component that fails only for its case is remembered and the loop goes on. A
            // format fault in a later component is thus reported ahead of the case fault.
            if (!valid_component(component, false)) return std::unexpected("invalid reference format");
            lower = false;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (!lower) return std::unexpected("repository name must be lowercase");
    if (r.registry.empty() || r.registry == "index.docker.io") {
        r.registry = std::string(kDefaultRegistry);
        // A single-part name on the default registry goes under "library/": "ubuntu" becomes
        // "library/ubuntu", while "team/tools" stays as it is.
        r.repository = path.find('/') == std::string_view::npos ? "library/" + std::string(path) : std::string(path);
    } else {
        r.repository = std::string(path);
    }
    if (r.repository.size() > kMaxRepositoryLength) {
        return std::unexpected(
            fmt::format("repository name must not be more than {} characters", kMaxRepositoryLength));
    }
    // A digest alone is enough to name a manifest, so no tag is added beside it.
    if (!r.tag && !r.digest) r.tag = "latest";
    return r;
}

}  // namespace

// Puts the parts together in the order in which `parse_grammar` takes them apart. A short name
// comes out in its long form, with the default registry and any added tag.
std::string Reference::whole() const {
    std::string out;
    if (!registry.empty()) out = registry + "/";
    out += repository;
    if (tag) out += ":" + *tag;
    if (digest) out += "@" + *digest;
    return out;
}

Result<Reference> parse_reference(std::string_view text) {
    // Surrounding white space is refused, not removed, so the text in use is exactly the text that
    // was given.
    if (utf8::trim(text) != text) return fail(form_refusal(text));
    // The grammar would refuse a URL too, but only as an invalid format; this message says which
    // forms are accepted.
    if (text.find("://") != std::string_view::npos) return fail(form_refusal(text));
    auto parsed = parse_grammar(text);
    if (!parsed) return fail(parser_refusal(text, parsed.error()));
    return std::move(*parsed);
}

// Has to follow the same colon rule as `parse_grammar`. It does not judge the tag: "tools:" counts
// as having one, and the parser then refuses it as empty.
bool has_explicit_tag(std::string_view text) {
    const std::string_view name = text.substr(0, text.find('@'));
    const auto colon = name.rfind(':');
    if (colon == std::string_view::npos) return false;
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos || colon > slash;
}

// Asks the raw text, because a parsed reference would show "latest" whether or not it was written.
Result<Reference> parse_pull_reference(std::string_view text) {
    if (text.find('@') != std::string_view::npos || has_explicit_tag(text)) return parse_reference(text);
    return fail(VornError::usage(
        "OCI pull reference must contain an explicit tag or digest; implicit 'latest' is not allowed"));
}

Result<Reference> parse_push_reference(std::string_view text) {
    // A digest is refused even beside a tag, so a push reference leaves here with a tag and no
    // digest.
    if (text.find('@') == std::string_view::npos && has_explicit_tag(text)) return parse_reference(text);
    return fail(VornError::usage(
        "OCI push reference must contain an explicit tag, for example registry.example.com/acme/engineering:1.2.0"));
}

// Leaves out the tag, so the result keeps naming the same manifest when the tag moves. The digest
// is inserted as given, without a check.
std::string digest_reference(const Reference& reference, std::string_view digest) {
    return fmt::format("{}/{}@{}", reference.registry, reference.repository, digest);
}

// Drops the tag and the digest, so "ubuntu" and "ubuntu:1" give the same string.
Result<std::string> normalize_pack_repository(std::string_view text) {
    const Reference r = VORN_TRY(parse_reference(text));
    return fmt::format("{}/{}", r.registry, r.repository);
}

std::string sha256_digest(std::string_view bytes) { return "sha256:" + sha256_hex(bytes); }

bool valid_sha256_digest(std::string_view text) {
    // 71 is the 7 characters of "sha256:" plus 64 hex digits. The length is tested first, so
    // `substr(7)` cannot start past the end.
    return text.size() == 71 && text.starts_with("sha256:") && std::ranges::all_of(text.substr(7), is_hex);
}

}  // namespace vorn::oci
