// Cursor's policy slots: its coverage matrix, the hook registration a policy
// compiles to, and the before-execution hook calls and answers of
// `vorn policy evaluate`.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/harness/policy_coverage.h"
#include "vorn-core/harness/policy_hook.h"
#include "vorn-core/model/error.h"

namespace vorn::adapters::cursor {

// The eight-row coverage matrix of Cursor.
std::vector<PolicyCoverageEntry> policy_matrix();

// `always` for command, read and mcp rules; `none` for edit rules, which
// Cursor cannot enforce. Fails only as `PolicyRule::subject` does.
Result<PolicyHookUse> hook_use(const PolicyRule& rule);

// {"version": 1, "hooks": {...}} with one fail-closed entry running
// `command` on "beforeShellExecution" (command or read), "beforeReadFile"
// (read) and "beforeMCPExecution" (mcp); none when no event applies.
std::optional<nlohmann::json> hook_fragment(std::string_view command, std::span<const PolicySubjectKind> subjects);

// Reads a "beforeShellExecution", "beforeReadFile" or "beforeMCPExecution"
// call into its one action; any other event, or a missing field, is a
// usage error.
Result<PolicyHookRequest> hook_request(const nlohmann::json& call);

// {"permission": ...} with both messages unless allowed; an ask before a
// file read is let through. Always status 0.
HookAnswer hook_answer(std::string_view event, const PolicyHookOutcome& outcome);

}  // namespace vorn::adapters::cursor
