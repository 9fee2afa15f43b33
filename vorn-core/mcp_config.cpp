#include "vorn-core/mcp_config.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

std::string_view servers_key(const std::filesystem::path& path) {
    if (path.extension() == ".toml") return "mcp_servers";
    const std::string name = path.filename().string();
    if (utf8::is_valid(name) && name == "opencode.json") return "mcp";
    return "mcpServers";
}

Result<std::optional<nlohmann::json>> toml_entry(const std::filesystem::path& path, std::string_view id) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::string text;
    VORN_TRY(read_whole_file(path, text));
    auto doc = toml::parse(text);
    if (!doc) {
        return fail(VornError::corrupt(fmt::format("invalid MCP config at {}: not valid TOML: {}", path.string(),
                                                   doc.error().message)));
    }
    const doc::Node* servers = nullptr;
    for (const doc::Member& m : doc->members) {
        if (m.key == "mcp_servers") servers = &m.value;
    }
    if (servers == nullptr || servers->kind != doc::Kind::table) return std::nullopt;
    const doc::Node* entry = nullptr;
    for (const doc::Member& m : servers->members) {
        if (m.key == id) entry = &m.value;
    }
    if (entry == nullptr) return std::nullopt;
    nlohmann::json value = doc::to_json(*entry);
    if (value.is_object()) {
        value.erase("disabled_tools");
        value.erase("tools");
    }
    return std::optional<nlohmann::json>(std::move(value));
}

}  // namespace vorn
