/*
 * Turns the JSON answer of an MCP registry into typed records, and one such record into a manifest
 * Vorn can install. Control runs from search, which builds the address, sends the request and
 * decodes the body through the nested read_ functions, to fetch, which picks one server by name. A
 * chosen server then goes to to_manifest, which takes either the package route or the remote
 * route. Failures travel up as Result values through VORN_TRY, so one bad field deep inside one
 * server fails the whole answer. The functions share no mutable state, only constant tables.
 */
#include "vorn-core/sources/registry.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "vorn-core/model/credential_shape.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/http.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/url.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// ---- reading a search response ----

// A text key whose absence gives the empty text (JSON null is refused).
doc::Field text_or_empty(std::string_view name, std::string& out) {
    // The field holds a reference to `out`, so the record being filled must outlive it. `false`
    // marks the key as optional: when it is absent the function does not run and `out` keeps its
    // initial empty text.
    return {name, false, [&out](const doc::Cursor& c) -> Status {
                out = VORN_TRY(doc::read_string(c));
                return {};
            }};
}

// A list key whose absence gives the empty list (JSON null is refused).
template <class T>
doc::Field list_of(std::string_view name, std::vector<T>& out, Result<T> (*read)(const doc::Cursor&)) {
    // `read` handles a single element, so passing another record's reader is what nests servers,
    // packages and arguments inside each other.
    return {name, false, [&out, read](const doc::Cursor& c) -> Status {
                if (c.kind() != doc::Kind::array) return fail(c.invalid_type("a sequence"));
                out.clear();
                for (const doc::Node& item : c.node().items()) {
                    // The first element that fails ends the whole list with its error. Elements
                    // already stored go away with the caller's local record.
                    out.push_back(VORN_TRY(read(doc::Cursor::element(item, c))));
                }
                return {};
            }};
}

// Serves both environment variables and headers. `value` stays unset when the key is absent, and
// remote_config relies on that to tell "no value given" from a literal one.
Result<RegistryVariable> read_variable(const doc::Cursor& c) {
    RegistryVariable v;
    VORN_TRY(doc::read_struct(c, "RegistryVariable",
                              {doc::req("name", v.name), doc::def("isRequired", v.is_required),
                               doc::opt("description", v.description), doc::opt("value", v.value)}));
    return v;
}

// `type` is kept as data only: render_argument tells named from positional arguments by whether
// `name` is set.
Result<RegistryArgument> read_argument(const doc::Cursor& c) {
    RegistryArgument a;
    VORN_TRY(doc::read_struct(c, "RegistryArgument",
                              {text_or_empty("type", a.type), doc::opt("name", a.name), doc::opt("value", a.value),
                               doc::opt("default", a.default_value)}));
    return a;
}

// An absent type becomes the empty text, which is not "stdio", so a package with such a transport
// is not launchable. That differs from a package with no transport at all, which package_config
// accepts.
Result<RegistryTransport> read_transport(const doc::Cursor& c) {
    RegistryTransport t;
    VORN_TRY(doc::read_struct(
        c, "RegistryTransport",
        {text_or_empty("type", t.type), doc::opt("url", t.url), list_of("headers", t.headers, &read_variable)}));
    return t;
}

// An absent type becomes the empty text here too, but chosen_remote refuses only "sse", so a
// remote without a type is still usable.
Result<RegistryRemote> read_remote(const doc::Cursor& c) {
    RegistryRemote r;
    VORN_TRY(doc::read_struct(
        c, "RegistryRemote",
        {text_or_empty("type", r.type), text_or_empty("url", r.url), list_of("headers", r.headers, &read_variable)}));
    return r;
}

