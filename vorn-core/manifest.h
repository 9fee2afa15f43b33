// The capability manifest: `CapabilityType` and one parsed vorn.toml.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/error.h"

namespace vorn {

namespace doc { class Cursor; }

enum class CapabilityType : std::uint8_t { skill, tool, hook, policy, mcp_server };

// "skill", "tool", "hook", "policy", "mcp-server".
std::string_view type_name(CapabilityType type);

// The type named exactly by `text`; "mcp" is also taken for mcp-server
// (command lines only: documents accept the five names alone).
std::optional<CapabilityType> parse_capability_type(std::string_view text);

// Reads a type from a document: exactly one of the five names, else
// "unknown variant `x`, expected one of `skill`, `tool`, `hook`, `policy`, `mcp-server`".
Result<CapabilityType> read_capability_type(const doc::Cursor& c);

}  // namespace vorn
