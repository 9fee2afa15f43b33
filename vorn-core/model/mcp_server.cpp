#include "vorn-core/model/mcp_server.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vorn-core/model/credential_shape.h"
#include "vorn-core/model/record_fields.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/toml_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {
constexpr std::array<std::string_view, 2> kTransportNames = {"stdio", "http"};
std::size_t count_placeholders(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t at = s.find("{}"); at != std::string_view::npos; at = s.find("{}", at + 2)) ++n;
    return n;
}
}  // namespace

std::string_view transport_name(McpTransport t) { return kTransportNames[static_cast<std::size_t>(t)]; }

std::string HeaderRef::render(std::string_view value) const {
    if (!format) return std::string(value);
    std::string out = *format;
    auto at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

Result<McpTransport> read_mcp_transport(const doc::Cursor& c) {
    return static_cast<McpTransport>(VORN_TRY(doc::read_variant(c, "McpTransport", kTransportNames)));
}

namespace {

using record::Presence;

const auto& env_ref_fields() {
    static const record::Table<EnvRef, 1> table{record::text("from_env", Presence::required, &EnvRef::from_env)};
    return table;
}

const auto& header_ref_fields() {
    static const record::Table<HeaderRef, 2> table{
        record::text("from_env", Presence::required, &HeaderRef::from_env),
        record::text("format", Presence::omitted_when_empty, &HeaderRef::format),
    };
    return table;
}

const auto& metadata_fields() {
    static const record::Table<McpServerMetadata, 1> table{
        record::text("tools_summary", Presence::omitted_when_empty, &McpServerMetadata::tools_summary)};
    return table;
}

const auto& server_fields() {
    using S = McpServerConfig;
    static const record::Table<S, 7> table{
        record::field_with_toml(
            "transport", Presence::defaulted, &S::transport, &read_mcp_transport,
            [](json::Writer& w, McpTransport t) { w.string(transport_name(t)); },
            [](McpTransport t) -> toml::Value { return std::string(transport_name(t)); }),
        record::text("command", Presence::omitted_when_empty, &S::command),
        record::texts("args", Presence::defaulted, &S::args),
        record::text("url", Presence::omitted_when_empty, &S::url),
        record::map_of("env", Presence::defaulted, &S::env, "EnvRef", env_ref_fields(), true),
        record::map_of("headers", Presence::omitted_when_empty, &S::headers, "HeaderRef", header_ref_fields(), true),
        record::nested("metadata", Presence::omitted_when_empty, &S::metadata, "McpServerMetadata", metadata_fields()),
    };
    return table;
}

}  // namespace

Result<EnvRef> read_env_ref(const doc::Cursor& c) {
    EnvRef r;
    VORN_TRY(record::read(c, "EnvRef", env_ref_fields(), r, true));
    return r;
}

Result<HeaderRef> read_header_ref(const doc::Cursor& c) {
    HeaderRef r;
    VORN_TRY(record::read(c, "HeaderRef", header_ref_fields(), r, true));
    return r;
}

Result<McpServerConfig> read_mcp_server(const doc::Cursor& c) {
    McpServerConfig s;
    VORN_TRY(record::read(c, "McpServerConfig", server_fields(), s));
    return s;
}

void add_mcp_server_toml(toml::Table& table, const McpServerConfig& s) {
    table.set("server", record::to_toml(server_fields(), s));
}

void write_mcp_server_json(json::Writer& w, const McpServerConfig& s) { record::write(w, server_fields(), s); }

Status validate_mcp_server(const McpServerConfig& s) {
    if (s.transport == McpTransport::http) {
        if (!s.url || utf8::is_blank(*s.url)) {
            return fail(VornError::usage("mcp-server with transport = \"http\" requires a non-empty 'url'"));
        }
    } else if (!s.command || utf8::is_blank(*s.command)) {
        return fail(VornError::usage("mcp-server with transport = \"stdio\" requires a non-empty 'command'"));
    }
    for (const auto& [key, ref] : s.env) {
        if (utf8::is_blank(key)) return fail(VornError::usage("[server.env] keys must be non-empty"));
        if (utf8::is_blank(ref.from_env)) {
            const std::string shown = shown_name(key);
            return fail(VornError::usage(
                fmt::format("[server.env] {} must reference a variable: {} = {{ from_env = \"VAR\" }}", shown, shown)));
        }
    }
    if (s.transport == McpTransport::stdio && !s.headers.empty()) {
        return fail(
            VornError::usage("[server.headers] applies to transport = \"http\"; a stdio server passes secrets through "
                             "[server.env]"));
    }
    for (const auto& [key, ref] : s.headers) {
        if (utf8::is_blank(key)) return fail(VornError::usage("[server.headers] keys must be non-empty"));
        if (utf8::is_blank(ref.from_env)) {
            const std::string shown = shown_name(key);
            return fail(VornError::usage(fmt::format(
                "[server.headers] {} must reference a variable: {} = {{ from_env = \"VAR\" }}", shown, shown)));
        }
        if (ref.format) {
            std::size_t n = count_placeholders(*ref.format);
            if (n != 1) {
                // The format is not shown: without its placeholder it is
                // often the secret itself.
                return fail(VornError::usage(fmt::format("[server.headers] {}: format {}", shown_name(key),
                                                         n == 0 ? "would discard the value" : "would repeat the value"))
                                .with_hint("format must contain exactly one {} placeholder, as in \"Bearer {}\""));
            }
        }
    }
    return {};
}

Status refuse_stored_credential(std::string_view id, const McpServerConfig& server) {
    // A token pasted where a variable's name goes would be stored, and shown
    // wherever the name is; it is refused before any message names a key.
    const auto token_named = [](const auto& refs) {
        return std::ranges::any_of(refs, [](const auto& entry) {
            return holds_token(entry.first) || carries_credential(entry.second.from_env);
        });
    };
    for (const auto& [table, named] : {std::pair{"[server.env]", token_named(server.env)},
                                       std::pair{"[server.headers]", token_named(server.headers)}}) {
        if (!named) continue;
        return fail(
            VornError::make(ErrorKind::refused,
                            fmt::format("{} of MCP server '{}' names a token where a variable name goes", table, id))
                .with_hint("from_env takes the name of the environment variable that holds the secret, such "
                           "as API_KEY, never the secret itself"));
    }
    // A key is shown by the messages that follow: one that carries a
    // credential ("TOKEN=...", "Authorization: Bearer ...") is refused before
    // them, naming its table, never itself.
    const auto key_carries = [](const auto& refs) {
        return std::ranges::any_of(refs, [](const auto& entry) { return carries_credential(entry.first); });
    };
    if (key_carries(server.env)) {
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("a key of [server.env] of MCP server '{}' carries a credential", id))
                        .with_hint("a key is the name of the variable the server reads, as in API_KEY = { from_env "
                                   "= \"API_KEY\" }; the secret stays in the environment"));
    }
    if (key_carries(server.headers)) {
        return fail(
            VornError::make(ErrorKind::refused,
                            fmt::format("a key of [server.headers] of MCP server '{}' carries a credential", id))
                .with_hint("a key is the header's name alone, as in Authorization = { from_env = \"API_KEY\", "
                           "format = \"Bearer {}\" }; the secret stays in the environment"));
    }
    if (server.url && url_carries_credential(*server.url)) {
        return fail(
            VornError::make(ErrorKind::refused, fmt::format("the URL of MCP server '{}' carries a credential", id))
                .with_hint("pass it in a header taken from an environment variable"));
    }
    for (const auto& [name, ref] : server.headers) {
        if (!ref.format || !format_carries_credential(*ref.format)) continue;
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("the format of header '{}' of MCP server '{}' carries a credential",
                                                shown_name(name), id))
                        .with_hint("keep the whole secret in the variable the header takes; the format adds only a "
                                   "scheme before it, as in \"Bearer {}\""));
    }
    // The command and its arguments are judged as one command line: the
    // words of the command, then the arguments.
    std::vector<std::string> line;
    if (server.command) {
        for (const std::string_view word : ascii::split_at_spaces(*server.command)) line.emplace_back(word);
    }
    const std::size_t command_words = line.size();
    line.insert(line.end(), server.args.begin(), server.args.end());
    if (const std::optional<std::size_t> at = argument_carrying_credential(line)) {
        const std::string where =
            *at < command_words ? std::string("the command") : fmt::format("argument {}", *at - command_words + 1);
        return fail(
            VornError::make(ErrorKind::refused, fmt::format("{} of MCP server '{}' carries a credential", where, id))
                .with_hint("pass the secret to the server through [server.env], as in API_KEY = { from_env "
                           "= \"API_KEY\" }, and let the server read it from its environment"));
    }
    return {};
}

}  // namespace vorn
