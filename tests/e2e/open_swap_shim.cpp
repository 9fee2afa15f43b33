// Loaded into `vorn` with LD_PRELOAD by the tests, to land a swap between a
// check of a file and the open that reads it on every run: the first time the
// process opens a name equal to the last name of $VORN_TEST_SWAP_TARGET
// (by any path, or relative to a folder's descriptor), what lies at
// $VORN_TEST_SWAP_WITH (a link, made by the test) is renamed over
// $VORN_TEST_SWAP_TARGET, and only then does the open run. Every other open
// passes through untouched.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#define VORN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<bool> swapped{false};

void swap_before_open(const char* path) {
    if (path == nullptr || swapped.load()) return;
    const char* target = std::getenv("VORN_TEST_SWAP_TARGET");
    const char* with = std::getenv("VORN_TEST_SWAP_WITH");
    if (target == nullptr || with == nullptr) return;
    const char* target_name = std::strrchr(target, '/');
    target_name = target_name == nullptr ? target : target_name + 1;
    const char* name = std::strrchr(path, '/');
    name = name == nullptr ? path : name + 1;
    if (std::strcmp(target_name, name) != 0 || swapped.exchange(true)) return;
    std::rename(with, target);
}

// The mode argument that `flags` says follows them.
bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);

}  // namespace

#define VORN_MODE_OF(flags)          \
    mode_t mode = 0;                 \
    if (takes_mode(flags)) {         \
        va_list args;                \
        va_start(args, flags);       \
        mode = va_arg(args, mode_t); \
        va_end(args);                \
    }

VORN_EXPORT int open(const char* path, int flags, ...) {
    VORN_MODE_OF(flags)
    swap_before_open(path);
    static const Open real = next<Open>("open");
    return real(path, flags, mode);
}

VORN_EXPORT int open64(const char* path, int flags, ...) {
    VORN_MODE_OF(flags)
    swap_before_open(path);
    static const Open real = next<Open>("open64");
    return real(path, flags, mode);
}

VORN_EXPORT int openat(int folder, const char* path, int flags, ...) {
    VORN_MODE_OF(flags)
    swap_before_open(path);
    static const OpenAt real = next<OpenAt>("openat");
    return real(folder, path, flags, mode);
}

VORN_EXPORT int openat64(int folder, const char* path, int flags, ...) {
    VORN_MODE_OF(flags)
    swap_before_open(path);
    static const OpenAt real = next<OpenAt>("openat64");
    return real(folder, path, flags, mode);
}

// The checked forms that _FORTIFY_SOURCE builds call.
VORN_EXPORT int __open_2(const char* path, int flags) {
    swap_before_open(path);
    static const auto real = next<int (*)(const char*, int)>("__open_2");
    return real(path, flags);
}

VORN_EXPORT int __openat_2(int folder, const char* path, int flags) {
    swap_before_open(path);
    static const auto real = next<int (*)(int, const char*, int)>("__openat_2");
    return real(folder, path, flags);
}
