// What an install added to files a harness shares with others: hook
// registrations, an MCP server entry, native permission rules, and the policy
// rules the harness leaves unenforced. Each record carries what the drift
// checks need: a baseline hash of the entry as installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vorn-core/model/error.h"
#include "vorn-core/util/scoped_path.h"

namespace vorn {

namespace doc {
class Cursor;
}
namespace json {
class Writer;
}

struct ManagedHook {
    std::string settings_path;  // relative to the scope root, or absolute
    std::string event;          // the member of the file's "hooks" object
    std::optional<std::string> canonical_event;
    std::string command;
    std::string baseline_hash;
    bool operator==(const ManagedHook&) const = default;
};

struct ManagedMcpEntry {
    std::string config_path;
    std::string baseline_hash;
    bool operator==(const ManagedMcpEntry&) const = default;
};

struct ManagedPermission {
    std::string settings_path;
    std::string list;  // "deny" or "ask"
    std::string rule;  // the native rule text as written
    // The file held the entry before vorn wrote it: it is watched for drift
    // like the others but never taken out of its file.
    bool user_owned = false;
    bool operator==(const ManagedPermission&) const = default;
    // Whether `other` names the same entry (file, list and text), whoever owns it.
    bool same_entry(const ManagedPermission& other) const {
        return settings_path == other.settings_path && list == other.list && rule == other.rule;
    }
};

struct UnenforcedRule {
    std::uint64_t rule = 0;  // 1-based position in the policy's rules
    std::string description;
    std::string reason;
    bool operator==(const UnenforcedRule&) const = default;
};

// The drift status words; "clean" alone means no drift.
inline constexpr std::string_view kClean = "clean";
inline constexpr std::string_view kModified = "modified";
inline constexpr std::string_view kMissing = "missing";

// Record readers (JSON or TOML, through the document tree). Unknown keys are
// skipped; errors are reader errors of kind `corrupt` ("missing field
// `command`", "invalid type: null, expected struct ManagedHook", ...).
Result<ManagedHook> read_managed_hook(const doc::Cursor& c);
// The same, also taking the record as an array of its values in field order.
Result<ManagedHook> read_managed_hook_record(const doc::Cursor& c);
Result<ManagedMcpEntry> read_managed_mcp_entry(const doc::Cursor& c);
Result<ManagedPermission> read_managed_permission(const doc::Cursor& c);
Result<UnenforcedRule> read_unenforced_rule(const doc::Cursor& c);
// Lists: the value must be an array; the first bad element fails the list.
Result<std::vector<ManagedHook>> read_managed_hooks(const doc::Cursor& c);
Result<std::vector<ManagedPermission>> read_managed_permissions(const doc::Cursor& c);
Result<std::vector<UnenforcedRule>> read_unenforced_rules(const doc::Cursor& c);

// Record writers: one object at the writer's position, members in record
// order; the writer's style makes it pretty (lockfile) or compact (pack).
void write_managed_hook(json::Writer& w, const ManagedHook& hook);
void write_managed_mcp_entry(json::Writer& w, const ManagedMcpEntry& entry);
void write_managed_permission(json::Writer& w, const ManagedPermission& permission);
void write_unenforced_rule(json::Writer& w, const UnenforcedRule& rule);

// The lower-case hex SHA-256 of `bytes` (64 characters).
std::string hash_bytes(std::string_view bytes);

// The baseline text of a harness entry: compact JSON, keys in byte order at
// every depth, the canonical number form. Layout of the source never counts.
Result<std::string> baseline_text(const nlohmann::json& entry);

// The hook records of every registration in a hook settings fragment, events
// in byte order of their names, then groups and entries in array order.
Result<std::vector<ManagedHook>> managed_hooks_from_fragment_with_canonical(
    std::string_view settings_path, const nlohmann::json& fragment, const std::optional<std::string>& canonical_event);
Result<std::vector<ManagedHook>> managed_hooks_from_fragment(std::string_view settings_path,
                                                             const nlohmann::json& fragment);

// The baseline hash of an MCP server entry.
Result<std::string> managed_mcp_entry_baseline(const nlohmann::json& entry);

// The file a recorded path names: `recorded` joined to `root` (an absolute
// one taken as it is), or none when the result lies outside `root`, by its
// text or once the links in it are followed. Recorded paths come from shared
// lockfiles; the status checks read nothing outside their scope and report
// such a record "missing". This and `require_scoped_path` are the one check
// of every path read from vorn.lock.
std::optional<std::filesystem::path> scoped_path(const std::filesystem::path& root, std::string_view recorded);
// The same, resolving links through a run's `memo`.
std::optional<std::filesystem::path> scoped_path(const std::filesystem::path& root, std::string_view recorded,
                                                 LinkMemo& memo);
// The text check of `scoped_path` and the links of the folders above the
// last name only: for a caller that looks at the last name itself without
// following it (lstat) and takes anything but the folder it expects as
// outside the scope.
std::optional<std::filesystem::path> scoped_path_above(const std::filesystem::path& root, std::string_view recorded,
                                                       LinkMemo& memo);

// `scoped_path` for a read, write or delete that must not silently skip the
// record: a path leading outside `root` is refused (kind `refused`, naming
// the recorded path), whether by its text or through a link.
Result<std::filesystem::path> require_scoped_path(const std::filesystem::path& root, std::string_view recorded);

// The entries of one event's array in a hook settings file: a group's
// "hooks" array when it has one, else the group itself.
std::vector<const nlohmann::json*> hook_event_entries(const nlohmann::json& groups);

// The "command" string of a hook entry, or null.
const std::string* hook_entry_command(const nlohmann::json& entry);

}  // namespace vorn
