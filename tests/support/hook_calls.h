// The calls that the three harnesses which run `vorn policy evaluate` make
// about one shell command, each in its own format, and the decision read
// back from each one's answer.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorn::test {

enum class Hooked { claude, codex, cursor };
inline constexpr Hooked kHooked[] = {Hooked::claude, Hooked::codex, Hooked::cursor};

inline std::string_view harness_id(Hooked h) {
    switch (h) {
        case Hooked::claude:
            return "claude";
        case Hooked::codex:
            return "codex";
        case Hooked::cursor:
            return "cursor";
    }
    return "";
}

// Claude Code's PreToolUse call about a Bash command.
inline std::string claude_bash(const std::string& command) {
    return nlohmann::json{
        {"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", {{"command", command}}}}
        .dump();
}

// The call harness `h` makes about `command` run in the folder `project`.
inline std::string shell_call(Hooked h, const std::string& command, const std::string& project) {
    switch (h) {
        case Hooked::claude:
            return claude_bash(command);
        case Hooked::codex:
            return nlohmann::json{{"tool_name", "Bash"}, {"cwd", project}, {"tool_input", {{"command", command}}}}
                .dump();
        case Hooked::cursor:
            return nlohmann::json{{"hook_event_name", "beforeShellExecution"},
                                  {"command", command},
                                  {"cwd", project},
                                  {"workspace_roots", {project}}}
                .dump();
    }
    return "";
}

// "allow", "ask" or "deny" as the answer `out` of harness `h` says (claude
// and codex allow with no output at all); empty when `out` is none of these.
inline std::string decision_of(Hooked h, const std::string& out) {
    if (out.empty()) return h == Hooked::cursor ? "" : "allow";
    const auto answer = nlohmann::json::parse(out, nullptr, false);
    if (!answer.is_object()) return "";
    const nlohmann::json* decision = nullptr;
    if (h == Hooked::cursor) {
        if (answer.contains("permission")) decision = &answer["permission"];
    } else if (answer.contains("hookSpecificOutput") && answer["hookSpecificOutput"].is_object() &&
               answer["hookSpecificOutput"].contains("permissionDecision")) {
        decision = &answer["hookSpecificOutput"]["permissionDecision"];
    }
    if (decision == nullptr || !decision->is_string()) return "";
    const std::string text = decision->get<std::string>();
    return text == "allow" || text == "ask" || text == "deny" ? text : "";
}

}  // namespace vorn::test
