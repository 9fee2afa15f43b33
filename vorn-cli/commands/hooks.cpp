/*
 * Prints what the harnesses' adapters say about hook events, in three forms: for the harnesses
 * registered in a project, for the whole specification, and for one tracked hook measured against
 * a chosen harness. Compatibility tables are built in two halves, rows and caveat notes, which are
 * gathered harness by harness and joined into one text by render_matrix. The specification is
 * first collected into a document that borrows from the adapters, then written as JSON or laid out
 * as text. The portability check works from the events recorded in the lockfile and does not open
 * the hook's own files.
 */
#include "vorn-cli/commands/hooks.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vorn-cli/display.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/config.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/util/json_writer.h"

namespace vorn::cli {

namespace fs = std::filesystem;

namespace {

// Compared for exact equality with a lock entry's description in cmd_hooks_check_portability. The
// text acts as a marker, so changing even one character would silence the note for entries already
// recorded with it.
constexpr std::string_view kNativeFragmentDescription = "Added from native hook fragment.";

// Writes by length because a string_view need not end in a zero byte. Nothing is appended, so
// callers supply their own newline.
void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// An empty span gives an empty string, which leaves the table cell blank.
std::string joined(std::span<const std::string_view> texts) { return fmt::format("{}", fmt::join(texts, ", ")); }

// One portability row of `pair` against the target's matrix.
std::vector<std::string> portability_row(const TrackedHookEvent& pair, const AgentAdapter& target) {
    // An event recorded without a canonical name is looked up by its native name, which then fills
    // both the EVENT and the SOURCE NATIVE cells.
    const std::string& lookup = pair.canonical_event ? *pair.canonical_event : pair.native_event;
    const CompatibilityEntry* entry = target.hook_compatibility().find_event(lookup);
    if (entry == nullptr) {
        // These seven cells must stay in the column order of the table in
        // cmd_hooks_check_portability. Target native name and scope are blank because they could
        // only come from the row that was not found.
        return {lookup,
                pair.native_event,
                "",
                std::string(target.id()),
                "unsupported",
                "",
                "target adapter has no compatibility row for this event"};
    }
    std::string caveat;
    if (pair.canonical_event) {
        caveat = std::string(entry->caveat.value_or(""));
    } else {
        // This warning comes first and the row's own caveat follows it: a caveat "X" gives
        // "legacy/native event; portability is inferred from its native name; X".
        caveat = "legacy/native event; portability is inferred from its native name";
        if (entry->caveat) caveat = fmt::format("{}; {}", caveat, *entry->caveat);
    }
    return {lookup,
            pair.native_event,
            std::string(entry->native_event.value_or("")),
            std::string(target.id()),
            std::string(coverage_name(entry->coverage)),
            joined(entry->scope),
            std::move(caveat)};
}

}  // namespace

// The document owns little: apart from hook_command, its adapter fields are views or pointers into
// what the adapters return, so it must not outlive them.
HooksSpecDocument hooks_spec_document() {
    HooksSpecDocument document{kHookSpecVersion, hook_event_specs(), {}};
    for (AdapterKind kind : all_adapter_kinds()) {
        const AgentAdapter& adapter = adapter_for(kind);
        // Harnesses without hook support are dropped here, once, so the JSON and text forms of the
        // specification cover the same harnesses.
        if (!adapter.supports(CapabilityType::hook)) continue;
        // The "<id>" part is plain text to the formatter, which fills only the braces: prefix ".x"
        // and file name "run.sh" give "sh .x/hooks/<id>/run.sh".
        document.adapters.push_back({adapter.id(), adapter.display_name(), adapter.dir_prefix(),
                                     adapter.hook_settings_relpath(), adapter.hook_settings_shape(),
                                     fmt::format("sh {}/hooks/<id>/{}", adapter.dir_prefix(), adapter.hook_filename()),
                                     &adapter.hook_compatibility()});
    }
    return document;
}

// An ordered_json keeps keys in the order they are first assigned, so the order of the statements
// below is the order of the output. Moving a line changes the printed document.
nlohmann::ordered_json to_json(const HooksSpecDocument& document) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["spec_version"] = document.spec_version;
    out["events"] = nlohmann::ordered_json::array();
    // The qualified name reaches the conversion in the outer namespace, not the document overload
    // being defined here.
    for (const HookEventSpec& spec : document.events) out["events"].push_back(vorn::to_json(spec));
    out["adapters"] = nlohmann::ordered_json::array();
    for (const AdapterSpec& adapter : document.adapters) {
        // The matrix is converted once and its two keys are then moved into the harness object, so
        // version and events sit beside the other harness fields instead of in a nested object.
        nlohmann::ordered_json matrix = vorn::to_json(*adapter.matrix);
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["adapter"] = adapter.adapter;
        item["display_name"] = adapter.display_name;
        item["dir_prefix"] = adapter.dir_prefix;
        item["hook_settings_path"] = adapter.hook_settings_path;
        item["hook_settings_shape"] = shape_name(adapter.hook_settings_shape);
        item["hook_command"] = adapter.hook_command;
        item["spec_version"] = std::move(matrix["spec_version"]);
        item["events"] = std::move(matrix["events"]);
        out["adapters"].push_back(std::move(item));
    }
    return out;
}

