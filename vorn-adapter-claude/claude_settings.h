// Claude's settings file: permission rules are string elements of the arrays
// `permissions.deny` and `permissions.ask`; the document is written back as a
// plain JSON value (keys in byte order) without a final line feed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vorn-core/harness/permission_writer.h"
#include "vorn-core/model/error.h"

namespace vorn::adapters {

// The new bytes of the file at `path` (as recorded; it starts every message)
// from `existing` (none: no file yet) without the `previous` entries and with
// the `rules` entries; see harness/permission_writer.h. Touches no file.
Result<std::string> merge_claude_settings(std::string_view path, const std::optional<std::string>& existing,
                                          std::span<const RuleEntry> previous, std::span<const RuleEntry> rules);

}  // namespace vorn::adapters
