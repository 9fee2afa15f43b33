#include "vorn-core/sources/git_library.h"

#include <fmt/format.h>

#ifndef VORN_LIBGIT2_SONAME
#define VORN_LIBGIT2_SONAME "libgit2.so"
#endif

namespace vorn {

namespace {

Result<GitApi> load() {
    SharedLibrary library = VORN_TRY(SharedLibrary::open(VORN_LIBGIT2_SONAME, "libgit2"));
    GitApi api;
    VORN_GIT_FUNCTIONS(VORN_LIBRARY_BIND)
    VORN_TRY(library.bound());
    int major = 0, minor = 0, revision = 0;
    if (api.libgit2_version(&major, &minor, &revision) != 0) return fail(library.failure("it reports no version"));
    if (auto problem = libgit2_version_problem(major, minor, revision)) return fail(library.failure(*problem));
    return api;
}

}  // namespace

std::optional<std::string> libgit2_version_problem(int major, int minor, int revision) {
    if (major == LIBGIT2_VER_MAJOR && minor == LIBGIT2_VER_MINOR) return std::nullopt;
    return fmt::format("version {}.{}.{} is not the {}.{} vorn was built for", major, minor, revision,
                       LIBGIT2_VER_MAJOR, LIBGIT2_VER_MINOR);
}

Result<GitLibrary> GitLibrary::open() {
    const GitApi* api = VORN_TRY(load_once(&load));
    if (api->libgit2_init() < 0) {
        const git_error* e = api->error_last();
        return fail(VornError::make(
            ErrorKind::io, fmt::format("could not initialise libgit2: {}",
                                       e != nullptr && e->message != nullptr ? e->message : "no reason given")));
    }
    GitLibrary library(api);  // shuts the library down again on failure below
    for (int level :
         {GIT_CONFIG_LEVEL_PROGRAMDATA, GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL}) {
        if (api->libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "") < 0) {
            return fail(VornError::make(ErrorKind::io, "could not clear libgit2's configuration search path"));
        }
    }
    return library;
}

GitLibrary::~GitLibrary() {
    if (api_ != nullptr) api_->libgit2_shutdown();
}

const GitApi& loaded_git_api() { return **load_once(&load); }

}  // namespace vorn
