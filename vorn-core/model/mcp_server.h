// The MCP server record of a capability (`[server]` in vorn.toml, `server` in
// a vorn.lock record) and its environment and header references. Secrets are
// never held: every reference names a variable of the user's environment.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn {

namespace doc {
class Cursor;
}
namespace json {
class Writer;
}
namespace toml {
struct Table;
}

struct EnvRef {
    std::string from_env;
    bool operator==(const EnvRef&) const = default;
};

struct HeaderRef {
    std::string from_env;
    std::optional<std::string> format;  // "{}" stands for the variable's value

    // The header value: `format` with its first "{}" replaced by `value`, or
    // `value` itself when there is no format.
    std::string render(std::string_view value) const;
    bool operator==(const HeaderRef&) const = default;
};

enum class McpTransport : std::uint8_t { stdio, http };
std::string_view transport_name(McpTransport t);

struct McpServerMetadata {
    std::optional<std::string> tools_summary;
    bool operator==(const McpServerMetadata&) const = default;
};

struct McpServerConfig {
    McpTransport transport = McpTransport::stdio;
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::optional<std::string> url;
    std::map<std::string, EnvRef> env;         // ordered by key bytes
    std::map<std::string, HeaderRef> headers;  // ordered by key bytes
    std::optional<McpServerMetadata> metadata;
    bool operator==(const McpServerConfig&) const = default;
};

// Readers (TOML or JSON, through the document tree). Errors are reader errors
// of kind `corrupt` ("unknown field `x`, expected `from_env`", ...).
Result<EnvRef> read_env_ref(const doc::Cursor& c);
Result<HeaderRef> read_header_ref(const doc::Cursor& c);
Result<McpServerConfig> read_mcp_server(const doc::Cursor& c);
// "stdio" or "http", else "unknown variant `x`, expected `stdio` or `http`".
Result<McpTransport> read_mcp_transport(const doc::Cursor& c);

// Writers. The TOML writer adds `server` (with its env, headers and metadata
// tables) to `table`; the JSON writer writes the object at the writer's position.
void add_mcp_server_toml(toml::Table& table, const McpServerConfig& server);
void write_mcp_server_json(json::Writer& w, const McpServerConfig& server);

// Checks what a usable server needs (transport fields, reference names,
// header formats). Errors have kind `usage`.
Status validate_mcp_server(const McpServerConfig& server);

// Refuses server `id` when what would be stored as it is in vorn.lock and in
// the harness files carries a credential (model/credential_shape): its `url`
// ("the URL of MCP server '<id>' carries a credential"), else a header's
// `format` ("the format of header '<name>' of MCP server '<id>' carries a
// credential"), else its `command` or one of its `args`, judged as one
// command line of the command's words and the arguments ("the command of MCP
// server '<id>' carries a credential", "argument <n> of MCP server '<id>'
// carries a credential", counted from 1), else a variable or header entry
// whose name or `from_env` holds a token ("[server.env] of MCP server '<id>'
// names a token where a variable name goes", or "[server.headers]"); kind
// `refused`. None of these texts is shown.
Status refuse_stored_credential(std::string_view id, const McpServerConfig& server);

}  // namespace vorn
