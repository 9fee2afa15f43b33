// Helpers shared by the command handlers: resolving a git release, running
// one network operation to its end, and the answer of a command not built.
// (Choosing the harnesses a command works on is `resolve_agent_selection` in
// lifecycle/install_scope.)
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn {
enum class CapabilityType : std::uint8_t;
struct ReleaseTag;
class VersionRequest;
}  // namespace vorn

namespace vorn::cli {

// The release of capability `name` at the git source `url` that `request`
// selects, from the remote's tags.
Result<ReleaseTag> resolve_git_release(std::string_view url, std::string_view name, const VersionRequest& request);

// Runs one network operation to its end on the calling thread and returns
// its result unchanged. Network operations of the library are blocking calls
// with their own deadlines, so no runtime is set up around them.
template <class Operation>
auto block_on_oci(Operation&& operation) -> std::invoke_result_t<Operation> {
    return std::forward<Operation>(operation)();
}

// The error of a command that this build does not carry yet (kind
// `unsupported`), naming the command as typed ("vorn list").
VornError not_built(std::string_view command);

}  // namespace vorn::cli
