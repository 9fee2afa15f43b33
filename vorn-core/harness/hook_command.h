// Whose a hook registration is. An entry of a settings file is a capability's
// when it runs a command the capability recorded, or when its command runs a
// file inside the capability's own installed folder, however it is spelled:
// the command is read as the shell the harness starts reads it, as far as
// that can be known from its text alone. An entry that merely shares words
// with a recorded command is someone else's.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/lock/harness_entry.h"

namespace vorn {

struct CapabilityLockEntry;

// One hook registration a scope's lockfile records, and the capability that
// records it.
struct RecordedHook {
    std::string capability;
    ManagedHook hook;
};

// Every hook registration a scope's lockfile records, read once and shared
// by all that tell its capabilities' entries apart.
using ScopeHooks = std::shared_ptr<const std::vector<RecordedHook>>;

// The registrations of every target of every capability of `capabilities`.
ScopeHooks scope_hooks_of(const std::map<std::string, CapabilityLockEntry>& capabilities);

// Where a capability's hook commands run and what they may run of its own.
struct HookFolder {
    // The scope's root: the folder a harness starts hook commands in, which
    // the project variables name.
    std::filesystem::path root;
    // The capability's installed folder, absolute and lexically normal;
    // empty when it has none whose files its hooks run (a policy).
    std::filesystem::path folder;
    // The capability's name and the registrations its scope records: an
    // entry of a settings file that runs a command another capability
    // records there is that one's, whatever it runs.
    std::string name;
    ScopeHooks recorded;
};

// The folder `installed` (as vorn.lock records it: relative to `root`, or
// absolute; empty for none) of the capability `name` in the scope at `root`,
// whose lockfile records the registrations `recorded`.
HookFolder recorded_hook_folder(const std::filesystem::path& root, std::string_view installed,
                                std::string_view name = {}, ScopeHooks recorded = {});

// Whether another capability records an entry running `command` in the
// settings file `settings_path` (as vorn.lock records it, relative to
// `own.root` or absolute).
bool recorded_by_another(std::string_view settings_path, std::string_view command, const HookFolder& own);

// One word of a hook command as the shell makes it.
struct HookCommandWord {
    std::string text;
    bool assignment = false;  // NAME=value before the command name
};

// The words of `command` when it is one simple command of words the reader
// follows: blanks between words, single and double quotes, backslashes, and
// `$NAME` or `${NAME}` of a variable the harnesses set to the project's
// folder (CLAUDE_PROJECT_DIR; Cursor's CURSOR_PROJECT_DIR), which becomes
// `root`. None for anything else: an operator (`;`, `&&`, `|`, a
// redirection), another expansion or a substitution, a file name pattern,
// a tilde, braces, an unquoted project variable whose value would split.
std::optional<std::vector<HookCommandWord>> hook_command_words(std::string_view command,
                                                               const std::filesystem::path& root);

// Whether `command` runs a file inside `own.folder`: its program is a path to
// such a file, or it is sh, bash or dash (by name or by path) given such a
// file as the script to run. Relative paths lead from `own.root`.
bool runs_file_inside(std::string_view command, const HookFolder& own);

// Whether an entry of the settings file `settings_path` that runs `command`
// is the capability's by what it runs: it runs a file inside `own.folder`
// (`runs_file_inside`) and no other capability records it.
bool runs_own_file(std::string_view settings_path, std::string_view command, const HookFolder& own);

// The first of `event_entries` (one event's array in the settings file
// `settings_path`) that `runs_own_file`: the capability's registration when
// none runs its recorded command any more (edited or re-spelled by hand);
// null when there is none.
const nlohmann::json* edited_hook_entry(std::string_view settings_path, const nlohmann::json& event_entries,
                                        const HookFolder& own);

}  // namespace vorn