// Gives one row per compatibility entry, in the order of the adapter's own table. An entry without
// a native name gets a blank NATIVE cell.
std::vector<std::vector<std::string>> matrix_rows(AdapterKind kind) {
    const AgentAdapter& adapter = adapter_for(kind);
    std::vector<std::vector<std::string>> rows;
    for (const CompatibilityEntry& entry : adapter.hook_compatibility().events) {
        rows.push_back({std::string(adapter.id()), std::string(event_name(entry.event)),
                        std::string(entry.native_event.value_or("")), std::string(coverage_name(entry.coverage)),
                        joined(entry.scope), version_label(entry)});
    }
    return rows;
}

std::vector<std::string> matrix_notes(AdapterKind kind) {
    const AgentAdapter& adapter = adapter_for(kind);
    std::vector<std::string> notes;
    for (const CompatibilityEntry& entry : adapter.hook_compatibility().events) {
        // Each note repeats the harness and event because notes from several harnesses end up in
        // one list below a shared table.
        if (entry.caveat)
            notes.push_back(fmt::format("{} / {}: {}", adapter.id(), event_name(entry.event), *entry.caveat));
    }
    return notes;
}

std::string render_matrix(const std::vector<std::vector<std::string>>& rows, const std::vector<std::string>& notes) {
    std::string out = render_table({"ADAPTER", "EVENT", "NATIVE", "COVERAGE", "SCOPE", "VERSIONS"}, rows);
    // Ends the table's last line. The newline in front of "Notes:" then makes a blank line, and
    // without notes the text stops here.
    out += '\n';
    if (!notes.empty()) {
        out += "\nNotes:\n";
        for (const std::string& note : notes) out += fmt::format("- {}\n", note);
    }
    return out;
}

void print_matrix(const std::vector<std::vector<std::string>>& rows, const std::vector<std::string>& notes) {
    print(render_matrix(rows, notes));
}

std::string version_label(const CompatibilityEntry& entry) {
    const auto& since = entry.since_harness_version;
    const auto& until = entry.until_harness_version;
    // The case with both bounds has to be tested first, or a range would be shown as "since"
    // alone. Bounds 1.2 and 2.0 give "1.2..2.0".
    if (since && until) return fmt::format("{}..{}", *since, *until);
    if (since) return fmt::format("since {}", *since);
    if (until) return fmt::format("until {}", *until);
    return "";
}

std::string blocking_label(const BlockingScope& scope) {
    switch (scope.kind) {
        case BlockingKind::not_blocking:
            return "not blocking";
        case BlockingKind::blocks_action:
            return "blocks action";
        case BlockingKind::blocks_continuation:
            return "blocks continuation";
        case BlockingKind::custom:
            return fmt::format("custom: {}", scope.custom_text);
    }
    // Reached only when the kind holds a value outside the four cases above.
    return "";
}

// The set merges equal pairs, so a hook recorded under the same two names for three targets yields
// one event. Both names count: the same native name with a different canonical name stays
// separate.
std::set<TrackedHookEvent> tracked_hook_events(const CapabilityLockEntry& entry) {
    std::set<TrackedHookEvent> events;
    for (const auto& [harness, target] : entry.targets) {
        for (const ManagedHook& hook : target.managed_hooks) events.insert({hook.event, hook.canonical_event});
    }
    return events;
}

