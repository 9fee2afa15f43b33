/*
 * Finds recorded hook registrations and MCP server entries in their configuration files and
 * compares each with its recorded baseline hash. A locate function resolves the recorded path
 * within the scope, takes the parsed file from the cache and walks down to the entry; its Located
 * result then becomes a status or is handed out as a pointer. The cache keeps failed reads as well
 * as good ones, so a file that changes on disk is seen only through a new cache. Entry pointers
 * lead into the cache's own values and die with it.
 */
#include "vorn-core/harness/harness_entry_status.h"

#include <vector>

#include "vorn-core/harness/hook_command.h"
#include "vorn-core/harness/mcp_config.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/sources/tree_hash_memo.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

using Parsed = HarnessFileCache::Parsed;

// An entry for which no hash can be made counts as modified, since it cannot be shown to equal the
// baseline.
std::string_view compare_baseline(const nlohmann::json& found, const std::string& baseline) {
    auto hash = managed_mcp_entry_baseline(found);
    return hash && *hash == baseline ? kClean : kModified;
}

}  // namespace

const HarnessFileCache::JsonFile& HarnessFileCache::json_file(const std::filesystem::path& path) {
    return json_file_entry(path);
}

// The slot is made before the file is read and starts as unreadable, so a failed read leaves the
// right state behind and is not tried again. References stay valid while other files are added,
// because unordered_map does not move its elements.
HarnessFileCache::JsonFile& HarnessFileCache::json_file_entry(const std::filesystem::path& path) {
    auto [it, inserted] = json_.try_emplace(path.native());
    if (!inserted) return it->second;
    JsonFile& file = it->second;
    const auto read = read_text_file(path);
    if (!read) return file;
    const std::string& text = *read;
    auto node = json::parse(text);
    if (!node) {
        file.state = Parsed::invalid;
        return file;
    }
    file.state = Parsed::ok;
    file.value = doc::to_json(*node);
    return file;
}

const nlohmann::json* HarnessFileCache::hook_entry(const std::filesystem::path& path, const std::string& event,
                                                   const nlohmann::json& event_entries, std::string_view command) {
    // The index is built from the list passed on the first call for this event, so event_entries
    // must be the one inside this file's cached value. Keys are views of the command strings there
    // and values point at the entries; both would dangle if that value were changed.
    auto [it, inserted] = json_file_entry(path).hook_commands.try_emplace(event);
    if (inserted) {
        for (const nlohmann::json* entry : hook_event_entries(event_entries))
            if (const std::string* text = hook_entry_command(*entry)) it->second.try_emplace(*text, entry);
    }
    auto found = it->second.find(command);
    return found == it->second.end() ? nullptr : found->second;
}

const HarnessFileCache::TomlFile& HarnessFileCache::toml_file(const std::filesystem::path& path) {
    auto [it, inserted] = toml_.try_emplace(path.native());
    if (!inserted) return it->second;
    // On failure the slot keeps readable = false, which locate_mcp_entry reports as modified; a
    // readable file without entries gives missing.
    if (auto entries = toml_entries(path)) it->second = TomlFile{true, std::move(*entries)};
    return it->second;
}

const HarnessFileCache::DocumentFile& HarnessFileCache::text_file(const std::filesystem::path& path) {
    auto [it, inserted] = documents_.try_emplace(path.native());
    DocumentFile& file = it->second;
    if (inserted)
        if (auto read = read_text_file(path)) {
            file.text = std::move(*read);
            file.readable = true;
        }
    return file;
}

const doc::Node* HarnessFileCache::document(const std::filesystem::path& path, doc::Format format) {
    // Called for its effect: it makes sure the slot exists, so the find below succeeds and gives
    // the non-const access that parsing needs.
    text_file(path);
    DocumentFile& file = documents_.find(path.native())->second;
    if (!file.readable) return nullptr;
    if (!file.parsed) {
        // Set before parsing, so a text that does not parse is not tried again; from then on the
        // format argument has no effect.
        file.parsed = true;
        auto node = format == doc::Format::json ? json::parse(file.text) : toml::parse(file.text);
        if (node) file.document = std::move(*node);
    }
    return file.document ? &*file.document : nullptr;
}

HarnessFileCache::HarnessFileCache() = default;
HarnessFileCache::~HarnessFileCache() = default;

void HarnessFileCache::remember_tree_hashes(const std::filesystem::path& home, std::int64_t racy_window_ns) {
    memo_ = std::make_unique<TreeHashMemo>(TreeHashMemo::file_for_home(home), racy_window_ns);
    memo_->load();
}

Result<std::string> HarnessFileCache::tree_hash(const std::filesystem::path& root) {
    return memo_ ? memo_->hash(root) : hash_tree(root);
}

namespace {

// A path cannot hold a NUL, so two pairs cannot run together: without it, /a with bc and /ab with
// c would both give /abc.
std::string tree_key(const std::filesystem::path& root, std::string_view recorded) {
    std::string key = root.native();
    key.push_back('\0');
    key.append(recorded);
    return key;
}

}  // namespace

void HarnessFileCache::check_trees_ahead(const std::filesystem::path& root,
                                         std::span<const std::string_view> recorded) {
    if (!memo_) return;
    // The folders above the trees are few and shared: their links are
    // resolved here, once each. The last name of each tree is looked at by
    // the memo without following it, so a tree it finds unchanged is a real
    // folder there, inside the scope. Any other is checked in full when
    // asked for.
    std::vector<std::size_t> asked;
    // asked[k] is the index in recorded of roots[k]. If the second of three paths is refused,
    // asked is {0, 2} and roots[1] belongs to recorded[2].
    std::vector<std::filesystem::path> roots;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        if (auto path = scoped_path_above(root, recorded[i], links_)) {
            asked.push_back(i);
            roots.push_back(std::move(*path));
        }
    }
    const std::vector<bool> matches = memo_->check_ahead(roots);
    for (std::size_t k = 0; k < asked.size(); ++k)
        if (matches[k]) trees_ahead_.insert_or_assign(tree_key(root, recorded[asked[k]]), std::move(roots[k]));
}

