// `vorn console publish`: sends the project's report to a console server.
#pragma once

#include <filesystem>

#include "vorn-cli/command.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

// Builds the report of the project at `root` (with `all`, of every project
// below it) and posts it to `options.server`, or prints it with `dry_run`.
Status cmd_console_publish(const std::filesystem::path& root, const ConsolePublish& options);

}  // namespace vorn::cli
