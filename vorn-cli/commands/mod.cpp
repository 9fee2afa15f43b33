#include "vorn-cli/commands/mod.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "vorn-cli/adapter.h"
#include "vorn-core/config.h"
#include "vorn-core/git.h"
#include "vorn-core/manifest.h"
#include "vorn-core/release.h"
#include "vorn-core/util/utf8.h"

namespace vorn::cli {

namespace {

CapabilityType type_of_folder(std::string_view name) {
    if (name == "tools") return CapabilityType::tool;
    if (name == "hooks") return CapabilityType::hook;
    if (name == "mcp-servers") return CapabilityType::mcp_server;
    return CapabilityType::skill;
}

std::optional<std::string_view> harness_of_folder(std::string_view name) {
    if (name == ".claude") return "claude";
    if (name == ".cursor") return "cursor";
    if (name == ".agents") return "open-agents";
    return std::nullopt;
}

// The components of a path read lexically: "/" first for an absolute path,
// empty and "." components dropped except a leading ".".
std::vector<std::string> components(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    if (!text.empty() && text.front() == '/') {
        out.emplace_back("/");
        while (i < text.size() && text[i] == '/') ++i;
    }
    bool first = true;
    while (i < text.size()) {
        std::size_t end = text.find('/', i);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(i, end - i);
        if (!part.empty() && (part != "." || (first && out.empty())))
            out.push_back(utf8::lossy(part));
        first = false;
        i = end + 1;
    }
    return out;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !utf8::is_valid(home)) {
        return fail(VornError::usage("HOME environment variable not set"));
    }
    return std::filesystem::path(home);
}

std::optional<std::string_view> canonical_harness_id(std::string_view id) {
    auto kind = adapter_kind_from_id(id);
    if (!kind) return std::nullopt;
    return adapter_id(*kind);
}

Result<std::vector<std::string>> resolve_agent_selection(const std::filesystem::path& root,
                                                         std::span<const std::string> harness,
                                                         bool global) {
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

std::pair<CapabilityType, std::string> infer_from_path(const std::filesystem::path& path) {
    const auto parts = components(path.native());
    if (parts.empty()) return {CapabilityType::skill, "open-agents"};
    std::string harness = "open-agents";
    std::optional<std::string> candidate;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (auto h = harness_of_folder(parts[i])) {
            harness = std::string(*h);
            candidate =
                i + 1 < parts.size() ? std::optional<std::string>(parts[i + 1]) : std::nullopt;
        }
    }
    CapabilityType type = CapabilityType::skill;
    if (candidate) {
        type = type_of_folder(*candidate);
    } else if (parts.size() > 1) {
        type = type_of_folder(parts[parts.size() - 2]);
    }
    return {type, harness};
}

Result<ReleaseTag> resolve_git_release(std::string_view url, std::string_view name,
                                       const VersionRequest& request) {
    auto tags = VORN_TRY(list_remote_tags(url));
    return resolve_release(tags, name, request);
}

VornError not_built(std::string_view command) {
    return VornError::make(ErrorKind::unsupported,
                           fmt::format("'{}' is not available in this build yet", command));
}

}  // namespace vorn::cli
