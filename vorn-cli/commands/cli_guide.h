// The generated `vorn-cli-guide` skill that `vorn init` writes and tracks.
#pragma once

#include <string_view>

namespace vorn::cli {

// The guide's id, also its folder name under .agents/skills.
inline constexpr std::string_view kCliGuideId = "vorn-cli-guide";
inline constexpr std::string_view kCliGuideVersion = "0.1.0";
inline constexpr std::string_view kCliGuideDescription = "Guide for using Vorn CLI commands inside this repository.";

// The guide's SKILL.md, byte for byte the same on every run.
std::string_view cli_guide_skill_md();

}  // namespace vorn::cli
