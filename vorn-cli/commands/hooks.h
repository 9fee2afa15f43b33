// The `vorn hooks` commands: the hook compatibility of the registered
// harnesses, the hook specification, and whether a tracked hook ports to
// another harness. None of them writes a file (reading the configuration
// writes its defaults when it is missing).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-cli/adapter.h"
#include "vorn-cli/command.h"
#include "vorn-core/model/error.h"

namespace vorn {
struct CapabilityLockEntry;
}

namespace vorn::cli {

// One harness as the hooks document of `vorn hooks spec` shows it.
struct AdapterSpec {
    std::string_view adapter;
    std::string_view display_name;
    std::string_view dir_prefix;
    std::string_view hook_settings_path;
    HookSettingsShape hook_settings_shape = HookSettingsShape::grouped;
    std::string hook_command;  // "sh <dir>/hooks/<id>/run.sh", "<id>" as written
    const CompatibilityMatrix* matrix = nullptr;
};

struct HooksSpecDocument {
    std::string_view spec_version;
    std::span<const HookEventSpec> events;
    std::vector<AdapterSpec> adapters;
};

// An event a hook was registered under: the native name and the canonical
// name recorded with it. Ordered by native name, then canonical name (none
// first).
struct TrackedHookEvent {
    std::string native_event;
    std::optional<std::string> canonical_event;
    auto operator<=>(const TrackedHookEvent&) const = default;
};

// The canonical hook events with every harness that takes hook capabilities.
HooksSpecDocument hooks_spec_document();
// The document as JSON, keys in the documented order.
nlohmann::ordered_json to_json(const HooksSpecDocument& document);

// The compatibility rows of a harness: ADAPTER, EVENT, NATIVE, COVERAGE,
// SCOPE, VERSIONS.
std::vector<std::vector<std::string>> matrix_rows(AdapterKind kind);
// "<id> / <event>: <caveat>" for every row with a caveat.
std::vector<std::string> matrix_notes(AdapterKind kind);
// The compatibility table of `rows`, then the notes when there are any.
std::string render_matrix(const std::vector<std::vector<std::string>>& rows, const std::vector<std::string>& notes);
void print_matrix(const std::vector<std::vector<std::string>>& rows, const std::vector<std::string>& notes);

// "S..U", "since S", "until U" or "".
std::string version_label(const CompatibilityEntry& entry);
// "not blocking", "blocks action", "blocks continuation", "custom: <text>".
std::string blocking_label(const BlockingScope& scope);

// The events of every managed hook record of every target of `entry`.
std::set<TrackedHookEvent> tracked_hook_events(const CapabilityLockEntry& entry);

// Prints the hook compatibility of the registered harnesses.
Status cmd_hooks_matrix(const std::filesystem::path& root, const HooksMatrix& matrix);

// Prints the hook specification this binary implements.
Status cmd_hooks_spec(const HooksSpec& spec);

// Checks whether tracked hook `check.id` renders on harness `check.target`.
Status cmd_hooks_check_portability(const std::filesystem::path& root, const HooksCheckPortability& check);

}  // namespace vorn::cli
