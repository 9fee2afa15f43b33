// The `vorn harness` commands.
#pragma once

#include <filesystem>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// Lists the available and the registered harnesses.
Status cmd_agent_list(const std::filesystem::path& root, bool global);

// Registers harness `id` for the project.
Status cmd_agent_add(const std::filesystem::path& root, std::string_view id);

// Unregisters harness `id`.
Status cmd_agent_remove(const std::filesystem::path& root, std::string_view id);

// Makes `id` the default harness of the project, or of the global scope.
Status cmd_agent_set_default(const std::filesystem::path& root, std::string_view id, bool global);

}  // namespace vorn::cli
