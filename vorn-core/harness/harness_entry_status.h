// Drift of recorded harness entries: reads the harness's settings and MCP
// files and compares what it finds with the baselines in vorn.lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "vorn-core/harness/hook_command.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/error.h"
#include "vorn-core/sources/tree_hash_memo.h"
#include "vorn-core/util/doc.h"

namespace vorn {

// The harness files one run has read, each read and parsed once however many
// entries it holds. Files are taken as they were when first asked for. With
// `remember_tree_hashes`, installed trees are hashed through a TreeHashMemo
// kept in the user cache folder.
class HarnessFileCache {
public:
    HarnessFileCache();
    ~HarnessFileCache();
    HarnessFileCache(const HarnessFileCache&) = delete;
    HarnessFileCache& operator=(const HarnessFileCache&) = delete;

    enum class Parsed { ok, unreadable, invalid };
    struct JsonFile {
        Parsed state = Parsed::unreadable;
        nlohmann::json value;
        // Per hook event, the first entry of each command in `value`, built
        // when the event is first looked at.
        std::map<std::string, std::unordered_map<std::string_view, const nlohmann::json*>, std::less<>> hook_commands;
    };
    struct TomlFile {
        bool readable = false;                  // false: the file could not be read or parsed
        std::optional<nlohmann::json> entries;  // `toml_entries` of the file
    };

    struct DocumentFile {
        bool readable = false;  // false: the file could not be read or is not UTF-8
        std::string text;
        bool parsed = false;                // whether `document` was asked for
        std::optional<doc::Node> document;  // none when the text does not parse
    };

    // A JSON settings or MCP file as a plain value.
    const JsonFile& json_file(const std::filesystem::path& path);
    // The first entry of `event_entries` (the list under `event` in the
    // settings file at `path`, read through json_file) that runs `command`;
    // null when none does.
    const nlohmann::json* hook_entry(const std::filesystem::path& path, const std::string& event,
                                     const nlohmann::json& event_entries, std::string_view command);
    // The server entries of a TOML MCP configuration file.
    const TomlFile& toml_file(const std::filesystem::path& path);
    // A file as UTF-8 text, read once.
    const DocumentFile& text_file(const std::filesystem::path& path);
    // The same file's document tree in `format`, parsed once (a file is
    // always asked for in the one format its path implies); null when the
    // file cannot be read or does not parse.
    const doc::Node* document(const std::filesystem::path& path, doc::Format format);

    // Hashes trees through the memo in the user cache folder below `home`
    // from now on (the memo is read here).
    void remember_tree_hashes(const std::filesystem::path& home,
                              std::int64_t racy_window_ns = TreeHashMemo::kDefaultRacyWindowNs);
    // hash_tree(root), through the memo when one is in use.
    Result<std::string> tree_hash(const std::filesystem::path& root);
    // Has the memo compare the trees it remembers among the installed paths
    // `recorded` below `root` with the file system, on several threads and
    // ahead of the drift checks that ask for them one by one.
    void check_trees_ahead(const std::filesystem::path& root, std::span<const std::string_view> recorded);
    // scoped_path(root, recorded, links()), or the path when
    // `check_trees_ahead` found its remembered tree unchanged.
    std::optional<std::filesystem::path> tree_path(const std::filesystem::path& root, std::string_view recorded);
    // Writes the memo back when it changed. A failure changes nothing but
    // the next run's speed, so it is only returned.
    Status save_tree_hashes();
    // Where recorded paths lead, resolved once per prefix in this run.
    LinkMemo& links() { return links_; }

private:
    JsonFile& json_file_entry(const std::filesystem::path& path);

    // Keyed by the text of the path: looked up once per record.
    std::unordered_map<std::string, JsonFile> json_;
    std::unordered_map<std::string, TomlFile> toml_;
    std::unordered_map<std::string, DocumentFile> documents_;
    std::unique_ptr<TreeHashMemo> memo_;
    // The trees `check_trees_ahead` found unchanged, keyed by root and
    // recorded path with a NUL between them.
    std::unordered_map<std::string, std::filesystem::path> trees_ahead_;
    LinkMemo links_;
};

// Drift of a recorded hook registration of the capability `own` (its scope
// root, installed folder and the other capabilities' registrations, as
// `recorded_hook_folder` makes it): "clean", "modified" or "missing". The
// registration is the first entry of its event that runs the recorded
// command, else the first that runs a file inside the capability's folder
// and is no other capability's (see `edited_hook_entry`): an edited
// command, "modified". Reads the settings file; never fails.
std::string_view managed_hook_status(const ManagedHook& hook, const HookFolder& own);
// The same through `cache`.
std::string_view managed_hook_status(const ManagedHook& hook, const HookFolder& own, HarnessFileCache& cache);

// The registration itself as the settings file holds it now (found as
// `managed_hook_status` finds it); null when the file cannot be read or
// parsed, or holds no such entry.
const nlohmann::json* managed_hook_value(const ManagedHook& hook, const HookFolder& own, HarnessFileCache& cache);

// Drift of the MCP server entry registered under `server_name`: "clean",
// "modified" or "missing". Never fails.
std::string_view managed_mcp_entry_status(const std::filesystem::path& root, std::string_view server_name,
                                          const ManagedMcpEntry& entry);
// The same through `cache`.
std::string_view managed_mcp_entry_status(const std::filesystem::path& root, std::string_view server_name,
                                          const ManagedMcpEntry& entry, HarnessFileCache& cache);
// The entry itself as its configuration file holds it now; null when the
// file cannot be read or parsed, or holds no server of that name.
const nlohmann::json* managed_mcp_entry_value(const std::filesystem::path& root, std::string_view server_name,
                                              const ManagedMcpEntry& entry, HarnessFileCache& cache);

}  // namespace vorn
