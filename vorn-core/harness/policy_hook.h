// What passes between the policy engine and a harness adapter: how a rule
// reaches the harness when a policy is installed (`NativePermissionRules`,
// `PolicyHookUse`), and, for `vorn policy evaluate`, the normalised hook call
// (`PolicyHookRequest`), the rule that decided it (`PolicyDecision`) and the
// outcome handed back for the harness's answer, with the helpers every
// adapter uses to read a call and write an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/model/policy.h"

namespace vorn {

// What `vorn policy evaluate` cannot see of a shell command, as the
// harnesses' policy caveats say it: commands and paths made at run time.
inline constexpr std::string_view kHookUnseenCommand =
    "a command made from a value from outside the text, from the output of a program the hook does not work out, "
    "from a file's contents or from the names find puts in {} is not seen, nor one a script or program runs itself";
inline constexpr std::string_view kHookUnseenPath =
    "a path made from a value from outside the text, from the output of a program the hook does not work out or "
    "from a file's contents, the names find puts in {}, and a file a script or program opens itself are not seen";

// The native entry texts one policy rule compiles to in one harness, in
// order; each goes to the file `permission_relpath_for` names for the rule.
using NativePermissionRules = std::vector<std::string>;

// Whether a rule needs the runtime hook that runs `vorn policy evaluate`.
enum class PolicyHookUse : std::uint8_t {
    none,             // compiled into the harness's native permissions only
    always,           // enforced by the hook alone; no native entry
    on_runtime_hook,  // compiled natively, and hooked too when the install asks for the hook
};

// "none", "always", "on_runtime_hook".
std::string_view hook_use_name(PolicyHookUse use);

// One thing a hook call would do.
struct PolicyAction {
    struct Command {
        std::string script;
        bool operator==(const Command&) const = default;
    };
    struct Read {
        std::string path;  // absolute, relative, or a "file://" address
        bool operator==(const Read&) const = default;
    };
    struct Edit {
        std::string path;
        bool operator==(const Edit&) const = default;
    };
    struct Mcp {
        std::string server;
        std::string tool;
        bool operator==(const Mcp&) const = default;
    };
    std::variant<Command, Read, Edit, Mcp> value;
    bool operator==(const PolicyAction&) const = default;
};

// One tool call as the evaluator sees it.
struct PolicyHookRequest {
    std::string event;  // the hook event the answer names
    std::vector<std::string> workspace_roots;
    std::vector<PolicyAction> actions;
    std::optional<std::string> cwd;
    bool operator==(const PolicyHookRequest&) const = default;
};

// The rule that decides a call.
struct PolicyDecision {
    std::string policy;    // the policy id
    std::size_t rule = 0;  // 1-based
    PolicyEffect effect = PolicyEffect::deny;
    std::string description;
    std::optional<std::string> reason;
    // The part of the command the rule matches only as a guess: one the
    // reader did not work out, as written ("${x@P}").
    std::optional<std::string> unknown;

    // "Vorn policy 'no-secrets' denies this call: rule 2 (deny read ".env"): secrets stay local"; where
    // the match rests on a part not worked out: "Vorn policy 'no-secrets' denies this call: could not work
    // out ${x@P}: judged as any word, which rule 2 (deny read ".env") matches: secrets stay local".
    std::string message() const;
    bool operator==(const PolicyDecision&) const = default;
};

// What the evaluator concluded about one call.
struct PolicyHookOutcome {
    struct Allow {
        bool operator==(const Allow&) const = default;
    };
    struct Failure {
        std::string text;  // why the call was not judged; the answer denies
        bool operator==(const Failure&) const = default;
    };
    std::variant<Allow, PolicyDecision, Failure> value;
};

// A harness's answer: written to standard output as is (nothing when empty),
// and the status the process ends with.
struct HookAnswer {
    std::string text;
    int status = 0;
    bool operator==(const HookAnswer&) const = default;
};

// The string value of `key` in `object`; none when `object` is not an
// object, lacks the key, or holds another type there.
const std::string* hook_field(const nlohmann::json& object, std::string_view key);

// The value of `key` when `object` is an object holding it, else JSON null.
const nlohmann::json& hook_value(const nlohmann::json& object, std::string_view key);

// The (server, tool) of an MCP tool name "mcp__<server>__<tool>"; none for
// other names and when the rest holds no "__".
std::optional<PolicyAction::Mcp> mcp_tool_action(std::string_view tool_name);

// `answer` as compact JSON with every object's keys in byte order.
std::string answer_text(const nlohmann::json& answer);

// The PreToolUse answer of Claude Code and Codex: "hookSpecificOutput" with
// the event name, the decision ("deny" or "ask") and its reason.
std::string pre_tool_use_answer_text(std::string_view event, std::string_view decision, std::string_view reason);

// The answer of a harness without its own answer format: nothing and 0 for
// allow; the message and 2 for a decision; the text and 2 for a failure.
HookAnswer default_policy_hook_answer(const PolicyHookOutcome& outcome);

}  // namespace vorn
