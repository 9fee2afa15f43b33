/*
 * Brings the project's lockfile to the current schema and prints one line with the outcome; a
 * failed migration returns its error before anything is printed.
 */
#include "vorn-cli/commands/lock.h"

#include <cstdio>

#include <fmt/format.h>

#include "vorn-core/lock/lockfile.h"
#include "vorn-core/util/utf8.h"

namespace vorn::cli {

Status cmd_lock_migrate(const std::filesystem::path& root, const LockMigrate& /*migrate: no options*/) {
    const auto path = project_lockfile(root);
    auto migration = VORN_TRY(migrate_lockfile(path));
    // Converted for display only, since a path may hold bytes that are not valid UTF-8.
    const std::string shown = utf8::lossy(path.native());
    std::string line = migration.rewritten ? fmt::format("migrated {} from schema version {} to {}\n", shown,
                                                         migration.from_version, kLockfileSchema)
                                           : fmt::format("{} is already schema version {}\n", shown, kLockfileSchema);
    std::fputs(line.c_str(), stdout);
    return {};
}

}  // namespace vorn::cli
