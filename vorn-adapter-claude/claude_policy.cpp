/*
 * Translates policy rules into Claude Code's own terms by two routes. For the settings file, a
 * rule becomes permission entries, and command rules can also bring in a PreToolUse hook on Bash.
 * When that hook is called, its JSON input is parsed into actions, and the outcome of judging them
 * is turned into the answer Claude reads. The work sits in free functions of the inner namespace,
 * and the Claude members at the end adapt them to the adapter interface.
 */
#include "vorn-adapter-claude/claude_policy.h"

#include <algorithm>

#include <fmt/format.h>

#include "vorn-adapter-claude/claude.h"

namespace vorn::adapters {

namespace claude {

namespace {

constexpr std::string_view kSource = "https://docs.claude.com/en/docs/claude-code/iam#configuring-permissions";

constexpr std::string_view kCommandCaveat =
    "matches the command as Claude writes it, including inside compound commands; the same program run another "
    "way, such as by absolute path, through sh -c, or as git -C . push, is not matched unless the policy is "
    "installed with --runtime-hook, which also registers vorn policy evaluate as a PreToolUse hook on Bash; a "
    "script or program that runs the command itself is not seen either way";

// The command caveat once vorn policy evaluate judges the command too.
constexpr std::string_view kHookedCommandCaveat = kHookUnseenCommand;

constexpr std::string_view kFileCaveat =
    "covers Claude's file tools and the shell commands Claude Code recognises, such as cat and sed, not a script "
    "or program that opens the file itself";

PolicyCoverageEntry row(PolicyEffect effect, PolicySubjectKind subject, CoverageLevel coverage,
                        std::string_view mechanism, std::optional<std::string_view> caveat) {
    return {effect,
            subject,
            coverage,
            std::string(mechanism),
            caveat ? std::optional<std::string>(*caveat) : std::nullopt,
            std::string(kSource)};
}

}  // namespace

std::vector<PolicyCoverageEntry> policy_matrix() {
    using E = PolicyEffect;
    using S = PolicySubjectKind;
    using C = CoverageLevel;
    // Each effect is paired with each of the four subjects. The mechanism texts describe the
    // entries permission_rules builds, so the two must change together. Partial rows carry a
    // caveat; the full ones have none.
    return {
        row(E::deny, S::command, C::partial, "permissions.deny Bash(<command> *)", kCommandCaveat),
        row(E::deny, S::read, C::partial, "permissions.deny Read(<path>)", kFileCaveat),
        row(E::deny, S::edit, C::partial, "permissions.deny Edit(<path>)", kFileCaveat),
        row(E::deny, S::mcp, C::full, "permissions.deny mcp__<server>__<tool>", std::nullopt),
        row(E::ask, S::command, C::partial, "permissions.ask Bash(<command> *)", kCommandCaveat),
        row(E::ask, S::read, C::partial, "permissions.ask Read(<path>)", kFileCaveat),
        row(E::ask, S::edit, C::partial, "permissions.ask Edit(<path>)", kFileCaveat),
        row(E::ask, S::mcp, C::full, "permissions.ask mcp__<server>__<tool>", std::nullopt),
    };
}

std::string permission_path(std::string_view pattern) {
    while (pattern.starts_with("./")) pattern.remove_prefix(2);
    // Trailing slashes are dropped only for the folder test; otherwise "secrets/" would count as
    // having a folder part and be anchored at the root.
    std::string_view inner = pattern;
    while (inner.ends_with('/')) inner.remove_suffix(1);
    const bool has_folder = inner.find('/') != std::string_view::npos;
    std::string base(pattern);
    if (pattern.ends_with('/')) base += "**";
    return has_folder ? fmt::format("/{}", base) : fmt::format("/**/{}", base);
}

Result<NativePermissionRules> permission_rules(const PolicyRule& rule) {
    const PolicySubject subject = VORN_TRY(rule.subject());
    NativePermissionRules texts;
    switch (subject.kind) {
        case PolicySubjectKind::command:
            // The words are joined by blanks: "git" and "push" give "Bash(git push *)".
            texts.push_back(fmt::format("Bash({} *)", fmt::join(subject.items, " ")));
            break;
        case PolicySubjectKind::read:
        case PolicySubjectKind::edit: {
            const std::string_view tool = subject.kind == PolicySubjectKind::read ? "Read" : "Edit";
            for (const std::string& pattern : subject.items)
                texts.push_back(fmt::format("{}({})", tool, permission_path(pattern)));
            break;
        }
        case PolicySubjectKind::mcp:
            texts.push_back(fmt::format("mcp__{}__{}", subject.server, subject.tool));
            break;
    }
    return texts;
}

std::optional<nlohmann::json> hook_fragment(std::string_view command, std::span<const PolicySubjectKind> subjects) {
    // Only command rules are judged by the hook, so without one there is nothing to register.
    if (std::ranges::find(subjects, PolicySubjectKind::command) == subjects.end()) return std::nullopt;
    nlohmann::json entry = {{"type", "command"}, {"command", command}};
    // The explicit array calls keep one-element lists as JSON arrays, giving {"hooks":
    // {"PreToolUse": [{"matcher": "Bash", "hooks": [...]}]}}.
    nlohmann::json group = {{"matcher", "Bash"}, {"hooks", nlohmann::json::array({entry})}};
    return nlohmann::json{{"hooks", {{"PreToolUse", nlohmann::json::array({group})}}}};
}

Result<PolicyHookRequest> pre_tool_use_request(const nlohmann::json& call) {
    PolicyHookRequest request;
    const std::string* event = hook_field(call, "hook_event_name");
    // A call that does not name its event is treated as PreToolUse, so the request still has an
    // event name.
    request.event = event ? *event : "PreToolUse";
    const std::string* tool = hook_field(call, "tool_name");
    if (tool == nullptr) return fail(VornError::usage("hook input has no tool_name"));
    const nlohmann::json& input = hook_value(call, "tool_input");

    // Adds a read or edit action for the path under `key`, and adds nothing when that field is
    // missing.
    auto path_action = [&](std::string_view key, bool edit) {
        if (const std::string* path = hook_field(input, key)) {
            if (edit) {
                request.actions.push_back({PolicyAction::Edit{*path}});
            } else {
                request.actions.push_back({PolicyAction::Read{*path}});
            }
        }
    };
    if (*tool == "Bash") {
        const std::string* command = hook_field(input, "command");
        if (command == nullptr) return fail(VornError::usage("Bash hook input has no tool_input.command"));
        request.actions.push_back({PolicyAction::Command{*command}});
    } else if (*tool == "Read") {
        path_action("file_path", false);
    } else if (*tool == "Edit" || *tool == "Write" || *tool == "MultiEdit") {
        path_action("file_path", true);
    } else if (*tool == "NotebookEdit") {
        path_action("notebook_path", true);
    } else if (auto mcp = mcp_tool_action(*tool)) {
        // MCP names are tried last, after the built-in tools. A tool that matches nothing leaves
        // the action list empty, which is not an error.
        request.actions.push_back({std::move(*mcp)});
    }
    if (const std::string* cwd = hook_field(call, "cwd")) request.cwd = *cwd;
    return request;
}

HookAnswer pre_tool_use_answer(std::string_view event, const PolicyHookOutcome& outcome) {
    // Starting from deny means a failure below only has to supply its reason and still blocks the
    // call.
    std::string_view decision = "deny";
    std::string reason;
    if (const auto* d = std::get_if<PolicyDecision>(&outcome.value)) {
        // An effect other than deny is answered as ask; an outcome without a decision or failure
        // takes the last branch and produces no text.
        decision = d->effect == PolicyEffect::deny ? "deny" : "ask";
        reason = d->message();
    } else if (const auto* f = std::get_if<PolicyHookOutcome::Failure>(&outcome.value)) {
        reason = f->text;
    } else {
        return {"", 0};
    }
    // The status stays 0 even for a deny, because the decision travels in the text and not in the
    // exit code.
    return {pre_tool_use_answer_text(event, decision, reason), 0};
}

}  // namespace claude

std::vector<PolicyCoverageEntry> Claude::policy_compatibility() const { return claude::policy_matrix(); }

Result<std::optional<NativePermissionRules>> Claude::native_permission_rules(const PolicyRule& rule) const {
    // On success the optional always holds a list, since each subject kind handled has a native
    // entry; an unreadable subject returns its error first.
    return std::optional<NativePermissionRules>(VORN_TRY(claude::permission_rules(rule)));
}

Result<PolicyHookUse> Claude::policy_hook_use(const PolicyRule& rule) const {
    const PolicySubject subject = VORN_TRY(rule.subject());
    // Read, edit and MCP rules rest on their permission entries alone, matching hook_fragment,
    // which registers for commands only.
    return subject.kind == PolicySubjectKind::command ? PolicyHookUse::on_runtime_hook : PolicyHookUse::none;
}

std::optional<std::string_view> Claude::policy_hooked_caveat(PolicySubjectKind subject) const {
    if (subject != PolicySubjectKind::command) return std::nullopt;
    return claude::kHookedCommandCaveat;
}

std::optional<nlohmann::json> Claude::policy_hook_fragment(std::string_view command,
                                                           std::span<const PolicySubjectKind> subjects) const {
    return claude::hook_fragment(command, subjects);
}

Result<PolicyHookRequest> Claude::policy_hook_request(const nlohmann::json& call) const {
    return claude::pre_tool_use_request(call);
}

HookAnswer Claude::policy_hook_answer(std::string_view event, const PolicyHookOutcome& outcome) const {
    return claude::pre_tool_use_answer(event, outcome);
}

}  // namespace vorn::adapters
