#include "vorn-core/model/mcp_server.h"

#include <array>

#include <fmt/format.h>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/toml_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {
constexpr std::array<std::string_view, 2> kTransportNames = {"stdio", "http"};

template <class Ref>
Result<std::map<std::string, Ref>> read_ref_map(const doc::Cursor& c, Result<Ref> (*read_ref)(const doc::Cursor&)) {
    std::map<std::string, Ref> out;
    VORN_TRY(doc::read_map(c, [&](const std::string& key, const doc::Cursor& value) -> Status {
        out[key] = VORN_TRY(read_ref(value));
        return {};
    }));
    return out;
}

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

Result<EnvRef> read_env_ref(const doc::Cursor& c) {
    EnvRef r;
    VORN_TRY(doc::read_struct(c, "EnvRef", {doc::req("from_env", r.from_env)}, true));
    return r;
}

Result<HeaderRef> read_header_ref(const doc::Cursor& c) {
    HeaderRef r;
    VORN_TRY(doc::read_struct(c, "HeaderRef", {doc::req("from_env", r.from_env), doc::opt("format", r.format)}, true));
    return r;
}

Result<McpServerConfig> read_mcp_server(const doc::Cursor& c) {
    McpServerConfig s;
    VORN_TRY(doc::read_struct(c, "McpServerConfig",
                              {
                                  doc::field("transport", false, s.transport, &read_mcp_transport),
                                  doc::opt("command", s.command),
                                  doc::def("args", s.args),
                                  doc::opt("url", s.url),
                                  {"env", false,
                                   [&](const doc::Cursor& v) -> Status {
                                       s.env = VORN_TRY(read_ref_map<EnvRef>(v, &read_env_ref));
                                       return {};
                                   }},
                                  {"headers", false,
                                   [&](const doc::Cursor& v) -> Status {
                                       s.headers = VORN_TRY(read_ref_map<HeaderRef>(v, &read_header_ref));
                                       return {};
                                   }},
                                  {"metadata", false,
                                   [&](const doc::Cursor& v) -> Status {
                                       if (doc::is_null(v)) {
                                           s.metadata.reset();
                                           return {};
                                       }
                                       McpServerMetadata m;
                                       VORN_TRY(doc::read_struct(v, "McpServerMetadata",
                                                                 {doc::opt("tools_summary", m.tools_summary)}));
                                       s.metadata = std::move(m);
                                       return {};
                                   }},
                              }));
    return s;
}

void add_mcp_server_toml(toml::Table& table, const McpServerConfig& s) {
    toml::Table server;
    server.set("transport", std::string(transport_name(s.transport)));
    if (s.command) server.set("command", *s.command);
    server.set("args", toml::string_array(s.args));
    if (s.url) server.set("url", *s.url);
    toml::Table env;
    for (const auto& [key, ref] : s.env) env.set(key, toml::Table().set("from_env", ref.from_env));
    server.set("env", std::move(env));
    if (!s.headers.empty()) {
        toml::Table headers;
        for (const auto& [key, ref] : s.headers) {
            toml::Table t;
            t.set("from_env", ref.from_env);
            if (ref.format) t.set("format", *ref.format);
            headers.set(key, std::move(t));
        }
        server.set("headers", std::move(headers));
    }
    if (s.metadata) {
        toml::Table meta;
        if (s.metadata->tools_summary) meta.set("tools_summary", *s.metadata->tools_summary);
        server.set("metadata", std::move(meta));
    }
    table.set("server", std::move(server));
}

void write_mcp_server_json(json::Writer& w, const McpServerConfig& s) {
    w.begin_object();
    w.key("transport").string(transport_name(s.transport));
    if (s.command) w.key("command").string(*s.command);
    w.key("args").begin_array();
    for (const auto& a : s.args) w.string(a);
    w.end_array();
    if (s.url) w.key("url").string(*s.url);
    w.key("env").begin_object();
    for (const auto& [key, ref] : s.env) {
        w.key(key).begin_object().key("from_env").string(ref.from_env).end_object();
    }
    w.end_object();
    if (!s.headers.empty()) {
        w.key("headers").begin_object();
        for (const auto& [key, ref] : s.headers) {
            w.key(key).begin_object().key("from_env").string(ref.from_env);
            if (ref.format) w.key("format").string(*ref.format);
            w.end_object();
        }
        w.end_object();
    }
    if (s.metadata) {
        w.key("metadata").begin_object();
        if (s.metadata->tools_summary) w.key("tools_summary").string(*s.metadata->tools_summary);
        w.end_object();
    }
    w.end_object();
}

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
            return fail(VornError::usage(
                fmt::format("[server.env] {} must reference a variable: {} = {{ from_env = \"VAR\" }}", key, key)));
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
            return fail(VornError::usage(
                fmt::format("[server.headers] {} must reference a variable: {} = {{ from_env = \"VAR\" }}", key, key)));
        }
        if (ref.format) {
            std::size_t n = count_placeholders(*ref.format);
            if (n != 1) {
                // The format is not shown: without its placeholder it is
                // often the secret itself.
                return fail(VornError::usage(fmt::format("[server.headers] {}: format {}", key,
                                                         n == 0 ? "would discard the value" : "would repeat the value"))
                                .with_hint("format must contain exactly one {} placeholder, as in \"Bearer {}\""));
            }
        }
    }
    return {};
}

}  // namespace vorn
