// The default hook operations of `AgentAdapter`: rendering a standard hook,
// planning a native one, merging and removing registrations in a harness's
// hook settings file, and looking events up in its compatibility matrix.
//
// Merging into and removing from a settings file is not built yet: the
// operations that need it fail with kind `internal`, except the removal of
// no registrations, which touches nothing and succeeds.
#include <fmt/format.h>

#include "vorn-core/adapter.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

VornError not_available(std::string_view operation) {
    return VornError::make(ErrorKind::internal, fmt::format("{} is not available: hook settings handling is not "
                                                            "built",
                                                            operation));
}

// ": " and the row's caveat (its trailing full stops dropped when asked), or
// nothing when the row has none.
std::string caveat_suffix(const CompatibilityEntry& row, bool drop_full_stops) {
    if (!row.caveat) return "";
    std::string_view caveat = *row.caveat;
    while (drop_full_stops && caveat.ends_with('.')) caveat.remove_suffix(1);
    return fmt::format(": {}", caveat);
}

}  // namespace

Result<RenderedHook> AgentAdapter::render_standard_hook(const StandardHookRequest&) const {
    return fail(not_available("render_standard_hook"));
}

nlohmann::json AgentAdapter::command_hook_fragment(std::string_view native_event, std::string_view command) const {
    nlohmann::json fragment = nlohmann::json::object();
    nlohmann::json entry = nlohmann::json::object();
    entry["command"] = command;
    if (hook_settings_shape() == HookSettingsShape::grouped) {
        entry["type"] = "command";
        nlohmann::json group = nlohmann::json::object();
        group["hooks"] = nlohmann::json::array({std::move(entry)});
        fragment["hooks"][std::string(native_event)] = nlohmann::json::array({std::move(group)});
    } else {
        fragment["hooks"][std::string(native_event)] = nlohmann::json::array({std::move(entry)});
        fragment["version"] = 1;
    }
    return fragment;
}

Result<std::string> AgentAdapter::merge_hook_fragment(const std::optional<std::string>&,
                                                      const nlohmann::json&) const {
    return fail(not_available("merge_hook_fragment"));
}

Status AgentAdapter::remove_hook_settings(const fs::path&, const std::vector<ManagedHook>& hooks) const {
    if (hooks.empty()) return {};
    return fail(not_available("remove_hook_settings"));
}

Result<std::string> AgentAdapter::native_hook_event(std::string_view name) const {
    const CompatibilityMatrix& matrix = hook_compatibility();
    const CompatibilityEntry* row = matrix.find_event(name);
    if (row == nullptr) {
        return fail(VornError::make(ErrorKind::unsupported,
                                    fmt::format("{} does not support hook event '{}'. A manifest can use: {}",
                                                display_name(), name, matrix.accepted_events_summary())));
    }
    if (row->coverage != CoverageLevel::unsupported && row->native_event) return std::string(*row->native_event);
    return fail(VornError::make(ErrorKind::unsupported,
                                fmt::format("{} does not support hook event '{}'{}. A manifest can use: {}",
                                            display_name(), name, caveat_suffix(*row, true),
                                            matrix.accepted_events_summary())));
}

Result<std::string> AgentAdapter::canonical_hook_event(std::string_view name) const {
    const CompatibilityEntry* row = hook_compatibility().find_event(name);
    if (row == nullptr) {
        return fail(VornError::make(ErrorKind::unsupported,
                                    fmt::format("{} does not support hook event '{}'", display_name(), name)));
    }
    if (row->coverage != CoverageLevel::unsupported) return std::string(event_name(row->event));
    return fail(VornError::make(ErrorKind::unsupported, fmt::format("{} does not support hook event '{}'{}",
                                                                    display_name(), name,
                                                                    caveat_suffix(*row, false))));
}

Result<std::vector<PlannedFile>> AgentAdapter::plan_native_hook(const ResolvedCapability&,
                                                                const HookPayload::Native&,
                                                                const fs::path&) const {
    return fail(not_available("plan_native_hook"));
}

}  // namespace vorn
