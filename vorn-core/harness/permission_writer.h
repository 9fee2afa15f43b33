// The managed permission writer: takes one harness file's bytes, removes the
// native permission entries an earlier install of a policy wrote there, adds
// the entries of the new install and keeps everything else in the file.
//
// The file's kind follows from its path, tested in this order:
//  - rules file (the path ends with ".rules"): one entry per line under a
//    managed header line;
//  - OpenCode (the file name is "opencode.json"): members of `permission` or
//    of its per-tool objects, edited in key order;
//  - Codex configuration (the path ends with ".toml"): `disabled_tools` and
//    `tools.<tool>.approval_mode` in a table under `mcp_servers`, edited with
//    the format-preserving TOML editor;
//  - Claude settings (anything else): string elements of the arrays
//    `permissions.deny` and `permissions.ask`, the document written back as a
//    plain JSON value (keys in byte order).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The new bytes of the file at `path` (relative to the scope root, as
// recorded; it picks the file kind and starts every message): `existing`
// (none when the file does not exist) without the `previous` entries and with
// the `rules` entries. An empty result from a rules file or an OpenCode file
// means the file holds nothing of its own any more and is to be deleted; a
// Claude settings result has no final line feed. Touches no file. Fails with
// kind `corrupt` on content it cannot read or edit, `refused` where the file
// already sets the same place to something else.
Result<std::string> merge_permissions(std::string_view path, const std::optional<std::string>& existing,
                                      std::span<const RuleEntry> previous, std::span<const RuleEntry> rules);

}  // namespace vorn
