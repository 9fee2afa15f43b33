#include "vorn-core/model/paths.h"

#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// The base folder named by `variable`, looked up on every call. An unset,
// empty or relative value falls back to `fallback` under the home folder, so
// that nothing is ever placed in the current folder by accident.
std::filesystem::path base(const char* variable, const std::filesystem::path& home,
                           std::initializer_list<std::string_view> fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
    std::filesystem::path p = home;
    for (std::string_view part : fallback) p /= part;
    return p;
}

}  // namespace

std::filesystem::path user_config(const std::filesystem::path& home) {
    return base("XDG_CONFIG_HOME", home, {".config"}) / "vorn" / "config.json";
}

std::filesystem::path user_state(const std::filesystem::path& home) {
    return base("XDG_STATE_HOME", home, {".local", "state"}) / "vorn";
}

std::filesystem::path user_cache(const std::filesystem::path& home) {
    return base("XDG_CACHE_HOME", home, {".cache"}) / "vorn";
}

std::filesystem::path user_data(const std::filesystem::path& home) {
    return base("XDG_DATA_HOME", home, {".local", "share"}) / "vorn";
}

std::filesystem::path global_lockfile(const std::filesystem::path& home) { return user_state(home) / "vorn.lock"; }

std::filesystem::path project_config(const std::filesystem::path& dir) { return dir / "vorn.config.json"; }

std::optional<std::filesystem::path> home_folder() {
    const char* home = std::getenv("HOME");
    // An empty or relative HOME counts as unset: nothing is ever looked up,
    // written or deleted relative to the current folder because of it.
    if (home == nullptr || home[0] != '/' || !utf8::is_valid(home)) return std::nullopt;
    return std::filesystem::path(home);
}

Result<std::filesystem::path> home_dir() {
    auto home = home_folder();
    if (!home) return fail(VornError::usage("HOME environment variable not set"));
    return std::move(*home);
}

}  // namespace vorn
