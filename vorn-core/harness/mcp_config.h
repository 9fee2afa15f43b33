// The harnesses' MCP configuration files (.mcp.json, .codex/config.toml,
// .cursor/mcp.json, .agents/mcp.json, .opencode/opencode.json): the kind of a
// file from its path alone and the readers that work from a recorded path,
// the plain JSON form that most harnesses share (an adapter's default), and
// the pieces the adapters' own forms share. Each adapter registers, finds and
// removes its entries through `AgentAdapter`; whatever else the file holds
// survives.
//
// A file's kind follows from its path alone:
//  - TOML ("*.toml"): servers are tables `[mcp_servers.<id>]`;
//  - OpenCode (a file named "opencode.json"): servers live under `mcp`;
//  - JSON (anything else): a plain JSON value, written back with every
//    object's keys in ascending byte order; servers live under `mcpServers`.
// JSON files are written in the pretty form with one final line feed.
//
// Errors about a file's contents have kind `corrupt` and start with
// "invalid MCP config at <path>: "; file system failures have kind `io`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "vorn-core/model/error.h"

namespace vorn {

// The member or table that holds the servers: "mcp_servers" for a ".toml"
// file, "mcp" for a file named "opencode.json", else "mcpServers".
std::string_view servers_key(const std::filesystem::path& path);

// Succeeds when the file is missing, blank or a JSON root object whose
// servers key (`servers_key`), when present, holds an object; else the
// reader's error. Writes nothing.
Status validate_json_config(const std::filesystem::path& path);

// Whether the JSON file's servers object has the key `id`. False when the
// path does not exist (nothing is read); a file that cannot be read or
// parsed is an error.
Result<bool> json_has_server(const std::filesystem::path& path, std::string_view id);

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

// Writes `entry` under `mcpServers.<id>` of a JSON file, replacing an entry
// of that id, and creates the file and its folders when missing. When an
// entry of the id exists and `tracked` is false (the lockfile does not record
// it as ours), refuses with kind `refused` and leaves the file untouched.
Status register_json_server(const std::filesystem::path& path, std::string_view id, const nlohmann::json& entry,
                            bool tracked);

// Removes `mcpServers.<id>` when present; an emptied `mcpServers` stays. A
// missing file or entry changes nothing.
Status remove_json_server(const std::filesystem::path& path, std::string_view id);

// Shared by every form.
// "invalid MCP config at <path>: <detail>", kind `corrupt`.
VornError invalid_mcp_config(const std::filesystem::path& path, std::string_view detail);
// The refusal to replace an entry of `id` that the lockfile does not record.
VornError untracked_mcp_server(const std::filesystem::path& path, std::string_view id);
// Whether anything is at the path; one that cannot be examined counts as
// missing.
bool mcp_config_present(const std::filesystem::path& path);
// Writes the file's new text, creating its folders first when asked.
Status write_mcp_config_file(const std::filesystem::path& path, std::string_view text, bool create_folders);
// Deletes a file left with nothing of its own.
Status delete_mcp_config_file(const std::filesystem::path& path);

}  // namespace vorn
