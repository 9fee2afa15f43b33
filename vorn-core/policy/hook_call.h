// One run of the runtime hook `vorn policy evaluate`: reads a harness's tool
// call, judges it against the installed policy and makes the harness's
// answer. Every failure after the harness is known becomes a denial.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "vorn-core/harness/policy_hook.h"
#include "vorn-core/model/error.h"

namespace vorn {

// The most of standard input a hook call reads.
inline constexpr std::size_t STDIN_LIMIT = 8u << 20;

// What a hook call takes from its process besides standard input.
struct HookSurroundings {
    std::optional<std::string> claude_project_dir;  // CLAUDE_PROJECT_DIR, when set
    std::optional<std::string> working_dir;         // the process's working folder, when known
};

// Reads at most STDIN_LIMIT bytes of the call; asked only once the policy id
// has been checked.
using HookInputReader = std::function<Result<std::string>()>;

// What a hook call needs of a harness: its names, its installed policy
// folder, and its readers and writers of hook calls.
struct HookProtocol {
    std::string_view id;
    std::string_view display_name;
    std::string_view dir_prefix;
    std::function<Result<PolicyHookRequest>(const nlohmann::json&)> request;
    std::function<HookAnswer(std::string_view, const PolicyHookOutcome&)> answer;
};

// The judged call (allow or a decision), or the error that stopped judging;
// `event` holds the event name current at that moment.
Result<PolicyHookOutcome> judge_hook_call(const HookProtocol& harness, std::string_view policy_id,
                                          const HookInputReader& read_input, const HookSurroundings& surroundings,
                                          std::string& event);

// What the command writes: the answer on standard output (nothing when
// empty), the refusal line on standard error (nothing when empty), and the
// exit status.
struct HookCallReply {
    std::string out;
    std::string err;
    int status = 0;
};

// Judges one call and answers it in the harness's format. Never throws:
// whatever goes wrong is answered as a refusal.
HookCallReply answer_hook_call(const HookProtocol& harness, std::string_view policy_id,
                               const HookInputReader& read_input, const HookSurroundings& surroundings) noexcept;

// Whether `id` may name an installed policy: ASCII letters, digits, "-",
// "." and "_", not empty and not starting with ".".
bool is_policy_id(std::string_view id);

}  // namespace vorn
