/*
 * Looks up, adds and removes MCP server entries in harness config files. The path alone decides
 * the format and the name of the member that holds the servers. JSON files are read whole by
 * `read_config`, changed in memory and written back whole, so a document that fails its checks is
 * reported before anything is written. TOML files are only read here, as JSON values.
 */
#include "vorn-core/harness/mcp_config.h"

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/scope_journal.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

enum class FileKind { toml, opencode, json };

// The extension is tested first. The name `opencode.json` counts when the whole path is valid
// UTF-8; otherwise the file is treated as plain JSON.
FileKind file_kind(const fs::path& path) {
    if (path.extension() == ".toml") return FileKind::toml;
    const std::string name = path.filename().string();
    if (utf8::is_valid(path.string()) && name == "opencode.json") return FileKind::opencode;
    return FileKind::json;
}

// The JSON kind, and OpenCode files read as plain values.
Result<nlohmann::json> read_config(const fs::path& path) {
    // A missing or blank file reads as an empty object, so a first registration needs no special
    // case.
    if (!mcp_config_present(path)) return nlohmann::json::object();
    std::string text = VORN_TRY(read_text_file(path));
    if (utf8::is_blank(text)) return nlohmann::json::object();
    auto node = json::parse(text);
    if (!node) return fail(invalid_mcp_config(path, node.error().message));
    // A JSON value holds one value per key, so with a repeated key the rewrite would silently lose
    // the others.
    VORN_TRY(doc::refuse_repeated_keys(*node, path.string()));
    nlohmann::json value = doc::to_json(*node);
    if (!value.is_object()) return fail(invalid_mcp_config(path, "root must be a JSON object"));
    const std::string key(servers_key(path));
    // An absent member is fine, but one that is present must be an object; even null is refused.
    if (auto it = value.find(key); it != value.end() && !it->is_object()) {
        return fail(invalid_mcp_config(path, fmt::format("field '{}' must be a JSON object", key)));
    }
    return value;
}

// Rewrites the whole document, so its layout is normalised even when one entry changed.
Status write_config(const fs::path& path, const nlohmann::json& value, bool create_folders) {
    return write_mcp_config_file(path, json::to_pretty(value) + "\n", create_folders);
}

}  // namespace

VornError invalid_mcp_config(const fs::path& path, std::string_view detail) {
    return VornError::corrupt(fmt::format("invalid MCP config at {}: {}", path.string(), detail));
}

VornError untracked_mcp_server(const fs::path& path, std::string_view id) {
    return VornError::make(ErrorKind::refused,
                           fmt::format("refusing to overwrite untracked MCP server '{}' in {}", id, path.string()))
        .with_hint("remove it by hand, or choose a different capability id");
}

// An error while looking counts as not present. A folder at the path counts as present.
bool mcp_config_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

// A bare file name has no parent to create, and a folder that already exists is no error.
Status write_mcp_config_file(const fs::path& path, std::string_view text, bool create_folders) {
    if (create_folders && path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(io_error_at("create the folder of", path, ec));
    }
    return write_file_atomically(path, text, LinkAtTarget::follow);
}

Status delete_mcp_config_file(const fs::path& path) { return journal_remove(path); }

// The views refer to string literals, so callers may keep them.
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

// Runs the same checks as a real edit and drops the value.
Status validate_json_config(const fs::path& path) {
    VORN_TRY(read_config(path));
    return {};
}

Result<bool> json_has_server(const fs::path& path, std::string_view id) {
    if (!mcp_config_present(path)) return false;
    nlohmann::json config = VORN_TRY(read_config(path));
    auto servers = config.find(std::string(servers_key(path)));
    // `contains` can rely on an object here, because `read_config` checked this same member.
    return servers != config.end() && servers->contains(std::string(id));
}

// `tracked` says that an existing entry may be replaced. Without it, a server already under `id`
// stops the call before anything is changed.
Status register_json_server(const fs::path& path, std::string_view id, const nlohmann::json& entry, bool tracked) {
    nlohmann::json config = VORN_TRY(read_config(path));
    nlohmann::json& servers = config["mcpServers"];
    // `operator[]` has just inserted null if the member was missing.
    if (servers.is_null()) servers = nlohmann::json::object();
    const std::string key(id);
    if (!tracked && servers.contains(key)) return fail(untracked_mcp_server(path, id));
    servers[key] = entry;
    return write_config(path, config, true);
}

// A missing file, member or id is success, and the file is then not rewritten. After the last
// server goes, the empty object stays.
Status remove_json_server(const fs::path& path, std::string_view id) {
    if (!mcp_config_present(path)) return {};
    nlohmann::json config = VORN_TRY(read_config(path));
    auto servers = config.find("mcpServers");
    if (servers == config.end() || servers->erase(std::string(id)) == 0) return {};
    return write_config(path, config, false);
}

// No regular file and no `mcp_servers` table both give none, while an empty table gives an empty
// object. Unreadable TOML is an error.
Result<std::optional<nlohmann::json>> toml_entries(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const std::string text = VORN_TRY(read_text_file(path));
    auto doc = toml::parse(text);
    if (!doc) return fail(invalid_mcp_config(path, fmt::format("not valid TOML: {}", doc.error().message)));
    const doc::Node* servers = nullptr;
    for (const doc::Member& m : doc->members()) {
        // No early exit: the last match is used.
        if (m.key == "mcp_servers") servers = &m.value;
    }
    if (servers == nullptr || servers->kind != doc::Kind::table) return std::nullopt;
    nlohmann::json entries = nlohmann::json::object();
    for (const doc::Member& m : servers->members()) {
        nlohmann::json value = doc::to_json(m.value);
        if (value.is_object()) {
            // These two members are left out of what callers see; the file keeps them.
            value.erase("disabled_tools");
            value.erase("tools");
        }
        entries[m.key] = std::move(value);  // the last of a repeated key wins
    }
    return std::optional<nlohmann::json>(std::move(entries));
}

// None covers both a file without servers and an id that is not among them.
Result<std::optional<nlohmann::json>> toml_entry(const fs::path& path, std::string_view id) {
    auto entries = VORN_TRY(toml_entries(path));
    if (!entries) return std::nullopt;
    auto it = entries->find(std::string(id));
    if (it == entries->end()) return std::nullopt;
    return std::optional<nlohmann::json>(std::move(*it));
}

}  // namespace vorn
