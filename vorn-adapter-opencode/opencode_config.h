// OpenCode's `opencode.json`: its MCP servers live under `mcp`. The file is
// edited as an `OrderedJson` document, so every object keeps its key order;
// a new file starts with `$schema`. Reading and checking use the plain JSON
// form (harness/mcp_config.h). Errors as there.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "vorn-core/model/error.h"

namespace vorn::adapters {

// The schema address written as `$schema` into a new opencode.json.
inline constexpr std::string_view kOpenCodeSchemaUrl = "https://opencode.ai/config.json";

// Writes `entry` under `mcp.<id>`, replacing an entry of that id in place,
// and creates the file and its folders when missing; an existing entry that
// is not `tracked` is refused (kind `refused`).
Status register_opencode_server(const std::filesystem::path& path, std::string_view id, const nlohmann::json& entry,
                                bool tracked);

// Removes `mcp.<id>` when present; an emptied `mcp` goes too, and the file is
// deleted when only `$schema` is left.
Status remove_opencode_server(const std::filesystem::path& path, std::string_view id);

}  // namespace vorn::adapters
