// Codex's policy slots: its coverage matrix, and the PreToolUse hook call
// and answer of `vorn policy evaluate`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/harness/policy_coverage.h"
#include "vorn-core/harness/policy_hook.h"
#include "vorn-core/model/error.h"

namespace vorn::adapters::codex {

// The eight-row coverage matrix of Codex.
std::vector<PolicyCoverageEntry> policy_matrix();

// The paths an apply_patch text adds, updates, deletes or moves to, in order.
std::vector<std::string> patch_paths(std::string_view patch);

// Reads a PreToolUse call: Bash gives one command, apply_patch one edit per
// patched path, an MCP tool one call. A Bash command given as a list is read
// as a script of its elements, each shell-quoted unless a plain word.
Result<PolicyHookRequest> pre_tool_use_request(const nlohmann::json& call);

// Nothing for allow and for ask (Codex's own approval then applies); a deny
// "hookSpecificOutput" object for a deny or a failure. Always status 0.
HookAnswer pre_tool_use_answer(std::string_view event, const PolicyHookOutcome& outcome);

}  // namespace vorn::adapters::codex
