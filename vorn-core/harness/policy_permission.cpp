/*
 * Checks whether recorded permission rules are still in their harness files, tells where each one
 * sits, and takes out those that may go. The recorded path picks one of four forms: opencode JSON,
 * codex TOML, line-based rules files, or else JSON with a `permissions` table. Lockfile records
 * decide what may be removed: OtherHolders indexes what the other targets hold, and
 * removable_permissions filters by it. remove_permissions itself looks at neither marks nor
 * holders, so the records have to be filtered before they reach it.
 */
#include "vorn-core/harness/policy_permission.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "vorn-core/harness/harness_entry_status.h"
#include "vorn-core/harness/permission_writer.h"
#include "vorn-core/util/doc.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// Gives null for a null or non-table node, so lookups can be nested and a gap at any level comes
// out as null without a check per step.
const doc::Node* member(const doc::Node* table, std::string_view key) {
    if (table == nullptr || table->kind != doc::Kind::table) return nullptr;
    const doc::Node* found = nullptr;
    for (const doc::Member& m : table->members()) {
        if (m.key == key) found = &m.value;  // the last of repeated keys wins
    }
    return found;
}

bool is_string(const doc::Node* node, std::string_view text) {
    return node != nullptr && node->kind == doc::Kind::string && node->text == text;
}

bool holds_string(const doc::Node* array, std::string_view text) {
    if (array == nullptr || array->kind != doc::Kind::array) return false;
    for (const doc::Node& item : array->items()) {
        if (is_string(&item, text)) return true;
    }
    return false;
}

