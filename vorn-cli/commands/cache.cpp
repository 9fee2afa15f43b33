#include "vorn-cli/commands/cache.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>

#include "vorn-cli/commands/mod.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/text_file.h"

namespace vorn::cli {

Status cmd_cache_clear(const CacheClear& /*clear: no options*/) {
    auto home = VORN_TRY(home_dir());
    const auto root = cache_root(home);
    struct stat followed {};
    struct stat entry {};
    // Nothing to do when the cache folder cannot be reached (absent, or a
    // link that points nowhere, which is left in place).
    if (::stat(root.c_str(), &followed) == 0 && ::lstat(root.c_str(), &entry) == 0) {
        // A link is removed, not what it points to; a file in the folder's
        // place is not the cache and stays.
        if (!S_ISLNK(entry.st_mode) && !S_ISDIR(entry.st_mode)) {
            return fail(io_error_at("clear the cache at", root, std::make_error_code(std::errc::not_a_directory)));
        }
        VORN_TRY(clear(home));
    }
    std::fputs("cleared Vorn cache\n", stdout);
    return {};
}

}  // namespace vorn::cli
