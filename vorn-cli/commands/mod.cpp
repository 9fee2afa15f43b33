#include "vorn-cli/commands/mod.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "vorn-cli/adapter.h"
#include "vorn-core/model/config.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/sources/git.h"
#include "vorn-core/sources/release.h"
#include "vorn-core/util/utf8.h"

namespace vorn::cli {

std::optional<std::string_view> canonical_harness_id(std::string_view id) {
    auto kind = adapter_kind_from_id(id);
    if (!kind) return std::nullopt;
    return adapter_id(*kind);
}

Result<std::vector<std::string>> resolve_agent_selection(const std::filesystem::path& root,
                                                         std::span<const std::string> harness, bool global) {
    std::vector<std::string> candidates(harness.begin(), harness.end());
    if (candidates.empty()) {
        VornConfig config;
        if (global) {
            auto home = VORN_TRY(home_dir());
            config = VORN_TRY(read_global_config(home));
        } else {
            config = VORN_TRY(read_config(root));
        }
        candidates.push_back(config.default_agent);
    }
    std::vector<std::string> selected;
    for (const auto& candidate : candidates) {
        auto canonical = canonical_harness_id(candidate);
        if (!canonical) {
            return fail(VornError::usage(fmt::format("unknown harness '{}'", candidate))
                            .with_hint("run 'vorn harness list' to see available harnesses"));
        }
        if (std::find(selected.begin(), selected.end(), *canonical) == selected.end()) {
            selected.emplace_back(*canonical);
        }
    }
    return selected;
}

Result<ReleaseTag> resolve_git_release(std::string_view url, std::string_view name, const VersionRequest& request) {
    auto tags = VORN_TRY(list_remote_tags(url));
    return resolve_release(tags, name, request);
}

VornError not_built(std::string_view command) {
    return VornError::make(ErrorKind::unsupported, fmt::format("'{}' is not available in this build yet", command));
}

}  // namespace vorn::cli
