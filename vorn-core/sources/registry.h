// The public MCP registry: the records of a search answer, the client that
// searches it and fetches one server by name, and the conversion of a server
// into an mcp-server capability manifest. Registry data only ever becomes a
// manifest that is shown and installed; it is never executed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"

namespace vorn {

// An environment variable of a package, or a header of a transport or remote.
struct RegistryVariable {
    std::string name;
    bool is_required = false;  // isRequired
    std::optional<std::string> description;
    std::optional<std::string> value;  // a header's value pattern
    bool operator==(const RegistryVariable&) const = default;
};

// One command-line argument of a package: named when `name` is set.
struct RegistryArgument {
    std::string type;
    std::optional<std::string> name;
    std::optional<std::string> value;
    std::optional<std::string> default_value;  // default
    bool operator==(const RegistryArgument&) const = default;
};

struct RegistryTransport {
    std::string type;  // "stdio" marks a launchable package
    std::optional<std::string> url;
    std::vector<RegistryVariable> headers;
    bool operator==(const RegistryTransport&) const = default;
};

struct RegistryRemote {
    std::string type;  // "sse" is unusable; anything else is taken as HTTP
    std::string url;
    std::vector<RegistryVariable> headers;
    bool operator==(const RegistryRemote&) const = default;
};

struct RegistryPackage {
    std::string registry_type;  // registryType
    std::string identifier;
    std::string version;
    std::optional<std::string> runtime_hint;  // runtimeHint
    std::optional<RegistryTransport> transport;
    std::vector<RegistryArgument> runtime_arguments;      // runtimeArguments
    std::vector<RegistryArgument> package_arguments;      // packageArguments
    std::vector<RegistryVariable> environment_variables;  // environmentVariables
    bool operator==(const RegistryPackage&) const = default;
};

struct RegistryServer {
    std::string name;
    std::string description;
    std::string version;
    std::vector<RegistryPackage> packages;
    std::vector<RegistryRemote> remotes;
    bool operator==(const RegistryServer&) const = default;
};

struct ServerEnvelope {
    RegistryServer server;
};

struct SearchResponse {
    std::vector<ServerEnvelope> servers;
};

namespace registry {

// The public registry's base address, the default of the `--registry` options.
inline constexpr std::string_view default_registry_url = "https://registry.modelcontextprotocol.io";

// The response body bound: larger answers are refused before decoding.
inline constexpr std::size_t max_response_bytes = std::size_t{16} << 20;

// Reads a whole search response body. Unknown keys are skipped; a repeated
// key, a missing required key, a value of the wrong kind or bytes after the
// document fail with the reader's message (kind `corrupt`, with line and column).
Result<SearchResponse> read_search_response(std::string_view body);

// Percent-encoding of a query value: A-Z a-z 0-9 - . _ ~ kept, every other
// byte as %XX in upper-case hex.
std::string urlencode(std::string_view text);

// "<registry without trailing '/'>/v0/servers?search=<query>&limit=<limit>&version=latest"
std::string search_url(std::string_view registry, std::string_view query, std::uint64_t limit);

// Searches the registry at `registry` and returns its servers in answer
// order. Errors (kind `source`, or `corrupt` for an unreadable body) carry no
// hint; only a request that could not be sent or got no answer carries a
// source, which `is_unreachable` recognises.
Result<std::vector<RegistryServer>> search(std::string_view registry, std::string_view query, std::uint64_t limit);

// True for an error of `search` or `fetch` saying the registry could not be
// reached over the network (the address itself was acceptable).
bool is_unreachable(const VornError& error);

// The first server of `search(registry, name, 100)` whose name is exactly
// `name`; none when there is no such server.
Result<std::optional<RegistryServer>> fetch(std::string_view registry, std::string_view name);

// The mcp-server manifest of a registry server, with `id` as its id: the
// first stdio package through its launcher, else the first non-SSE remote.
// What a manifest cannot express faithfully is refused (kind `unsupported`,
// "registry entry '<name>' ...").
Result<CapabilityManifest> to_manifest(const RegistryServer& server, std::string_view id);

// The capability id proposed for a registry name ("ns.acme/mcp" gives
// "acme-mcp"); may be empty.
std::string default_capability_id(std::string_view name);

// The optional headers of the remote `to_manifest` would use, which the
// manifest leaves out: trimmed, sorted, distinct.
std::vector<std::string> skipped_optional_headers(const RegistryServer& server);

// The command-line words of one argument (zero, one or two).
Result<std::vector<std::string>> render_argument(const RegistryServer& server, const RegistryArgument& argument);

// Fails when `text` holds both a "{" and a "}" (a value still to be filled in).
Status reject_placeholders(const RegistryServer& server, std::string_view text);

// Every character but A-Z a-z 0-9 - _ as "-", then "-" trimmed at both ends.
std::string sanitize_segment(std::string_view text);

// An environment variable name: letters upper-cased, digits kept, runs of
// anything else as one "_", "_" trimmed, "_" before a leading digit.
std::string sanitized_env_name(std::string_view text);

}  // namespace registry

}  // namespace vorn