Result<RegistryPackage> read_package(const doc::Cursor& c) {
    RegistryPackage p;
    VORN_TRY(doc::read_struct(c, "RegistryPackage",
                              {
                                  doc::req("registryType", p.registry_type),
                                  doc::req("identifier", p.identifier),
                                  text_or_empty("version", p.version),
                                  doc::opt("runtimeHint", p.runtime_hint),
                                  {"transport", false,
                                   [&](const doc::Cursor& v) -> Status {
                                       // Unlike the text and list keys, a null transport is
                                       // accepted and means the same as an absent one.
                                       if (doc::is_null(v)) {
                                           p.transport.reset();
                                       } else {
                                           p.transport = VORN_TRY(read_transport(v));
                                       }
                                       return {};
                                   }},
                                  list_of("runtimeArguments", p.runtime_arguments, &read_argument),
                                  list_of("packageArguments", p.package_arguments, &read_argument),
                                  list_of("environmentVariables", p.environment_variables, &read_variable),
                              }));
    return p;
}

// Only the name is required, since fetch matches on it and the refusal messages quote it. A server
// with neither packages nor remotes still reads well and is refused later, by remote_config.
Result<RegistryServer> read_server(const doc::Cursor& c) {
    RegistryServer s;
    VORN_TRY(doc::read_struct(
        c, "RegistryServer",
        {doc::req("name", s.name), text_or_empty("description", s.description), text_or_empty("version", s.version),
         list_of("packages", s.packages, &read_package), list_of("remotes", s.remotes, &read_remote)}));
    return s;
}

Result<ServerEnvelope> read_envelope(const doc::Cursor& c) {
    ServerEnvelope e;
    // `true` makes the key required: an entry without "server" fails the read instead of giving an
    // empty server.
    VORN_TRY(doc::read_struct(c, "ServerEnvelope", {{"server", true, [&](const doc::Cursor& v) -> Status {
                                                         e.server = VORN_TRY(read_server(v));
                                                         return {};
                                                     }}}));
    return e;
}

// ---- the client ----

// The category of the source an unreachable registry's error carries.
constexpr std::string_view kUnreachable = "registry unreachable";

// Sets the kind and message only. The attached source that is_unreachable looks for is added by
// search, in the one case that needs it.
VornError source_error(std::string message) { return VornError::make(ErrorKind::source, std::move(message)); }

// ---- conversion to a manifest ----

VornError unsupported(std::string message) { return VornError::make(ErrorKind::unsupported, std::move(message)); }

// Placeholder names that say nothing about whose secret they are. Entries must be lower case,
// because the placeholder is lower-cased before it is looked up.
constexpr std::array<std::string_view, 6> kGenericPlaceholders = {"key",    "auth",   "token",
                                                                  "apikey", "secret", "api_key"};
// Last name segments too common to serve as an id alone. They are compared with the sanitized
// segment without any case change, so "MCP" does not count as generic.
constexpr std::array<std::string_view, 5> kGenericSegments = {"mcp", "main", "server", "mcp-server", "server-mcp"};

// The byte length of the character that starts at `text[i]` (1 for a byte
// that does not start a well-formed sequence).
std::size_t char_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text counts as one byte, which also keeps the loop
    // below from reading past the end.
    if (i + n > text.size()) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

// Covers only packages without a usable runtime hint. An unknown type gives no launcher, and
// package_config turns that into a refusal.
std::optional<std::string_view> launcher_for(std::string_view registry_type) {
    if (registry_type == "npm") return "npx";
    if (registry_type == "pypi") return "uvx";
    if (registry_type == "nuget") return "dnx";
    if (registry_type == "oci" || registry_type == "docker") return "docker";
    return std::nullopt;
}

// Returns a pointer into `server.remotes`, valid only while the server lives unchanged. Both
// remote_config and skipped_optional_headers choose through here, so they agree on which remote is
// meant.
const RegistryRemote* chosen_remote(const RegistryServer& server) {
    for (const RegistryRemote& r : server.remotes) {
        if (r.type != "sse") return &r;
    }
    return nullptr;
}

// The names between "{" and the next "}", scanning from the start.
std::vector<std::string> placeholders(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        std::size_t open = text.find('{', at);
        if (open == std::string_view::npos) break;
        std::size_t close = text.find('}', open + 1);
        // An opening brace that is never closed ends the scan and yields no name.
        if (close == std::string_view::npos) break;
        out.emplace_back(text.substr(open + 1, close - open - 1));
        // Scanning resumes after the closing brace, so "{a}-{b}" gives "a" and "b".
        at = close + 1;
    }
    return out;
}

