// libgit2, loaded when the first git operation is made. Most commands (and
// every runtime hook) touch no repository; linking libgit2 directly would make
// every run of vorn map it and the libraries behind it (Kerberos, SSH, TLS, a
// second libcrypto), several milliseconds of start-up per run.
#pragma once

#include <optional>
#include <string>

#include <git2.h>

#include "vorn-core/model/error.h"
#include "vorn-core/util/shared_library.h"

namespace vorn {

// The libgit2 functions vorn calls: (field, libgit2's name).
#define VORN_GIT_FUNCTIONS(X)                                         \
    X(libgit2_version, git_libgit2_version)                           \
    X(libgit2_init, git_libgit2_init)                                 \
    X(libgit2_shutdown, git_libgit2_shutdown)                         \
    X(libgit2_opts, git_libgit2_opts)                                 \
    X(error_last, git_error_last)                                     \
    X(repository_open_ext, git_repository_open_ext)                   \
    X(repository_init_options_init, git_repository_init_options_init) \
    X(repository_init_ext, git_repository_init_ext)                   \
    X(repository_free, git_repository_free)                           \
    X(repository_workdir, git_repository_workdir)                     \
    X(repository_head, git_repository_head)                           \
    X(repository_index, git_repository_index)                         \
    X(index_add_bypath, git_index_add_bypath)                         \
    X(index_clear, git_index_clear)                                   \
    X(index_free, git_index_free)                                     \
    X(index_write, git_index_write)                                   \
    X(index_write_tree, git_index_write_tree)                         \
    X(object_free, git_object_free)                                   \
    X(object_id, git_object_id)                                       \
    X(oid_tostr, git_oid_tostr)                                       \
    X(reference_free, git_reference_free)                             \
    X(reference_is_branch, git_reference_is_branch)                   \
    X(reference_peel, git_reference_peel)                             \
    X(reference_shorthand, git_reference_shorthand)                   \
    X(remote_free, git_remote_free)                                   \
    X(remote_lookup, git_remote_lookup)                               \
    X(remote_url, git_remote_url)                                     \
    X(status_list_entrycount, git_status_list_entrycount)             \
    X(status_list_free, git_status_list_free)                         \
    X(status_list_new, git_status_list_new)                           \
    X(tree_free, git_tree_free)                                       \
    X(tree_lookup, git_tree_lookup)                                   \
    X(diff_options_init, git_diff_options_init)                       \
    X(diff_tree_to_tree, git_diff_tree_to_tree)                       \
    X(diff_print, git_diff_print)                                     \
    X(diff_buffers, git_diff_buffers)                                 \
    X(diff_free, git_diff_free)

struct GitApi {
    VORN_GIT_FUNCTIONS(VORN_LIBRARY_FIELD)
};

// Why a libgit2 that reports this version cannot be used (its structures are
// laid out as the header vorn was built with says, so only that major and
// minor version will do), or nothing when it can.
std::optional<std::string> libgit2_version_problem(int major, int minor, int revision);

// libgit2 kept initialised for the length of one operation. A user's or the
// system's git configuration must not change what the library reports, so
// the configuration search paths are emptied.
class GitLibrary {
public:
    // Loads libgit2 (once per process, checked to be the version vorn was
    // built for) and initialises it; or "could not load libgit2: …".
    static Result<GitLibrary> open();
    ~GitLibrary();
    GitLibrary(GitLibrary&& other) noexcept : api_(other.api_) { other.api_ = nullptr; }
    GitLibrary& operator=(GitLibrary&&) = delete;
    GitLibrary(const GitLibrary&) = delete;

    const GitApi& api() const { return *api_; }

private:
    explicit GitLibrary(const GitApi* api) : api_(api) {}
    const GitApi* api_;
};

// The loaded table; only for code that holds a GitLibrary, which proves it
// was loaded.
const GitApi& loaded_git_api();

// Frees a libgit2 object through its free function in the table (for std::unique_ptr).
template <class T, auto Free>
struct GitFreer {
    void operator()(T* p) const { (loaded_git_api().*Free)(p); }
};

}  // namespace vorn
