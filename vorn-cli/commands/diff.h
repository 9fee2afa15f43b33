// `vorn diff`: an installed capability against its baseline or upstream.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// The patch `text` coloured line by line when `colour` is set: file headers
// ("+++", "---") in cyan, added lines in green, removed lines in red, each
// line's reset after its line feed; unchanged otherwise.
std::string style_diff(std::string_view text, bool colour);

// Prints the difference of an installed capability against its baseline, or its upstream source.
Status cmd_diff(const std::filesystem::path& root, std::string_view capability_id,
                const std::optional<std::string>& agent, bool upstream, bool json);

}  // namespace vorn::cli
