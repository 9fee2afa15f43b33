/*
 * Runs one registry search and prints the servers found, either as a JSON array or as a table
 * followed by an install hint. Both forms convert each server to a manifest, and a server whose
 * conversion fails stays in the output, marked as not installable, instead of failing the command.
 */
#include "vorn-cli/commands/mcp_search.h"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-cli/commands/mod.h"
#include "vorn-cli/commands/truncate.h"
#include "vorn-cli/display.h"
#include "vorn-core/sources/registry.h"
#include "vorn-core/util/json_writer.h"

namespace vorn::cli {

namespace {

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

std::string install_cell(const Result<CapabilityManifest>& manifest) {
    // The error test must come first, since the next line dereferences the manifest.
    if (!manifest) return "unsupported";
    if (!manifest->server || !manifest->server->command) return "http";
    return *manifest->server->command;
}

Status cmd_mcp_search(std::string_view query, std::size_t limit, std::string_view registry, bool json) {
    const auto servers = VORN_TRY(block_on_oci([&] { return registry::search(registry, query, limit); }));

    // JSON is handled before the empty check, so a search without matches still yields an array.
    if (json) {
        nlohmann::json results = nlohmann::json::array();
        for (const auto& server : servers) {
            const std::string id = registry::default_capability_id(server.name);
            const auto manifest = registry::to_manifest(server, id);
            // "detail" is null for an installable server; otherwise it holds the conversion's
            // error message.
            results.push_back({{"description", server.description},
                               {"detail", manifest ? nlohmann::json() : nlohmann::json(manifest.error().message)},
                               {"id", id},
                               {"installable", manifest.has_value()},
                               {"name", server.name},
                               {"version", server.version}});
        }
        print(json::to_pretty(results) + "\n");
        return {};
    }
    if (servers.empty()) {
        print(fmt::format("no servers in the registry match '{}'\n", query));
        return {};
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& server : servers) {
        const auto manifest = registry::to_manifest(server, registry::default_capability_id(server.name));
        // Only the table shortens the description; the JSON form carries it whole.
        rows.push_back({server.name, server.version, install_cell(manifest), truncate(server.description, 60)});
    }
    print(render_table({"NAME", "VERSION", "INSTALL", "DESCRIPTION"}, rows) + "\n");
    print("install one with: vorn add mcp <NAME>\n");
    return {};
}

}  // namespace vorn::cli
