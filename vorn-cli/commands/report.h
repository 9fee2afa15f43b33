// `vorn generate index` and `vorn generate report`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// Writes the capability index of harness `agent` (the configured one when none).
Status cmd_generate_index(const std::filesystem::path& root, const std::optional<std::string>& agent,
                          const std::optional<std::filesystem::path>& output);

// Writes the Markdown project report.
Status cmd_generate_report(const std::filesystem::path& root, const std::optional<std::filesystem::path>& output);

}  // namespace vorn::cli
