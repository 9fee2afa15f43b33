// libgit2, loaded when the first git operation is made. Most commands (and
// every runtime hook) touch no repository; linking libgit2 directly would make
// every run of vorn map it and the libraries behind it (Kerberos, SSH, TLS, a
// second libcrypto), several milliseconds of start-up per run.
//
// The functions below carry libgit2's own names and signatures, so the code
// that uses libgit2 is written against <git2.h> as usual. Each one looks up
// the library's function on its first call. When the library cannot be
// loaded, a call fails the way libgit2 reports failure (-1 and an error for
// `git_error_last`, a null pointer, or nothing).
#include <cstdarg>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <git2.h>

#ifndef VORN_LIBGIT2_SONAME
#define VORN_LIBGIT2_SONAME "libgit2.so"
#endif

namespace {

struct Library {
    void* handle = nullptr;
    std::string error;
    git_error last{nullptr, GIT_ERROR_OS};
};

Library& library() {
    static Library loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        // The library stays loaded for the life of the process.
        loaded.handle = ::dlopen(VORN_LIBGIT2_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (loaded.handle == nullptr) {
            const char* why = ::dlerror();
            loaded.error = std::string("could not load libgit2: ") + (why != nullptr ? why : VORN_LIBGIT2_SONAME);
            loaded.last.message = loaded.error.data();
        }
    });
    return loaded;
}

void* symbol(const char* name) {
    Library& lib = library();
    if (lib.handle == nullptr) return nullptr;
    void* found = ::dlsym(lib.handle, name);
    if (found == nullptr && lib.error.empty()) {
        lib.error = std::string("libgit2 has no ") + name;
        lib.last.message = lib.error.data();
    }
    return found;
}

}  // namespace

// Defines `name` as a call of libgit2's own `name`, or `failed` when that
// cannot be found.
#define VORN_GIT_FORWARD(ret, name, params, args, failed)                            \
    extern "C" ret name params {                                                     \
        static const auto real = reinterpret_cast<decltype(&::name)>(symbol(#name)); \
        if (real == nullptr) return failed;                                          \
        return real args;                                                            \
    }

VORN_GIT_FORWARD(int, git_libgit2_init, (void), (), -1)
VORN_GIT_FORWARD(int, git_libgit2_shutdown, (void), (), 0)

extern "C" const git_error* git_error_last(void) {
    static const auto real = reinterpret_cast<decltype(&::git_error_last)>(symbol("git_error_last"));
    if (real == nullptr) return &library().last;
    return real();
}

// Options are read by type, so only the ones vorn sets are passed on.
extern "C" int git_libgit2_opts(int option, ...) {
    static const auto real = reinterpret_cast<decltype(&::git_libgit2_opts)>(symbol("git_libgit2_opts"));
    if (real == nullptr) return -1;
    std::va_list list;
    va_start(list, option);
    int status = -1;
    if (option == GIT_OPT_SET_SEARCH_PATH) {
        const int level = va_arg(list, int);
        const char* path = va_arg(list, const char*);
        status = real(option, level, path);
    }
    va_end(list);
    return status;
}

VORN_GIT_FORWARD(int, git_repository_open_ext,
                 (git_repository * *out, const char* path, unsigned int flags, const char* ceiling_dirs),
                 (out, path, flags, ceiling_dirs), -1)
VORN_GIT_FORWARD(int, git_repository_init_options_init, (git_repository_init_options * opts, unsigned int version),
                 (opts, version), -1)
VORN_GIT_FORWARD(int, git_repository_init_ext,
                 (git_repository * *out, const char* repo_path, git_repository_init_options* opts),
                 (out, repo_path, opts), -1)
VORN_GIT_FORWARD(void, git_repository_free, (git_repository * repo), (repo), void())
VORN_GIT_FORWARD(const char*, git_repository_workdir, (const git_repository* repo), (repo), nullptr)
VORN_GIT_FORWARD(int, git_repository_head, (git_reference * *out, git_repository* repo), (out, repo), -1)
VORN_GIT_FORWARD(int, git_repository_index, (git_index * *out, git_repository* repo), (out, repo), -1)

VORN_GIT_FORWARD(int, git_index_add_bypath, (git_index * index, const char* path), (index, path), -1)
VORN_GIT_FORWARD(int, git_index_clear, (git_index * index), (index), -1)
VORN_GIT_FORWARD(void, git_index_free, (git_index * index), (index), void())
VORN_GIT_FORWARD(int, git_index_write, (git_index * index), (index), -1)
VORN_GIT_FORWARD(int, git_index_write_tree, (git_oid * out, git_index* index), (out, index), -1)

VORN_GIT_FORWARD(void, git_object_free, (git_object * object), (object), void())
VORN_GIT_FORWARD(const git_oid*, git_object_id, (const git_object* obj), (obj), nullptr)
VORN_GIT_FORWARD(char*, git_oid_tostr, (char* out, size_t n, const git_oid* id), (out, n, id), nullptr)

VORN_GIT_FORWARD(void, git_reference_free, (git_reference * ref), (ref), void())
VORN_GIT_FORWARD(int, git_reference_is_branch, (const git_reference* ref), (ref), 0)
VORN_GIT_FORWARD(int, git_reference_peel, (git_object * *out, const git_reference* ref, git_object_t type),
                 (out, ref, type), -1)
VORN_GIT_FORWARD(const char*, git_reference_shorthand, (const git_reference* ref), (ref), nullptr)

VORN_GIT_FORWARD(void, git_remote_free, (git_remote * remote), (remote), void())
VORN_GIT_FORWARD(int, git_remote_lookup, (git_remote * *out, git_repository* repo, const char* name), (out, repo, name),
                 -1)
VORN_GIT_FORWARD(const char*, git_remote_url, (const git_remote* remote), (remote), nullptr)

VORN_GIT_FORWARD(size_t, git_status_list_entrycount, (git_status_list * statuslist), (statuslist), 0)
VORN_GIT_FORWARD(void, git_status_list_free, (git_status_list * statuslist), (statuslist), void())
VORN_GIT_FORWARD(int, git_status_list_new,
                 (git_status_list * *out, git_repository* repo, const git_status_options* opts), (out, repo, opts), -1)

VORN_GIT_FORWARD(void, git_tree_free, (git_tree * tree), (tree), void())
VORN_GIT_FORWARD(int, git_tree_lookup, (git_tree * *out, git_repository* repo, const git_oid* id), (out, repo, id), -1)

VORN_GIT_FORWARD(int, git_diff_options_init, (git_diff_options * opts, unsigned int version), (opts, version), -1)
VORN_GIT_FORWARD(int, git_diff_tree_to_tree,
                 (git_diff * *diff, git_repository* repo, git_tree* old_tree, git_tree* new_tree,
                  const git_diff_options* opts),
                 (diff, repo, old_tree, new_tree, opts), -1)
VORN_GIT_FORWARD(int, git_diff_print,
                 (git_diff * diff, git_diff_format_t format, git_diff_line_cb print_cb, void* payload),
                 (diff, format, print_cb, payload), -1)
VORN_GIT_FORWARD(void, git_diff_free, (git_diff * diff), (diff), void())
