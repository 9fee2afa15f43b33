// The managed permission files: the shared record of one native entry, and
// the kind of a harness file from its path alone (recorded paths included).
// Each adapter merges entries into its own files through `AgentAdapter`
// (`merge_permission_file`): it takes the file's bytes, removes the native
// permission entries an earlier install of a policy wrote there, adds the
// entries of the new install and keeps everything else in the file.
//
// The file's kind follows from its path, tested in this order:
//  - rules file (the path ends with ".rules"): Codex's command rules;
//  - OpenCode (the file name is "opencode.json");
//  - Codex configuration (the path ends with ".toml");
//  - Claude settings (anything else).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/policy.h"

namespace vorn {

// One native entry: the effect of the rule it came from and its exact text.
struct RuleEntry {
    PolicyEffect effect = PolicyEffect::deny;
    std::string text;
    bool operator==(const RuleEntry&) const = default;
};

// The one managed header line of a rules file.
inline constexpr std::string_view kRulesFileHeader =
    "# Managed by Vorn: rules compiled from policy capabilities. Change the policy and run vorn update rather than "
    "editing this file.";

// The path ends with ".rules".
bool is_rules_file(std::string_view path);
// The last "/"-separated component of the path is "opencode.json".
bool is_opencode_config(std::string_view path);
// The path ends with ".toml".
bool is_codex_config(std::string_view path);

// The entries that `records` hold for the file `settings_path`, in record
// order: a `list` of "deny" or "ask" gives that effect, any other record is
// left out.
std::vector<RuleEntry> recorded_entries(std::span<const ManagedPermission> records, std::string_view settings_path);

// Shared by the adapters' forms.
// `text` split at the first `sep`; none when it holds no `sep`.
std::optional<std::pair<std::string_view, std::string_view>> split_rule(std::string_view text, char sep);
// Whether one of `entries` has `effect`.
bool any_with_effect(std::span<const RuleEntry> entries, PolicyEffect effect);

}  // namespace vorn