std::optional<std::filesystem::path> HarnessFileCache::tree_path(const std::filesystem::path& root,
                                                                 std::string_view recorded) {
    if (!trees_ahead_.empty())
        if (auto found = trees_ahead_.find(tree_key(root, recorded)); found != trees_ahead_.end()) return found->second;
    return scoped_path(root, recorded, links_);
}

Status HarnessFileCache::save_tree_hashes() { return memo_ ? memo_->save() : Status{}; }

namespace {

// Where a recorded entry stands in its file: the entry found, or none and the
// status its absence gives ("modified" for a file that no longer parses).
struct Located {
    const nlohmann::json* entry = nullptr;
    // A default Located therefore means missing, which the bare empty returns below rely on.
    std::string_view absent = kMissing;
};

Located locate_hook(const ManagedHook& hook, const HookFolder& own, HarnessFileCache& cache) {
    const auto path = scoped_path(own.root, hook.settings_path, cache.links());
    if (!path) return {};
    const HarnessFileCache::JsonFile& file = cache.json_file(*path);
    switch (file.state) {
        // A file that cannot be read gives missing; one that is read but does not parse may still
        // hold the entry, so it gives modified.
        case Parsed::unreadable:
            return {};
        case Parsed::invalid:
            return {nullptr, kModified};
        case Parsed::ok:
            break;
    }
    const nlohmann::json& settings = file.value;
    if (!settings.is_object()) return {};
    auto hooks = settings.find("hooks");
    if (hooks == settings.end() || !hooks->is_object()) return {};
    auto event = hooks->find(hook.event);
    if (event == hooks->end() || !event->is_array() || event->empty()) return {};
    if (const nlohmann::json* found = cache.hook_entry(*path, hook.event, *event, hook.command)) return {found};
    // Null leaves the status at missing. An entry found this way is not marked as modified here:
    // status_of hashes it like an exact match.
    return {edited_hook_entry(hook.settings_path, *event, own)};
}

Located locate_mcp_entry(const std::filesystem::path& root, std::string_view server_name, const ManagedMcpEntry& entry,
                         HarnessFileCache& cache) {
    const auto scoped = scoped_path(root, entry.config_path, cache.links());
    if (!scoped) return {};
    const std::filesystem::path& path = *scoped;
    if (path.extension() == ".toml") {
        const HarnessFileCache::TomlFile& file = cache.toml_file(path);
        if (!file.readable) return {nullptr, kModified};
        if (!file.entries) return {};
        auto found = file.entries->find(std::string(server_name));
        if (found == file.entries->end()) return {};
        return {&*found};
    }
    const HarnessFileCache::JsonFile& file = cache.json_file(path);
    switch (file.state) {
        case Parsed::unreadable:
            return {};
        case Parsed::invalid:
            return {nullptr, kModified};
        case Parsed::ok:
            break;
    }
    const nlohmann::json& config = file.value;
    if (!config.is_object()) return {};
    auto servers = config.find(servers_key(path));
    if (servers == config.end() || !servers->is_object()) return {};
    auto server = servers->find(std::string(server_name));
    if (server == servers->end()) return {};
    // A server whose value is JSON null still gives a non-null pointer, so it is compared with the
    // baseline and not reported as missing.
    return {&*server};
}

std::string_view status_of(const Located& at, const std::string& baseline) {
    return at.entry ? compare_baseline(*at.entry, baseline) : at.absent;
}

}  // namespace

// The cache lives for this one call, so the file is read afresh each time; the overload below
// saves that when many entries are checked.
std::string_view managed_hook_status(const ManagedHook& hook, const HookFolder& own) {
    HarnessFileCache cache;
    return managed_hook_status(hook, own, cache);
}

std::string_view managed_hook_status(const ManagedHook& hook, const HookFolder& own, HarnessFileCache& cache) {
    return status_of(locate_hook(hook, own, cache), hook.baseline_hash);
}

// The pointer is good only while the cache lives. Null does not tell a missing entry from a file
// that fails to parse; the status does.
const nlohmann::json* managed_hook_value(const ManagedHook& hook, const HookFolder& own, HarnessFileCache& cache) {
    return locate_hook(hook, own, cache).entry;
}

std::string_view managed_mcp_entry_status(const std::filesystem::path& root, std::string_view server_name,
                                          const ManagedMcpEntry& entry) {
    HarnessFileCache cache;
    return managed_mcp_entry_status(root, server_name, entry, cache);
}

std::string_view managed_mcp_entry_status(const std::filesystem::path& root, std::string_view server_name,
                                          const ManagedMcpEntry& entry, HarnessFileCache& cache) {
    return status_of(locate_mcp_entry(root, server_name, entry, cache), entry.baseline_hash);
}

// As with managed_hook_value, the cache must outlive the use of the pointer.
const nlohmann::json* managed_mcp_entry_value(const std::filesystem::path& root, std::string_view server_name,
                                              const ManagedMcpEntry& entry, HarnessFileCache& cache) {
    return locate_mcp_entry(root, server_name, entry, cache).entry;
}

}  // namespace vorn
