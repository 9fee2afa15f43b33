// The built-in catalog of well-known MCP servers: a TOML text compiled into
// the program, read anew on every call, never written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/mcp_server.h"

namespace vorn::catalog {

// The catalog text as built into the program.
std::string_view builtin_text();

// The validated mcp-server manifest of the entry whose id is exactly `id`;
// none when no entry has it. An entry that fails `validate_mcp_server` is an
// `internal` error "catalog entry '<id>' is invalid: ...". A built-in text
// that does not read (a broken build, not a run-time case) is an `internal`
// error "the embedded MCP catalog must parse: ...".
Result<std::optional<CapabilityManifest>> lookup(std::string_view id);

// The id of every entry, in text order; errors as for `lookup`.
Result<std::vector<std::string>> ids();

// The distinct variable names that the server's env and header references
// read, in ascending byte order.
std::vector<std::string> required_env(const McpServerConfig& server);

// `lookup` and `ids` over another catalog text; a text that does not read is
// an error of kind `corrupt` here instead of `internal`.
Result<std::optional<CapabilityManifest>> lookup_in(std::string_view text, std::string_view id);
Result<std::vector<std::string>> ids_in(std::string_view text);

}  // namespace vorn::catalog
