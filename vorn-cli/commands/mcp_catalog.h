// `vorn mcp catalog`: the built-in MCP server catalog.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/model/mcp_server.h"

namespace vorn::cli {

// One server of the catalog listing.
struct CatalogEntry {
    std::string id;
    std::string version;
    std::string description;
    std::string transport;  // "http" or "stdio"
    std::string command;    // the URL, or the command and its arguments joined by spaces
    std::vector<std::string> variables;
    std::vector<std::string> tools;
    bool operator==(const CatalogEntry&) const = default;
};

// Lists the built-in MCP server catalog as a table and an install hint, or JSON.
Status cmd_mcp_catalog(bool json);

// The catalog's servers in catalog order; an entry that fails to load ends
// the listing with its error.
Result<std::vector<CatalogEntry>> catalog_entries();

// The names of a `tools_summary`: split at commas, trimmed, empty pieces
// dropped; empty without one.
std::vector<std::string> tools(const std::optional<McpServerMetadata>& metadata);

}  // namespace vorn::cli
