#include "vorn-core/harness/mcp_config.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/ordered_json.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/toml_edit.h"
#include "vorn-core/util/toml_edit_json.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

enum class FileKind { toml, opencode, json };

FileKind file_kind(const fs::path& path) {
    if (path.extension() == ".toml") return FileKind::toml;
    const std::string name = path.filename().string();
    if (utf8::is_valid(path.string()) && name == "opencode.json") return FileKind::opencode;
    return FileKind::json;
}

VornError invalid(const fs::path& path, std::string_view detail) {
    return VornError::corrupt(fmt::format("invalid MCP config at {}: {}", path.string(), detail));
}

// Whether anything is at the path; a path that cannot be examined counts as
// missing.
bool path_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

Result<std::string> read_existing(const fs::path& path) {
    std::string text;
    VORN_TRY(read_whole_file(path, text));
    return text;
}

Status write_file(const fs::path& path, std::string_view text, bool create_folders) {
    if (create_folders && path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(VornError::from_io(ec));
    }
    return write_text_file(path, text);
}

Status delete_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return fail(VornError::from_io(ec));
    return {};
}

VornError refusal(const fs::path& path, std::string_view id) {
    return VornError::make(ErrorKind::refused,
                           fmt::format("refusing to overwrite untracked MCP server '{}' in {}", id, path.string()))
        .with_hint("remove it by hand, or choose a different capability id");
}

// --- JSON kind (and OpenCode files read as plain values) -------------------

Result<nlohmann::json> read_config(const fs::path& path) {
    if (!path_present(path)) return nlohmann::json::object();
    std::string text = VORN_TRY(read_text_file(path));
    if (utf8::is_blank(text)) return nlohmann::json::object();
    auto node = json::parse(text);
    if (!node) return fail(invalid(path, node.error().message));
    nlohmann::json value = doc::to_json(*node);
    if (!value.is_object()) return fail(invalid(path, "root must be a JSON object"));
    const std::string key(servers_key(path));
    if (auto it = value.find(key); it != value.end() && !it->is_object()) {
        return fail(invalid(path, fmt::format("field '{}' must be a JSON object", key)));
    }
    return value;
}

Status write_config(const fs::path& path, const nlohmann::json& value, bool create_folders) {
    return write_file(path, json::to_pretty(value) + "\n", create_folders);
}

Status register_server_json(const fs::path& path, std::string_view id, const nlohmann::json& entry, bool tracked) {
    nlohmann::json config = VORN_TRY(read_config(path));
    nlohmann::json& servers = config["mcpServers"];
    if (servers.is_null()) servers = nlohmann::json::object();
    const std::string key(id);
    if (!tracked && servers.contains(key)) return fail(refusal(path, id));
    servers[key] = entry;
    return write_config(path, config, true);
}

Status remove_json(const fs::path& path, std::string_view id) {
    nlohmann::json config = VORN_TRY(read_config(path));
    auto servers = config.find("mcpServers");
    if (servers == config.end() || servers->erase(std::string(id)) == 0) return {};
    return write_config(path, config, false);
}

// --- OpenCode kind ---------------------------------------------------------

OrderedJson opencode_start() {
    OrderedJson value = OrderedJson::object();
    value["$schema"] = std::string(kOpenCodeSchemaUrl);
    return value;
}

Result<OrderedJson> read_ordered(const fs::path& path) {
    if (!path_present(path)) return opencode_start();
    std::string text = VORN_TRY(read_text_file(path));
    if (utf8::is_blank(text)) return opencode_start();
    auto value = parse_ordered_json(text);
    if (!value) return fail(invalid(path, value.error().message));
    if (!value->is_object()) return fail(invalid(path, "root must be a JSON object"));
    if (auto it = value->find("mcp"); it != value->end() && !it->is_object()) {
        return fail(invalid(path, "field 'mcp' must be a JSON object"));
    }
    return std::move(*value);
}

Status write_ordered(const fs::path& path, const OrderedJson& value, bool create_folders) {
    return write_file(path, ordered_pretty(value) + "\n", create_folders);
}

Status register_server_ordered(const fs::path& path, std::string_view id, const nlohmann::json& entry, bool tracked) {
    OrderedJson config = VORN_TRY(read_ordered(path));
    OrderedJson& servers = config["mcp"];
    if (servers.is_null()) servers = OrderedJson::object();
    const std::string key(id);
    if (!tracked && servers.contains(key)) return fail(refusal(path, id));
    servers[key] = ordered_from_plain(entry);
    return write_ordered(path, config, true);
}

Status remove_ordered(const fs::path& path, std::string_view id) {
    OrderedJson config = VORN_TRY(read_ordered(path));
    auto servers = config.find("mcp");
    if (servers == config.end() || servers->erase(std::string(id)) == 0) return {};
    if (servers->empty()) config.erase("mcp");
    bool only_schema = std::all_of(config.items().begin(), config.items().end(),
                                   [](const auto& member) { return member.key() == "$schema"; });
    if (only_schema) return delete_file(path);
    return write_ordered(path, config, false);
}

// --- TOML kind ---------------------------------------------------------------

Result<toml_edit::Document> read_toml_document(const fs::path& path) {
    if (!path_present(path)) return toml_edit::Document();
    std::string text = VORN_TRY(read_existing(path));
    auto doc = toml_edit::Document::parse(text);
    if (!doc) return fail(invalid(path, fmt::format("not valid TOML: {}", doc.error().message)));
    if (const toml_edit::Item* servers = doc->root().get("mcp_servers"); servers && !servers->is_table()) {
        return fail(invalid(path, "field 'mcp_servers' must be a table"));
    }
    return std::move(*doc);
}

