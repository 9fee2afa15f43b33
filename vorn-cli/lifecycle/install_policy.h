// The install engine's steps for a policy: which rules each selected harness
// enforces (refusing a policy some harness does not enforce unless that is
// accepted), and the writing of what `compile_policy` prepared.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "vorn-cli/lifecycle/compile_policy.h"
#include "vorn-cli/lifecycle/progress.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/policy.h"

namespace vorn::cli {

// "unknown harness '<id>'" with the hint to list the harnesses (kind `usage`).
VornError unknown_harness(std::string_view id);

// The enforcement of `policy` on each of `harnesses` (as typed; aliases
// accepted), keyed by the adapter's id. Rules some harness does not enforce
// are refused unless accepted: by `accept_unenforced`, or because the scope's
// lockfile records policy `id` with unenforced rules for some harness (an
// unreadable lockfile accepts nothing). Even accepted, a harness that
// enforces none of the rules is refused. Before returning, the partly
// enforced and the accepted unenforced rules are reported to `progress`
// (when given) on standard error, so the lines stand before a later refusal;
// a rule the harness hooks on request gets the harness's caveat for a hooked
// rule when the hook is registered (by `runtime_hook`, or by an earlier
// install the lockfile records).
Result<EnforcementMap> policy_enforcement(const std::filesystem::path& root, bool global, std::string_view id,
                                          const PolicyConfig& policy, std::span<const std::string> harnesses,
                                          bool accept_unenforced, bool runtime_hook, ProgressSink* progress);

// Writes the files `compiled` holds for capability `id` in one harness:
// a rules file or an OpenCode file whose new content is empty is deleted,
// every other file replaced (its folders made). Reports the permission rules
// compiled into each file and the hook registered there.
Status write_compiled_policy(const std::filesystem::path& root, std::string_view id, const AgentAdapter& adapter,
                             const CompiledPolicy& compiled, ProgressSink* progress);

}  // namespace vorn::cli
