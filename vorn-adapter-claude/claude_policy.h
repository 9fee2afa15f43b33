// Claude Code's policy slots: its coverage matrix, and the PreToolUse hook
// call and answer of `vorn policy evaluate`.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/harness/policy_coverage.h"
#include "vorn-core/harness/policy_hook.h"
#include "vorn-core/model/error.h"

namespace vorn::adapters::claude {

// The eight-row coverage matrix of Claude Code.
std::vector<PolicyCoverageEntry> policy_matrix();

// Reads a PreToolUse call: Bash, Read, Edit/Write/MultiEdit, NotebookEdit
// and MCP tools give one action, other tools none. Kind `usage` without a
// tool name, or for a Bash call without a command.
Result<PolicyHookRequest> pre_tool_use_request(const nlohmann::json& call);

// Nothing for allow; a "hookSpecificOutput" object for a deny, an ask or a
// failure (which denies). Always status 0.
HookAnswer pre_tool_use_answer(std::string_view event, const PolicyHookOutcome& outcome);

}  // namespace vorn::adapters::claude
