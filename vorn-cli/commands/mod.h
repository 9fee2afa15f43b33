// Helpers shared by the command handlers: choosing the harnesses a command
// works on, guessing a capability's type and harness from where it lies,
// resolving a git release, the home folder, and running one network
// operation to its end.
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

// The canonical id of an accepted harness id ("claude-code" gives "claude"),
// compared exactly; none for an unknown id.
std::optional<std::string_view> canonical_harness_id(std::string_view id);

// The canonical harness ids a command works on: the `--harness` values in
// order, repeats dropped; with none, the `defaultAgent` of the project
// configuration of `root` (the user configuration with `global`), which is
// written with its defaults when missing. Kind `usage` "unknown harness '{}'"
// for the first id that is not accepted.
Result<std::vector<std::string>> resolve_agent_selection(const std::filesystem::path& root,
                                                         std::span<const std::string> harness, bool global);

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
