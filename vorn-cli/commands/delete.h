// `vorn delete` and `vorn untrack`.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "vorn-core/error.h"

namespace vorn::cli {

// Deletes the files vorn installed for `id` and stops tracking it.
Status cmd_delete(const std::filesystem::path& root, std::string_view id, std::string_view scope,
                  std::span<const std::string> agent, bool force);

// Stops tracking `id` and leaves its harness files.
Status cmd_untrack(const std::filesystem::path& root, std::string_view id, std::string_view scope,
                   std::span<const std::string> agent);

}  // namespace vorn::cli
