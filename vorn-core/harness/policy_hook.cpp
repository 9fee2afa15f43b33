/*
 * Supplies the helpers for reading a tool call's JSON and for wording the answer. The lookups
 * tolerate missing or mistyped input by returning null, so callers can probe a call without
 * checking its shape first. On the way out, an outcome becomes either PreToolUse JSON or plain
 * text with an exit status.
 */
#include "vorn-core/harness/policy_hook.h"

#include <fmt/format.h>

#include "vorn-core/util/json_writer.h"

namespace vorn {

std::string_view hook_use_name(PolicyHookUse use) {
    switch (use) {
        case PolicyHookUse::none:
            return "none";
        case PolicyHookUse::always:
            return "always";
        case PolicyHookUse::on_runtime_hook:
            return "on_runtime_hook";
    }
    // Reached only by a value outside the enumerators.
    return "none";
}

std::string PolicyDecision::message() const {
    const std::string_view verb = effect == PolicyEffect::deny ? "denies" : "asks before";
    std::string text =
        unknown ? fmt::format(
                      "Vorn policy '{}' {} this call: could not work out {}: judged as any word, which rule {} "
                      "({}) matches",
                      policy, verb, *unknown, rule, description)
                : fmt::format("Vorn policy '{}' {} this call: rule {} ({})", policy, verb, rule, description);
    if (reason) {
        text += ": ";
        text += *reason;
    }
    return text;
}

const std::string* hook_field(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    // The pointer refers to the string inside the object, so it is valid only while that object
    // lives unchanged.
    return &it->get_ref<const std::string&>();
}

const nlohmann::json& hook_value(const nlohmann::json& object, std::string_view key) {
    // A static null gives the missing cases something to refer to after the call returns; a local
    // would dangle.
    static const nlohmann::json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

std::optional<PolicyAction::Mcp> mcp_tool_action(std::string_view tool_name) {
    constexpr std::string_view prefix = "mcp__";
    if (tool_name.size() < 5 || !tool_name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = tool_name.substr(prefix.size());
    // The first "__" after the prefix ends the server name, so "mcp__a__b__c" gives server "a" and
    // tool "b__c". Either part may come out empty.
    const std::size_t sep = rest.find("__");
    if (sep == std::string_view::npos) return std::nullopt;
    return PolicyAction::Mcp{std::string(rest.substr(0, sep)), std::string(rest.substr(sep + 2))};
}

std::string answer_text(const nlohmann::json& answer) { return json::to_compact(answer); }

std::string pre_tool_use_answer_text(std::string_view event, std::string_view decision, std::string_view reason) {
    // Each inner brace pair begins with a string, which makes nlohmann build objects here and not
    // arrays.
    return answer_text(
        {{"hookSpecificOutput",
          {{"hookEventName", event}, {"permissionDecision", decision}, {"permissionDecisionReason", reason}}}});
}

HookAnswer default_policy_hook_answer(const PolicyHookOutcome& outcome) {
    // Deny and ask both end with status 2; only the verb in the message tells them apart.
    if (const auto* decision = std::get_if<PolicyDecision>(&outcome.value)) return {decision->message(), 2};
    if (const auto* failure = std::get_if<PolicyHookOutcome::Failure>(&outcome.value)) return {failure->text, 2};
    return {"", 0};
}

}  // namespace vorn
