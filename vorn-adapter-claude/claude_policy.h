// Claude Code's policy slots: its coverage matrix, the permission entries
// and hook registration a policy compiles to, and the PreToolUse hook call
// and answer of `vorn policy evaluate`.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/harness/policy_coverage.h"
#include "vorn-core/harness/policy_hook.h"
#include "vorn-core/model/error.h"

namespace vorn::adapters::claude {

// The eight-row coverage matrix of Claude Code.
std::vector<PolicyCoverageEntry> policy_matrix();

// A read or edit pattern in Claude's anchored form: a bare file or folder
// name matches in any folder ("/**/.env"), a pattern with a folder part is
// anchored at the project root ("/secrets/**"); a trailing "/" gains "**".
std::string permission_path(std::string_view pattern);

// The entry texts of `rule`: "Bash(<words> *)", "Read(<path>)" or
// "Edit(<path>)" per pattern, "mcp__<server>__<tool>". Fails only as
// `PolicyRule::subject` does.
Result<NativePermissionRules> permission_rules(const PolicyRule& rule);

// The PreToolUse registration on Bash that runs `command`, when `subjects`
// holds command; else none.
std::optional<nlohmann::json> hook_fragment(std::string_view command, std::span<const PolicySubjectKind> subjects);

// Reads a PreToolUse call: Bash, Read, Edit/Write/MultiEdit, NotebookEdit
// and MCP tools give one action, other tools none. Kind `usage` without a
// tool name, or for a Bash call without a command.
Result<PolicyHookRequest> pre_tool_use_request(const nlohmann::json& call);

// Nothing for allow; a "hookSpecificOutput" object for a deny, an ask or a
// failure (which denies). Always status 0.
HookAnswer pre_tool_use_answer(std::string_view event, const PolicyHookOutcome& outcome);

}  // namespace vorn::adapters::claude
