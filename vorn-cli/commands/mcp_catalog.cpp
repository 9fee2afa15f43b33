/*
 * Turns the built-in server manifests into flat listing entries and prints them as JSON or as a
 * table with an install hint. Loading and printing are separate: catalog_entries resolves each id
 * and derives the launch text, variables and tool names, and the command only formats the result.
 * Any load error therefore surfaces before output begins.
 */
#include "vorn-cli/commands/mcp_catalog.h"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-cli/commands/truncate.h"
#include "vorn-cli/display.h"
#include "vorn-core/sources/catalog.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn::cli {

namespace {

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string launch_command(const McpServerConfig& server) {
    // An http server is reached by its address, so command and arguments are ignored for it.
    if (server.transport == McpTransport::http) return server.url.value_or("");
    std::string out = server.command.value_or("");
    // The space is left out only before the first argument of a server without a command: "docker"
    // with "run" gives "docker run", and no command with "a" and "b" gives "a b".
    for (const auto& arg : server.args) out += (out.empty() && !server.command ? "" : " ") + arg;
    return out;
}

}  // namespace

std::vector<std::string> tools(const std::optional<McpServerMetadata>& metadata) {
    std::vector<std::string> names;
    if (!metadata || !metadata->tools_summary) return names;
    std::string_view rest = *metadata->tools_summary;
    for (;;) {
        const auto comma = rest.find(',');
        // At the last piece comma is npos, and substr then takes everything that remains, so text
        // after the final comma is handled before the loop ends.
        const std::string_view piece = utf8::trim(rest.substr(0, comma));
        if (!piece.empty()) names.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return names;
}

Result<std::vector<CatalogEntry>> catalog_entries() {
    std::vector<CatalogEntry> entries;
    for (const auto& id : VORN_TRY(catalog::ids())) {
        auto manifest = VORN_TRY(catalog::lookup(id));
        // An id without a manifest, or whose manifest describes no server, is skipped without an
        // error.
        if (!manifest || !manifest->server) continue;
        const McpServerConfig& server = *manifest->server;
        entries.push_back(CatalogEntry{manifest->id, manifest->version, manifest->description,
                                       std::string(server.transport == McpTransport::http ? "http" : "stdio"),
                                       launch_command(server), catalog::required_env(server), tools(server.metadata)});
    }
    return entries;
}

Status cmd_mcp_catalog(bool json) {
    const auto entries = VORN_TRY(catalog_entries());
    if (json) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : entries) {
            // A plain nlohmann::json object sorts its keys, so the output is alphabetical whatever
            // the order here.
            out.push_back({{"command", e.command},
                           {"description", e.description},
                           {"id", e.id},
                           {"needs_key", !e.variables.empty()},
                           {"tools", e.tools},
                           {"transport", e.transport},
                           {"variables", e.variables},
                           {"version", e.version}});
        }
        print(json::to_pretty(out) + "\n");
        return {};
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& e : entries) {
        std::string variables;
        for (const auto& v : e.variables) variables += (variables.empty() ? "" : ", ") + v;
        // Descriptions are shortened for the table only; the JSON form carries them in full.
        rows.push_back(
            {e.id, e.version, e.transport, e.variables.empty() ? "—" : variables, truncate(e.description, 60)});
    }
    print(render_table({"ID", "VERSION", "TRANSPORT", "VARIABLES", "DESCRIPTION"}, rows) + "\n");
    print("install one with: vorn add mcp <ID>\n");
    return {};
}

}  // namespace vorn::cli
