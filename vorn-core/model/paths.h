// The user folders (configuration, state, cache, data) placed by the XDG
// base-directory variables, and the files that live in them. Nothing here
// touches the disk or fails; the home folder is always the caller's.
#pragma once

#include <filesystem>
#include <optional>

#include "vorn-core/model/error.h"

namespace vorn {

// <config base>/vorn/config.json, the config base being XDG_CONFIG_HOME or home/.config.
std::filesystem::path user_config(const std::filesystem::path& home);
// <state base>/vorn: XDG_STATE_HOME or home/.local/state.
std::filesystem::path user_state(const std::filesystem::path& home);
// <cache base>/vorn: XDG_CACHE_HOME or home/.cache.
std::filesystem::path user_cache(const std::filesystem::path& home);
// <data base>/vorn: XDG_DATA_HOME or home/.local/share.
std::filesystem::path user_data(const std::filesystem::path& home);
// user_state(home)/vorn.lock
std::filesystem::path global_lockfile(const std::filesystem::path& home);
// dir/vorn.config.json
std::filesystem::path project_config(const std::filesystem::path& dir);

// The home folder named by HOME; none when HOME is unset, empty, relative
// or not UTF-8. The one place that reads HOME.
std::optional<std::filesystem::path> home_folder();

// `home_folder`, or kind `usage` "HOME environment variable not set".
Result<std::filesystem::path> home_dir();

}  // namespace vorn
