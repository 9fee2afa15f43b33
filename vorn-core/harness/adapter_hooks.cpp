// The default hook operations of `AgentAdapter`: rendering a standard hook,
// planning a native one, merging and removing registrations in a harness's
// hook settings file, and looking events up in its compatibility matrix.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include "vorn-core/harness/adapter.h"
#include "vorn-core/harness/hook_settings.h"
#include "vorn-core/util/text_file.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// ": " and the row's caveat (its trailing full stops dropped when asked), or
// nothing when the row has none.
std::string caveat_suffix(const CompatibilityEntry& row, bool drop_full_stops) {
    // A row without a caveat yields an empty string, so callers can append the result to a message
    // without testing for it first.
    if (!row.caveat) return "";
    // The view borrows the row's text, so trimming moves only the end of the view and leaves the
    // matrix untouched. With `drop_full_stops`, "No such event.." becomes ": No such event".
    std::string_view caveat = *row.caveat;
    while (drop_full_stops && caveat.ends_with('.')) caveat.remove_suffix(1);
    return fmt::format(": {}", caveat);
}

// The refusal of an event the harness cannot register a hook on.
VornError unsupported_event(const AgentAdapter& adapter, std::string_view name, const CompatibilityEntry* row) {
    const CompatibilityMatrix& matrix = adapter.hook_compatibility();
    // A null `row` means the name is not in the matrix at all, so there is no caveat to quote. The
    // full stops are dropped because the message supplies its own before "A manifest can use".
    std::string suffix = row == nullptr ? "" : caveat_suffix(*row, true);
    return VornError::make(ErrorKind::unsupported,
                           fmt::format("{} does not support hook event '{}'{}. A manifest can use: {}",
                                       adapter.display_name(), name, suffix, matrix.accepted_events_summary()));
}

// The current bytes of the harness's hook settings file below `root`, none
// when nothing is there.
Result<std::optional<std::string>> read_settings(const AgentAdapter& adapter, const fs::path& root) {
    fs::path file = root / adapter.hook_settings_relpath();
    struct stat st {};
    // `stat` follows links, so a linked settings file is read through its target, and a dangling
    // link counts as nothing there.
    if (::stat(file.c_str(), &st) != 0) return std::optional<std::string>();
    // Anything there but a regular file (a pipe, a device) fails the read,
    // naming the file, rather than being replaced.
    std::string bytes = VORN_TRY(read_text_file(file));
    return std::optional<std::string>(std::move(bytes));
}

// "scope: a, b" or "partial coverage", then "; <caveat>" when there is one.
std::string partial_details(const CompatibilityEntry& row) {
    std::string text =
        row.scope.empty() ? std::string("partial coverage") : fmt::format("scope: {}", fmt::join(row.scope, ", "));
    // Unlike in `caveat_suffix`, the caveat is kept exactly as written. Scopes a and b with the
    // caveat "x." give "scope: a, b; x.".
    if (row.caveat) text += fmt::format("; {}", *row.caveat);
    return text;
}

}  // namespace

// Returns the wrapper, the hook's own files and the merged settings as contents to be written,
// with paths relative to the root where they lie below it. The first failing step ends the call,
// so a caller never gets a partial list.
Result<RenderedHook> AgentAdapter::render_standard_hook(const StandardHookRequest& request) const {
    const CompatibilityEntry* row = hook_compatibility().find_event(request.hook.event);
    // An unknown event, an unsupported one and one with no native name are all refused here. The
    // last test also guards the dereference of `native_event` further down.
    if (row == nullptr || row->coverage == CoverageLevel::unsupported || !row->native_event) {
        return fail(unsupported_event(*this, request.hook.event, row));
    }
    // Without this check two planned files would share one target, and the manifest's file, being
    // later in the list, would compete with the generated wrapper. The match is on the whole name,
    // so the same file name inside a subfolder passes.
    for (const auto& [name, contents] : request.files) {
        if (name == hook_filename()) {
            return fail(VornError::make(ErrorKind::refused,
                                        fmt::format("hook '{}' lists a file installed as '{}', which is the wrapper "
                                                    "Vorn generates to run its command",
                                                    request.id, name))
                            .with_hint(fmt::format("rename that file; '{}' is reserved in the hook directory",
                                                   hook_filename())));
        }
    }
    // The root is handed over only when absolute paths are asked for; otherwise an empty path
    // takes its place. `plan_native_hook` does the same, with `global_scope` as the switch.
    std::string command =
        VORN_TRY(standard_hook_command(*this, request.id, request.absolute_paths ? request.root : fs::path()));
    fs::path hook_dir = request.root / dir_prefix() / "hooks" / request.id;
    std::string script = VORN_TRY(hook_file_content(request.hook));
    nlohmann::json fragment = command_hook_fragment(*row->native_event, command);
    // The planned settings text stands for the whole file, so the merge must start from the
    // current bytes or the user's other settings would be lost.
    std::optional<std::string> existing = VORN_TRY(read_settings(*this, request.root));
    std::string merged = VORN_TRY(
        merge_hook_fragment(existing, fragment, request.recorded_hooks,
                            HookFolder{request.root, hook_dir.lexically_normal(), request.id, request.scope_hooks}));

    RenderedHook rendered;
    rendered.files.push_back(
        {relative_or_absolute_fs(hook_dir / hook_filename(), request.root), std::move(script), false});
    for (const auto& [name, contents] : request.files) {
        rendered.files.push_back({relative_or_absolute_fs(hook_dir / name, request.root), contents, false});
    }
    rendered.files.push_back(
        {relative_or_absolute_fs(request.root / hook_settings_relpath(), request.root), std::move(merged), true});
    // Taken from the matrix row rather than the request, so the diagnostic and the recorded hooks
    // do not depend on how the request spelled the event.
    std::string canonical(event_name(row->event));
    // Partial coverage is not an error: the hook is still rendered, and the limits are reported
    // beside it.
    if (row->coverage == CoverageLevel::partial) {
        rendered.diagnostics.push_back({fmt::format("{} renders '{}' with partial compatibility ({})", display_name(),
                                                    canonical, partial_details(*row))});
    }
    // The record is built from `fragment`, not from the merged text, so it lists this hook's
    // registrations and not those already in the settings file.
    if (request.record_managed_hooks) {
        rendered.managed_hooks =
            VORN_TRY(managed_hooks_from_fragment_with_canonical(hook_settings_relpath(), fragment, canonical));
    }
    return rendered;
}

