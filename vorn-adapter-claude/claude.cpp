/*
 * Tells whether a project uses Claude Code, which capability kinds it supports, and how rules are
 * merged into its settings.
 */
#include "vorn-adapter-claude/claude.h"

#include "vorn-adapter-claude/claude_settings.h"

namespace vorn::adapters {

bool Claude::detect(const std::filesystem::path& root) const { return any_path_exists(root, {".claude", "CLAUDE.md"}); }

std::vector<CapabilityType> Claude::kinds_supported() const {
    return {CapabilityType::skill, CapabilityType::tool, CapabilityType::hook, CapabilityType::mcp_server,
            CapabilityType::policy};
}

// Both the earlier rules and the new ones are handed on with the existing text; an error from the
// merge comes back unchanged.
Result<std::string> Claude::merge_permission_file(std::string_view path, const std::optional<std::string>& existing,
                                                  std::span<const RuleEntry> previous,
                                                  std::span<const RuleEntry> rules) const {
    return merge_claude_settings(path, existing, previous, rules);
}

}  // namespace vorn::adapters
