// Codex's `.codex/config.toml`: its MCP servers are tables
// `[mcp_servers.<id>]` under an implicit `mcp_servers`, edited with the
// format-preserving TOML editor so that every other byte of the file stays.
// Errors as in harness/mcp_config.h.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "vorn-core/model/error.h"

namespace vorn::adapters {

// Succeeds when the file is missing, blank or a TOML document whose
// `mcp_servers`, when present, is a table. Writes nothing.
Status validate_codex_config(const std::filesystem::path& path);

// Whether `mcp_servers` has the key `id`; false when the path does not exist.
Result<bool> codex_has_server(const std::filesystem::path& path, std::string_view id);

// Writes `entry` (an object without nulls) as the table `mcp_servers.<id>`:
// command, args and url first, then the other keys in byte order. A replaced
// table is edited in place and keeps its "disabled_tools" and "tools"; an
// existing entry that is not `tracked` is refused (kind `refused`).
Status register_codex_server(const std::filesystem::path& path, std::string_view id, const nlohmann::json& entry,
                             bool tracked);

// Removes `mcp_servers.<id>` when present; an emptied `mcp_servers` goes too,
// and the file is deleted when nothing but whitespace is left.
Status remove_codex_server(const std::filesystem::path& path, std::string_view id);

}  // namespace vorn::adapters
