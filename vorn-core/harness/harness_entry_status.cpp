#include "vorn-core/harness/harness_entry_status.h"

#include <nlohmann/json.hpp>

#include "vorn-core/harness/mcp_config.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

enum class Parsed { ok, unreadable, invalid };

// Reads a whole file as UTF-8 JSON into a plain value.
Parsed read_json_file(const std::filesystem::path& path, nlohmann::json& out) {
    std::string text;
    if (!read_whole_file(path, text) || !utf8::is_valid(text)) return Parsed::unreadable;
    auto node = json::parse(text);
    if (!node) return Parsed::invalid;
    out = doc::to_json(*node);
    return Parsed::ok;
}

std::string_view compare_baseline(const nlohmann::json& found, const std::string& baseline) {
    auto hash = managed_mcp_entry_baseline(found);
    return hash && *hash == baseline ? kClean : kModified;
}

}  // namespace

std::string_view managed_hook_status(const std::filesystem::path& root, const ManagedHook& hook) {
    const auto path = scoped_path(root, hook.settings_path);
    if (!path) return kMissing;
    nlohmann::json settings;
    switch (read_json_file(*path, settings)) {
        case Parsed::unreadable:
            return kMissing;
        case Parsed::invalid:
            return kModified;
        case Parsed::ok:
            break;
    }
    if (!settings.is_object()) return kMissing;
    auto hooks = settings.find("hooks");
    if (hooks == settings.end() || !hooks->is_object()) return kMissing;
    auto event = hooks->find(hook.event);
    if (event == hooks->end() || !event->is_array() || event->empty()) return kMissing;
    for (const nlohmann::json* entry : hook_event_entries(*event)) {
        const std::string* command = hook_entry_command(*entry);
        if (command != nullptr && *command == hook.command) return compare_baseline(*entry, hook.baseline_hash);
    }
    return kMissing;
}

std::string_view managed_mcp_entry_status(const std::filesystem::path& root, std::string_view server_name,
                                          const ManagedMcpEntry& entry) {
    const auto scoped = scoped_path(root, entry.config_path);
    if (!scoped) return kMissing;
    const std::filesystem::path& path = *scoped;
    if (path.extension() == ".toml") {
        auto found = toml_entry(path, server_name);
        if (!found) return kModified;
        if (!*found) return kMissing;
        return compare_baseline(**found, entry.baseline_hash);
    }
    nlohmann::json config;
    switch (read_json_file(path, config)) {
        case Parsed::unreadable:
            return kMissing;
        case Parsed::invalid:
            return kModified;
        case Parsed::ok:
            break;
    }
    if (!config.is_object()) return kMissing;
    auto servers = config.find(servers_key(path));
    if (servers == config.end() || !servers->is_object()) return kMissing;
    auto server = servers->find(std::string(server_name));
    if (server == servers->end()) return kMissing;
    return compare_baseline(*server, entry.baseline_hash);
}

}  // namespace vorn
