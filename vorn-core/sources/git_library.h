// libgit2 kept initialised for the length of one operation. A user's or the
// system's git configuration must not change what the library reports, so
// the configuration search paths are emptied.
#pragma once

#include <git2.h>

namespace vorn {

class GitLibrary {
public:
    GitLibrary() {
        git_libgit2_init();
        for (int level :
             {GIT_CONFIG_LEVEL_PROGRAMDATA, GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL}) {
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "");
        }
    }
    ~GitLibrary() { git_libgit2_shutdown(); }
    GitLibrary(const GitLibrary&) = delete;
    GitLibrary& operator=(const GitLibrary&) = delete;
};

// Frees a libgit2 object through its own free function (for std::unique_ptr).
template <class T, void (*Free)(T*)>
struct GitFreer {
    void operator()(T* p) const { Free(p); }
};

}  // namespace vorn