// Takes its layout from the same `hook_settings_shape()` as `merge_hook_fragment`. The two must
// agree, since the fragment built here is what gets merged there.
nlohmann::json AgentAdapter::command_hook_fragment(std::string_view native_event, std::string_view command) const {
    return command_fragment(hook_settings_shape(), native_event, command);
}

// An empty `existing` means there is no settings file yet. The result is the text of the whole
// file, which the callers here plan as their last entry; `recorded` and `own` carry what is known
// of the capability's earlier registrations and its folder.
Result<std::string> AgentAdapter::merge_hook_fragment(const std::optional<std::string>& existing,
                                                      const nlohmann::json& fragment,
                                                      const std::vector<ManagedHook>& recorded,
                                                      const HookFolder& own) const {
    return merge_fragment(hook_settings_shape(), hook_settings_relpath(), existing, fragment, recorded, own);
}

// Unlike the merge, this does not return file text to be planned: the optional string is a note,
// which `remove` passes on to its caller. The scope's root travels inside `own`.
Result<std::optional<std::string>> AgentAdapter::remove_hook_settings(const HookFolder& own,
                                                                      const std::vector<ManagedHook>& hooks) const {
    return remove_registrations(hook_settings_relpath(), display_name(), own, hooks);
}

// Applies the same three tests as `render_standard_hook`, so a name that is accepted here is not
// refused there for its event.
Result<std::string> AgentAdapter::native_hook_event(std::string_view name) const {
    const CompatibilityEntry* row = hook_compatibility().find_event(name);
    if (row != nullptr && row->coverage != CoverageLevel::unsupported && row->native_event) {
        return std::string(*row->native_event);
    }
    return fail(unsupported_event(*this, name, row));
}

// Does not ask for a native name, so an event can have a canonical name here and still be refused
// by `native_hook_event`.
Result<std::string> AgentAdapter::canonical_hook_event(std::string_view name) const {
    const CompatibilityEntry* row = hook_compatibility().find_event(name);
    if (row == nullptr) {
        return fail(VornError::make(ErrorKind::unsupported,
                                    fmt::format("{} does not support hook event '{}'", display_name(), name)));
    }
    if (row->coverage != CoverageLevel::unsupported) return std::string(event_name(row->event));
    // The caveat ends this message, so its full stops are kept.
    return fail(VornError::make(ErrorKind::unsupported, fmt::format("{} does not support hook event '{}'{}",
                                                                    display_name(), name, caveat_suffix(*row, false))));
}

// Plans the hook's files first and the merged settings last. The events come from the hook's own
// fragment, so this function does not look them up in the compatibility matrix or add diagnostics
// about coverage.
Result<std::vector<PlannedFile>> AgentAdapter::plan_native_hook(const ResolvedCapability& capability,
                                                                const HookPayload::Native& native,
                                                                const fs::path& root) const {
    fs::path hook_dir = root / dir_prefix() / "hooks" / capability.id;
    // A source already below the harness's folder keeps its files where they are; any other source
    // is planned into the hook folder. With root /p and prefix .claude, a source of /p/.claude/x
    // keeps /p/.claude/x/a.sh, while /src/x is planned as /p/.claude/hooks/<id>/a.sh.
    bool in_place = path_is_under(capability.source_dir, root / dir_prefix());
    std::vector<PlannedFile> planned;
    // One more than the files, for the settings entry.
    planned.reserve(native.files.size() + 1);
    for (const auto& [name, contents] : native.files) {
        fs::path target = (in_place ? capability.source_dir : hook_dir) / name;
        planned.push_back({relative_or_absolute_fs(target, root), contents, in_place});
    }
    nlohmann::json fragment = VORN_TRY(
        place_native_fragment(*this, capability.id, native.fragment, capability.global_scope ? root : fs::path()));
    std::optional<std::string> existing = VORN_TRY(read_settings(*this, root));
    std::string merged = VORN_TRY(
        merge_hook_fragment(existing, fragment, capability.recorded_hooks,
                            HookFolder{root, hook_dir.lexically_normal(), capability.id, capability.scope_hooks}));
    planned.push_back({relative_or_absolute_fs(root / hook_settings_relpath(), root), std::move(merged), true});
    return planned;
}

}  // namespace vorn
