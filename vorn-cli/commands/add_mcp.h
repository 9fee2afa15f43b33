// `vorn add mcp`: MCP servers from the built-in catalog or the MCP registry,
// with the prompt that lets the user read each variable from another name.
// (`cmd_add_mcp` itself is declared in add.h with the other add commands.)
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"

namespace vorn::cli {

// Asks on stderr/stdin, per variable the server reads, whether to read it from
// a differently named variable, and renames it in `manifest`. Asks nothing with
// `yes`, when stdin is not a terminal, or without a server record. The end of
// input keeps the remaining names, except right after a refused answer: then
// the refusal is the error (kind `refused`).
Status prompt_env_overrides(CapabilityManifest& manifest, bool yes);

// Installs a catalog or registry manifest into the chosen scope, recording a
// catalog source with `id` and `registry` (none for the built-in catalog),
// and prints the summary line.
Status add_catalog_server(const std::filesystem::path& project_root, const CapabilityManifest& manifest,
                          std::string_view id, const std::optional<std::string>& registry,
                          std::span<const std::string> agent, bool global);

// The variable names the prompt asks about: every env entry's `from_env` by
// key, then every header's `from_env` by header name, each name once.
std::vector<std::string> prompted_env_names(const McpServerConfig& server);

// Applies one answer to the question about variable `name`: blank or `name`
// itself keeps it; a name of the form [A-Z_][A-Z0-9_]* of at most 64
// characters renames it (`rename_env_variable`) unless it is a GitHub token or
// an AWS key id; anything else keeps it and gives the line to show before
// asking again, which says what a name looks like and never repeats the answer.
std::optional<std::string> apply_env_answer(McpServerConfig& server, std::string_view name, std::string_view answer);

// Reads `old_name` from `new_name` instead: the env entry keyed `old_name`
// becomes `new_name` reading `new_name`; every header reading `old_name`
// reads `new_name`, keeping its name and format.
void rename_env_variable(McpServerConfig& server, std::string_view old_name, const std::string& new_name);

}  // namespace vorn::cli
