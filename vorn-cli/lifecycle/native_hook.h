// Hooks written in a harness's own settings format: a JSON fragment file in
// the hook's source folder plus the runtime files it runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-cli/lifecycle/progress.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

// The hook capability for the fragment `hook_file` (absolute, or relative to
// `folder`) and the runtime files under `folder`; `name` defaults to the
// folder's last component and must be a valid capability id. The fragment
// must be a regular file inside `folder` holding JSON; a symbolic link under
// `folder` is refused. Gives `progress` a note when the folder has no
// runtime files.
Result<ResolvedCapability> resolve_native_hook_capability(const std::filesystem::path& folder,
                                                          const std::optional<std::string>& name,
                                                          std::string_view version,
                                                          const std::filesystem::path& hook_file,
                                                          ProgressSink* progress = nullptr);

// The fragment file `hook_file` (absolute, or relative to `folder`) as a
// path relative to `folder`, "/"-separated, as vorn.lock records it. Kind
// `usage` when it lies outside `folder`, the errors of
// `check_path_traversal` for an empty path or one with "..".
Result<std::string> native_hook_fragment_name(const std::filesystem::path& folder,
                                              const std::filesystem::path& hook_file);

// The runtime files below `folder` under their installed names, sorted by
// name (stably: equal names keep the order the walk met them): every regular
// file but the fragment `fragment_path` and a top-level vorn.toml, its
// relative path stripped of a leading harness hooks folder and of `name`/.
// Kind `refused` for a symbolic link anywhere below `folder`, `io` when a
// folder or file cannot be read.
Result<std::vector<NamedContents>> collect_native_hook_source_files(const std::filesystem::path& folder,
                                                                    const std::filesystem::path& fragment_path,
                                                                    std::string_view name);

}  // namespace vorn::cli
