/*
 * Both commands hand their options to a lifecycle call and print a result only once it succeeds,
 * because VORN_TRY returns a failure first.
 */
#include "vorn-cli/commands/delete.h"

#include <fmt/format.h>

#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/delete.h"

namespace fs = std::filesystem;

namespace vorn::cli {

Status cmd_delete(const fs::path& root, const cmd::Delete& del) {
    const Removal done =
        VORN_TRY(delete_capability({root, del.id, del.scope, del.agent, del.force, &terminal_progress()}));
    // The scope word comes from the returned Removal, not from del.scope, which is only the
    // request.
    out_line(fmt::format("deleted '{}' from {} scope", del.id, scope_word(done.global)));
    // Without -a only the one harness was chosen: say which copies stay.
    if (del.agent.empty() && !done.remaining.empty())
        err_line(fmt::format("note: '{}' is still installed for {}", del.id, fmt::join(done.remaining, ", ")));
    return {};
}

Status cmd_untrack(const fs::path& root, const cmd::Untrack& untrack) {
    // The fixed false sits where cmd_delete passes del.force.
    const Removal done =
        VORN_TRY(untrack_capability({root, untrack.id, untrack.scope, untrack.agent, false, &terminal_progress()}));
    out_line(fmt::format("untracked '{}' from {} scope", untrack.id, scope_word(done.global)));
    return {};
}

}  // namespace vorn::cli
