/*
 * Adapts MCP servers and permissions to OpenCode's own config format. `mcp_server_entry` builds
 * the JSON for a server, and `write_mcp_server` takes such an entry and stores it under an id;
 * writing, removal and permission merging are handed to the config and permission helpers.
 */
#include "vorn-adapter-opencode/opencode.h"

#include <fmt/format.h>

#include "vorn-adapter-opencode/opencode_config.h"
#include "vorn-adapter-opencode/opencode_permissions.h"

namespace vorn::adapters {

// Any one of the three is enough.
bool OpenCode::detect(const std::filesystem::path& root) const {
    return any_path_exists(root, {"opencode.json", "opencode.jsonc", ".opencode"});
}

std::vector<CapabilityType> OpenCode::kinds_supported() const {
    return {CapabilityType::policy, CapabilityType::mcp_server};
}

// No dollar sign, unlike Cursor's form: TOKEN gives {env:TOKEN}.
std::string OpenCode::mcp_env_reference(std::string_view name) const { return fmt::format("{{env:{}}}", name); }

nlohmann::json OpenCode::mcp_server_entry(const McpServerConfig& server) const {
    nlohmann::json entry = nlohmann::json::object();
    if (server.transport == McpTransport::stdio) {
        entry["type"] = "local";
        // The program comes first and its arguments follow in order: npx with -y and pkg gives
        // ["npx", "-y", "pkg"]. An unset command becomes an empty first element.
        nlohmann::json command = nlohmann::json::array({server.command.value_or("")});
        for (const auto& arg : server.args) command.push_back(arg);
        entry["command"] = std::move(command);
        if (!server.env.empty()) entry["environment"] = mcp_env_object(server);
        return entry;
    }
    // Every transport other than stdio ends here; an unset url is written as an empty string.
    entry["type"] = "remote";
    entry["url"] = server.url.value_or("");
    if (!server.headers.empty()) entry["headers"] = mcp_headers_object(server);
    return entry;
}

Status OpenCode::write_mcp_server(const std::filesystem::path& path, std::string_view id, const nlohmann::json& entry,
                                  bool tracked) const {
    return register_opencode_server(path, id, entry, tracked);
}

Status OpenCode::remove_mcp_server(const std::filesystem::path& path, std::string_view id) const {
    return remove_opencode_server(path, id);
}

Result<std::string> OpenCode::merge_permission_file(std::string_view path, const std::optional<std::string>& existing,
                                                    std::span<const RuleEntry> previous,
                                                    std::span<const RuleEntry> rules) const {
    return merge_opencode_permissions(path, existing, previous, rules);
}

}  // namespace vorn::adapters
