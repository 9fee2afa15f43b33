// The harnesses' MCP configuration files (.mcp.json, .codex/config.toml,
// .cursor/mcp.json, .agents/mcp.json, .opencode/opencode.json): registering,
// finding and removing one server entry while every other byte of meaning in
// the file survives.
//
// A file's kind follows from its path alone:
//  - TOML ("*.toml"): edited with the format-preserving TOML editor; servers
//    are tables `[mcp_servers.<id>]` under an implicit `mcp_servers`.
//  - OpenCode (a file named "opencode.json"): an `OrderedJson` document, so
//    every object keeps its key order; servers live under `mcp`.
//  - JSON (anything else): a plain JSON value, written back with every
//    object's keys in ascending byte order; servers live under `mcpServers`.
// JSON files are written in the pretty form with one final line feed.
//
// Errors about a file's contents have kind `corrupt` and start with
// "invalid MCP config at <path>: "; file system failures have kind `io`.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "vorn-core/model/error.h"

namespace vorn {

// The schema address written as `$schema` into a new opencode.json.
inline constexpr std::string_view kOpenCodeSchemaUrl = "https://opencode.ai/config.json";

// The member or table that holds the servers: "mcp_servers" for a ".toml"
// file, "mcp" for a file named "opencode.json", else "mcpServers".
std::string_view servers_key(const std::filesystem::path& path);

// Succeeds when the file is missing, blank or well formed for its kind (a
// root object or document whose servers key, when present, holds an object
// or table); else the reader's error. Writes nothing.
Status validate_config(const std::filesystem::path& path);

// Whether the file's servers object or table has the key `id`. False when
// the path does not exist (nothing is read); a file that cannot be read or
// parsed is an error.
Result<bool> has_server(const std::filesystem::path& path, std::string_view id);

// The entry of server `id` in a TOML configuration file as a JSON value,
// without its "disabled_tools" and "tools" members. None when the path is not
// a regular file or holds no such entry. Fails with kind `io` when the file
// cannot be read and `corrupt` ("invalid MCP config at <path>: not valid
// TOML: ...") when it does not parse.
Result<std::optional<nlohmann::json>> toml_entry(const std::filesystem::path& path, std::string_view id);

// Every server entry of a TOML configuration file by id, each as `toml_entry`
// gives it; none when the path is not a regular file or has no servers table.
// The same failures as `toml_entry`.
Result<std::optional<nlohmann::json>> toml_entries(const std::filesystem::path& path);

// Writes `entry` under `id`, replacing an entry of that id in place, and
// creates the file and its folders when missing. When an entry of the id
// exists and `tracked` is false (the lockfile does not record it as ours),
// refuses with kind `refused` and leaves the file untouched. In a TOML file
// the entry must be an object without nulls; a replaced server table keeps
// its "disabled_tools" and "tools".
Status register_server(const std::filesystem::path& path, std::string_view id, const nlohmann::json& entry,
                       bool tracked);

// Registers the entry {"command": command, "args": args} under `id`,
// replacing any entry of that id.
Status register_tool(const std::filesystem::path& path, std::string_view id, std::string_view command,
                     std::span<const std::string> args);

// Removes the entry `id` when present. An emptied TOML `mcp_servers` table or
// OpenCode `mcp` object goes too, and the file is deleted when nothing else
// is left in it (whitespace only, or only `$schema`); an emptied
// `mcpServers` stays. A missing file or entry changes nothing.
Status remove_tool(const std::filesystem::path& path, std::string_view id);

}  // namespace vorn
