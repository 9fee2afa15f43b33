#include "vorn-adapter-codex/codex_permissions.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vorn-core/harness/permission_writer.h"
#include "vorn-core/util/toml_edit.h"
#include "vorn-core/util/utf8.h"

namespace vorn::adapters {

namespace {

VornError not_server_tool(std::string_view path, std::string_view text) {
    return VornError::corrupt(
        fmt::format("recorded rule '{}' for {} is not <server>:<tool>", utf8::escape_debug(text), path));
}

// The table under `key` in `parent`, created when absent: an empty inline
// table when `inline_table`, else a table without a header of its own until
// it holds a key.
Result<toml_edit::Item*> child(toml_edit::Item& parent, std::string_view key, bool inline_table, std::string_view label,
                               std::string_view path) {
    toml_edit::Item* item = parent.get_mut(key);
    if (item == nullptr) {
        if (inline_table) return parent.insert(key, toml_edit::Value::inline_table({}));
        return parent.insert_table(key);
    }
    if (!item->is_table()) return fail(VornError::corrupt(fmt::format("{} field '{}' must be a table", path, label)));
    return item;
}

// The server's table under `mcp_servers`, or null when either is missing or
// is not a table.
toml_edit::Item* server_table(toml_edit::Document& document, std::string_view server) {
    toml_edit::Item* servers = document.root().get_mut("mcp_servers");
    if (servers == nullptr || !servers->is_table()) return nullptr;
    toml_edit::Item* table = servers->get_mut(server);
    return table != nullptr && table->is_table() ? table : nullptr;
}

void remove_codex_entry(toml_edit::Item& server, PolicyEffect effect, std::string_view tool) {
    if (effect == PolicyEffect::deny) {
        toml_edit::Item* list = server.get_mut("disabled_tools");
        if (list == nullptr || !list->is_array()) return;
        for (std::size_t i = list->size(); i-- > 0;) {
            if (list->at(i)->as_string() == tool) list->erase(i);
        }
        if (list->empty()) server.remove("disabled_tools");
        return;
    }
    toml_edit::Item* tools = server.get_mut("tools");
    if (tools == nullptr || !tools->is_table()) return;
    if (toml_edit::Item* table = tools->get_mut(tool); table != nullptr && table->is_table()) {
        const toml_edit::Item* mode = table->get("approval_mode");
        if (mode != nullptr && mode->as_string() == "prompt") {
            table->remove("approval_mode");
            if (table->empty()) tools->remove(tool);
        }
    }
    if (tools->empty()) server.remove("tools");
}

Status add_codex_entry(toml_edit::Document& document, std::string_view path, const RuleEntry& entry) {
    auto split = split_rule(entry.text, ':');
    if (!split) return fail(not_server_tool(path, entry.text));
    const auto [server_name, tool] = *split;
    toml_edit::Item* server = server_table(document, server_name);
    if (server == nullptr) {
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("policy rule mcp \"{}\" needs the MCP server '{}' in {}, where Codex "
                                                "reads the tools it disables and asks about, so the policy was not "
                                                "installed",
                                                entry.text, server_name, path))
                        .with_hint(fmt::format("install the server for Codex first ('vorn add <source> -a codex'), "
                                               "or add [mcp_servers.{}] to {}",
                                               server_name, path)));
    }
    const bool inline_table = server->table_kind() == toml_edit::TableKind::inline_table;

    if (entry.effect == PolicyEffect::deny) {
        toml_edit::Item* list = server->get_mut("disabled_tools");
        if (list == nullptr) list = VORN_TRY(server->insert("disabled_tools", toml_edit::Value::array({})));
        if (!list->is_array()) {
            return fail(VornError::corrupt(
                fmt::format("{} field 'mcp_servers.{}.disabled_tools' must be an array", path, server_name)));
        }
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (list->at(i)->as_string() == tool) return {};
        }
        VORN_TRY(list->push_back(toml_edit::Value::string(tool)));
        return {};
    }

    const std::string label = fmt::format("mcp_servers.{}.tools", server_name);
    toml_edit::Item* tools = VORN_TRY(child(*server, "tools", inline_table, label, path));
    toml_edit::Item* table = VORN_TRY(child(*tools, tool, inline_table, fmt::format("{}.{}", label, tool), path));
    if (const toml_edit::Item* mode = table->get("approval_mode")) {
        if (mode->as_string() == "prompt") return {};
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("{} already sets its own approval_mode for {}.{}, so the policy was "
                                                "not installed",
                                                path, label, tool))
                        .with_hint("remove or change that setting in the file, or change the policy"));
    }
    VORN_TRY(table->insert("approval_mode", toml_edit::Value::string("prompt")));
    return {};
}

}  // namespace

Result<std::string> merge_codex_permissions(std::string_view path, const std::optional<std::string>& existing,
                                            std::span<const RuleEntry> previous, std::span<const RuleEntry> rules) {
    const std::string_view text = existing ? std::string_view(*existing) : std::string_view();
    if (!utf8::is_valid(text)) return fail(VornError::corrupt(fmt::format("{} is not valid UTF-8", path)));
    auto parsed = toml_edit::Document::parse(text);
    if (!parsed) return fail(VornError::corrupt(fmt::format("{} is not valid TOML: {}", path, parsed.error().message)));
    toml_edit::Document document = std::move(*parsed);
    if (const toml_edit::Item* servers = document.root().get("mcp_servers"); servers && !servers->is_table()) {
        return fail(VornError::corrupt(fmt::format("{} field 'mcp_servers' must be a table", path)));
    }

    for (const RuleEntry& entry : previous) {
        auto split = split_rule(entry.text, ':');
        if (!split) return fail(not_server_tool(path, entry.text));
        if (toml_edit::Item* server = server_table(document, split->first)) {
            remove_codex_entry(*server, entry.effect, split->second);
        }
    }
    for (const RuleEntry& entry : rules) VORN_TRY(add_codex_entry(document, path, entry));
    return document.render();
}

}  // namespace vorn::adapters
