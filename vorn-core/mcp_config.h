// The harnesses' MCP configuration files (.mcp.json, .codex/config.toml,
// .cursor/mcp.json, .agents/mcp.json, .opencode/opencode.json).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "vorn-core/error.h"

namespace vorn {

// The member or table that holds the servers: "mcp_servers" for a ".toml"
// file, "mcp" for a file named "opencode.json", else "mcpServers".
std::string_view servers_key(const std::filesystem::path& path);

// The entry of server `id` in a TOML configuration file as a JSON value,
// without its "disabled_tools" and "tools" members. None when the path is not
// a regular file or holds no such entry. Fails with kind `io` when the file
// cannot be read and `corrupt` ("invalid MCP config at <path>: not valid
// TOML: ...") when it does not parse.
Result<std::optional<nlohmann::json>> toml_entry(const std::filesystem::path& path, std::string_view id);

}  // namespace vorn
