// Tracking a capability folder where it lies in a harness folder of the
// scope: a baseline in the content cache and a lock entry marked imported;
// no harness file is written.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "vorn-cli/lifecycle/progress.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"

namespace vorn::cli {

// Records the folder `path` (absolute) as capability `resolved` for the one
// harness `folder_harness` whose folder holds it, then writes vorn.lock,
// regenerates the capability index and gives `progress` the line "added ...".
// Kind `usage` when a selected harness is another one, `refused` when the
// name is already tracked; the lockfile's own error when it is missing.
Status adopt_capability_in_place(const std::filesystem::path& install_root, bool global,
                                 const std::filesystem::path& path, const CapabilityManifest& manifest,
                                 const ResolvedCapability& resolved, std::string_view folder_harness,
                                 std::span<const std::string> harnesses, ProgressSink* progress);

// `path` below `base` ("/"-separated) when its canonical form lies under the
// canonical `base` (each left as given when it cannot be canonicalised);
// otherwise `relative_or_absolute_fs(path, base)`.
std::string relative_or_absolute_canonical(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace vorn::cli