// Cuts at the first separator only: "bash rm *" split at a space gives "bash" and "rm *". Without
// a separator the whole text is the first half, and `found` tells that apart from an empty
// remainder. Both halves are views into `text`.
std::pair<std::string_view, std::string_view> split_first(std::string_view text, char sep, bool& found) {
    auto at = text.find(sep);
    found = at != std::string_view::npos;
    if (!found) return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

std::string_view managed_permission_status(const std::filesystem::path& root, const ManagedPermission& permission) {
    HarnessFileCache cache;
    return managed_permission_status(root, permission, cache);
}

std::string_view managed_permission_status(const std::filesystem::path& root, const ManagedPermission& permission,
                                           HarnessFileCache& cache) {
    const std::string& path_text = permission.settings_path;
    const auto file = scoped_path(root, path_text);
    if (!file) return kMissing;
    const HarnessFileCache::DocumentFile& read = cache.text_file(*file);
    // Tested before any parsing, so an absent file counts as missing and not as modified.
    if (!read.readable) return kMissing;
    const std::string_view rule = permission.rule;

    if (is_opencode_config(path_text)) {
        const doc::Node* doc = cache.document(*file, doc::Format::json);
        if (doc == nullptr) return kModified;
        // "edit" must have the list name itself as its value, while "bash rm *" is looked up one
        // level deeper, at the key "rm *" under "bash". A bare "bash" whose value is a table is no
        // string and so counts as missing.
        bool has_pattern = false;
        auto [tool, pattern] = split_first(rule, ' ', has_pattern);
        const doc::Node* value = member(member(doc, "permission"), tool);
        if (has_pattern) value = member(value, pattern);
        return is_string(value, permission.list) ? kClean : kMissing;
    }
    if (is_codex_config(path_text)) {
        const doc::Node* doc = cache.document(*file, doc::Format::toml);
        if (doc == nullptr) return kModified;
        bool has_colon = false;
        auto [server, tool] = split_first(rule, ':', has_colon);
        if (!has_colon) return kMissing;
        const doc::Node* table = member(member(doc, "mcp_servers"), server);
        // An ask rule is a mode on the single tool, a deny rule a name in the server's array. Any
        // other list has no form in this file and is missing.
        if (permission.list == "ask") {
            const doc::Node* mode = member(member(member(table, "tools"), tool), "approval_mode");
            return is_string(mode, "prompt") ? kClean : kMissing;
        }
        if (permission.list == "deny") return holds_string(member(table, "disabled_tools"), tool) ? kClean : kMissing;
        return kMissing;
    }
    if (is_rules_file(path_text)) {
        std::string_view rest = read.text;
        while (true) {
            auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            // The carriage return is dropped only when a line feed followed it: CRLF files match,
            // but one at the very end of the text stays part of its line.
            if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            if (line == rule) return kClean;
            // Leaves only after the last line was compared, so a rule without a final line feed is
            // still found.
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
        return kMissing;
    }
    const doc::Node* doc = cache.document(*file, doc::Format::json);
    if (doc == nullptr) return kModified;
    return holds_string(member(member(doc, "permissions"), permission.list), rule) ? kClean : kMissing;
}

std::string permission_location(const ManagedPermission& permission) {
    const std::string& path = permission.settings_path;
    if (is_rules_file(path)) return path;
    if (is_codex_config(path)) {
        bool has_colon = false;
        // The colon flag is not consulted: the ask rule "github" has an empty tool, and its
        // location ends in "tools..approval_mode".
        auto [server, tool] = split_first(permission.rule, ':', has_colon);
        if (permission.list == "ask")
            return fmt::format("{}#mcp_servers.{}.tools.{}.approval_mode", path, server, tool);
        return fmt::format("{}#mcp_servers.{}.disabled_tools", path, server);
    }
    if (is_opencode_config(path)) {
        bool has_space = false;
        // The pattern is left out, so all patterns of one tool share a location.
        auto [tool, pattern] = split_first(permission.rule, ' ', has_space);
        return fmt::format("{}#permission.{}", path, tool);
    }
    return fmt::format("{}#permissions.{}", path, permission.list);
}

OtherHolders::OtherHolders(const std::map<std::string, CapabilityLockEntry>& capabilities, std::string_view id,
                           std::string_view harness) {
    for (const auto& [name, entry] : capabilities) {
        for (const auto& [target_harness, target] : entry.targets) {
            // Only the exact pair is skipped; records of the same capability for another harness
            // still count as holders.
            if (name == id && target_harness == harness) continue;
            for (const ManagedPermission& p : target.managed_permissions) {
                // The first record of an entry creates the key with false and later ones find it.
                // Marks are or-ed, so one user-owned record among several makes the entry the
                // user's, in whatever order they come.
                bool& mark = held_.try_emplace({p.settings_path, p.list, p.rule}, false).first->second;
                mark = mark || p.user_owned;
            }
        }
    }
}

std::optional<bool> OtherHolders::user_owned(const ManagedPermission& permission) const {
    auto found = held_.find({permission.settings_path, permission.list, permission.rule});
    if (found == held_.end()) return std::nullopt;
    return found->second;
}

std::vector<ManagedPermission> removable_permissions(const std::map<std::string, CapabilityLockEntry>& capabilities,
                                                     std::string_view id, std::string_view harness,
                                                     std::span<const ManagedPermission> records) {
    const OtherHolders others(capabilities, id, harness);
    std::vector<ManagedPermission> removable;
    for (const ManagedPermission& record : records) {
        // Tests whether the optional holds a value, not the bool inside: another holder blocks the
        // removal even when its mark is false.
        if (!record.user_owned && !others.user_owned(record)) removable.push_back(record);
    }
    return removable;
}

void clear_user_marks(std::map<std::string, CapabilityLockEntry>& capabilities,
                      std::span<const ManagedPermission> added) {
    for (auto& [name, entry] : capabilities) {
        for (auto& [harness, target] : entry.targets) {
            for (ManagedPermission& p : target.managed_permissions) {
                if (std::ranges::any_of(added, [&](const ManagedPermission& a) { return a.same_entry(p); }))
                    p.user_owned = false;
            }
        }
    }
}

Status remove_permissions(const std::filesystem::path& root, std::span<const ManagedPermission> permissions,
                          PermissionFileOwner owner) {
    // One group per file, in byte order of the recorded path. Every path is
    // checked before the first file is touched, so a record leading out of
    // the scope changes nothing.
    std::map<std::string, std::vector<RuleEntry>> groups;
    for (const ManagedPermission& permission : permissions) {
        // One recorded_entries call gathers the whole group of a path, so later records with that
        // path have nothing to add.
        if (groups.contains(permission.settings_path)) continue;
        std::vector<RuleEntry> entries = recorded_entries(permissions, permission.settings_path);
        if (!entries.empty()) groups.emplace(permission.settings_path, std::move(entries));
    }
    std::vector<std::filesystem::path> files;
    for (const auto& [recorded, entries] : groups) files.push_back(VORN_TRY(require_scoped_path(root, recorded)));

    // `files` was filled in the map's order, so this iterator has to advance once per group,
    // before any `continue`, to stay paired with it.
    auto file = files.begin();
    for (const auto& [recorded, entries] : groups) {
        const std::filesystem::path& path = *file++;
        std::error_code ec;
        // A file that is gone has no rule left to take out; it is skipped, not reported.
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        const std::string bytes = VORN_TRY(read_text_file(path));
        std::string text = VORN_TRY(owner(recorded).merge_permission_file(recorded, bytes, entries, {}));

        // These two kinds are deleted once nothing is left in them. A codex config that comes back
        // empty goes on to the comparison below and is written out empty.
        if (text.empty() && (is_rules_file(recorded) || is_opencode_config(recorded))) {
            std::filesystem::remove(path, ec);
            if (ec) return fail(io_error_at("remove", path, ec));
            continue;
        }
        if (!is_rules_file(recorded) && !is_opencode_config(recorded) && !is_codex_config(recorded)) {
            // Claude settings come back without their final line feed; a file
            // that already holds the result, with or without one, stays.
            if (text == bytes) continue;
            text += '\n';
        }
        if (text == bytes) continue;
        VORN_TRY(write_file_atomically(path, text, LinkAtTarget::follow));
    }
    return {};
}

}  // namespace vorn
