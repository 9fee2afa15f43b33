// `vorn cache clear`: deletes the user's content cache.
#pragma once

#include "vorn-cli/command.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

// Removes the content cache of the user (HOME is needed) and prints
// "cleared Vorn cache". Kind `usage` without HOME, `io` when removing fails.
Status cmd_cache_clear(const CacheClear& clear);

}  // namespace vorn::cli
