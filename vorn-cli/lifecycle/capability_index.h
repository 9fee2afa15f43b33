// The generated `vorn-capabilities` skill: for every registered harness, a
// SKILL.md listing the tools and MCP servers installed for it, rewritten and
// re-recorded after every change of a scope's installed set.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

inline constexpr std::string_view kCapabilityIndexId = "vorn-capabilities";

// Rewrites the index skill of every registered harness of `root` from the
// scope's vorn.lock as it is on disk, removes the index of a harness that
// has nothing to list, and records the result in vorn.lock. Prints nothing.
Status regenerate_capability_index(const std::filesystem::path& root, Scope scope);

// The refusals of `regenerate_capability_index` that do not depend on the
// lockfile, made without writing: the configuration it reads (and writes
// with its defaults when missing) and the harnesses it registers. A command
// calls it before its first write.
Status check_capability_index(const std::filesystem::path& root);

// The entries of `type` that have a target for `harness`, by name; the
// index's own entry is never among them.
std::vector<std::pair<std::string, const CapabilityLockEntry*>> indexable(
    const std::map<std::string, CapabilityLockEntry>& capabilities, CapabilityType type, std::string_view harness);

// `text` on one line: line breaks as spaces, trimmed, cut to 300 characters
// followed by "…".
std::string sanitize_inline(std::string_view text);

// The SKILL.md of the index for one harness folder.
std::string render_capability_index(std::string_view dir_prefix,
                                    const std::vector<std::pair<std::string, const CapabilityLockEntry*>>& tools,
                                    const std::vector<std::pair<std::string, const CapabilityLockEntry*>>& servers);

}  // namespace vorn::cli
