#include "vorn-adapter-codex/codex_config.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-core/harness/mcp_config.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/toml_edit.h"
#include "vorn-core/util/toml_edit_json.h"
#include "vorn-core/util/utf8.h"

namespace vorn::adapters {

namespace fs = std::filesystem;

namespace {

Result<toml_edit::Document> read_toml_document(const fs::path& path) {
    if (!mcp_config_present(path)) return toml_edit::Document();
    const std::string text = VORN_TRY(read_text_file(path));
    auto doc = toml_edit::Document::parse(text);
    if (!doc) return fail(invalid_mcp_config(path, fmt::format("not valid TOML: {}", doc.error().message)));
    if (const toml_edit::Item* servers = doc->root().get("mcp_servers"); servers && !servers->is_table()) {
        return fail(invalid_mcp_config(path, "field 'mcp_servers' must be a table"));
    }
    return std::move(*doc);
}

using TomlEntries = std::vector<std::pair<std::string, toml_edit::Value>>;

// The keys of a server table in their written order: command, args and url,
// then the others in ascending byte order, each value converted.
Result<TomlEntries> toml_server_entries(const fs::path& path, const nlohmann::json& entry) {
    if (!entry.is_object()) return fail(invalid_mcp_config(path, "an MCP entry must be an object"));
    static constexpr std::string_view kLeading[] = {"command", "args", "url"};
    std::vector<std::string> order;
    for (std::string_view key : kLeading) {
        if (entry.contains(std::string(key))) order.emplace_back(key);
    }
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        // A plain object iterates its keys in ascending byte order.
        if (std::find(order.begin(), order.end(), it.key()) == order.end()) order.push_back(it.key());
    }
    TomlEntries out;
    for (const std::string& key : order) {
        auto value = toml_edit::value_from_json(entry.at(key));
        if (!value) return fail(invalid_mcp_config(path, "an MCP entry holds a null, which TOML cannot represent"));
        out.emplace_back(key, std::move(*value));
    }
    return out;
}

// The keys that the permission writer keeps in a server's table.
bool is_tool_setting(std::string_view key) { return key == "disabled_tools" || key == "tools"; }

}  // namespace

Status validate_codex_config(const fs::path& path) {
    VORN_TRY(read_toml_document(path));
    return {};
}

Result<bool> codex_has_server(const fs::path& path, std::string_view id) {
    if (!mcp_config_present(path)) return false;
    toml_edit::Document doc = VORN_TRY(read_toml_document(path));
    const toml_edit::Item* servers = doc.root().get("mcp_servers");
    return servers != nullptr && servers->contains(id);
}

Status register_codex_server(const fs::path& path, std::string_view id, const nlohmann::json& entry, bool tracked) {
    toml_edit::Document doc = VORN_TRY(read_toml_document(path));
    TomlEntries entries = VORN_TRY(toml_server_entries(path, entry));
    toml_edit::Item& root = doc.root();
    toml_edit::Item* servers = root.get_mut("mcp_servers");
    if (servers == nullptr) servers = VORN_TRY(root.insert_table("mcp_servers"));
    toml_edit::Item* table = servers->get_mut(id);
    if (table != nullptr && !tracked) return fail(untracked_mcp_server(path, id));

    if (table != nullptr && table->is_table()) {
        // The old table is edited in place, so it keeps its place among the
        // servers and its tool settings stay as they were, after the new keys.
        std::string before;
        for (const std::string& key : table->keys()) {
            if (is_tool_setting(key)) {
                if (before.empty()) before = key;
            } else {
                table->remove(key);
            }
        }
        for (auto& [key, value] : entries) VORN_TRY(table->insert(key, std::move(value), before));
    } else {
        table = VORN_TRY(servers->insert_table(id));
        for (auto& [key, value] : entries) VORN_TRY(table->insert(key, std::move(value)));
    }
    return write_mcp_config_file(path, doc.render(), true);
}

Status remove_codex_server(const fs::path& path, std::string_view id) {
    if (!mcp_config_present(path)) return {};
    toml_edit::Document doc = VORN_TRY(read_toml_document(path));
    toml_edit::Item& root = doc.root();
    toml_edit::Item* servers = root.get_mut("mcp_servers");
    if (servers == nullptr || !servers->remove(id)) return {};
    if (servers->empty()) root.remove("mcp_servers");
    std::string text = doc.render();
    if (root.empty() && utf8::is_blank(text)) return delete_mcp_config_file(path);
    return write_mcp_config_file(path, text, false);
}

}  // namespace vorn::adapters
