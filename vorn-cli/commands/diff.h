// `vorn diff`: an installed capability against its baseline or upstream.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// Prints the difference of an installed capability against its baseline, or its upstream source.
Status cmd_diff(const std::filesystem::path& root, std::string_view capability_id,
                const std::optional<std::string>& agent, bool upstream, bool json);

}  // namespace vorn::cli