Status cmd_hooks_matrix(const fs::path& root, const HooksMatrix& /*matrix: no options*/) {
    // A failure here returns before anything is printed, so no partial table appears.
    std::vector<AdapterKind> kinds = VORN_TRY(registered_adapters(root));
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> notes;
    for (AdapterKind kind : kinds) {
        std::ranges::move(matrix_rows(kind), std::back_inserter(rows));
        std::ranges::move(matrix_notes(kind), std::back_inserter(notes));
    }
    print_matrix(rows, notes);
    return {};
}

Status cmd_hooks_spec(const HooksSpec& spec) {
    HooksSpecDocument document = hooks_spec_document();
    if (spec.json) {
        print(json::to_pretty(to_json(document)) + "\n");
        return {};
    }
    std::string out = fmt::format("Vorn hooks specification {}\n\n", document.spec_version);
    std::vector<std::vector<std::string>> events;
    // This loop variable hides the command's parameter of the same name, whose json flag has
    // already been read above.
    for (const HookEventSpec& spec : document.events) {
        std::vector<std::string_view> fields;
        for (const PayloadField& field : spec.payload_schema.fields) fields.push_back(field.name);
        events.push_back({std::string(spec.canonical_name), blocking_label(spec.blocking),
                          std::string(spec.since_spec_version), joined(fields)});
    }
    out += render_table({"EVENT", "BLOCKING", "SINCE", "PAYLOAD"}, events);
    out += "\n\n";
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> notes;
    for (const AdapterSpec& adapter : document.adapters) {
        // The dereference relies on adapter_kind_from_id knowing the id of each adapter in the
        // document. Where the id comes from the command line, as in cmd_hooks_check_portability,
        // the result is tested first.
        AdapterKind kind = *adapter_kind_from_id(adapter.adapter);
        std::ranges::move(matrix_rows(kind), std::back_inserter(rows));
        std::ranges::move(matrix_notes(kind), std::back_inserter(notes));
    }
    out += render_matrix(rows, notes);
    print(out);
    return {};
}

// The checks run from the argument outwards: the harness must be known, then registered in the
// project, and only then is the lockfile read and the id looked up. Each failure therefore names
// the first thing the user has to put right.
Status cmd_hooks_check_portability(const fs::path& root, const HooksCheckPortability& check) {
    const std::string_view id = check.id;
    const std::string_view target = check.target;
    std::optional<AdapterKind> kind = adapter_kind_from_id(target);
    if (!kind) {
        return fail(VornError::usage(fmt::format("unknown harness '{}'", target))
                        .with_hint("run 'vorn harness list' to see available harnesses"));
    }
    const AgentAdapter& adapter = adapter_for(*kind);
    std::vector<AdapterKind> registered = VORN_TRY(registered_adapters(root));
    if (std::ranges::find(registered, *kind) == registered.end()) {
        return fail(VornError::usage(fmt::format("agent '{}' is not registered in this project", adapter.id()))
                        .with_hint(fmt::format("run 'vorn harness add {}' first", adapter.id())));
    }
    Lockfile lockfile = VORN_TRY(require_lockfile(root));
    auto it = lockfile.capabilities.find(std::string(id));
    if (it == lockfile.capabilities.end()) {
        return fail(
            VornError::make(ErrorKind::not_found, fmt::format("hook capability '{}' is not tracked in vorn.lock", id)));
    }
    const CapabilityLockEntry& entry = it->second;
    if (entry.type != CapabilityType::hook) {
        return fail(VornError::usage(fmt::format("'{}' is not a hook capability", id)));
    }
    // The note is printed before the events are examined, so it appears even when there turns out
    // to be nothing to check.
    if (entry.description == kNativeFragmentDescription) {
        print(
            fmt::format("note: '{}' was added from a native hook fragment; portability is inferred "
                        "from tracked "
                        "native events and is not guaranteed\n",
                        id));
    }
    std::set<TrackedHookEvent> events = tracked_hook_events(entry);
    // Having no records is not an error: the command says so and returns success.
    if (events.empty()) {
        print(fmt::format("hook '{}' has no tracked native hook registrations; portability cannot be checked\n", id));
        return {};
    }
    std::vector<std::vector<std::string>> rows;
    // The verdict appears only in the STATUS column. The command returns success even if each row
    // says "unsupported".
    for (const TrackedHookEvent& pair : events) rows.push_back(portability_row(pair, adapter));
    print(render_table({"EVENT", "SOURCE NATIVE", "TARGET NATIVE", "TARGET", "STATUS", "SCOPE", "CAVEAT"}, rows) +
          "\n");
    return {};
}

}  // namespace vorn::cli
