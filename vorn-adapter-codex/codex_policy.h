// Codex's policy slots: its coverage matrix, the rules-file lines, MCP tool
// settings and hook registration a policy compiles to, and the PreToolUse
// hook call and answer of `vorn policy evaluate`.
#pragma once

#include <optional>
#include <span>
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

// Why an MCP rule has no Codex form: its server or tool holds "*", which
// Codex cannot name. None for every other rule; fails only as
// `PolicyRule::subject` does.
Result<std::optional<std::string>> rule_gap(const PolicyRule& rule);

// `text` as a Starlark string: in double quotes, with `"` and `\` escaped and
// every control character (U+0000-U+001F, U+007F-U+009F) written as a space.
std::string starlark_string(std::string_view text);

// The entry texts of `rule`: one `prefix_rule(...)` line for a command rule,
// "<server>:<tool>" for an MCP rule without a gap; none for read and edit
// rules and for an MCP rule with a gap.
Result<std::optional<NativePermissionRules>> permission_rules(const PolicyRule& rule);

// `always` for read and edit rules that deny, else `none`.
Result<PolicyHookUse> hook_use(const PolicyRule& rule);

// The PreToolUse registration that runs `command`: on "^(Bash|apply_patch)$"
// when `subjects` holds edit, on "^Bash$" when it holds read; else none.
std::optional<nlohmann::json> hook_fragment(std::string_view command, std::span<const PolicySubjectKind> subjects);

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
