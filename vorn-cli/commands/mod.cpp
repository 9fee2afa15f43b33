/*
 * Resolves a release by fetching the remote's tags and passing them to resolve_release, where a
 * failed fetch returns before any choice is made, and builds the error for commands this build
 * lacks.
 */
#include "vorn-cli/commands/mod.h"

#include <cstdlib>

#include <fmt/format.h>

#include "vorn-core/model/manifest.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/sources/git.h"
#include "vorn-core/sources/release.h"
#include "vorn-core/util/utf8.h"

namespace vorn::cli {

Result<ReleaseTag> resolve_git_release(std::string_view url, std::string_view name, const VersionRequest& request) {
    auto tags = VORN_TRY(list_remote_tags(url));
    return resolve_release(tags, name, request);
}

VornError not_built(std::string_view command) {
    return VornError::make(ErrorKind::unsupported, fmt::format("'{}' is not available in this build yet", command));
}

}  // namespace vorn::cli
