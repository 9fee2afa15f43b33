// Hook registrations in a harness's hook settings file, in either layout:
// grouped (events hold groups that hold command entries) or flat (events hold
// command entries, beside a `version`). Documents are plain JSON values, so a
// rewritten file has every object's members in byte order; foreign events,
// groups and settings are kept as they are otherwise.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/harness/adapter.h"
#include "vorn-core/harness/hook_command.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/error.h"

namespace vorn {

// The fragment that registers `command` on the native event `event`: one
// group of one entry (grouped), or one entry beside `version` 1 (flat).
nlohmann::json command_fragment(HookSettingsShape shape, std::string_view event, std::string_view command);

// Accepts a fragment given with --hook-file; kind `usage` otherwise.
Status validate_fragment(HookSettingsShape shape, const nlohmann::json& fragment);

// The settings file's new text with `fragment` merged into `existing` (none
// or empty: a new document). `label` names the file in messages. When the
// merge adds a group and `recorded` (the registrations this capability made
// before) lists some in `label`, those are taken out first, with each entry
// of their events that runs a file inside `own.folder` (none that another
// capability records, `own.recorded`), and the fragment
// merged afresh, so vorn's own registration is replaced, never doubled. The
// text has no final newline. Kind `usage` for a bad fragment, `corrupt` for
// a file that is not a settings document ("<label> is not valid JSON: <the
// reader's message>" when it is not JSON); nothing is repaired.
Result<std::string> merge_fragment(HookSettingsShape shape, std::string_view label,
                                   const std::optional<std::string>& existing, const nlohmann::json& fragment,
                                   const std::vector<ManagedHook>& recorded = {}, const HookFolder& own = {});

// Appends each element of `groups` that `target` does not hold yet (strict
// equality: 1 and 1.0 differ).
void extend_hook_groups(nlohmann::json& target, const nlohmann::json& groups);

// Deep equality that tells integers from floating-point numbers; integers
// compare by value whatever their sign type.
bool same_json_value(const nlohmann::json& a, const nlohmann::json& b);

// The document `bytes` with the entries that `records` registered in file
// `label` removed, with each entry of any event that runs a file inside
// `own.folder` (a removed folder's files run by nothing left), none that
// another capability records (`own.recorded`), and emptied groups and events
// pruned, ending with a
// newline; none when that changes nothing (or the document has no `hooks`
// object). A document that is not JSON fails as in `merge_fragment`.
Result<std::optional<std::string>> without_registrations(std::string_view label, std::string_view bytes,
                                                         const std::vector<ManagedHook>& records,
                                                         const HookFolder& own = {});

// Removes the capability's entries (as `without_registrations` finds them)
// from own.root/relpath and writes the file back; returns the note "updated
// <display name> hook settings -> <path>" for the caller to show. No records,
// or no such regular file: nothing is touched and there is no note.
Result<std::optional<std::string>> remove_registrations(std::string_view relpath, std::string_view display_name,
                                                        const HookFolder& own, const std::vector<ManagedHook>& records);

// The command a standard hook of capability `id` is registered with:
// "sh <harness folder>/hooks/<id>/run.sh", the path quoted for the shell
// unless it is a plain word. With a `base` (the global scope's root) the path
// is `base`/<harness folder>/..., absolute, so that it runs from any folder.
Result<std::string> standard_hook_command(const AgentAdapter& adapter, std::string_view id,
                                          const std::filesystem::path& base = {});

// A native hook fragment with "{{hook_dir}}" replaced by the hook folder of
// capability `id` ("<harness folder>/hooks/<id>", below `base` when one is
// given), quoted for the shell unless it is a plain word. The install engine
// records registrations from this same fragment.
Result<nlohmann::json> place_native_fragment(const AgentAdapter& adapter, std::string_view id,
                                             const nlohmann::json& fragment, const std::filesystem::path& base = {});

}  // namespace vorn
