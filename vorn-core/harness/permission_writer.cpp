#include "vorn-core/harness/permission_writer.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-core/harness/mcp_config.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/ordered_json.h"
#include "vorn-core/util/toml_edit.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

using Entries = std::span<const RuleEntry>;

// `text` split at the first `sep`; none when it holds no `sep`.
std::optional<std::pair<std::string_view, std::string_view>> split_first(std::string_view text, char sep) {
    const auto at = text.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

VornError corrupt(std::string message) { return VornError::corrupt(std::move(message)); }

bool any_with(Entries entries, PolicyEffect effect) {
    return std::any_of(entries.begin(), entries.end(), [&](const RuleEntry& e) { return e.effect == effect; });
}

// --- Claude settings --------------------------------------------------------

Result<std::string> merge_claude_settings(std::string_view path, const std::optional<std::string>& existing,
                                          Entries previous, Entries rules) {
    nlohmann::json document = nlohmann::json::object();
    if (existing && !existing->empty()) {
        auto node = json::parse(*existing);
        if (!node) return fail(corrupt(fmt::format("{} is not valid JSON: {}", path, node.error().message)));
        document = doc::to_json(*node);
        if (!document.is_object()) return fail(corrupt(fmt::format("{} must be a JSON object", path)));
    }
    if (rules.empty() && !document.contains("permissions")) return json::to_pretty(document);

    auto found = document.find("permissions");
    if (found == document.end()) found = document.emplace("permissions", nlohmann::json::object()).first;
    if (!found->is_object()) return fail(corrupt(fmt::format("{} field 'permissions' must be an object", path)));
    nlohmann::json& permissions = *found;

    // The array under an effect word; null when absent and `create` is false.
    auto list_of = [&](PolicyEffect effect, bool create) -> Result<nlohmann::json*> {
        const std::string word(effect_name(effect));
        auto it = permissions.find(word);
        if (it == permissions.end()) {
            if (!create) return nullptr;
            it = permissions.emplace(word, nlohmann::json::array()).first;
        }
        if (!it->is_array()) {
            return fail(corrupt(fmt::format("{} field 'permissions.{}' must be an array", path, word)));
        }
        return &*it;
    };

    for (const RuleEntry& entry : previous) {
        nlohmann::json* list = VORN_TRY(list_of(entry.effect, false));
        if (list == nullptr) continue;
        list->erase(std::remove(list->begin(), list->end(), nlohmann::json(entry.text)), list->end());
    }
    for (const RuleEntry& entry : rules) {
        nlohmann::json* list = VORN_TRY(list_of(entry.effect, true));
        if (std::find(list->begin(), list->end(), nlohmann::json(entry.text)) == list->end()) {
            list->push_back(entry.text);
        }
    }
    for (PolicyEffect effect : {PolicyEffect::deny, PolicyEffect::ask}) {
        const std::string word(effect_name(effect));
        auto it = permissions.find(word);
        if (any_with(previous, effect) && it != permissions.end() && it->is_array() && it->empty()) {
            permissions.erase(it);
        }
    }
    if (!previous.empty() && permissions.empty()) document.erase("permissions");
    return json::to_pretty(document);
}

// --- Rules file -------------------------------------------------------------

Result<std::string> merge_rules_file(std::string_view path, const std::optional<std::string>& existing,
                                     Entries previous, Entries rules) {
    const std::string_view text = existing ? std::string_view(*existing) : std::string_view();
    if (!utf8::is_valid(text)) return fail(corrupt(fmt::format("{} is not valid UTF-8", path)));

    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    std::erase_if(lines, [&](std::string_view line) {
        return std::any_of(previous.begin(), previous.end(), [&](const RuleEntry& e) { return e.text == line; });
    });
    auto holds = [&](std::string_view wanted) { return std::find(lines.begin(), lines.end(), wanted) != lines.end(); };
    if (!holds(kRulesFileHeader)) lines.insert(lines.begin(), kRulesFileHeader);
    for (const RuleEntry& entry : rules) {
        if (!holds(entry.text)) lines.push_back(entry.text);
    }

    const bool has_rule = std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
        const std::string_view trimmed = utf8::trim(line);
        return !trimmed.empty() && !trimmed.starts_with('#');
    });
    if (!has_rule) return std::string();
    std::string out;
    for (std::string_view line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

// --- OpenCode configuration -------------------------------------------------

bool blank_for_json(std::string_view text) { return text.find_first_not_of(" \t\n\r") == std::string_view::npos; }

// The pretty document with one final line feed, or nothing when `remove`.
std::string render_opencode_config(const OrderedJson& document, bool remove) {
    if (remove) return {};
    return ordered_pretty(document) + "\n";
}

VornError opencode_conflict(std::string_view path, std::string_view location) {
    return VornError::make(ErrorKind::refused,
                           fmt::format("{} already has its own {} with a different action, so the policy was not "
                                       "installed",
                                       path, location))
        .with_hint("remove or change that rule in the file, or change the policy");
}

bool is_action(const OrderedJson& value, std::string_view word) {
    return value.is_string() && value.get_ref<const std::string&>() == word;
}

Status add_opencode_entry(std::string_view path, OrderedJson& permission, const RuleEntry& entry) {
    const std::string word(effect_name(entry.effect));
    if (auto split = split_first(entry.text, ' ')) {
        const std::string key(split->first);
        const std::string pattern(split->second);
        if (!permission.contains(key)) permission[key] = OrderedJson::object();  // appended at the end
        OrderedJson& value = permission[key];
        expand_shorthand(value);
        if (!value.is_object()) {
            return fail(corrupt(fmt::format("{} field 'permission.{}' must be an object or an action", path, key)));
        }
        if (auto it = value.find(pattern); it != value.end()) {
            if (!is_action(*it, word)) {
                return fail(opencode_conflict(path, fmt::format("permission.{} \"{}\"", key, pattern)));
            }
            value.erase(pattern);
        }
        value[pattern] = word;
        return {};
    }
    const std::string key(entry.text);
    if (auto it = permission.find(key); it != permission.end()) {
        if (!is_action(*it, word)) return fail(opencode_conflict(path, fmt::format("permission \"{}\"", key)));
        permission.erase(key);
    }
    permission[key] = word;
    return {};
}

Result<std::string> merge_opencode_config(std::string_view path, const std::optional<std::string>& existing,
                                          Entries previous, Entries rules) {
    OrderedJson document = OrderedJson::object();
    if (!existing || blank_for_json(*existing)) {
        document["$schema"] = std::string(kOpenCodeSchemaUrl);
    } else {
        auto parsed = parse_ordered_json(*existing);
        if (!parsed) return fail(corrupt(fmt::format("{} is not valid JSON: {}", path, parsed.error().message)));
        document = std::move(*parsed);
        if (!document.is_object()) return fail(corrupt(fmt::format("{} must be a JSON object", path)));
    }
    if (rules.empty() && !document.contains("permission")) return render_opencode_config(document, false);

    if (!document.contains("permission")) document["permission"] = OrderedJson::object();
    OrderedJson& permission = document["permission"];
    expand_shorthand(permission);
    if (!permission.is_object()) return fail(corrupt(fmt::format("{} field 'permission' must be an object", path)));

    for (const RuleEntry& entry : previous) {
        const std::string_view word = effect_name(entry.effect);
        if (auto split = split_first(entry.text, ' ')) {
            const std::string key(split->first);
            auto it = permission.find(key);
            if (it == permission.end() || !it->is_object()) continue;
            const std::string pattern(split->second);
            auto found = it->find(pattern);
            if (found == it->end() || !is_action(*found, word)) continue;
            it->erase(pattern);
            if (it->empty()) permission.erase(key);
        } else {
            auto it = permission.find(entry.text);
            if (it != permission.end() && is_action(*it, word)) permission.erase(entry.text);
        }
    }
    // Asks first, so that the tool's own members end up last in their
    // object with asks before denies.
    for (PolicyEffect effect : {PolicyEffect::ask, PolicyEffect::deny}) {
        for (const RuleEntry& entry : rules) {
            if (entry.effect == effect) VORN_TRY(add_opencode_entry(path, permission, entry));
        }
    }

    if (!previous.empty() && permission.empty()) document.erase("permission");
    const bool only_schema = std::all_of(document.items().begin(), document.items().end(),
                                         [](const auto& member) { return member.key() == "$schema"; });
    return render_opencode_config(document, !previous.empty() && only_schema);
}

// --- Codex configuration ----------------------------------------------------

VornError not_server_tool(std::string_view path, std::string_view text) {
    return corrupt(fmt::format("recorded rule '{}' for {} is not <server>:<tool>", utf8::escape_debug(text), path));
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
    if (!item->is_table()) return fail(corrupt(fmt::format("{} field '{}' must be a table", path, label)));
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
    auto split = split_first(entry.text, ':');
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
            return fail(
                corrupt(fmt::format("{} field 'mcp_servers.{}.disabled_tools' must be an array", path, server_name)));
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

Result<std::string> merge_codex_config(std::string_view path, const std::optional<std::string>& existing,
                                       Entries previous, Entries rules) {
    const std::string_view text = existing ? std::string_view(*existing) : std::string_view();
    if (!utf8::is_valid(text)) return fail(corrupt(fmt::format("{} is not valid UTF-8", path)));
    auto parsed = toml_edit::Document::parse(text);
    if (!parsed) return fail(corrupt(fmt::format("{} is not valid TOML: {}", path, parsed.error().message)));
    toml_edit::Document document = std::move(*parsed);
    if (const toml_edit::Item* servers = document.root().get("mcp_servers"); servers && !servers->is_table()) {
        return fail(corrupt(fmt::format("{} field 'mcp_servers' must be a table", path)));
    }

    for (const RuleEntry& entry : previous) {
        auto split = split_first(entry.text, ':');
        if (!split) return fail(not_server_tool(path, entry.text));
        if (toml_edit::Item* server = server_table(document, split->first)) {
            remove_codex_entry(*server, entry.effect, split->second);
        }
    }
    for (const RuleEntry& entry : rules) VORN_TRY(add_codex_entry(document, path, entry));
    return document.render();
}

}  // namespace

bool is_rules_file(std::string_view path) { return path.ends_with(".rules"); }

bool is_opencode_config(std::string_view path) {
    const auto slash = path.rfind('/');
    return (slash == std::string_view::npos ? path : path.substr(slash + 1)) == "opencode.json";
}

bool is_codex_config(std::string_view path) { return path.ends_with(".toml"); }

std::vector<RuleEntry> recorded_entries(std::span<const ManagedPermission> records, std::string_view settings_path) {
    std::vector<RuleEntry> out;
    for (const ManagedPermission& record : records) {
        if (record.settings_path != settings_path) continue;
        if (record.list == effect_name(PolicyEffect::deny)) {
            out.push_back({PolicyEffect::deny, record.rule});
        } else if (record.list == effect_name(PolicyEffect::ask)) {
            out.push_back({PolicyEffect::ask, record.rule});
        }
    }
    return out;
}

Result<std::string> merge_permissions(std::string_view path, const std::optional<std::string>& existing,
                                      std::span<const RuleEntry> previous, std::span<const RuleEntry> rules) {
    if (is_rules_file(path)) return merge_rules_file(path, existing, previous, rules);
    if (is_opencode_config(path)) return merge_opencode_config(path, existing, previous, rules);
    if (is_codex_config(path)) return merge_codex_config(path, existing, previous, rules);
    return merge_claude_settings(path, existing, previous, rules);
}

}  // namespace vorn
