// The configuration record: the project's vorn.config.json and the user's
// config.json hold the same JSON object. A file that does not exist is
// written with the defaults when it is first read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn {

struct VornConfig {
    std::vector<std::string> agents;            // JSON "agents" (also "harnesses", "targets")
    std::string default_agent = "open-agents";  // JSON "defaultAgent" (also "default_agent")
    bool operator==(const VornConfig&) const = default;
};

// The configuration at `path`. When nothing is there, the defaults are
// written and returned. A file that exists but cannot be read fails with
// kind `io`, one that is not a valid configuration with kind `corrupt`.
Result<VornConfig> read_config_at(const std::filesystem::path& path);
// The configuration at `path` when a regular file is there, none otherwise;
// never writes. A read failure has kind `io`, a document that is not a
// configuration kind `corrupt`.
Result<std::optional<VornConfig>> peek_config_at(const std::filesystem::path& path);
// Writes the configuration, creating missing parent folders (kind `io`).
Status write_config_at(const std::filesystem::path& path, const VornConfig& config);
// What `read_config_at` gives, without writing: the configuration at `path`,
// or when nothing is there the defaults, once the checks `write_config_at`
// makes before writing them have passed. Fails where `read_config_at` would.
Result<VornConfig> check_config_at(const std::filesystem::path& path);

// The project configuration, `dir`/vorn.config.json.
Result<VornConfig> read_config(const std::filesystem::path& dir);
Result<VornConfig> check_config(const std::filesystem::path& dir);
Status write_config(const std::filesystem::path& dir, const VornConfig& config);

// The user configuration, `user_config(home)`.
Result<VornConfig> read_global_config(const std::filesystem::path& home);
Status write_global_config(const std::filesystem::path& home, const VornConfig& config);

// The text written for a configuration: pretty JSON and a line feed.
std::string render_config(const VornConfig& config);

}  // namespace vorn