using TomlEntries = std::vector<std::pair<std::string, toml_edit::Value>>;

// The keys of a server table in their written order: command, args and url,
// then the others in ascending byte order, each value converted.
Result<TomlEntries> toml_server_entries(const fs::path& path, const nlohmann::json& entry) {
    if (!entry.is_object()) return fail(invalid(path, "an MCP entry must be an object"));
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
        if (!value) return fail(invalid(path, "an MCP entry holds a null, which TOML cannot represent"));
        out.emplace_back(key, std::move(*value));
    }
    return out;
}

// The keys that the permission writer keeps in a server's table.
bool is_tool_setting(std::string_view key) { return key == "disabled_tools" || key == "tools"; }

Status register_server_toml(const fs::path& path, std::string_view id, const nlohmann::json& entry, bool tracked) {
    toml_edit::Document doc = VORN_TRY(read_toml_document(path));
    TomlEntries entries = VORN_TRY(toml_server_entries(path, entry));
    toml_edit::Item& root = doc.root();
    toml_edit::Item* servers = root.get_mut("mcp_servers");
    if (servers == nullptr) servers = VORN_TRY(root.insert_table("mcp_servers"));
    toml_edit::Item* table = servers->get_mut(id);
    if (table != nullptr && !tracked) return fail(refusal(path, id));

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
    return write_file(path, doc.render(), true);
}

Status remove_toml(const fs::path& path, std::string_view id) {
    toml_edit::Document doc = VORN_TRY(read_toml_document(path));
    toml_edit::Item& root = doc.root();
    toml_edit::Item* servers = root.get_mut("mcp_servers");
    if (servers == nullptr || !servers->remove(id)) return {};
    if (servers->empty()) root.remove("mcp_servers");
    std::string text = doc.render();
    if (root.empty() && utf8::is_blank(text)) return delete_file(path);
    return write_file(path, text, false);
}

}  // namespace

std::string_view servers_key(const fs::path& path) {
    switch (file_kind(path)) {
        case FileKind::toml:
            return "mcp_servers";
        case FileKind::opencode:
            return "mcp";
        case FileKind::json:
            break;
    }
    return "mcpServers";
}

Status validate_config(const fs::path& path) {
    if (file_kind(path) == FileKind::toml) {
        VORN_TRY(read_toml_document(path));
    } else {
        VORN_TRY(read_config(path));
    }
    return {};
}

Result<bool> has_server(const fs::path& path, std::string_view id) {
    if (!path_present(path)) return false;
    if (file_kind(path) == FileKind::toml) {
        toml_edit::Document doc = VORN_TRY(read_toml_document(path));
        const toml_edit::Item* servers = doc.root().get("mcp_servers");
        return servers != nullptr && servers->contains(id);
    }
    nlohmann::json config = VORN_TRY(read_config(path));
    auto servers = config.find(std::string(servers_key(path)));
    return servers != config.end() && servers->contains(std::string(id));
}

Result<std::optional<nlohmann::json>> toml_entries(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::string text;
    VORN_TRY(read_whole_file(path, text));
    auto doc = toml::parse(text);
    if (!doc) return fail(invalid(path, fmt::format("not valid TOML: {}", doc.error().message)));
    const doc::Node* servers = nullptr;
    for (const doc::Member& m : doc->members) {
        if (m.key == "mcp_servers") servers = &m.value;
    }
    if (servers == nullptr || servers->kind != doc::Kind::table) return std::nullopt;
    nlohmann::json entries = nlohmann::json::object();
    for (const doc::Member& m : servers->members) {
        nlohmann::json value = doc::to_json(m.value);
        if (value.is_object()) {
            value.erase("disabled_tools");
            value.erase("tools");
        }
        entries[m.key] = std::move(value);  // the last of a repeated key wins
    }
    return std::optional<nlohmann::json>(std::move(entries));
}

Result<std::optional<nlohmann::json>> toml_entry(const fs::path& path, std::string_view id) {
    auto entries = VORN_TRY(toml_entries(path));
    if (!entries) return std::nullopt;
    auto it = entries->find(std::string(id));
    if (it == entries->end()) return std::nullopt;
    return std::optional<nlohmann::json>(std::move(*it));
}

Status register_server(const fs::path& path, std::string_view id, const nlohmann::json& entry, bool tracked) {
    switch (file_kind(path)) {
        case FileKind::toml:
            return register_server_toml(path, id, entry, tracked);
        case FileKind::opencode:
            return register_server_ordered(path, id, entry, tracked);
        case FileKind::json:
            break;
    }
    return register_server_json(path, id, entry, tracked);
}

Status register_tool(const fs::path& path, std::string_view id, std::string_view command,
                     std::span<const std::string> args) {
    nlohmann::json entry = nlohmann::json::object();
    entry["command"] = std::string(command);
    entry["args"] = nlohmann::json::array();
    for (const std::string& arg : args) entry["args"].push_back(arg);
    return register_server(path, id, entry, true);
}

Status remove_tool(const fs::path& path, std::string_view id) {
    if (!path_present(path)) return {};
    switch (file_kind(path)) {
        case FileKind::toml:
            return remove_toml(path, id);
        case FileKind::opencode:
            return remove_ordered(path, id);
        case FileKind::json:
            break;
    }
    return remove_json(path, id);
}

}  // namespace vorn
