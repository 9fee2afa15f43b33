/*
 * Holds the hook tables as compile-time constants and provides the lookups, name conversions and
 * JSON output that read them. Text lists sit in named arrays, rows keep spans over those arrays,
 * and a matrix keeps a span over its rows, so nothing is copied until a string or JSON value is
 * built. Callers get a matrix from an accessor, resolve a name with find_event or list the
 * accepted names with accepted_events_summary, and may pass the result to to_json. The larger
 * to_json overloads call the smaller ones, and event_name links the enum to both lookup and
 * output.
 */
#include "vorn-hooks-spec/hook_spec.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vorn {

namespace {

using SV = std::string_view;
using E = HookEvent;
using C = CoverageLevel;

// Both fields are marked as not required, so a hook has to cope with either one being absent.
constexpr std::array<PayloadField, 2> kPayloadFields{{
    {"session_id", PayloadValueType::string, false, "Harness session identifier, when available."},
    {"cwd", PayloadValueType::string, false, "Working directory for the hook invocation."},
}};

// One schema shared by all seven specs: a field added to kPayloadFields shows up in the payload of
// all events at once.
constexpr PayloadSchema kPayload{kPayloadFields};

// Rows follow the HookEvent order that hook_event_specs promises, and no check enforces it. The
// second column repeats the text from event_name, so change the two together. With fewer than
// seven rows the code would still compile, and the rest would be default session_start specs with
// empty names.
constexpr std::array<HookEventSpec, 7> kEventSpecs{{
    {E::session_start, "session_start", {BlockingKind::not_blocking, {}}, "0.1.0", kPayload},
    {E::session_end, "session_end", {BlockingKind::not_blocking, {}}, "0.1.0", kPayload},
    {E::pre_tool_use, "pre_tool_use", {BlockingKind::blocks_action, {}}, "0.1.0", kPayload},
    {E::post_tool_use, "post_tool_use", {BlockingKind::blocks_continuation, {}}, "0.1.0", kPayload},
    {E::before_finish, "before_finish", {BlockingKind::blocks_continuation, {}}, "0.1.0", kPayload},
    {E::after_save, "after_save", {BlockingKind::not_blocking, {}}, "0.1.0", kPayload},
    {E::stop, "stop", {BlockingKind::blocks_continuation, {}}, "0.1.0", kPayload},
}};

// Stands for "no aliases" or "no scope"; in JSON it becomes an empty array, whereas an absent text
// becomes null.
constexpr std::span<const SV> kNone{};

// A row of a matrix; the harness versions are absent in every row.
constexpr CompatibilityEntry row(E event, std::optional<SV> native, std::span<const SV> aliases, C coverage,
                                 std::span<const SV> scope, std::optional<SV> caveat, std::optional<SV> source) {
    // The two trailing nullopt values are since_harness_version and until_harness_version, which
    // therefore print as null. The spans are stored as given, so pass arrays that live at
    // namespace scope, not temporaries.
    return CompatibilityEntry{event, native, aliases, coverage, scope, caveat, source, std::nullopt, std::nullopt};
}

// claude
constexpr SV kClaudeSource = "https://docs.anthropic.com/en/docs/claude-code/hooks";
// The codex rows use this array too, as they do kClaudeSessionEndAliases, so an alias added for
// one harness is accepted for both.
constexpr std::array<SV, 1> kClaudeSessionStartAliases{"SessionStart"};
constexpr std::array<SV, 5> kClaudeSessionStartScope{"startup", "resume", "clear", "compact", "fork"};
constexpr std::array<SV, 1> kClaudeSessionEndAliases{"SessionEnd"};
// Shared by the claude, codex and cursor tables.
constexpr std::array<SV, 1> kSessionLifecycle{"session lifecycle"};
constexpr std::array<SV, 1> kClaudePreAliases{"PreToolUse"};
constexpr std::array<SV, 1> kToolCalls{"tool calls"};
constexpr std::array<SV, 1> kClaudePostAliases{"PostToolUse"};
constexpr std::array<SV, 1> kSuccessfulToolCalls{"successful tool calls"};
constexpr std::array<SV, 1> kMainAgentCompletion{"main-agent completion"};
constexpr std::array<SV, 1> kClaudeAfterSaveAliases{"FileChanged"};
// Listing the native name as an alias is what lets find_event("Stop") succeed, since native names
// are not searched.
constexpr std::array<SV, 1> kStopAlias{"Stop"};

// Two rows render to the native "Stop". Because before_finish has no aliases, find_event("Stop")
// yields the stop row; adding "Stop" to before_finish would make that earlier row win instead. The
// name "FileChanged" finds the after_save row although it is unsupported, so a non-null result
// does not mean the event is usable: check coverage as well.
constexpr std::array<CompatibilityEntry, 7> kClaudeRows{{
    row(E::session_start, "SessionStart", kClaudeSessionStartAliases, C::full, kClaudeSessionStartScope, std::nullopt,
        kClaudeSource),
    row(E::session_end, "SessionEnd", kClaudeSessionEndAliases, C::full, kSessionLifecycle, std::nullopt,
        kClaudeSource),
    row(E::pre_tool_use, "PreToolUse", kClaudePreAliases, C::full, kToolCalls, std::nullopt, kClaudeSource),
    row(E::post_tool_use, "PostToolUse", kClaudePostAliases, C::full, kSuccessfulToolCalls, std::nullopt,
        kClaudeSource),
    row(E::before_finish, "Stop", kNone, C::partial, kMainAgentCompletion,
        "Claude Stop runs after the main agent finishes responding and can request continuation; it does not "
        "represent every possible pre-finish boundary.",
        kClaudeSource),
    row(E::after_save, std::nullopt, kClaudeAfterSaveAliases, C::unsupported, kNone,
        "Claude FileChanged requires watched filenames or paths that Vorn's standard after_save hook cannot "
        "currently express.",
        kClaudeSource),
    row(E::stop, "Stop", kStopAlias, C::full, kMainAgentCompletion, std::nullopt, kClaudeSource),
}};

// codex
constexpr SV kCodexSource = "https://developers.openai.com/codex/hooks";
// Alias order is the order shown in the summary: "pre_tool_use (PreToolUse, pre_tool_execution)".
constexpr std::array<SV, 2> kCodexPreAliases{"PreToolUse", "pre_tool_execution"};
constexpr std::array<SV, 2> kCodexPostAliases{"PostToolUse", "post_tool_execution"};
// Equal to the row's canonical name, so it adds nothing to lookup or summary, but it does appear
// in the JSON alias list.
constexpr std::array<SV, 1> kCodexBeforeFinishAliases{"before_finish"};
constexpr std::array<SV, 1> kCodexAfterSaveAliases{"after_save"};

constexpr std::array<CompatibilityEntry, 7> kCodexRows{{
    row(E::session_start, "SessionStart", kClaudeSessionStartAliases, C::full, kSessionLifecycle, std::nullopt,
        kCodexSource),
    row(E::session_end, "SessionEnd", kClaudeSessionEndAliases, C::full, kSessionLifecycle, std::nullopt, kCodexSource),
    row(E::pre_tool_use, "PreToolUse", kCodexPreAliases, C::full, kToolCalls, std::nullopt, kCodexSource),
    row(E::post_tool_use, "PostToolUse", kCodexPostAliases, C::full, kToolCalls, std::nullopt, kCodexSource),
    row(E::before_finish, "Stop", kCodexBeforeFinishAliases, C::partial, kMainAgentCompletion,
        "Codex Stop runs after the agent finishes responding and can request continuation; it does not represent "
        "every possible pre-finish boundary.",
        kCodexSource),
    row(E::after_save, std::nullopt, kCodexAfterSaveAliases, C::unsupported, kNone,
        "Codex documents no after-save event; PostToolUse on its edit tools is the closest moment.", kCodexSource),
    row(E::stop, "Stop", kStopAlias, C::full, kMainAgentCompletion, std::nullopt, kCodexSource),
}};

// cursor
constexpr SV kCursorSource = "https://cursor.com/blog/agent-best-practices";
constexpr std::array<SV, 1> kAgentToolCalls{"agent tool calls"};
constexpr std::array<SV, 1> kAgentCompletion{"agent completion"};
// Used on rows with full coverage, so a caveat being present does not imply partial support.
constexpr SV kCursorMatcherCaveat = "A native matcher can narrow the tools that receive the hook.";

// Here after_save comes before before_finish, unlike in the enum, so never index a matrix by
// HookEvent value. No row has aliases: find_event("preToolUse") is null while "pre_tool_use"
// matches. The name "stop" selects the stop row by its canonical name, even though before_finish
// also renders as "stop".
constexpr std::array<CompatibilityEntry, 7> kCursorRows{{
    row(E::session_start, "sessionStart", kNone, C::full, kNone, std::nullopt, kCursorSource),
    row(E::session_end, "sessionEnd", kNone, C::full, kSessionLifecycle, std::nullopt, kCursorSource),
    row(E::pre_tool_use, "preToolUse", kNone, C::full, kAgentToolCalls, kCursorMatcherCaveat, kCursorSource),
    row(E::post_tool_use, "postToolUse", kNone, C::full, kAgentToolCalls, kCursorMatcherCaveat, kCursorSource),
    row(E::after_save, std::nullopt, kNone, C::unsupported, kNone,
        "Cursor does not expose a direct after-save hook in this adapter.", std::nullopt),
    row(E::before_finish, "stop", kNone, C::partial, kAgentCompletion,
        "Cursor stop can request continuation rather than block a prior action.", kCursorSource),
    row(E::stop, "stop", kNone, C::full, kAgentCompletion, std::nullopt, kCursorSource),
}};

// open-agents
constexpr std::array<SV, 1> kPreToolExecution{"pre_tool_execution"};
constexpr std::array<SV, 1> kPostToolExecution{"post_tool_execution"};
constexpr std::array<SV, 5> kOpenAgentsToolScope{"local function tools", "Bash", "Edit", "Write", "MCP"};
constexpr SV kOpenAgentsToolCaveat =
    "No harness documents a hook mechanism for the shared .agents layout; the registration is kept for tools that "
    "adopt it.";

// Stored order drives the summary, which here reads "before_finish, after_save, pre_tool_use
// (pre_tool_execution), post_tool_use (post_tool_execution)". The three unsupported rows are left
// out of it but still appear in the JSON.
constexpr std::array<CompatibilityEntry, 7> kOpenAgentsRows{{
    row(E::before_finish, "before_finish", kNone, C::full, kNone, std::nullopt, std::nullopt),
    row(E::after_save, "after_save", kNone, C::full, kNone, std::nullopt, std::nullopt),
    row(E::pre_tool_use, "pre_tool_execution", kPreToolExecution, C::partial, kOpenAgentsToolScope,
        kOpenAgentsToolCaveat, std::nullopt),
    row(E::post_tool_use, "post_tool_execution", kPostToolExecution, C::partial, kOpenAgentsToolScope,
        kOpenAgentsToolCaveat, std::nullopt),
    row(E::session_start, std::nullopt, kNone, C::unsupported, kNone,
        "Open Agents hook.json does not currently define a session-start event.", std::nullopt),
    row(E::session_end, std::nullopt, kNone, C::unsupported, kNone,
        "Open Agents hook.json does not currently define a session-end event.", std::nullopt),
    row(E::stop, std::nullopt, kNone, C::unsupported, kNone,
        "Open Agents hook.json does not currently define a stop event.", std::nullopt),
}};

// opencode
constexpr SV kOpenCodeCaveat = "Vorn does not manage OpenCode hooks, which OpenCode loads as plugins.";

// Keeps a row for the event, so lookup by canonical name still succeeds and the caller can show
// the caveat instead of treating the name as unknown.
constexpr CompatibilityEntry opencode_row(E event) {
    return row(event, std::nullopt, kNone, C::unsupported, kNone, kOpenCodeCaveat, std::nullopt);
}

// With all rows unsupported, accepted_events_summary returns an empty string for this matrix.
constexpr std::array<CompatibilityEntry, 7> kOpenCodeRows{{
    opencode_row(E::session_start),
    opencode_row(E::session_end),
    opencode_row(E::pre_tool_use),
    opencode_row(E::post_tool_use),
    opencode_row(E::before_finish),
    opencode_row(E::after_save),
    opencode_row(E::stop),
}};

// The matrices take their version from kHookSpecVersion, so raising it changes all five; the
// since_spec_version values in kEventSpecs are separate literals and stay as they are.
constexpr CompatibilityMatrix kOpenAgentsMatrix{kHookSpecVersion, "open-agents", kOpenAgentsRows};
constexpr CompatibilityMatrix kClaudeMatrix{kHookSpecVersion, "claude", kClaudeRows};
constexpr CompatibilityMatrix kCodexMatrix{kHookSpecVersion, "codex", kCodexRows};
constexpr CompatibilityMatrix kCursorMatrix{kHookSpecVersion, "cursor", kCursorRows};
constexpr CompatibilityMatrix kOpenCodeMatrix{kHookSpecVersion, "opencode", kOpenCodeRows};

// Returns an explicit null for an absent text, so the key stays in the output. Both branches are
// spelled as ordered_json because the conditional needs a common type.
nlohmann::ordered_json optional_text(const std::optional<SV>& text) {
    return text ? nlohmann::ordered_json(std::string(*text)) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json text_list(std::span<const SV> items) {
    // Starting from array() matters for empty input: a default-constructed JSON value is null, and
    // an empty list would then print as null instead of [].
    auto out = nlohmann::ordered_json::array();
    for (SV item : items) out.push_back(std::string(item));
    return out;
}

}  // namespace

// These strings are also what find_event compares against, so altering one changes which names are
// accepted, not just what is printed. The switch has no default, which lets compilers warn when a
// new enumerator is not handled.
std::string_view event_name(HookEvent event) {
    switch (event) {
        case HookEvent::session_start:
            return "session_start";
        case HookEvent::session_end:
            return "session_end";
        case HookEvent::pre_tool_use:
            return "pre_tool_use";
        case HookEvent::post_tool_use:
            return "post_tool_use";
        case HookEvent::before_finish:
            return "before_finish";
        case HookEvent::after_save:
            return "after_save";
        case HookEvent::stop:
            return "stop";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "";
}

std::string_view coverage_name(CoverageLevel level) {
    switch (level) {
        case CoverageLevel::full:
            return "full";
        case CoverageLevel::partial:
            return "partial";
        case CoverageLevel::unsupported:
            return "unsupported";
    }
    return "";
}

std::string_view payload_value_type_name(PayloadValueType type) {
    switch (type) {
        case PayloadValueType::string:
            return "string";
        case PayloadValueType::boolean:
            return "boolean";
        case PayloadValueType::number:
            return "number";
        case PayloadValueType::object:
            return "object";
        case PayloadValueType::array:
            return "array";
    }
    return "";
}

// The result points into the storage behind `events`, so it stays valid as long as those rows do;
// for the matrices defined above, that is the whole program.
const CompatibilityEntry* CompatibilityMatrix::find_event(std::string_view name) const {
    for (const auto& entry : events) {
        if (event_name(entry.event) == name) return &entry;
    }
    // A separate pass, run after all canonical names have failed, so an alias on an early row
    // cannot hide the canonical name of a later one. Comparison is case-sensitive: "SessionStart"
    // can match where "sessionstart" does not.
    for (const auto& entry : events) {
        if (std::ranges::find(entry.aliases, name) != entry.aliases.end()) return &entry;
    }
    return nullptr;
}

std::string CompatibilityMatrix::accepted_events_summary() const {
    std::string out;
    for (const auto& entry : events) {
        if (entry.coverage == CoverageLevel::unsupported) continue;
        // Seeding with the canonical name keeps an alias or native name equal to it out of the
        // parentheses.
        std::vector<SV> seen{event_name(entry.event)};
        std::vector<std::string> notes;
        for (SV alias : entry.aliases) {
            if (std::ranges::find(seen, alias) != seen.end()) continue;
            seen.push_back(alias);
            notes.emplace_back(alias);
        }
        // Runs after the aliases so that a native name already listed is not repeated. In the
        // claude matrix, stop has the alias "Stop" and gives "stop (Stop)", while before_finish
        // has none and gives "before_finish (renders as Stop)".
        if (entry.native_event && std::ranges::find(seen, *entry.native_event) == seen.end()) {
            notes.push_back("renders as " + std::string(*entry.native_event));
        }
        // Tests the output and not the row position, because skipped rows could otherwise leave a
        // leading comma.
        if (!out.empty()) out += ", ";
        out += event_name(entry.event);
        if (!notes.empty()) {
            out += " (";
            for (std::size_t i = 0; i < notes.size(); ++i) {
                if (i > 0) out += ", ";
                out += notes[i];
            }
            out += ")";
        }
    }
    return out;
}

// The span covers a constant with static storage, so callers may keep it without copying.
std::span<const HookEventSpec> hook_event_specs() { return kEventSpecs; }

const CompatibilityMatrix& open_agents_hook_matrix() { return kOpenAgentsMatrix; }
const CompatibilityMatrix& claude_hook_matrix() { return kClaudeMatrix; }
const CompatibilityMatrix& codex_hook_matrix() { return kCodexMatrix; }
const CompatibilityMatrix& cursor_hook_matrix() { return kCursorMatrix; }
const CompatibilityMatrix& opencode_hook_matrix() { return kOpenCodeMatrix; }

// Yields two shapes: a plain string for the three fixed kinds and an object such as {"custom":
// "some text"} for custom. Readers must handle both; custom_text is ignored for the fixed kinds.
nlohmann::ordered_json to_json(const BlockingScope& blocking) {
    switch (blocking.kind) {
        case BlockingKind::not_blocking:
            return "not_blocking";
        case BlockingKind::blocks_action:
            return "blocks_action";
        case BlockingKind::blocks_continuation:
            return "blocks_continuation";
        case BlockingKind::custom:
            break;
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["custom"] = std::string(blocking.custom_text);
    return out;
}

// ordered_json keeps insertion order, so the order of the assignments here and in the overloads
// below is the key order of the output.
nlohmann::ordered_json to_json(const PayloadSchema& schema) {
    auto fields = nlohmann::ordered_json::array();
    for (const auto& field : schema.fields) {
        nlohmann::ordered_json f = nlohmann::ordered_json::object();
        f["name"] = std::string(field.name);
        f["value_type"] = std::string(payload_value_type_name(field.value_type));
        f["required"] = field.required;
        f["description"] = std::string(field.description);
        // Moving is fine because `f` is built anew on each pass.
        fields.push_back(std::move(f));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["fields"] = std::move(fields);
    return out;
}

nlohmann::ordered_json to_json(const HookEventSpec& spec) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["event"] = std::string(event_name(spec.event));
    out["canonical_name"] = std::string(spec.canonical_name);
    out["blocking"] = to_json(spec.blocking);
    out["since_spec_version"] = std::string(spec.since_spec_version);
    out["payload_schema"] = to_json(spec.payload_schema);
    return out;
}

// Writes the same nine keys for any row, with null or [] where there is no value, so readers need
// not test for missing keys.
nlohmann::ordered_json to_json(const CompatibilityEntry& entry) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["event"] = std::string(event_name(entry.event));
    out["native_event"] = optional_text(entry.native_event);
    out["aliases"] = text_list(entry.aliases);
    out["coverage"] = std::string(coverage_name(entry.coverage));
    // An empty scope does not signal missing support: the cursor session_start row has full
    // coverage and prints [].
    out["scope"] = text_list(entry.scope);
    out["caveat"] = optional_text(entry.caveat);
    out["source"] = optional_text(entry.source);
    out["since_harness_version"] = optional_text(entry.since_harness_version);
    out["until_harness_version"] = optional_text(entry.until_harness_version);
    return out;
}

nlohmann::ordered_json to_json(const CompatibilityMatrix& matrix) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["spec_version"] = std::string(matrix.spec_version);
    out["adapter"] = std::string(matrix.adapter);
    auto events = nlohmann::ordered_json::array();
    // Rows go out in stored order, unsupported ones included, so reordering a table changes both
    // this output and the summary.
    for (const auto& entry : matrix.events) events.push_back(to_json(entry));
    out["events"] = std::move(events);
    return out;
}

}  // namespace vorn
