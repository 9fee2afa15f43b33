// Codex's MCP tool permissions in `.codex/config.toml`: `disabled_tools` and
// `tools.<tool>.approval_mode` in a table under `mcp_servers`, edited with the
// format-preserving TOML editor.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vorn-core/harness/permission_writer.h"
#include "vorn-core/model/error.h"

namespace vorn::adapters {

// The new bytes of the file at `path` (as recorded; it starts every message)
// from `existing` (none: no file yet) without the `previous` entries and with
// the `rules` entries; see harness/permission_writer.h. Touches no file.
Result<std::string> merge_codex_permissions(std::string_view path, const std::optional<std::string>& existing,
                                            std::span<const RuleEntry> previous, std::span<const RuleEntry> rules);

}  // namespace vorn::adapters
