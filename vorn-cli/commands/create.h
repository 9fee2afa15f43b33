// `vorn create`: scaffolds and tracks a new capability.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn {
enum class CapabilityType : std::uint8_t;
}

namespace vorn::cli {

// Scaffolds and tracks capability `id` of `type` for the harnesses `agent` (an mcp-server is
// refused).
Status cmd_create(const std::filesystem::path& root, CapabilityType type, std::string_view id,
                  std::span<const std::string> agent);

}  // namespace vorn::cli
