/*
 * Adds or removes one server entry in an opencode.json file by reading the whole document,
 * changing its `mcp` object in memory and writing the result back. Both public functions load
 * through read_ordered, which turns a missing or blank file into a fresh document and rejects a
 * malformed one before anything is written. No state is kept between calls.
 */
#include "vorn-adapter-opencode/opencode_config.h"

#include <algorithm>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "vorn-core/harness/mcp_config.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/ordered_json.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace vorn::adapters {

namespace fs = std::filesystem;

namespace {

OrderedJson opencode_start() {
    OrderedJson value = OrderedJson::object();
    value["$schema"] = std::string(kOpenCodeSchemaUrl);
    return value;
}

Result<OrderedJson> read_ordered(const fs::path& path) {
    if (!mcp_config_present(path)) return opencode_start();
    std::string text = VORN_TRY(read_text_file(path));
    if (utf8::is_blank(text)) return opencode_start();
    auto node = json::parse(text);
    if (!node) return fail(invalid_mcp_config(path, node.error().message));
    // Runs before the conversion, so a file that repeats a key is refused instead of being
    // rewritten.
    VORN_TRY(doc::refuse_repeated_keys(*node, path.string()));
    OrderedJson value = doc::to_ordered_json(*node);
    if (!value.is_object()) return fail(invalid_mcp_config(path, "root must be a JSON object"));
    if (auto it = value.find("mcp"); it != value.end() && !it->is_object()) {
        return fail(invalid_mcp_config(path, "field 'mcp' must be a JSON object"));
    }
    return value;
}

Status write_ordered(const fs::path& path, const OrderedJson& value, bool create_folders) {
    return write_mcp_config_file(path, ordered_pretty(value) + "\n", create_folders);
}

}  // namespace

Status register_opencode_server(const fs::path& path, std::string_view id, const nlohmann::json& entry, bool tracked) {
    OrderedJson config = VORN_TRY(read_ordered(path));
    OrderedJson& servers = config["mcp"];
    // read_ordered refuses an `mcp` that is present but not an object, null included, so null here
    // means operator[] has just inserted the key.
    if (servers.is_null()) servers = OrderedJson::object();
    const std::string key(id);
    if (!tracked && servers.contains(key)) return fail(untracked_mcp_server(path, id));
    servers[key] = ordered_from_plain(entry);
    return write_ordered(path, config, true);
}

Status remove_opencode_server(const fs::path& path, std::string_view id) {
    if (!mcp_config_present(path)) return {};
    OrderedJson config = VORN_TRY(read_ordered(path));
    auto servers = config.find("mcp");
    // Returning before the write leaves the file's own formatting untouched when there is nothing
    // to remove.
    if (servers == config.end() || servers->erase(std::string(id)) == 0) return {};
    if (servers->empty()) config.erase("mcp");
    // all_of is also true for an empty document: {"mcp": {"a": {}}} without `$schema` becomes {}
    // once "a" is removed, and that file is deleted too.
    bool only_schema = std::all_of(config.items().begin(), config.items().end(),
                                   [](const auto& member) { return member.key() == "$schema"; });
    if (only_schema) return delete_mcp_config_file(path);
    return write_ordered(path, config, false);
}

}  // namespace vorn::adapters
