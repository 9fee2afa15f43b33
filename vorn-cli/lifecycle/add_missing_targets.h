// Tracking more harnesses for a capability that is already installed, and
// reading a local capability folder with or without its vorn.toml.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "vorn-cli/lifecycle/progress.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"

namespace vorn::cli {

// The folder's vorn.toml when an entry named "vorn.toml" exists in it (its
// notes go to `progress`), else `synthetic_local_manifest(folder, type)`.
Result<CapabilityManifest> load_or_synthetic_manifest(const std::filesystem::path& folder,
                                                      std::optional<CapabilityType> type, ProgressSink* progress);

// A manifest for a folder without vorn.toml: the folder's name as id, its
// declared version or "0.1.0", `type` or skill, the description "Added from
// existing agent assets." and every regular file below it as
// `walk_skill_dir` lists them (links and names that are not UTF-8 refused,
// ".git" left out), in byte order.
Result<CapabilityManifest> synthetic_local_manifest(const std::filesystem::path& folder,
                                                    std::optional<CapabilityType> type);

// Installs the tracked capability `resolved` for the harness ids that its
// record has no target for, keeping the record's own fields; the number of
// targets added (0 writes nothing).
Result<std::size_t> add_missing_targets(const std::filesystem::path& install_root, bool global,
                                        const CapabilityManifest& manifest, const ResolvedCapability& resolved,
                                        std::span<const std::string> harnesses, ProgressSink* progress);

// `add_missing_targets` for the capability installed at `folder`, its type
// inferred from the folder's path.
Result<std::size_t> add_targets_from_installed_dir(const std::filesystem::path& install_root, bool global,
                                                   const std::filesystem::path& folder,
                                                   std::span<const std::string> harnesses, ProgressSink* progress);

// The capability type and harness id that a path's folders suggest
// ("/p/.claude/hooks/h1" gives hook and "claude"). Never fails.
std::pair<CapabilityType, std::string> infer_from_path(const std::filesystem::path& path);

}  // namespace vorn::cli
