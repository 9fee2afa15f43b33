#include "vorn-core/model/mcp_server.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vorn-core/model/record_fields.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/toml_writer.h"
#include "vorn-core/util/url.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {
constexpr std::array<std::string_view, 2> kTransportNames = {"stdio", "http"};
// The words that make a parameter's name a credential wherever the name
// ends in them, joined to what comes before or not: "clientsecret",
// "APIToken", "X-Amz-Signature".
constexpr std::array<std::string_view, 9> kCredentialEndings = {
    "token", "secret", "password", "passwd", "apikey", "authorization", "credential", "credentials", "signature"};
// Shorter words that make it one only as its last word ("api_key", "sig"),
// so "monkey", "authMode" and "keyboard" are not taken for one.
constexpr std::array<std::string_view, 5> kCredentialWords = {"key", "sig", "auth", "pwd", "jwt"};

bool is_word_separator(char c) { return c == '-' || c == '_' || c == '.'; }

// `name` without what may follow the word that says what it holds:
// separators, an array's "[]" and an index ("token_", "token[]", "token1").
std::string_view without_suffix(std::string_view name) {
    for (;;) {
        if (!name.empty() && (is_word_separator(name.back()) || ascii::is_digit(name.back()))) {
            name.remove_suffix(1);
        } else if (name.ends_with("[]")) {
            name.remove_suffix(2);
        } else {
            return name;
        }
    }
}

// The last word of `name`, in lower case: words end at "-", "_" and ".",
// before an upper-case letter that follows a lower-case one, and before the
// last of a run of upper-case letters that a lower-case one follows
// ("APIToken" is "API" and "Token").
std::string last_word(std::string_view name) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (is_word_separator(c)) {
            begin = i + 1;
        } else if (i > 0 && ascii::is_upper(c) &&
                   (ascii::is_lower(name[i - 1]) ||
                    (ascii::is_upper(name[i - 1]) && i + 1 < name.size() && ascii::is_lower(name[i + 1])))) {
            begin = i;
        }
    }
    return ascii::to_lower(name.substr(begin));
}

// Whether a query, fragment or path parameter called `name` (decoded)
// carries a credential. A name holding "=" or a control character is taken
// for one: no server names a parameter so, and such a name hides its end.
bool names_credential(std::string_view name) {
    if (name.find('=') != std::string_view::npos || utf8::has_control(name)) return true;
    const std::string_view stem = without_suffix(name);
    std::string joined;
    for (const char c : stem) {
        if (!is_word_separator(c)) joined += ascii::to_lower(c);
    }
    if (std::ranges::any_of(kCredentialEndings, [&](std::string_view w) { return joined.ends_with(w); })) return true;
    return std::ranges::find(kCredentialWords, last_word(stem)) != kCredentialWords.end();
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

bool url_carries_credential(std::string_view url) {
    if (!url_userinfo(url).empty()) return true;
    const std::size_t hash = url.find('#');
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash + 1);
    const std::string_view before_fragment = url.substr(0, hash);
    const std::size_t question = before_fragment.find('?');
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : before_fragment.substr(question + 1);
    // A fragment may hold a query of its own ("#/callback?token=..."), as
    // the routes of single-page applications do.
    const std::size_t fragment_question = fragment.find('?');
    const std::string_view fragment_query =
        fragment_question == std::string_view::npos ? std::string_view() : fragment.substr(fragment_question + 1);
    for (std::string_view part : {query, fragment, fragment_query})
        for (const auto& [name, value] : form_urldecode(part))
            if (names_credential(name)) return true;

    // Path parameters: ";name=value" after any segment of the path.
    std::string_view path = before_fragment.substr(0, question);
    if (const std::size_t scheme_end = path.find("://"); scheme_end != std::string_view::npos) {
        path.remove_prefix(scheme_end + 3);
        const std::size_t slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    for (std::size_t semi = path.find(';'); semi != std::string_view::npos; semi = path.find(';', semi + 1)) {
        std::string_view parameter = path.substr(semi + 1);
        parameter = parameter.substr(0, parameter.find_first_of(";/"));
        if (names_credential(percent_decode(parameter.substr(0, parameter.find('='))))) return true;
    }
    return false;
}

Status refuse_url_credential(std::string_view id, const McpServerConfig& server) {
    if (!server.url || !url_carries_credential(*server.url)) return {};
    return fail(VornError::make(ErrorKind::refused, fmt::format("the URL of MCP server '{}' carries a credential", id))
                    .with_hint("pass it in a header taken from an environment variable"));
}

}  // namespace vorn
