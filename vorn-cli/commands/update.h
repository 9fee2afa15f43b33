// `vorn update`: reconciles an installed capability with its source.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"
#include "vorn-core/sources/release.h"

namespace vorn::cli {

// The values of `vorn update` besides the capability id.
struct UpdateOptions {
    std::optional<std::string> scope;
    bool check = false;
    std::vector<std::string> agent;
    bool force = false;
    std::optional<std::filesystem::path> pack;
    bool plain_http = false;
    std::vector<std::filesystem::path> ca_file;
};

// The words the git dry-run lines put after "cleanly" and "update": with a
// release, " to V (major|minor|patch)" when the installed version is another
// semantic version, else " (staying at V, recording the new requirement)"
// when the recorded tag is the release's, else " to V"; on the default branch
// " to V (word)" only when both versions are semantic and differ.
std::string change_label(const CapabilityLockEntry& entry, const GitSource& recorded,
                         const std::optional<ReleaseTag>& release, std::string_view new_version);

// Updates capability `id` from its recorded source, or accepts local edits.
Status cmd_update(const std::filesystem::path& root, std::string_view id, const UpdateOptions& options);

}  // namespace vorn::cli
