// `AdapterKind`: how commands name a harness. Each value stands for one of
// the five adapters, reached through a static table in value order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vorn-core/harness/adapter.h"

namespace vorn {

struct VornConfig;

enum class AdapterKind : std::uint8_t { open_agents, claude, codex, cursor, opencode };

// The kind whose id is exactly `id`; "claude-code" also names claude.
std::optional<AdapterKind> adapter_kind_from_id(std::string_view id);

// The five kinds in value order: open-agents, claude, codex, cursor, opencode.
std::span<const AdapterKind> all_adapter_kinds();

// The adapter of `kind`; a constant shared by every caller.
const AgentAdapter& adapter_for(AdapterKind kind);

// The adapter whose form an MCP configuration file at `path` has, decided
// from the path alone (`servers_key`), as for a path the lockfile recorded:
// codex for a TOML file, opencode for "opencode.json", else one of the
// harnesses that share the plain JSON form.
const AgentAdapter& adapter_for_mcp_config(const std::filesystem::path& path);

// The adapter whose form a permission file at `path` has, decided from the
// path alone as for a path the lockfile recorded: codex for a rules file or
// a TOML file, opencode for "opencode.json", else claude's settings.
const AgentAdapter& adapter_for_permission_file(std::string_view path);

// The harness id of `kind` ("claude" for the claude kind, however it was named).
inline std::string_view adapter_id(AdapterKind kind) { return adapter_for(kind).id(); }

// The harnesses of the project configuration of `root`, in configuration
// order, each once. Kind `usage` for an id that names no harness.
Result<std::vector<AdapterKind>> registered_adapters(const std::filesystem::path& root);
// The harnesses `config` registers, by the same rule.
Result<std::vector<AdapterKind>> registered_adapters(const VornConfig& config);

}  // namespace vorn
