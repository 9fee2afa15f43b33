/*
 * Classifies a permission file by the text of its path and rebuilds rule entries from lockfile
 * records. The path tests never touch the disk, so they also work for a recorded path whose file
 * is gone.
 */
#include "vorn-core/harness/permission_writer.h"

#include <algorithm>
#include <utility>

namespace vorn {

// Both halves are views into the caller's text and must not outlive it. Only the first separator
// counts: "a:b:c" split at ':' gives "a" and "b:c".
std::optional<std::pair<std::string_view, std::string_view>> split_rule(std::string_view text, char sep) {
    const auto at = text.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

bool any_with_effect(std::span<const RuleEntry> entries, PolicyEffect effect) {
    return std::any_of(entries.begin(), entries.end(), [&](const RuleEntry& e) { return e.effect == effect; });
}

bool is_rules_file(std::string_view path) { return path.ends_with(".rules"); }

bool is_opencode_config(std::string_view path) {
    const auto slash = path.rfind('/');
    return (slash == std::string_view::npos ? path : path.substr(slash + 1)) == "opencode.json";
}

bool is_codex_config(std::string_view path) { return path.ends_with(".toml"); }

std::vector<RuleEntry> recorded_entries(std::span<const ManagedPermission> records, std::string_view settings_path) {
    std::vector<RuleEntry> out;
    for (const ManagedPermission& record : records) {
        // Paths are compared as exact text without normalising, so "./x.toml" does not select
        // records of "x.toml".
        if (record.settings_path != settings_path) continue;
        if (record.list == effect_name(PolicyEffect::deny)) {
            out.push_back({PolicyEffect::deny, record.rule});
        } else if (record.list == effect_name(PolicyEffect::ask)) {
            out.push_back({PolicyEffect::ask, record.rule});
        }
    }
    return out;
}

}  // namespace vorn
