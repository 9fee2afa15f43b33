// Drift of recorded harness entries: reads the harness's settings and MCP
// files and compares what it finds with the baselines in vorn.lock.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vorn-core/lock/harness_entry.h"

namespace vorn {

// The harness files one run has read, each read and parsed once however many
// entries it holds. Files are taken as they were when first asked for.
class HarnessFileCache {
public:
    enum class Parsed { ok, unreadable, invalid };
    struct JsonFile {
        Parsed state = Parsed::unreadable;
        nlohmann::json value;
    };
    struct TomlFile {
        bool readable = false;                  // false: the file could not be read or parsed
        std::optional<nlohmann::json> entries;  // `toml_entries` of the file
    };

    // A JSON settings or MCP file as a plain value.
    const JsonFile& json_file(const std::filesystem::path& path);
    // The server entries of a TOML MCP configuration file.
    const TomlFile& toml_file(const std::filesystem::path& path);

private:
    std::map<std::filesystem::path, JsonFile> json_;
    std::map<std::filesystem::path, TomlFile> toml_;
};

// Drift of a recorded hook registration below `root`: "clean", "modified" or
// "missing". Reads the settings file; never fails.
std::string_view managed_hook_status(const std::filesystem::path& root, const ManagedHook& hook);
// The same through `cache`.
std::string_view managed_hook_status(const std::filesystem::path& root, const ManagedHook& hook,
                                     HarnessFileCache& cache);

// Drift of the MCP server entry registered under `server_name`: "clean",
// "modified" or "missing". Never fails.
std::string_view managed_mcp_entry_status(const std::filesystem::path& root, std::string_view server_name,
                                          const ManagedMcpEntry& entry);
// The same through `cache`.
std::string_view managed_mcp_entry_status(const std::filesystem::path& root, std::string_view server_name,
                                          const ManagedMcpEntry& entry, HarnessFileCache& cache);

}  // namespace vorn
