/*
 * Tells whether a permission rule recorded as managed still stands in its harness settings file,
 * and names the place in that file where it belongs. The path decides the format in both
 * functions: opencode.json, a .toml file, a .rules file of plain lines, or else JSON with
 * permission lists. Both split a rule with split_first, so a change to the form of a rule has to
 * be made in both.
 */
#include "vorn-core/policy_permission.h"

#include <fmt/format.h>

#include "vorn-core/util/doc.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// Null or a node that is not a table gives null, so lookups can be chained without a check at each
// step. The pointer leads into the parsed document, which must outlive it.
const doc::Node* member(const doc::Node* table, std::string_view key) {
    if (table == nullptr || table->kind != doc::Kind::table) return nullptr;
    const doc::Node* found = nullptr;
    for (const doc::Member& m : table->members) {
        if (m.key == key) found = &m.value;  // the last of repeated keys wins
    }
    return found;
}

bool is_string(const doc::Node* node, std::string_view text) {
    return node != nullptr && node->kind == doc::Kind::string && node->text == text;
}

bool holds_string(const doc::Node* array, std::string_view text) {
    if (array == nullptr || array->kind != doc::Kind::array) return false;
    for (const doc::Node& item : array->items) {
        if (is_string(&item, text)) return true;
    }
    return false;
}

bool file_name_is(std::string_view path, std::string_view name) {
    auto slash = path.find_last_of('/');
    return (slash == std::string_view::npos ? path : path.substr(slash + 1)) == name;
}

// Splits at the first separator only: "bash git *" at a space gives "bash" and "git *". `found`
// tells a missing separator from an empty second part.
std::pair<std::string_view, std::string_view> split_first(std::string_view text, char sep, bool& found) {
    auto at = text.find(sep);
    found = at != std::string_view::npos;
    if (!found) return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

std::string_view managed_permission_status(const std::filesystem::path& root, const ManagedPermission& permission) {
    const std::string& path_text = permission.settings_path;
    const auto file = scoped_path(root, path_text);
    std::string text;
    // A file that cannot be located, read or decoded as UTF-8 counts as not holding the rule. One
    // that is read but does not parse gives kModified further down.
    if (!file || !read_whole_file(*file, text) || !utf8::is_valid(text)) return kMissing;
    const std::string_view rule = permission.rule;
    const std::filesystem::path path = std::filesystem::path(path_text);

    if (path.filename() == "opencode.json") {
        auto doc = json::parse(text);
        if (!doc) return kModified;
        bool has_pattern = false;
        auto [tool, pattern] = split_first(rule, ' ', has_pattern);
        const doc::Node* value = member(member(&*doc, "permission"), tool);
        // With a pattern, the tool's value has to be a table; a single string set for the whole
        // tool then gives kMissing.
        if (has_pattern) value = member(value, pattern);
        return is_string(value, permission.list) ? kClean : kMissing;
    }
    if (path_text.ends_with(".toml")) {
        auto doc = toml::parse(text);
        if (!doc) return kModified;
        bool has_colon = false;
        auto [server, tool] = split_first(rule, ':', has_colon);
        if (!has_colon) return kMissing;
        const doc::Node* table = member(member(&*doc, "mcp_servers"), server);
        // An "ask" rule is a mode set on the tool itself, while a "deny" rule is a name in the
        // server's array.
        if (permission.list == "ask") {
            const doc::Node* mode = member(member(member(table, "tools"), tool), "approval_mode");
            return is_string(mode, "prompt") ? kClean : kMissing;
        }
        if (permission.list == "deny") return holds_string(member(table, "disabled_tools"), tool) ? kClean : kMissing;
        return kMissing;
    }
    if (path_text.ends_with(".rules")) {
        std::string_view rest = text;
        while (true) {
            auto nl = rest.find('\n');
            // The whole line must equal the rule, so added spaces or a trailing carriage return
            // make it differ. When no newline is left, substr takes the rest, so an unterminated
            // last line is compared too.
            if (rest.substr(0, nl) == rule) return kClean;
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
        return kMissing;
    }
    auto doc = json::parse(text);
    if (!doc) return kModified;
    return holds_string(member(member(&*doc, "permissions"), permission.list), rule) ? kClean : kMissing;
}

std::string permission_location(const ManagedPermission& permission) {
    const std::string& path = permission.settings_path;
    if (path.ends_with(".rules")) return path;
    if (path.ends_with(".toml")) {
        bool has_colon = false;
        auto [server, tool] = split_first(permission.rule, ':', has_colon);
        if (permission.list == "ask") return fmt::format("{}#mcp_servers.{}.tools.{}.approval_mode", path, server, tool);
        return fmt::format("{}#mcp_servers.{}.disabled_tools", path, server);
    }
    if (file_name_is(path, "opencode.json")) {
        bool has_space = false;
        auto [tool, pattern] = split_first(permission.rule, ' ', has_space);
        // The pattern is left out, so rules for several patterns of one tool share a location.
        return fmt::format("{}#permission.{}", path, tool);
    }
    return fmt::format("{}#permissions.{}", path, permission.list);
}

}  // namespace vorn