// Requires at least one package, because the refusal below reads the front of the list.
// to_manifest guarantees this by calling it only when the list is not empty.
Result<McpServerConfig> package_config(const RegistryServer& server) {
    const RegistryPackage* package = nullptr;
    for (const RegistryPackage& p : server.packages) {
        // A package that declares no transport is taken as stdio. The first match in the
        // registry's order wins.
        if (!p.transport || p.transport->type == "stdio") {
            package = &p;
            break;
        }
    }
    if (package == nullptr) {
        // The first package has a transport whenever this point is reached, since one without
        // would have been chosen above.
        const RegistryPackage& first = server.packages.front();
        return fail(
            unsupported(fmt::format("registry entry '{}' only ships a '{}' transport package, which Vorn "
                                    "cannot launch",
                                    server.name, first.transport ? first.transport->type : "")));
    }

    std::string launcher;
    // A hint that is not blank wins over the registry type. A blank one counts as absent and falls
    // through to the launcher table.
    if (package->runtime_hint && !utf8::is_blank(*package->runtime_hint)) {
        launcher = std::string(utf8::trim(*package->runtime_hint));
    } else if (auto l = launcher_for(package->registry_type)) {
        launcher = std::string(*l);
    } else {
        return fail(unsupported(fmt::format("registry entry '{}' is published as '{}', which Vorn has no launcher for",
                                            server.name, package->registry_type)));
    }

    McpServerConfig config;
    config.transport = McpTransport::stdio;
    // The manifest stores a reference to a variable of the same name, not a value. Optional
    // variables are included as well, and a repeated name leaves one entry.
    for (const RegistryVariable& v : package->environment_variables) config.env[v.name] = EnvRef{v.name};

    std::vector<std::string>& args = config.args;
    // `-i` keeps standard input open, which a stdio server needs to receive messages, and `--rm`
    // removes the container once it exits.
    if (launcher == "docker") {
        args = {"run", "-i", "--rm"};
        // `-e KEY` without a value makes docker copy the variable from its own environment, so no
        // value appears on the command line.
        for (const auto& [key, ref] : config.env) {
            args.push_back("-e");
            args.push_back(key);
        }
    } else if (launcher == "npx") {
        // Answers npx's install question in advance, as a prompt would wait on the input that
        // carries the protocol.
        args.push_back("-y");
    }
    // Runtime arguments must come before the identifier and package arguments after it: launchers
    // read words before the package as their own options and words after it as the program's.
    for (const RegistryArgument& a : package->runtime_arguments) {
        for (std::string& word : VORN_TRY(registry::render_argument(server, a))) args.push_back(std::move(word));
    }
    if (package->version.empty()) {
        args.push_back(package->identifier);
    } else {
        const bool colon = package->registry_type == "oci" || package->registry_type == "docker";
        args.push_back(package->identifier + (colon ? ":" : "@") + package->version);
    }
    for (const RegistryArgument& a : package->package_arguments) {
        for (std::string& word : VORN_TRY(registry::render_argument(server, a))) args.push_back(std::move(word));
    }
    config.command = std::move(launcher);
    return config;
}

