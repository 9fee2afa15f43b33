// Policy compilation for an install: turns the rules each selected harness
// enforces into native permission entries and, where a rule goes to the
// runtime hook, a registration of `vorn policy evaluate`, all merged in
// memory into the harness files they change. Reads those files; writes
// nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-cli/adapter.h"
#include "vorn-core/harness/policy_coverage.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/policy.h"

namespace vorn::cli {

// What one harness enforces of a policy: the 0-based indexes of the rules it
// enforces fully or in part, and a record of each rule it does not.
using PolicyEnforcement = Enforcement;

// Per harness id (the adapter's own id), in id order.
using EnforcementMap = std::map<std::string, PolicyEnforcement>;

// What a policy install changes in one harness.
struct CompiledPolicy {
    // (path relative to the scope root, the whole new content); permission
    // files first in byte order of their paths, then the hook settings file
    // unless it is one of them. An empty content of a rules file or an
    // OpenCode file means the file is to be deleted.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<ManagedPermission> permissions;  // in rule order, each once, the user's own marked
    std::vector<ManagedHook> hooks;              // the runtime hook's registrations
    // Of `permissions`, the entries their files lacked: this install adds
    // them, so they are vorn's whatever another record marks.
    std::vector<ManagedPermission> added;
};

using CompiledPolicies = std::map<std::string, CompiledPolicy>;

// The text the runtime hook runs: "vorn policy evaluate --harness <id>
// --policy <id>", the policy id quoted for the shell unless a plain word.
Result<std::string> policy_hook_command(std::string_view harness, std::string_view policy_id);

// Compiles policy `id` for each harness of `harnesses` in order. The previous
// install is the entry `capabilities` records under `id` (the lockfile as the
// install read it): its permissions are taken out of their files unless this
// install makes them again, they are the user's own, or another record of
// `capabilities` holds the same entry; its hook registrations keep the
// runtime hook on for rules the harness hooks only on request
// (`on_runtime_hook`), as `runtime_hook` does. Registrations no longer made
// are taken out. An entry its file already holds that no record holds is the
// user's own: it is recorded marked as such (`user_owned`) and never added;
// an entry another record holds takes that record's mark, and an entry the
// file lacks is written, recorded unmarked and listed in `added`. A policy
// id that `vorn policy evaluate` would refuse is refused (kind `refused`)
// when a hook would be registered for it. The first error ends the call.
Result<CompiledPolicies> compile_policy(const std::filesystem::path& root, std::string_view id,
                                        const PolicyConfig& policy, std::span<const AdapterKind> harnesses,
                                        const std::map<std::string, CapabilityLockEntry>& capabilities,
                                        const EnforcementMap& enforcement, bool runtime_hook);

}  // namespace vorn::cli
