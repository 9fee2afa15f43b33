// OpenCode's permissions in `opencode.json`: members of `permission` or of
// its per-tool objects, edited in key order; an empty result means the file
// holds nothing of its own.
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
Result<std::string> merge_opencode_permissions(std::string_view path, const std::optional<std::string>& existing,
                                               std::span<const RuleEntry> previous, std::span<const RuleEntry> rules);

}  // namespace vorn::adapters