Result<McpServerConfig> remote_config(const RegistryServer& server) {
    if (server.remotes.empty()) {
        return fail(
            unsupported(fmt::format("registry entry '{}' lists no package and no remote endpoint, "
                                    "so there is nothing to launch or connect to",
                                    server.name)));
    }
    const RegistryRemote* remote = chosen_remote(server);
    if (remote == nullptr) {
        return fail(
            unsupported(fmt::format("registry entry '{}' offers only the superseded 'sse' "
                                    "transport, which Vorn does not speak",
                                    server.name)));
    }
    // The address goes into the manifest as it stands, so one with a part still to be filled in is
    // refused before anything else is built.
    VORN_TRY(registry::reject_placeholders(server, remote->url));
    const std::string default_id = registry::default_capability_id(server.name);

    McpServerConfig config;
    config.transport = McpTransport::http;
    config.url = remote->url;
    for (const RegistryVariable& header : remote->headers) {
        // Optional headers are dropped here without an error. skipped_optional_headers applies the
        // same test in reverse so that a caller can report them.
        if (!header.is_required) continue;
        const std::string name(utf8::trim(header.name));
        if (name.empty()) {
            return fail(unsupported(fmt::format("registry entry '{}' declares a header with no name", server.name)));
        }
        HeaderRef ref;
        // With no pattern, the whole header value comes from one variable named after the server
        // and header: id "acme-mcp" and header "X-Api-Key" give ACME_MCP_X_API_KEY.
        if (!header.value) {
            ref.from_env = registry::sanitized_env_name(default_id + "_" + name);
        } else {
            const auto found = placeholders(*header.value);
            // Exactly one placeholder can be expressed, because a HeaderRef names one variable and
            // one format. None means a literal value, several mean a composed one, and both are
            // refused.
            if (found.size() != 1) {
                // The name is shown as messages show a header's name: one
                // that carries a credential is not.
                return fail(unsupported(fmt::format(
                    "registry entry '{}' declares the {} header with {}", server.name, shown_name(name),
                    found.empty() ? "a literal value, and a Vorn manifest has no field a literal header "
                                    "value can occupy"
                                  : "a value built from more than one variable, which Vorn cannot express")));
            }
            const std::string& p = found.front();
            // A generic placeholder gets the server's id in front, so two servers that both ask
            // for "{token}" do not share a variable. A specific one such as "{ACME_TOKEN}" keeps
            // its own name.
            const bool generic =
                std::ranges::find(kGenericPlaceholders, ascii::to_lower(p)) != kGenericPlaceholders.end();
            ref.from_env = registry::sanitized_env_name(generic ? default_id + "_" + p : p);
            std::string format = *header.value;
            const std::string token = "{" + p + "}";
            // The search cannot miss, since `p` was cut from between these braces. "Bearer
            // {token}" becomes "Bearer {}", and for id "acme-mcp" the variable is ACME_MCP_TOKEN.
            format.replace(format.find(token), token.size(), "{}");
            ref.format = std::move(format);
        }
        // Keyed by the trimmed name, so a later required header with the same name replaces the
        // earlier one.
        config.headers[name] = std::move(ref);
    }
    return config;
}

}  // namespace

