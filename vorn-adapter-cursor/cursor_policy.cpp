/*
 * Translates between Vorn's policy model and Cursor's hooks. Compiling a policy uses the coverage
 * matrix, `hook_use` and `hook_fragment`; a running hook has its JSON turned into a request by
 * `hook_request`, and the outcome turned back into JSON by `hook_answer`. The event names tie the
 * two sides together: each event that `hook_fragment` registers must have a branch in
 * `hook_request`, or the call ends in a usage error. The `Cursor` methods at the end only forward
 * to these functions, which keep no state.
 */
#include "vorn-adapter-cursor/cursor_policy.h"

#include <algorithm>

#include <fmt/format.h>

#include "vorn-adapter-cursor/cursor.h"

namespace vorn::adapters {

namespace cursor {

namespace {

constexpr std::string_view kSource = "https://cursor.com/docs/agent/hooks";

constexpr std::string_view kHookText =
    "vorn policy evaluate runs as a Cursor hook, so vorn must be on the PATH of every machine where the agent runs; "
    "the hook is registered with failClosed, so a missing or failing vorn blocks the call; checked against "
    "Cursor's hooks documentation, not yet in a running Cursor";

// Shared by the deny and ask rows for edit, and the reason `hook_use` gives `none` for edit rules.
constexpr std::string_view kEditCaveat =
    "Cursor's hook for file writes, preToolUse, does not document the path field of its Write tool, so Vorn does "
    "not compile edit rules for Cursor";

// Builds one matrix row and adds the common source link. Unsupported rows pass no mechanism, which
// stays an empty optional rather than an empty string.
PolicyCoverageEntry row(PolicyEffect effect, PolicySubjectKind subject, CoverageLevel coverage,
                        std::optional<std::string_view> mechanism, std::string caveat) {
    return {effect,
            subject,
            coverage,
            mechanism ? std::optional<std::string>(*mechanism) : std::nullopt,
            std::move(caveat),
            std::string(kSource)};
}

// Copies the field out of `call`, or names both the event and the key in a usage error so the user
// can tell which hook input was incomplete.
Result<std::string> required_field(const nlohmann::json& call, const std::string& event, std::string_view key) {
    if (const std::string* value = hook_field(call, key)) return *value;
    return fail(VornError::usage(fmt::format("{} hook input has no {}", event, key)));
}

}  // namespace

// Two effects times four subjects gives the eight rows. Keep them in step with `hook_fragment` and
// `hook_answer`: the mechanism texts name the events registered there, and ask on read is
// unsupported because `hook_answer` has no ask for beforeReadFile.
std::vector<PolicyCoverageEntry> policy_matrix() {
    using E = PolicyEffect;
    using S = PolicySubjectKind;
    using C = CoverageLevel;
    const std::string command_caveat = fmt::format(
        "{}; the command is matched after unwrapping sh -c, env, sudo, and absolute paths, with the folders, "
        "variables and names the command itself sets; {}",
        kHookText, kHookUnseenCommand);
    const std::string read_caveat = fmt::format(
        "{}; covers the agent's file reads and the files a shell command names on its command line, from every "
        "folder and with every value the command itself sets; {}",
        kHookText, kHookUnseenPath);
    constexpr std::string_view shell = ".cursor/hooks.json beforeShellExecution: vorn policy evaluate";
    constexpr std::string_view mcp = ".cursor/hooks.json beforeMCPExecution: vorn policy evaluate";
    return {
        row(E::deny, S::command, C::partial, shell, command_caveat),
        row(E::deny, S::read, C::partial,
            ".cursor/hooks.json beforeReadFile, beforeShellExecution: vorn policy evaluate", read_caveat),
        row(E::deny, S::edit, C::unsupported, std::nullopt, std::string(kEditCaveat)),
        row(E::deny, S::mcp, C::full, mcp, std::string(kHookText)),
        row(E::ask, S::command, C::partial, shell, command_caveat),
        row(E::ask, S::read, C::unsupported, std::nullopt,
            "Cursor's beforeReadFile hook can allow or deny a read but cannot ask"),
        row(E::ask, S::edit, C::unsupported, std::nullopt, std::string(kEditCaveat)),
        row(E::ask, S::mcp, C::full, mcp, std::string(kHookText)),
    };
}

// Looks at the subject alone, so ask and deny rules are treated alike.
Result<PolicyHookUse> hook_use(const PolicyRule& rule) {
    const PolicySubject subject = VORN_TRY(rule.subject());
    return subject.kind == PolicySubjectKind::edit ? PolicyHookUse::none : PolicyHookUse::always;
}

std::optional<nlohmann::json> hook_fragment(std::string_view command, std::span<const PolicySubjectKind> subjects) {
    auto holds = [&](PolicySubjectKind kind) { return std::ranges::find(subjects, kind) != subjects.end(); };
    // One array with one object, reused for every event. `failClosed` makes Cursor block the call
    // when the command is missing or fails.
    const nlohmann::json entries = nlohmann::json::array({{{"command", command}, {"failClosed", true}}});
    nlohmann::json events = nlohmann::json::object();
    // Read rules need the shell event too, since a shell command can name files. So {read}
    // registers beforeShellExecution and beforeReadFile, while {command, read} still gives one
    // shell entry.
    if (holds(PolicySubjectKind::command) || holds(PolicySubjectKind::read)) events["beforeShellExecution"] = entries;
    if (holds(PolicySubjectKind::read)) events["beforeReadFile"] = entries;
    if (holds(PolicySubjectKind::mcp)) events["beforeMCPExecution"] = entries;
    // Reached for an empty `subjects` or for edit alone; no registration is better than one with
    // an empty hooks object.
    if (events.empty()) return std::nullopt;
    return nlohmann::json{{"version", 1}, {"hooks", std::move(events)}};
}

// The event name is read first because it decides which fields are required. Each accepted event
// yields exactly one action, and the first missing field ends the function with its error.
Result<PolicyHookRequest> hook_request(const nlohmann::json& call) {
    const std::string* event = hook_field(call, "hook_event_name");
    if (event == nullptr) return fail(VornError::usage("hook input has no hook_event_name"));
    PolicyHookRequest request;
    request.event = *event;
    if (*event == "beforeShellExecution") {
        request.actions.push_back({PolicyAction::Command{VORN_TRY(required_field(call, *event, "command"))}});
    } else if (*event == "beforeReadFile") {
        request.actions.push_back({PolicyAction::Read{VORN_TRY(required_field(call, *event, "file_path"))}});
    } else if (*event == "beforeMCPExecution") {
        // Both names are read before the action is built, the server first, so a call lacking both
        // reports mcp_server_name.
        std::string server = VORN_TRY(required_field(call, *event, "mcp_server_name"));
        std::string tool = VORN_TRY(required_field(call, *event, "tool_name"));
        request.actions.push_back({PolicyAction::Mcp{std::move(server), std::move(tool)}});
    } else {
        return fail(VornError::usage(fmt::format("vorn policy evaluate does not handle Cursor's {} hook", *event)));
    }
    // Roots are optional: a value that is not an array leaves the list empty, and entries that are
    // not strings are skipped without an error.
    const nlohmann::json& roots = hook_value(call, "workspace_roots");
    if (roots.is_array()) {
        for (const nlohmann::json& root : roots) {
            if (root.is_string()) request.workspace_roots.push_back(root.get<std::string>());
        }
    }
    if (const std::string* cwd = hook_field(call, "cwd")) request.cwd = *cwd;
    return request;
}

// Starts from allow and changes it only for a decision or a failure. For example, an ask on
// beforeMCPExecution gives permission ask with the decision's message under both message keys,
// while the same ask on beforeReadFile gives just {"permission": "allow"}.
HookAnswer hook_answer(std::string_view event, const PolicyHookOutcome& outcome) {
    std::string_view permission = "allow";
    std::string message;
    if (const auto* d = std::get_if<PolicyDecision>(&outcome.value)) {
        if (d->effect == PolicyEffect::deny) {
            permission = "deny";
            message = d->message();
        } else if (event != "beforeReadFile") {
            permission = "ask";
            message = d->message();
        }
    } else if (const auto* f = std::get_if<PolicyHookOutcome::Failure>(&outcome.value)) {
        // An evaluation that failed must block the call, in line with `failClosed` in the
        // registration.
        permission = "deny";
        message = f->text;
    }
    nlohmann::json answer = {{"permission", permission}};
    if (permission != "allow") {
        answer["user_message"] = message;
        answer["agent_message"] = message;
    }
    // The status stays 0 for a deny as well, because the decision travels in the JSON.
    return {answer_text(answer), 0};
}

}  // namespace cursor

std::vector<PolicyCoverageEntry> Cursor::policy_compatibility() const { return cursor::policy_matrix(); }

Result<PolicyHookUse> Cursor::policy_hook_use(const PolicyRule& rule) const { return cursor::hook_use(rule); }

std::optional<nlohmann::json> Cursor::policy_hook_fragment(std::string_view command,
                                                           std::span<const PolicySubjectKind> subjects) const {
    return cursor::hook_fragment(command, subjects);
}

Result<PolicyHookRequest> Cursor::policy_hook_request(const nlohmann::json& call) const {
    return cursor::hook_request(call);
}

HookAnswer Cursor::policy_hook_answer(std::string_view event, const PolicyHookOutcome& outcome) const {
    return cursor::hook_answer(event, outcome);
}

}  // namespace vorn::adapters
