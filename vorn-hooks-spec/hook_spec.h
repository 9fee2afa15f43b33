// The canonical hook specification: the seven hook events every harness is
// asked about, their blocking scope and payload, and one compatibility matrix
// per harness that maps each canonical event onto the harness's own events.
// Everything here is constant data; nothing depends on the rest of vorn.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorn {

// The version of the hook specification.
inline constexpr std::string_view kHookSpecVersion = "0.2.0";

enum class HookEvent : std::uint8_t {
    session_start,
    session_end,
    pre_tool_use,
    post_tool_use,
    before_finish,
    after_save,
    stop,
};

// "session_start", "session_end", ... : the canonical name of the event.
std::string_view event_name(HookEvent event);

enum class BlockingKind : std::uint8_t { not_blocking, blocks_action, blocks_continuation, custom };

// What a hook on an event can hold up; `custom` carries its own text.
struct BlockingScope {
    BlockingKind kind = BlockingKind::not_blocking;
    std::string_view custom_text;
};

// How well a harness (or a policy mechanism) covers something.
enum class CoverageLevel : std::uint8_t { full, partial, unsupported };

// "full", "partial", "unsupported".
std::string_view coverage_name(CoverageLevel level);

enum class PayloadValueType : std::uint8_t { string, boolean, number, object, array };

// "string", "boolean", "number", "object", "array".
std::string_view payload_value_type_name(PayloadValueType type);

struct PayloadField {
    std::string_view name;
    PayloadValueType value_type = PayloadValueType::string;
    bool required = false;
    std::string_view description;
};

struct PayloadSchema {
    std::span<const PayloadField> fields;
};

struct HookEventSpec {
    HookEvent event = HookEvent::session_start;
    std::string_view canonical_name;
    BlockingScope blocking;
    std::string_view since_spec_version;
    PayloadSchema payload_schema;
};

// One row of a matrix: how one canonical event maps onto a harness.
struct CompatibilityEntry {
    HookEvent event = HookEvent::session_start;
    std::optional<std::string_view> native_event;  // the event a registration sits under
    std::span<const std::string_view> aliases;     // further names that select this row
    CoverageLevel coverage = CoverageLevel::unsupported;
    std::span<const std::string_view> scope;
    std::optional<std::string_view> caveat;
    std::optional<std::string_view> source;
    std::optional<std::string_view> since_harness_version;
    std::optional<std::string_view> until_harness_version;
};

struct CompatibilityMatrix {
    std::string_view spec_version;
    std::string_view adapter;  // the harness id
    std::span<const CompatibilityEntry> events;

    // The row whose event name equals `name`, else the first row (in stored
    // order) listing `name` among its aliases; byte for byte. Native event
    // names are not compared. Null when nothing matches.
    const CompatibilityEntry* find_event(std::string_view name) const;

    // The events a manifest may name for this harness: every row not
    // unsupported, with its new aliases and "renders as <native>" in
    // parentheses, joined with ", ".
    std::string accepted_events_summary() const;
};

// The seven event rows, in `HookEvent` order.
std::span<const HookEventSpec> hook_event_specs();

// The matrices of the five harnesses.
const CompatibilityMatrix& open_agents_hook_matrix();
const CompatibilityMatrix& claude_hook_matrix();
const CompatibilityMatrix& codex_hook_matrix();
const CompatibilityMatrix& cursor_hook_matrix();
const CompatibilityMatrix& opencode_hook_matrix();

// JSON forms, keys in the documented order; absent texts are null.
nlohmann::ordered_json to_json(const BlockingScope& blocking);
nlohmann::ordered_json to_json(const PayloadSchema& schema);
nlohmann::ordered_json to_json(const HookEventSpec& spec);
nlohmann::ordered_json to_json(const CompatibilityEntry& entry);
nlohmann::ordered_json to_json(const CompatibilityMatrix& matrix);

}  // namespace vorn