namespace registry {

Result<SearchResponse> read_search_response(std::string_view body) {
    json::ReadLimits limits;
    // search bounds the download by the same constant; setting it here as well keeps the bound for
    // callers that pass in a body of their own.
    limits.max_bytes = max_response_bytes;
    const doc::Node root = VORN_TRY(json::parse(body, limits));
    doc::Cursor c(root, doc::Format::json);
    SearchResponse r;
    VORN_TRY(doc::read_struct(c, "SearchResponse", {list_of("servers", r.servers, &read_envelope)}));
    return r;
}

std::string urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // The unsigned value matters: with a signed char, bytes from 0x80 up would be negative and
        // `c >> 4` would index outside kHex. A space becomes "%20", and the two bytes of "é"
        // become "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (ascii::is_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

// `registry` is a view taken by value, so trimming the slashes does not touch the caller's text.
// Only the query is encoded; the registry address is used as given.
std::string search_url(std::string_view registry, std::string_view query, std::uint64_t limit) {
    while (registry.ends_with('/')) registry.remove_suffix(1);
    return fmt::format("{}/v0/servers?search={}&limit={}&version=latest", registry, urlencode(query), limit);
}

Result<std::vector<RegistryServer>> search(std::string_view registry, std::string_view query, std::uint64_t limit) {
    const std::string url = search_url(registry, query, limit);
    // An address without its scheme would be guessed as plain http: only an
    // explicit http:// or https:// address is contacted.
    const std::string scheme = ascii::to_lower(registry.substr(0, registry.find("://") + 3));
    if (scheme != "http://" && scheme != "https://") {
        return fail(source_error(
            fmt::format("could not reach the MCP registry: the address must start with http:// or https://: {}",
                        redact_url(std::string(registry)))));
    }
    http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", "vorn/" VORN_VERSION}};
    request.max_body_bytes = max_response_bytes;

    auto response = http::perform(request);
    const auto bad_status = [&](int status) {
        return source_error(
            fmt::format("the MCP registry returned {} for {}", http::status_text(status), redact_url(url)));
    };
    if (!response) {
        const http::Error& e = response.error();
        switch (e.stage) {
            case http::Stage::setup:
                return fail(source_error(fmt::format("could not build the registry HTTP client: {}", e.message)));
            case http::Stage::send:
                // The one place that attaches the kUnreachable source. Adding it to another error
                // would make is_unreachable answer true for that error too.
                return fail(source_error(fmt::format("could not reach the MCP registry: {}", e.message))
                                .with_source(std::make_shared<TextErrorSource>(std::string(kUnreachable), e.message)));
            case http::Stage::body:
                // A failure while reading the body of an error answer is reported by its status,
                // which says more than the broken read.
                if (e.status < 200 || e.status > 299) return fail(bad_status(e.status));
                return fail(source_error(fmt::format("could not read the MCP registry response: {}", e.message)));
        }
    }
    if (response->status < 200 || response->status > 299) return fail(bad_status(response->status));

    auto decoded = read_search_response(response->body);
    if (!decoded) {
        // `corrupt` sets an answer that arrived but could not be decoded apart from the transport
        // and status failures, which have kind `source`.
        return fail(VornError::make(
            ErrorKind::corrupt,
            fmt::format("the MCP registry returned a response Vorn could not parse: {}", decoded.error().message)));
    }
    std::vector<RegistryServer> servers;
    servers.reserve(decoded->servers.size());
    // Strips the envelopes by moving each server out, which leaves `decoded` holding emptied
    // records that are not used again.
    for (ServerEnvelope& e : decoded->servers) servers.push_back(std::move(e.server));
    return servers;
}

bool is_unreachable(const VornError& error) {
    const auto* text = dynamic_cast<const TextErrorSource*>(error.source.get());
    // dynamic_cast of a null pointer gives null, so an error without a source is simply not
    // unreachable.
    return error.kind == ErrorKind::source && text && text->category() == kUnreachable;
}

Result<std::optional<RegistryServer>> fetch(std::string_view registry, std::string_view name) {
    // The qualified name is needed: string_view arguments would also bring in std::search from
    // <algorithm>, whose three-argument template fits two string_views and an int better than this
    // function does. Only the servers returned by this single search are looked at.
    for (RegistryServer& s : VORN_TRY(vorn::registry::search(registry, name, 100))) {
        if (s.name == name) return std::optional<RegistryServer>(std::move(s));
    }
    return std::optional<RegistryServer>();
}

Result<CapabilityManifest> to_manifest(const RegistryServer& server, std::string_view id) {
    // Any listed package selects the package route. If none of them is stdio the server is
    // refused, even when it also lists remotes.
    McpServerConfig config = VORN_TRY(server.packages.empty() ? remote_config(server) : package_config(server));
    // Refused first: the checks of its shape name its keys.
    VORN_TRY(refuse_stored_credential(id, config));
    // The validator's message is wrapped so that the user sees which registry entry it concerns.
    if (auto valid = validate_mcp_server(config); !valid) {
        return fail(unsupported(fmt::format("registry entry '{}' does not describe a server Vorn can install: {}",
                                            server.name, valid.error().message)));
    }
    CapabilityManifest m;
    m.id = std::string(id);
    // The registry may leave the version out, and "0.0.0" then stands in so that the manifest's
    // version is not empty.
    m.version = server.version.empty() ? "0.0.0" : server.version;
    m.type = CapabilityType::mcp_server;
    m.description = server.description;
    m.server = std::move(config);
    return m;
}

std::string default_capability_id(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::string_view ns = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
    std::string s = sanitize_segment(segment);
    // A specific segment is used alone: "ns.acme/weather" gives "weather". Only a generic one
    // borrows the last dotted part of the namespace.
    if (std::ranges::find(kGenericSegments, s) == kGenericSegments.end()) return s;
    const std::size_t dot = ns.rfind('.');
    const std::string piece = sanitize_segment(dot == std::string_view::npos ? ns : ns.substr(dot + 1));
    // Without a usable namespace the generic segment stands alone, so the plain name "mcp" stays
    // "mcp".
    return piece.empty() ? s : piece + "-" + s;
}

std::vector<std::string> skipped_optional_headers(const RegistryServer& server) {
    // to_manifest does not use a remote when packages are listed, so there is no header to report.
    if (!server.packages.empty()) return {};
    const RegistryRemote* remote = chosen_remote(server);
    if (remote == nullptr) return {};
    std::set<std::string> names;
    for (const RegistryVariable& h : remote->headers) {
        if (h.is_required) continue;
        std::string name(utf8::trim(h.name));
        // A blank name is passed over here, while remote_config refuses a required header that has
        // one.
        if (!name.empty()) names.insert(std::move(name));
    }
    return {names.begin(), names.end()};
}

Result<std::vector<std::string>> render_argument(const RegistryServer& server, const RegistryArgument& argument) {
    // A value that is present wins even when it is empty; the default applies only when the value
    // is absent.
    const std::string text = argument.value ? *argument.value : argument.default_value.value_or("");
    VORN_TRY(reject_placeholders(server, text));
    if (!argument.name) {
        // A positional argument without text is refused rather than dropped, because leaving it
        // out would shift the words after it.
        if (text.empty()) {
            return fail(
                unsupported(fmt::format("registry entry '{}' has a positional argument with no "
                                        "value, so Vorn cannot build its command line",
                                        server.name)));
        }
        return std::vector<std::string>{text};
    }
    VORN_TRY(reject_placeholders(server, *argument.name));
    // A named argument without text is a bare flag. With text, the name and value are two separate
    // words, such as "--port" and "80", not one joined by "=".
    if (text.empty()) return std::vector<std::string>{*argument.name};
    return std::vector<std::string>{*argument.name, text};
}

Status reject_placeholders(const RegistryServer& server, std::string_view text) {
    // Either brace alone passes, so text with a stray brace is taken literally. The order of the
    // two is not checked.
    if (text.find('{') == std::string_view::npos || text.find('}') == std::string_view::npos) return {};
    // A text that carries a credential is not shown.
    const std::string words[] = {std::string(text)};
    const std::string shown = argument_carrying_credential(words) ? std::string("a field that carries a credential")
                                                                  : fmt::format("'{}'", text);
    return fail(unsupported(fmt::format("registry entry '{}' needs a value substituted into {}, which Vorn cannot "
                                        "supply",
                                        server.name, shown))
                    .with_hint("install it from a local manifest with the value filled in"));
}

std::string sanitize_segment(std::string_view text) {
    std::string out;
    // Each character outside the kept set becomes one dash however many bytes it has, which is why
    // the step is char_length. Runs are not merged: "a, b" gives "a--b".
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (ascii::is_alnum(static_cast<char>(c)) || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
            ++i;
        } else {
            out.push_back('-');
            i += char_length(text, i);
        }
    }
    const std::size_t first = out.find_first_not_of('-');
    // Text made up only of replaced characters or dashes has nothing left to keep, so the result
    // is empty and callers must allow for that.
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of('-') - first + 1);
}

std::string sanitized_env_name(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Only ASCII letters are upper-cased. Bytes of other characters fall to the last branch,
        // where a whole run of them adds a single underscore.
        if (ascii::is_lower(static_cast<char>(c))) {
            out.push_back(ascii::to_upper(static_cast<char>(c)));
        } else if (ascii::is_alnum(static_cast<char>(c))) {
            out.push_back(ch);
        } else if (!out.ends_with('_')) {
            out.push_back('_');
        }
    }
    const std::size_t first = out.find_first_not_of('_');
    if (first == std::string::npos) return {};
    out = out.substr(first, out.find_last_not_of('_') - first + 1);
    // Runs after the trimming, which would otherwise strip the underscore again: "3d-tools" gives
    // "_3D_TOOLS". `out` is not empty here, so front() is valid.
    if (ascii::is_digit(out.front())) out.insert(out.begin(), '_');
    return out;
}

}  // namespace registry

}  // namespace vorn
