#include "vorn-adapter-codex/codex_policy.h"

#include <algorithm>

#include <fmt/format.h>

#include "vorn-adapter-codex/codex.h"
#include "vorn-core/util/utf8.h"

namespace vorn::adapters {

namespace codex {

namespace {

constexpr std::string_view kRulesSource = "https://developers.openai.com/codex/rules";
constexpr std::string_view kHooksSource = "https://developers.openai.com/codex/hooks";
constexpr std::string_view kMcpSource = "https://developers.openai.com/codex/mcp";

constexpr std::string_view kCommandCaveat =
    "matches the command's leading words, and each command of a simple chain joined by &&, ||, ; or |; a script "
    "with redirection, $(...), a variable assignment, a wildcard, or control flow is matched as one command and "
    "not caught, and a program run by absolute path such as /usr/bin/git may not be matched; Codex loads project "
    "rules only in a trusted project and labels rules experimental";

// The read caveat: what the hook checks, what it cannot see (kHookUnseenPath)
// and what Codex needs of it.
const std::string& read_caveat() {
    static const std::string caveat = fmt::format(
        "vorn policy evaluate runs as a PreToolUse hook and checks the files a Bash command names on its command "
        "line, as operands of any program not known to leave them unread or as redirections, from every folder and "
        "with every value the command itself sets; {}; vorn must be on the PATH, the project must be trusted and the "
        "hook approved in Codex, and Codex lets the call through if the hook fails",
        kHookUnseenPath);
    return caveat;
}

constexpr std::string_view kEditCaveat =
    "vorn policy evaluate runs as a PreToolUse hook and checks the files an apply_patch call changes and the files "
    "a Bash command writes on its command line, as redirections or arguments of programs such as tee, rm, and mv; "
    "a script or program that writes a file itself is not seen; vorn must be on the PATH, the project must be "
    "trusted and the hook approved in Codex, and Codex lets the call through if the hook fails";

constexpr std::string_view kMcpText =
    "the server and tool must be exact names, since Codex has no pattern form for them, and the server must be "
    "declared in .codex/config.toml, which Codex loads only in a trusted project";

constexpr std::string_view kNoAskCaveat =
    "Codex rules match commands, not file paths, and a Codex PreToolUse hook can deny a call but cannot ask";

std::string_view source_for(PolicySubjectKind subject) {
    switch (subject) {
        case PolicySubjectKind::command:
            return kRulesSource;
        case PolicySubjectKind::mcp:
            return kMcpSource;
        default:
            return kHooksSource;
    }
}

PolicyCoverageEntry row(PolicyEffect effect, PolicySubjectKind subject, CoverageLevel coverage,
                        std::optional<std::string_view> mechanism, std::string caveat) {
    return {effect,
            subject,
            coverage,
            mechanism ? std::optional<std::string>(*mechanism) : std::nullopt,
            std::move(caveat),
            std::string(source_for(subject))};
}

// The command text of a Bash or apply_patch call; a list is joined with
// single spaces, and for Bash each element is shell-quoted unless it is a
// plain word, so that the elements stay the words they were.
Result<std::string> command_text(const std::string& tool, const nlohmann::json& input) {
    const nlohmann::json& command = hook_value(input, "command");
    if (command.is_string()) return command.get<std::string>();
    if (!command.is_array())
        return fail(VornError::usage(fmt::format("{} hook input has no tool_input.command", tool)));
    std::string text;
    bool first = true;
    for (const nlohmann::json& element : command) {
        if (!element.is_string()) continue;
        if (!first) text += ' ';
        first = false;
        const std::string& word = element.get_ref<const std::string&>();
        if (tool == "Bash") {
            // A word with a NUL cannot be quoted; it is kept as it is, and
            // the call is refused for the NUL it holds.
            auto quoted = shell_word(word);
            text += quoted ? *quoted : word;
        } else {
            text += word;
        }
    }
    return text;
}

}  // namespace

std::vector<PolicyCoverageEntry> policy_matrix() {
    using E = PolicyEffect;
    using S = PolicySubjectKind;
    using C = CoverageLevel;
    return {
        row(E::deny, S::command, C::partial, ".codex/rules/vorn.rules prefix_rule(decision = \"forbidden\")",
            std::string(kCommandCaveat)),
        row(E::deny, S::read, C::partial, ".codex/hooks.json PreToolUse (Bash): vorn policy evaluate", read_caveat()),
        row(E::deny, S::edit, C::partial, ".codex/hooks.json PreToolUse (Bash, apply_patch): vorn policy evaluate",
            std::string(kEditCaveat)),
        row(E::deny, S::mcp, C::partial, ".codex/config.toml [mcp_servers.<server>] disabled_tools",
            fmt::format("{}; Codex removes the tool from the session", kMcpText)),
        row(E::ask, S::command, C::partial, ".codex/rules/vorn.rules prefix_rule(decision = \"prompt\")",
            fmt::format("{}; where Codex never asks for approval, as in codex exec by default, the command is "
                        "refused",
                        kCommandCaveat)),
        row(E::ask, S::read, C::unsupported, std::nullopt, std::string(kNoAskCaveat)),
        row(E::ask, S::edit, C::unsupported, std::nullopt, std::string(kNoAskCaveat)),
        row(E::ask, S::mcp, C::partial,
            ".codex/config.toml [mcp_servers.<server>.tools.<tool>] approval_mode = \"prompt\"",
            fmt::format("{}; Codex approves the call without asking when its approval policy is never and the "
                        "sandbox allows full disk access or is off",
                        kMcpText)),
    };
}

Result<std::optional<std::string>> rule_gap(const PolicyRule& rule) {
    const PolicySubject subject = VORN_TRY(rule.subject());
    if (subject.kind == PolicySubjectKind::mcp &&
        (subject.server.find('*') != std::string_view::npos || subject.tool.find('*') != std::string_view::npos))
        return std::optional<std::string>(
            "Codex names MCP servers and tools exactly in disabled_tools and approval_mode, so a pattern with '*' "
            "has no Codex form");
    return std::optional<std::string>();
}

std::string starlark_string(std::string_view text) {
    std::string out = "\"";
    for (char32_t c : utf8::code_points(text)) {
        if (c == U'"') {
            out += "\\\"";
        } else if (c == U'\\') {
            out += "\\\\";
        } else if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) {
            out += ' ';
        } else {
            utf8::append(out, c);
        }
    }
    out += '"';
    return out;
}

Result<std::optional<NativePermissionRules>> permission_rules(const PolicyRule& rule) {
    const PolicyEffect effect = VORN_TRY(rule.parse_effect());
    const PolicySubject subject = VORN_TRY(rule.subject());
    switch (subject.kind) {
        case PolicySubjectKind::command: {
            std::string words;
            for (const std::string& word : subject.items) {
                if (!words.empty()) words += ", ";
                words += starlark_string(word);
            }
            const std::string justification =
                rule.reason ? fmt::format(", justification = {}", starlark_string(*rule.reason)) : std::string();
            return std::optional<NativePermissionRules>(NativePermissionRules{
                fmt::format("prefix_rule(pattern = [{}], decision = \"{}\"{})", words,
                            effect == PolicyEffect::deny ? "forbidden" : "prompt", justification)});
        }
        case PolicySubjectKind::mcp: {
            if (VORN_TRY(rule_gap(rule))) return std::optional<NativePermissionRules>();
            return std::optional<NativePermissionRules>(
                NativePermissionRules{fmt::format("{}:{}", subject.server, subject.tool)});
        }
        case PolicySubjectKind::read:
        case PolicySubjectKind::edit:
            break;
    }
    return std::optional<NativePermissionRules>();
}

Result<PolicyHookUse> hook_use(const PolicyRule& rule) {
    const PolicyEffect effect = VORN_TRY(rule.parse_effect());
    const PolicySubject subject = VORN_TRY(rule.subject());
    const bool file = subject.kind == PolicySubjectKind::read || subject.kind == PolicySubjectKind::edit;
    return file && effect == PolicyEffect::deny ? PolicyHookUse::always : PolicyHookUse::none;
}

std::optional<nlohmann::json> hook_fragment(std::string_view command, std::span<const PolicySubjectKind> subjects) {
    auto holds = [&](PolicySubjectKind kind) { return std::ranges::find(subjects, kind) != subjects.end(); };
    std::string_view matcher;
    if (holds(PolicySubjectKind::edit)) {
        matcher = "^(Bash|apply_patch)$";
    } else if (holds(PolicySubjectKind::read)) {
        matcher = "^Bash$";
    } else {
        return std::nullopt;
    }
    nlohmann::json entry = {{"type", "command"}, {"command", command}};
    nlohmann::json group = {{"matcher", matcher}, {"hooks", nlohmann::json::array({entry})}};
    return nlohmann::json{{"hooks", {{"PreToolUse", nlohmann::json::array({group})}}}};
}

std::vector<std::string> patch_paths(std::string_view patch) {
    static constexpr std::string_view kMarkers[] = {
        "*** Add File: ", "*** Update File: ", "*** Delete File: ", "*** Move to: "};
    std::vector<std::string> paths;
    std::size_t i = 0;
    while (i <= patch.size()) {
        std::size_t eol = patch.find('\n', i);
        if (eol == std::string_view::npos) eol = patch.size();
        std::string_view line = patch.substr(i, eol - i);
        if (line.ends_with('\r') && eol < patch.size()) line.remove_suffix(1);
        i = eol + 1;
        // Leading white space only: trimming both ends and putting back the
        // tail keeps "*** Move to: " with its trailing space a marker.
        const std::string_view trimmed = utf8::trim(line);
        if (!trimmed.empty()) {
            line = line.substr(static_cast<std::size_t>(trimmed.data() - line.data()));
        } else {
            line = {};
        }
        for (std::string_view marker : kMarkers) {
            if (line.starts_with(marker)) {
                paths.emplace_back(utf8::trim(line.substr(marker.size())));
                break;
            }
        }
    }
    return paths;
}

Result<PolicyHookRequest> pre_tool_use_request(const nlohmann::json& call) {
    PolicyHookRequest request;
    const std::string* event = hook_field(call, "hook_event_name");
    request.event = event ? *event : "PreToolUse";
    const std::string* tool = hook_field(call, "tool_name");
    if (tool == nullptr) return fail(VornError::usage("hook input has no tool_name"));
    const nlohmann::json& input = hook_value(call, "tool_input");
    if (*tool == "Bash") {
        request.actions.push_back({PolicyAction::Command{VORN_TRY(command_text(*tool, input))}});
    } else if (*tool == "apply_patch") {
        for (std::string& path : patch_paths(VORN_TRY(command_text(*tool, input)))) {
            request.actions.push_back({PolicyAction::Edit{std::move(path)}});
        }
    } else if (auto mcp = mcp_tool_action(*tool)) {
        request.actions.push_back({std::move(*mcp)});
    }
    if (const std::string* cwd = hook_field(call, "cwd")) request.cwd = *cwd;
    return request;
}

HookAnswer pre_tool_use_answer(std::string_view event, const PolicyHookOutcome& outcome) {
    std::string reason;
    if (const auto* d = std::get_if<PolicyDecision>(&outcome.value)) {
        if (d->effect == PolicyEffect::ask) return {"", 0};
        reason = d->message();
    } else if (const auto* f = std::get_if<PolicyHookOutcome::Failure>(&outcome.value)) {
        reason = f->text;
    } else {
        return {"", 0};
    }
    return {pre_tool_use_answer_text(event, "deny", reason), 0};
}

}  // namespace codex

std::vector<PolicyCoverageEntry> Codex::policy_compatibility() const { return codex::policy_matrix(); }

Result<std::optional<std::string>> Codex::policy_rule_gap(const PolicyRule& rule) const {
    return codex::rule_gap(rule);
}

Result<std::optional<NativePermissionRules>> Codex::native_permission_rules(const PolicyRule& rule) const {
    return codex::permission_rules(rule);
}

Result<PolicyHookUse> Codex::policy_hook_use(const PolicyRule& rule) const { return codex::hook_use(rule); }

std::optional<nlohmann::json> Codex::policy_hook_fragment(std::string_view command,
                                                          std::span<const PolicySubjectKind> subjects) const {
    return codex::hook_fragment(command, subjects);
}

Result<PolicyHookRequest> Codex::policy_hook_request(const nlohmann::json& call) const {
    return codex::pre_tool_use_request(call);
}

HookAnswer Codex::policy_hook_answer(std::string_view event, const PolicyHookOutcome& outcome) const {
    return codex::pre_tool_use_answer(event, outcome);
}

}  // namespace vorn::adapters
